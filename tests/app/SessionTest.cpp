// The desktop program as the desktop starts it: paths on the command line,
// one window per session bus, help and version without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/SessionBus.h"
#include "tests/support/SoundDevice.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.Address().empty()) << "dbus-daemon is missing (Debian package dbus)";
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    env_.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus_.Address()));
    env_.insert("XDG_CONFIG_HOME", QString::fromStdString(dir_.File("config").string()));
  }
  void TearDown() override {
    for (QProcess* p : started_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished();
      }
      delete p;
    }
    QDBusConnection::disconnectFromBus("client");
  }

  // A window started in the test folder with `arguments`; its error output
  // goes to errorFile where one is named.
  QProcess& Start(const QStringList& arguments, const QString& errorFile = {}) {
    auto* p = new QProcess;
    started_.push_back(p);
    p->setProcessEnvironment(env_);
    p->setWorkingDirectory(QString::fromStdString(dir_.Path().string()));
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    if (!errorFile.isEmpty()) {
      p->setProcessChannelMode(QProcess::ForwardedOutputChannel);
      p->setStandardErrorFile(errorFile);
    }
    p->start(QString::fromStdString((BinDir() / "tonmeld").string()), arguments);
    return *p;
  }

  QDBusConnection Client() {
    return QDBusConnection::connectToBus(QString::fromStdString(bus_.Address()), "client");
  }

  // The running window's list, as it publishes it.
  QStringList Files() {
    // A plain call: an interface object would introspect the window and
    // cache what it learnt on the connection.
    QDBusMessage get = QDBusMessage::createMethodCall("org.tonmeld.Tonmeld", "/org/tonmeld/Tonmeld",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.tonmeld.Tonmeld") << QString("Files");
    const QDBusReply<QDBusVariant> reply = Client().call(get);
    return reply.isValid() ? reply.value().variant().toStringList() : QStringList{"<no answer>"};
  }

  QString Path(std::string_view name) { return QString::fromStdString(dir_.File(name).string()); }

  PrivateSessionBus bus_;
  TempDir dir_{"tonmeld-session"};
  QProcessEnvironment env_;
  std::vector<QProcess*> started_;
};

