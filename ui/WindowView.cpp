/*
 * Turns the session's calls into window work: boxes go to the services, an addition drives the
 * waiting dialog and the list's painting, a run drives the progress window and the taskbar state.
 * Additions and runs are bracketed: the starting call sets up what the calls in between use, and
 * the ending call releases it. What a run takes from the window stays in FTakenInput and
 * FFocusBeforeRun until RunEnds gives it back.
 */
#include "ui/WindowView.h"

#include <QAction>
#include <QMainWindow>
#include <QStatusBar>

#include "session/Session.h"
#include "ui/ProgressFormUnit.h"
#include "ui/UiServices.h"
#include "ui/UpdatesSuspended.h"
#include "ui/WaitingDialogUnit.h"
#include "ui/desktop/Win7TaskbarManagerUnit.h"

namespace tonmeld {

TWindowView::TWindowView(QMainWindow& Window, IUiServices& Services, TSession& Session,
                         TWaitingDialog& Waiting, QWidget& List, int WaitingDelayMs)
    : FWindow(Window),
      FServices(Services),
      FSession(Session),
      FWaiting(Waiting),
      FList(List),
      FWaitingDelayMs(WaitingDelayMs) {
  CreateProgressForm();
}

// Defined here because the header only declares TUpdatesSuspended, and unique_ptr needs the full
// type to delete it.
TWindowView::~TWindowView() = default;

void TWindowView::ShowWarning(const std::string& Title, const std::string& Text) {
  FServices.ShowWarning(Title, Text);
}

void TWindowView::ShowInformation(const std::string& Title, const std::string& Text) {
  FServices.ShowInformation(Title, Text);
}

void TWindowView::ShowError(const std::string& Message) { FServices.ShowError(Message); }

void TWindowView::ShowRunReport(const std::string& Title, const std::string& Text,
                                const std::string& Details) {
  FServices.ShowReport(Title, Text, Details);
}

bool TWindowView::AskYesNo(const std::string& Caption, const std::string& Text) {
  return FServices.AskYesNo(Caption, Text);
}

// ---------------------------------------------------------------------------
// Additions

void TWindowView::AdditionStarts() {
  // Also makes Running() true, which AdditionAborted reads: without this call the addition would
  // count as aborted from its first poll.
  FWaiting.ShowDelayed(FWaitingDelayMs);
  FListUpdates = std::make_unique<TUpdatesSuspended>(&FList);
}

void TWindowView::AdditionTakes(const std::string& Path) { FWaiting.SetStatusText(Path); }

void TWindowView::AdditionAdded() {
  if (FListUpdates) FListUpdates->ShowProgress();
}

bool TWindowView::AdditionAborted() { return !FWaiting.Running(); }

void TWindowView::AdditionEnds() {
  // The painting hold goes before the dialog does. Without a hold, reset() does nothing.
  FListUpdates.reset();
  FWaiting.CloseDialog();
}

// ---------------------------------------------------------------------------
// Runs

void TWindowView::CreateProgressForm() {
  FProgressForm = new TProgressForm(&FWindow);
  FProgressForm->OnStop = [this] { FSession.StopRun(); };
}

void TWindowView::RunStarts(TOutputFormat Format, std::int64_t TotalBytes, unsigned Jobs) {
  // The pointer is null here when RunEnds failed to make the fresh window.
  if (!FProgressForm) CreateProgressForm();
  FProgressForm->StartProgress(Format, TotalBytes);
  FProgressForm->ShowMoreFilesLine(Jobs > 1);
  FProgressForm->show();
  SetRunInput(false);
  SetTaskbarState(tbsNormal);
}

void TWindowView::RunBeginsFile(const std::string& Source, QWORD Length) {
  if (FProgressForm) FProgressForm->BeginFile(Source, static_cast<std::int64_t>(Length));
}

void TWindowView::RunProgress(DWORD Bytes) {
  if (FProgressForm) FProgressForm->AddProgress(Bytes);
}

void TWindowView::RunFilesInFlight(const std::vector<TFileInFlight>& Files) {
  if (FProgressForm) FProgressForm->ShowFilesInFlight(Files);
}

void TWindowView::RunSkipsFile(const std::string&, const std::string&, int Skipped) {
  if (FProgressForm) FProgressForm->ShowSkipped(Skipped);
}

void TWindowView::RunOutput(const std::string& Output) {
  if (FProgressForm) FProgressForm->ShowOutput(Output);
}

void TWindowView::RunEnds() {
  // Separate try blocks: if giving back the input fails, the progress window is still replaced and
  // the taskbar state still cleared.
  try {
    SetRunInput(true);
  } catch (...) {
  }
  try {
    // A fresh window for the next run: its first texts, empty bars.
    TProgressForm* finished = FProgressForm;
    // Cleared before the delete, so that the member never points at a deleted window, even if
    // CreateProgressForm throws below.
    FProgressForm = nullptr;
    if (finished) {
      finished->hide();
      delete finished;
    }
    CreateProgressForm();
  } catch (...) {
  }
  SetTaskbarState(tbsNone);
}

void TWindowView::SetRunInput(bool Enabled) {
  if (!Enabled) {
    // Not the window itself: the progress window, its child, would be
    // disabled with it and Stop out of reach. Its contents, menu bar, tool
    // bar and commands (with their keys) instead.
    FFocusBeforeRun = FWindow.focusWidget();
    // Calls must alternate: a second SetRunInput(false) would empty the list and, finding the
    // controls already disabled, not collect them again.
    FTakenInput.clear();
    for (QWidget* child : FWindow.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Skips child windows such as the progress window, the status bar, and what is disabled
      // already, which must not be enabled at the end.
      if (child->isWindow() || child == FWindow.statusBar() || !child->isEnabled()) continue;
      child->setEnabled(false);
      FTakenInput.emplace_back(child);
    }
    for (QAction* action : FWindow.findChildren<QAction*>(Qt::FindDirectChildrenOnly)) {
      if (!action->isEnabled()) continue;
      action->setEnabled(false);
      FTakenInput.emplace_back(action);
    }
    return;
  }
  // Only what was taken: controls disabled on their own stay so.
  for (const QPointer<QObject>& taken : FTakenInput) {
    // A control deleted during the run reads as null through its QPointer; both casts then fail
    // and it is passed over.
    if (auto* widget = qobject_cast<QWidget*>(taken.data()))
      widget->setEnabled(true);
    else if (auto* action = qobject_cast<QAction*>(taken.data()))
      action->setEnabled(true);
  }
  FTakenInput.clear();
  // The window takes the keys again, as before the run (its shortcuts
  // answer in the active window only).
  if (FWindow.isVisible() && !FWindow.isMinimized()) FWindow.activateWindow();
  // Comes after the loop above, since a disabled widget cannot take the focus.
  if (FFocusBeforeRun && FFocusBeforeRun->isEnabled()) FFocusBeforeRun->setFocus();
  FFocusBeforeRun = nullptr;
}

}  // namespace tonmeld
