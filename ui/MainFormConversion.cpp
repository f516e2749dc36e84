// The main window's side of a conversion run: the commands, the request
// from the list and the equalizer panel, and the run's host: boxes, the
// progress window, the taskbar progress and the window's input while the
// run processes events.
#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "common/SourceList.h"
#include "settings/ConfigurationUnit.h"
#include "ui/EqFrameUnit.h"
#include "ui/MainFormUnit.h"
#include "ui/ProgressFormUnit.h"
#include "ui/UiServices.h"
#include "ui/Win7TaskbarManagerUnit.h"

namespace tonmeld {

void TMainForm::btnConvertClick() { ConvertFiles(true); }

void TMainForm::Convert1Click() { ConvertFiles(true); }

void TMainForm::pmiConvertall1Click() { ConvertFiles(true); }

void TMainForm::pmiConvertselectedfiles1Click() { ConvertFiles(false); }

void TMainForm::CreateProgressForm() {
  FProgressForm = new TProgressForm(this);
  FProgressForm->OnStop = [this] { RequestStop(); };
}

void TMainForm::RequestStop() {
  if (FConverter) FConverter->RequestStop();
}

void TMainForm::ConvertFiles(bool All) {
  // The run processes events: nothing may start a second one meanwhile.
  if (FConverting || FAdditionRunning || FShutDown) return;
  if (!Configuration) throw std::runtime_error("The settings could not be read");

  TConversionRequest request;
  request.ListEmpty = RowCount() == 0;
  GetSourceFiles(request.Files, All);
  request.ByteLengths = GetSourceByteLengths(All);
  EqFrame1->GetBandGains(request.Gains);
  request.Preamp = EqFrame1->GetPreamp();
  request.OutputFormat = GetOutputFormat();
  request.ToSourceFolder = OutputToSourceFolder();
  request.OutputFolder = OutputFolder();

  // One file per core unless the settings say otherwise; never more workers
  // than files, so a single file converts on this thread as ever.
  const int stored = Configuration->ReadConvertJobs();
  const std::size_t jobs =
      std::clamp<std::size_t>(stored == 0 ? ProcessorCount() : static_cast<std::size_t>(stored), 1,
                              std::max<std::size_t>(1, request.Files.size()));
  FConverter = std::make_unique<TBatchConverter>(*this, FEngine.SampleFormatFlag(),
                                                 static_cast<unsigned>(jobs));
  if (All) {
    FRunRows.resize(request.Files.size());
    for (std::size_t i = 0; i < FRunRows.size(); ++i) FRunRows[i] = i;
  } else {
    FRunRows = SelectedRows();
  }
  FRunStarted = 0;
  FRunInFlight.clear();
  FFailedRow = -1;

  FConverting = true;
  std::exception_ptr error;
  try {
    FConverter->ConvertFiles(request, *Configuration);
  } catch (...) {
    error = std::current_exception();
  }
  FConverting = false;
  FRunInFlight.clear();
  if (error) {
    // Shown here rather than by the command's handler: the failed file's
    // row is selected once the box is read, so the user sees which it was.
    Guarded(FServices, [&] { std::rethrow_exception(error); });
    if (FFailedRow >= 0 && !FCloseAfterRun) SelectRow(FFailedRow);
  }
  // The window was closed while the run went on. The run has cleaned up:
  // what went wrong is told, then the close goes through.
  if (FCloseAfterRun) close();
}

bool TMainForm::DeferCloseForRun() {
  if (!FConverting) return false;
  // Saving the settings and ending the engine now would pull the channel
  // and the encoder away from under the running file.
  FCloseAfterRun = true;
  RequestStop();
  return true;
}

void TMainForm::SetRunInput(bool Enabled) {
  if (!Enabled) {
    // Not the window itself: the progress window, its child, would be
    // disabled with it and Stop out of reach. Its contents, menu bar, tool
    // bar and commands (with their keys) instead.
    FFocusBeforeRun = focusWidget();
    FTakenInput.clear();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isWindow() || child == statusBar() || !child->isEnabled()) continue;
      child->setEnabled(false);
      FTakenInput.emplace_back(child);
    }
    for (QAction* action : findChildren<QAction*>(Qt::FindDirectChildrenOnly)) {
      if (!action->isEnabled()) continue;
      action->setEnabled(false);
      FTakenInput.emplace_back(action);
    }
    return;
  }
  // Only what was taken: controls disabled on their own stay so.
  for (const QPointer<QObject>& taken : FTakenInput) {
    if (auto* widget = qobject_cast<QWidget*>(taken.data()))
      widget->setEnabled(true);
    else if (auto* action = qobject_cast<QAction*>(taken.data()))
      action->setEnabled(true);
  }
  FTakenInput.clear();
  // The window takes the keys again, as before the run (its shortcuts
  // answer in the active window only).
  if (isVisible() && !isMinimized()) activateWindow();
  if (FFocusBeforeRun && FFocusBeforeRun->isEnabled()) FFocusBeforeRun->setFocus();
  FFocusBeforeRun = nullptr;
}