TEST_F(Session, ALaterStartHandsItsFilesToTheRunningWindow) {
  WriteTone(dir_.File("first.wav"), 1, 0.1);
  fs::create_directories(dir_.File("album/cd2"));
  WriteTone(dir_.File("album/one.wav"), 1, 0.1);
  WriteTone(dir_.File("album/cd2/two.wav"), 1, 0.1);
  WriteFile(dir_.File("notes.txt"), "not audio");

  // Relative paths are taken from the folder each start runs in.
  QProcess& first = Start({"first.wav"});
  ASSERT_TRUE(WaitFor(
      [&] {
        return Client()
                   .interface()
                   ->isServiceRegistered("org.mpris.MediaPlayer2.tonmeld")
                   .value() &&
               Files() == QStringList{Path("first.wav")};
      },
      std::chrono::seconds(120)))
      << Files().join(",").toStdString();

  // The second start adds a folder (searched with its subfolders) and a file
  // a drop would pass over, and ends without a window of its own.
  QProcess& second = Start({"album", "notes.txt"});
  ASSERT_TRUE(second.waitForFinished(120000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  const QStringList expected{Path("first.wav"), Path("album/one.wav"), Path("album/cd2/two.wav")};
  ASSERT_TRUE(WaitFor([&] { return Files() == expected; }, std::chrono::seconds(60)))
      << Files().join(",").toStdString();

  // The window closes as the desktop's media controls ask; the settings it
  // writes hold the whole list.
  QDBusInterface root("org.mpris.MediaPlayer2.tonmeld", "/org/mpris/MediaPlayer2",
                      "org.mpris.MediaPlayer2", Client());
  root.call("Quit");
  ASSERT_TRUE(first.waitForFinished(120000));
  EXPECT_EQ(first.exitCode(), 0);
  const std::string settings = ReadFile(dir_.File("config/Tonmeld/options.ini"));
  for (int i = 0; i < expected.size(); ++i)
    EXPECT_NE(settings.find("Item" + std::to_string(i) + "=" + expected[i].toStdString()),
              std::string::npos)
        << settings;
  EXPECT_EQ(settings.find("notes.txt"), std::string::npos);
}

// A holder of the session's name that does not take the files leaves the
// start a window of its own (it keeps running), and the start says why on
// its error output.
TEST_F(Session, AHolderThatDoesNotTakeTheFilesLeavesTheStartAWindowOfItsOwnAndSaysWhy) {
  WriteTone(dir_.File("tone.wav"), 1, 0.1);
  // The name without the object behind it: the hand-over fails.
  ASSERT_TRUE(Client().registerService("org.tonmeld.Tonmeld"));
  QProcess& start = Start({"tone.wav"}, Path("start.err"));
  const auto said = [&] { return ReadFile(dir_.File("start.err")); };
  const std::string why = "tonmeld: the running window did not take the files (";
  ASSERT_TRUE(
      WaitFor([&] { return said().find(why) != std::string::npos; }, std::chrono::seconds(120)))
      << said();
  EXPECT_FALSE(start.waitForFinished(2000)) << "the start ended instead of opening its window";
}

// A start of the program with arguments given as bytes (a name that is no
// UTF-8 cannot pass through QProcess), in the test folder, with the test's
// environment. Waited for (and killed first if it still runs) when it goes.
class ByteStart {
 public:
  ByteStart(const std::vector<std::string>& arguments, const fs::path& folder,
            const QProcessEnvironment& environment) {
    std::vector<std::string> argv{(BinDir() / "tonmeld").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (const QString& entry : environment.toStringList()) env.push_back(entry.toStdString());
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~ByteStart() {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ByteStart(const ByteStart&) = delete;
  ByteStart& operator=(const ByteStart&) = delete;

  // The exit code once it ended within the bound; nullopt otherwise.
  std::optional<int> Wait(std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!status_ && std::chrono::steady_clock::now() < end) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_)
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A name that is no UTF-8 (Latin-1 here) keeps its bytes on both ways in:
// the command line of the first start, and the hand-over of a later start
// on the bus. The list the window writes when it closes holds them.
TEST_F(Session, NamesThatAreNoUtf8KeepTheirBytesOnTheCommandLineAndTheHandOver) {
  WriteTone(dir_.File("caf\xE9.wav"), 1, 0.1);
  WriteTone(dir_.File("d\xE9j\xE0 vu.wav"), 1, 0.1);
  ByteStart first({"caf\xE9.wav"}, dir_.Path(), env_);
  ASSERT_TRUE(WaitFor(
      [&] {
        return Client()
                   .interface()
                   ->isServiceRegistered("org.mpris.MediaPlayer2.tonmeld")
                   .value() &&
               Files().size() == 1;
      },
      std::chrono::seconds(120)))
      << Files().join(",").toStdString();

  ByteStart second({"d\xE9j\xE0 vu.wav"}, dir_.Path(), env_);
  EXPECT_EQ(second.Wait(std::chrono::seconds(120)), 0);
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 2; }, std::chrono::seconds(60)))
      << Files().join(",").toStdString();

  QDBusInterface root("org.mpris.MediaPlayer2.tonmeld", "/org/mpris/MediaPlayer2",
                      "org.mpris.MediaPlayer2", Client());
  root.call("Quit");
  ASSERT_EQ(first.Wait(std::chrono::seconds(120)), 0);
  const std::string settings = ReadFile(dir_.File("config/Tonmeld/options.ini"));
  EXPECT_NE(settings.find("Item0=" + dir_.File("caf\xE9.wav").string() + "\r\n"), std::string::npos)
      << settings;
  EXPECT_NE(settings.find("Item1=" + dir_.File("d\xE9j\xE0 vu.wav").string() + "\r\n"),
            std::string::npos)
      << settings;
}

TEST(Usage, HelpAndVersionNeedNoDisplay) {
  RunOptions options;
  options.environment = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"};
  const std::string program = (BinDir() / "tonmeld").string();
  const auto help = RunProgram({program, "--help"}, options);
  EXPECT_EQ(help.exitStatus, 0) << help.err;
  EXPECT_NE(help.out.find("usage: tonmeld"), std::string::npos) << help.out;
  const auto version = RunProgram({program, "--version"}, options);
  EXPECT_EQ(version.exitStatus, 0) << version.err;
  EXPECT_EQ(version.out.rfind("tonmeld ", 0), 0u) << version.out;
  options.environment = {"QT_QPA_PLATFORM=offscreen",
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  const auto wrong = RunProgram({program, "--no-such-option"}, options);
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_NE(wrong.err.find("--no-such-option"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace tonmeld::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
