// The desktop program: one main window, whose creation starts the audio
// engine and restores the settings, and whose closing saves them. Files and
// folders named on the command line are added to its list as a drop adds
// them; with a session bus, a later start hands them to the running window.
#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/AppInfo.h"
#include "common/Paths.h"
#include "common/ProcessMemory.h"
#include "ui/MainFormUnit.h"
#include "ui/UiServices.h"
#ifndef _WIN32
#include "ui/desktop/DesktopSession.h"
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
// window may sit elsewhere), with "." and ".." parts resolved by name; file:
// URLs as their local path. The name's bytes stay as they are: a name need
// not be text in any encoding.
std::string AbsolutePath(const std::string& argument) {
  std::string path = argument;
  if (path.rfind("file:/", 0) == 0) {
    // file:/path, or file://host/path with no host or this one.
    std::string rest = path.substr(5);
    if (rest.rfind("//", 0) == 0) {
      const std::size_t slash = rest.find('/', 2);
      const std::string host = rest.substr(2, slash == std::string::npos ? slash : slash - 2);
      rest = slash != std::string::npos && (host.empty() || host == "localhost")
                 ? rest.substr(slash)
                 : std::string();
    }
    if (!rest.empty()) {
      const QByteArray bytes = QByteArray::fromPercentEncoding(
          QByteArray(rest.data(), static_cast<qsizetype>(rest.size())));
      path.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
  }
  std::filesystem::path absolute = tonmeld::PathFromUtf8(path);
  std::error_code ec;
  if (absolute.is_relative()) absolute = std::filesystem::current_path(ec) / absolute;
  std::string result = tonmeld::PathToUtf8(absolute.lexically_normal());
  while (result.size() > 1 && (result.back() == '/' || result.back() == '\\')) result.pop_back();
  return result;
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
  // What is left once the toolkit took its own options (-platform, ...) out
  // of argv, taken as the bytes they are.
  std::vector<std::string> paths;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument.size() > 1 && argument.front() == '-') {
      std::fprintf(stderr, "tonmeld: unknown option '%s'\n", argument.c_str());
      PrintUsage(stderr);
      return kExitUsage;
    } else {
      paths.push_back(AbsolutePath(argument));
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
  // The files stay with this start, in a window of its own: say why.
  if (!session.HandOverError().isEmpty())
    std::fprintf(stderr,
                 "tonmeld: the running window did not take the files (%s); opening another\n",
                 session.HandOverError().toLocal8Bit().constData());
#endif

  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QString(":/icons/tonmeld-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(QIcon::fromTheme("tonmeld", icon));

  tonmeld::TQtUiServices services;
  tonmeld::TMainForm mainForm(services);
  services.SetParent(&mainForm);
#ifndef _WIN32
  session.Attach(mainForm.Session(), mainForm, services);
#else
  if (!paths.empty())
    QTimer::singleShot(0, &mainForm, [&] {
      tonmeld::Guarded(services, [&] { mainForm.Session().AddPaths(paths); });
    });
#endif
  mainForm.show();
  return QApplication::exec();
}