// ---------------------------------------------------------------------------
// The run's host

bool TMainForm::AskCreateFolder(const std::string& caption, const std::string& text) {
  return FServices.AskYesNo(caption, text);
}

void TMainForm::ShowWarning(const std::string& title, const std::string& text) {
  FServices.ShowWarning(title, text);
}

void TMainForm::ShowError(const std::string& message) { FServices.ShowError(message); }

void TMainForm::ShowInformation(const std::string& title, const std::string& text) {
  // The user closed the window during the run and waits for it to go, not
  // for a completion message.
  if (FCloseAfterRun) return;
  FServices.ShowInformation(title, text);
  ShowRunLevels();
}

void TMainForm::StartProgress(TOutputFormat outputFormat, std::int64_t totalBytes) {
  if (!FProgressForm) CreateProgressForm();
  StartRunLevels();
  FProgressForm->StartProgress(outputFormat, totalBytes);
  FProgressForm->ShowMoreFilesLine(FConverter && FConverter->Jobs() > 1);
  FProgressForm->show();
  SetRunInput(false);
  SetTaskbarState(tbsNormal);
}

void TMainForm::BeginFile(const std::string& source, QWORD length) {
  if (FProgressForm) FProgressForm->BeginFile(source, static_cast<std::int64_t>(length));
}

void TMainForm::AddProgress(DWORD bytes) {
  if (FProgressForm) FProgressForm->AddProgress(bytes);
}

void TMainForm::ShowFilesInFlight(const std::vector<TFileInFlight>& files) {
  if (FProgressForm) FProgressForm->ShowFilesInFlight(files);
}

void TMainForm::FileStarting(const std::string& source, const std::string&) {
  FRunInFlight.emplace_back(FRunStarted++, source);
}

void TMainForm::FileFinished(const std::string& source, const std::string&) {
  const auto at = std::find_if(FRunInFlight.begin(), FRunInFlight.end(),
                               [&](const auto& file) { return file.second == source; });
  if (at != FRunInFlight.end()) FRunInFlight.erase(at);
}

bool TMainForm::ContinueAfterError(const std::string& source, const std::exception&) {
  // The oldest file in flight with this path is the one that ended.
  const auto at = std::find_if(FRunInFlight.begin(), FRunInFlight.end(),
                               [&](const auto& file) { return file.second == source; });
  if (at != FRunInFlight.end()) {
    if (FFailedRow < 0 && at->first < FRunRows.size()) FFailedRow = FRunRows[at->first];
    FRunInFlight.erase(at);
  }
  return false;  // the run ends with this error, after the files in flight
}

void TMainForm::ProcessMessages() {
  // All events, for a run as for a folder scan: Stop and Abort, the
  // progress display, a close of the window.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool TMainForm::IsEqEnabled() { return EqFrame1->IsEqEnabled(); }

void TMainForm::FinishRun() {
  try {
    SetRunInput(true);
  } catch (...) {
  }
  try {
    // A fresh window for the next run: design-time texts, empty bars.
    TProgressForm* finished = FProgressForm;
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

}  // namespace tonmeld
