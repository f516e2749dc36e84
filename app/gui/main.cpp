// The desktop program: one main window, whose creation starts the audio
// engine and restores the settings, and whose closing saves them.
#include <QApplication>
#include <QIcon>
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
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QString(":/icons/tonmeld-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(QIcon::fromTheme("tonmeld", icon));

  tonmeld::TQtUiServices services;
  tonmeld::TMainForm mainForm(services);
  services.SetParent(&mainForm);
  mainForm.show();
  return QApplication::exec();
}
