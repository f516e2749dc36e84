// The desktop program: one main window, whose creation starts the audio
// engine and restores the settings, and whose closing saves them. Files and
// folders named on the command line are added to its list as a drop adds
// them; with a session bus, a later start hands them to the running window.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/AppInfo.h"
#include "common/ProcessMemory.h"
#include "ui/MainFormUnit.h"
#include "ui/UiServices.h"
#ifndef _WIN32
#include "ui/DesktopSession.h"
#endif

namespace {

constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: tonmeld [OPTION]... [FILE|FOLDER]...\n"
      "\n"
      "Opens the Tonmeld window and adds the files to its list; folders are searched\n"
      "with their subfolders for supported files. When a Tonmeld window already runs\n"
      "in this session, the files are added to it instead.\n"
      "\n"
      "options:\n"
      "  -h, --help      show this help and exit\n"
      "  -v, --version   show the version and exit\n",
      out);
}

// A path as given, made absolute against this start's folder (the running
// window may sit elsewhere); file: URLs as their local path.
QString AbsolutePath(const QString& argument) {
  if (argument.startsWith("file:")) {
    const QUrl url(argument);
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return QFileInfo(argument).absoluteFilePath();
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version need no display: answered before the toolkit starts.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument == "-h" || argument == "--help") {
      PrintUsage(stdout);
      return 0;
    }
    if (argument == "-v" || argument == "--version") {
      const std::string_view version = tonmeld::AppVersion();
      std::printf("tonmeld %.*s\n", static_cast<int>(version.size()), version.data());
      return 0;
    }
  }

  tonmeld::ReuseLargeBlocks();
  QApplication app(argc, argv);
  // What is left once the toolkit took its own options (-platform, ...).
  QStringList paths;
  bool options = true;
  const QStringList arguments = QApplication::arguments().mid(1);
  for (const QString& argument : arguments) {
    if (options && argument == "--") {
      options = false;
    } else if (options && argument.size() > 1 && argument.startsWith('-')) {
      std::fprintf(stderr, "tonmeld: unknown option '%s'\n", argument.toLocal8Bit().constData());
      PrintUsage(stderr);
      return kExitUsage;
    } else {
      paths << AbsolutePath(argument);
    }
  }

  // Not the display name: it would be appended to every window title.
  QApplication::setApplicationName(
      QString::fromUtf8(tonmeld::kAppTitle.data(), static_cast<int>(tonmeld::kAppTitle.size())));
  QGuiApplication::setDesktopFileName("tonmeld");

#ifndef _WIN32
  tonmeld::TDesktopSession session(QDBusConnection::sessionBus());
  const auto claim = session.Claim(paths);
  if (claim == tonmeld::TDesktopSession::clHandedOver) return 0;
#endif

  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QString(":/icons/tonmeld-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(QIcon::fromTheme("tonmeld", icon));

  tonmeld::TQtUiServices services;
  tonmeld::TMainForm mainForm(services);
  services.SetParent(&mainForm);
#ifndef _WIN32
  session.Attach(mainForm, services);
#else
  if (!paths.isEmpty()) {
    std::vector<std::string> list;
    for (const QString& path : paths) list.push_back(path.toStdString());
    QTimer::singleShot(
        0, &mainForm, [&] { tonmeld::Guarded(services, [&] { mainForm.AddDroppedPaths(list); }); });
  }
#endif
  mainForm.show();
  return QApplication::exec();
}
