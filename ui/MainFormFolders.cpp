// The main window's bulk additions: whole folders through the folder
// searcher, and files and folders dropped on the list, under the waiting
// dialog.
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <filesystem>

#include "common/Duration.h"
#include "common/Paths.h"
#include "engine/BassUtilUnit.h"
#include "engine/FolderSearch.h"
#include "ui/MainFormUnit.h"
#include "ui/SourceListModel.h"
#include "ui/UiServices.h"
#include "ui/UpdatesSuspended.h"
#include "ui/WaitingDialogUnit.h"

namespace tonmeld {

namespace {

// Files found by a scan are probed this many at a time: enough to keep the
// cores busy, few enough that the window handles its events (Abort) often.
constexpr std::size_t kProbeBatch = 16;

// Points the window at the list's suspended painting for one scan.
class TListUpdatesScope {
 public:
  TListUpdatesScope(TUpdatesSuspended*& Slot, TUpdatesSuspended& Updates) : FSlot(Slot) {
    FSlot = &Updates;
  }
  ~TListUpdatesScope() { FSlot = nullptr; }
  TListUpdatesScope(const TListUpdatesScope&) = delete;
  TListUpdatesScope& operator=(const TListUpdatesScope&) = delete;

 private:
  TUpdatesSuspended*& FSlot;
};

// The local files among dropped URLs, in the order they came. A file URL
// carries the name's bytes percent-encoded; they are taken from there, so
// that a name that is no UTF-8 keeps its bytes.
std::vector<std::string> LocalPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!path.isEmpty())
      paths.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
  }
  return paths;
}

// Takes files and folders dropped on the list. A drop is added after the
// drop event has returned, so that the desktop's drag ends at once.
class TDropTarget final : public QObject {
 public:
  TDropTarget(QWidget* target, std::function<bool()> accepting,
              std::function<void(std::vector<std::string>)> onDrop)
      : QObject(target), FAccepting(std::move(accepting)), FOnDrop(std::move(onDrop)) {
    setObjectName("DropTarget1");
    target->setAcceptDrops(true);
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (FAccepting() && !LocalPaths(drag->mimeData()).empty()) {
          drag->setDropAction(Qt::CopyAction);
          drag->accept();
        } else {
          drag->ignore();
        }
        return true;
      }
      case QEvent::DragLeave:
        return true;
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        std::vector<std::string> paths = LocalPaths(drop->mimeData());
        if (!FAccepting() || paths.empty()) {
          drop->ignore();
          return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        QMetaObject::invokeMethod(
            this, [this, paths = std::move(paths)] { FOnDrop(paths); }, Qt::QueuedConnection);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  std::function<bool()> FAccepting;
  std::function<void(std::vector<std::string>)> FOnDrop;
};

// Marks an addition as running for its whole extent, also when an error
// leaves it; a close that came meanwhile is carried out afterwards.
class TAdditionScope {
 public:
  TAdditionScope(TMainForm& window, std::function<void(bool)> set, const bool& closeRequested)
      : FWindow(window), FSet(std::move(set)), FCloseRequested(closeRequested) {
    FSet(true);
  }
  ~TAdditionScope() {
    FSet(false);
    if (FCloseRequested)
      QMetaObject::invokeMethod(
          &FWindow, [w = &FWindow] { w->close(); }, Qt::QueuedConnection);
  }
  TAdditionScope(const TAdditionScope&) = delete;
  TAdditionScope& operator=(const TAdditionScope&) = delete;

 private:
  TMainForm& FWindow;
  std::function<void(bool)> FSet;
  const bool& FCloseRequested;
};

}  // namespace

void TMainForm::CreateDialogs() {
  FWaitingDialog = new TWaitingDialog(this);
  CreateCommandDialogs();
  DropTarget1 = new TDropTarget(
      lvSourceFile->viewport(), [this] { return CanAcceptDrop(); },
      [this](const std::vector<std::string>& paths) {
        Guarded(FServices, [&] { DropTarget1DragDrop(paths); });
      });
}

void TMainForm::SetAdditionRunning(bool Running) {
  FAdditionRunning = Running;
  // What would change the list or start work waits for the addition's end.
  for (QWidget* w : std::initializer_list<QWidget*>{btnAddFile, btnAddFolder, btnRemove, btnClear,
                                                    btnConvert, btnOptions})
    w->setEnabled(!Running);
  for (QAction* a : {miAddFile, AddFolder1, N3, ClearC1, Convert1, pmiRemove1, pmiClear1,
                     pmiConvertselectedfiles1, pmiConvertall1})
    a->setEnabled(!Running);
}

bool TMainForm::CanAcceptDrop() const { return !FAdditionRunning && !FShutDown; }

void TMainForm::FitNumberColumn() {
  // As wide as the last row's number needs, without measuring every row.
  const int digits = lvSourceFile->fontMetrics().horizontalAdvance(QString::number(RowCount()));
  lvSourceFile->setColumnWidth(0, std::max(24, digits + 16));
}

bool TMainForm::AdditionStopped() { return !FWaitingDialog->Running() || FCloseRequested; }

