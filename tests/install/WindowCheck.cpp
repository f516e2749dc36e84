// Opens the main window (offscreen) as the program does, from wherever this
// helper was copied to, and prints what the window found there: its preset
// entries and what F1 hands to the desktop. The installation test copies it
// beside an installed program.
//
// usage: tonmeld-window-check SETTINGS_FILE
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <cstdio>
#include <cstdlib>

#include "tests/ui/FakeUiServices.h"
#include "ui/MainFormUnit.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tonmeld-window-check SETTINGS_FILE\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  tonmeld::test::FakeUiServices ui;
  int status = 0;
  {
    tonmeld::TMainFormSetup setup;
    setup.SettingsFile = argv[1];
    setup.Sound = tonmeld::TSoundStart::NoSound;
    tonmeld::TMainForm window(ui, std::move(setup));
    const auto* presets = window.findChild<QComboBox*>("cbPresets");
    for (int i = 1; presets && i < presets->count(); ++i)
      std::printf("preset\t%s\n", presets->itemText(i).toStdString().c_str());
    window.findChild<QAction*>("miOnlineManual1")->trigger();
    for (const std::string& url : ui.urls) std::printf("help\t%s\n", url.c_str());
    for (const auto& box : ui.boxes) {
      std::printf("box\t%s\t%s\n", box.kind.c_str(), box.text.c_str());
      status = 1;
    }
    window.close();
  }
  return status;
}
