// The main window's bulk additions: whole folders through the folder
// searcher, and files and folders dropped on the list, under the waiting
// dialog.
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>

#include "common/Paths.h"
#include "engine/FolderSearch.h"
#include "ui/MainFormUnit.h"
#include "ui/UiServices.h"
#include "ui/UpdatesSuspended.h"
#include "ui/WaitingDialogUnit.h"

namespace tonmeld {

namespace {

// The local files among dropped URLs, in the order they came.
std::vector<std::string> LocalPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
      paths.push_back(url.toLocalFile().toStdString());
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
  lvSourceFile->resizeColumnToContents(0);
  lvSourceFile->setColumnWidth(0, std::max(24, lvSourceFile->columnWidth(0)));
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
  if (!lvSourceFile->currentItem() && lvSourceFile->topLevelItemCount() > 0) {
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
  SearchFolder(Folder, search);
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
  AddSourceFile(Path, true);
  return goOn;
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
  FWaitingDialog->ShowDelayed(FSetup.WaitingDelayMs);
  try {
    TUpdatesSuspended suspended(lvSourceFile);
    for (const std::string& path : Paths) {
      if (FScanAborted || FCloseRequested) break;
      std::error_code ec;
      if (std::filesystem::is_directory(PathFromUtf8(path), ec)) {
        RunSearch(path, true);
      } else {
        FWaitingDialog->SetStatusText(path);
        // Other names (".MP3", ".mid", no extension) are passed over.
        if (IsSupportedExtension(path)) AddSourceFile(path, false);
      }
    }
    FitNumberColumn();
  } catch (...) {
    FWaitingDialog->CloseDialog();
    throw;
  }
  FWaitingDialog->CloseDialog();
}

}  // namespace tonmeld