void TMainForm::btnAddFolderClick() { AddFolderFromDialog(); }

void TMainForm::AddFolderFromDialog() {
  if (FAdditionRunning || FShutDown) return;
  const std::string folder = FServices.GetExistingDirectory(
      "Select folder to add music files (including sub folders)", std::string(), false);
  if (folder.empty()) return;
  ScanFolder(folder, true);
  if (FCloseRequested) return;
  if (FocusedRow() < 0 && RowCount() > 0) {
    FocusRow(0);
    lvSourceFile->setFocus();
  }
}

void TMainForm::ScanFolder(const std::string& Folder, bool IncludeSubfolders) {
  if (FAdditionRunning || FShutDown) return;
  TAdditionScope running(
      *this, [this](bool on) { SetAdditionRunning(on); }, FCloseRequested);
  FWaitingDialog->ShowDelayed(FSetup.WaitingDelayMs);
  try {
    TUpdatesSuspended suspended(lvSourceFile);
    const TListUpdatesScope scope(FListUpdates, suspended);
    RunSearch(Folder, IncludeSubfolders);
    FitNumberColumn();
  } catch (...) {
    FWaitingDialog->CloseDialog();
    throw;
  }
  FWaitingDialog->CloseDialog();
}

void TMainForm::RunSearch(const std::string& Folder, bool IncludeSubfolders) {
  TFolderSearch search;
  search.IncludeSubfolders = IncludeSubfolders;
  search.OnFile = [this](const std::string& path) { return SearchFiles1FindFile(path); };
  search.OnEntry = [this](const std::string& path) { return SearchFiles1Progress(path); };
  FPendingFiles.clear();
  try {
    SearchFolder(Folder, search);
  } catch (...) {
    // The files found until the failure are still added.
    AddPendingFiles(true);
    throw;
  }
  AddPendingFiles(true);
}

bool TMainForm::SearchFiles1FindFile(const std::string& Path) {
  ProcessMessages();
  bool goOn = true;
  if (AdditionStopped()) {
    FScanAborted = true;
    goOn = false;
  }
  // The file reported when the abort is noticed is still added.
  FWaitingDialog->SetStatusText(Path);
  FPendingFiles.push_back(Path);
  if (FPendingFiles.size() >= kProbeBatch || !goOn) AddPendingFiles(true);
  return goOn;
}

void TMainForm::AddPendingFiles(bool Silent) {
  if (FPendingFiles.empty()) return;
  std::vector<std::string> files;
  files.swap(FPendingFiles);
  const std::vector<TProbeOutcome> probes = ProbeFiles(files, FEngine.SampleFormatFlag());
  std::vector<TSourceEntry> rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (const auto& probe = probes[i].Probe) {
      rows.push_back({std::move(files[i]), FormatDuration(probe->Seconds),
                      static_cast<std::int64_t>(probe->Bytes)});
    } else if (!Silent) {
      // The rows before a failed file come first, then its warning.
      FSourceList->Append(std::move(rows));
      rows.clear();
      FServices.ShowWarning("Error occur while open file", "Error occur while open file:\n\n" +
                                                               files[i] + "\n\n" + probes[i].Error);
    }
  }
  FSourceList->Append(std::move(rows));
  if (FListUpdates) FListUpdates->ShowProgress();
}

bool TMainForm::SearchFiles1Progress(const std::string& Path) {
  if (FSetup.OnScanEntry) FSetup.OnScanEntry(Path);
  ProcessMessages();
  if (AdditionStopped()) {
    FScanAborted = true;
    return false;
  }
  ProcessMessages();
  return true;
}

void TMainForm::DropTarget1DragDrop(const std::vector<std::string>& Paths) {
  AddDroppedPaths(Paths);
}

void TMainForm::AddDroppedPaths(const std::vector<std::string>& Paths) {
  if (FAdditionRunning || FShutDown) return;
  TAdditionScope running(
      *this, [this](bool on) { SetAdditionRunning(on); }, FCloseRequested);
  FScanAborted = false;
  FPendingFiles.clear();
  FWaitingDialog->ShowDelayed(FSetup.WaitingDelayMs);
  try {
    TUpdatesSuspended suspended(lvSourceFile);
    const TListUpdatesScope scope(FListUpdates, suspended);
    for (const std::string& path : Paths) {
      if (FScanAborted || FCloseRequested) break;
      std::error_code ec;
      if (std::filesystem::is_directory(PathFromUtf8(path), ec)) {
        AddPendingFiles(false);
        RunSearch(path, true);
      } else {
        FWaitingDialog->SetStatusText(path);
        // Other names (".MP3", ".mid", no extension) are passed over.
        if (IsSupportedExtension(path)) FPendingFiles.push_back(path);
        if (FPendingFiles.size() >= kProbeBatch) {
          AddPendingFiles(false);
          ProcessMessages();
        }
      }
    }
    AddPendingFiles(false);
    FitNumberColumn();
  } catch (...) {
    FWaitingDialog->CloseDialog();
    throw;
  }
  FWaitingDialog->CloseDialog();
}

}  // namespace tonmeld
