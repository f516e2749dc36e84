// The main window's own commands: the converting options, the output
// folder's Open and the user guide.
#include <QFileInfo>
#include <QLineEdit>
#include <filesystem>

#include "common/Paths.h"
#include "ui/MainFormUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/UiServices.h"

namespace tonmeld {

std::string DefaultHelpFile() {
#ifdef _WIN32
  return PathToUtf8(ProgramFolder() / "help.chm");
#else
  return PathToUtf8(DataFolder("help") / "index.html");
#endif
}

void TMainForm::btnOptionsClick() {
  if (!FSession->Idle()) return;
  FOptionsForm->exec();
}

void TMainForm::btnOpenOutFolderClick() {
  // The desktop's file manager shows the folder; what it answers is not
  // reported.
  const QString folder = edtOutFolder->text();
  if (folder.isEmpty()) return;
  FServices.OpenUrl(LocalFileUrl(QFileInfo(folder).absoluteFilePath().toStdString()));
}

void TMainForm::miOnlineManual1Click() {
  const std::string path = FSetup.HelpFile.empty() ? DefaultHelpFile() : FSetup.HelpFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(PathFromUtf8(path), ec) ||
      !FServices.OpenUrl(LocalFileUrl(path)))
    FServices.ShowMessage("Open \"" + path + "\" failed.");
}

}  // namespace tonmeld
