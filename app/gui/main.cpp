// The desktop program: one main window, whose creation starts the audio
// engine and restores the settings, and whose closing saves them.
#include <QApplication>
#include <QString>

#include "common/AppInfo.h"
#include "ui/MainFormUnit.h"
#include "ui/UiServices.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Not the display name: it would be appended to every window title.
  QApplication::setApplicationName(
      QString::fromUtf8(tonmeld::kAppTitle.data(), static_cast<int>(tonmeld::kAppTitle.size())));
  QGuiApplication::setDesktopFileName("tonmeld");

  tonmeld::TQtUiServices services;
  tonmeld::TMainForm mainForm(services);
  services.SetParent(&mainForm);
  mainForm.show();
  return QApplication::exec();
}
