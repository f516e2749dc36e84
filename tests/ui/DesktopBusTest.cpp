// The desktop's bus driving the session itself, with no main window: the
// media player's methods move the session's transport, the list's changes
// are announced as they happen, and a later start's hand-over adds its
// files with their exact bytes.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVariantMap>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/AudioLibrary.h"
#include "player/PlayerUnit.h"
#include "session/Session.h"
#include "session/SourceRows.h"
#include "session/Transport.h"
#include "tests/support/FakeOutput.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SessionBus.h"
#include "tests/support/SoundDevice.h"
#include "tests/support/TestCommand.h"
#include "tests/ui/FakeUiServices.h"
#include "ui/desktop/DesktopSession.h"

namespace tonmeld::test {

// What the desktop hears of the media player's properties.
class ChangeListener : public QObject {
  Q_OBJECT

 public:
  // Announcements in order of arrival; a test clears the list when earlier ones must not count
  // towards the next wait.
  std::vector<QVariantMap> changes;

 public slots:
  // The parameters follow the PropertiesChanged signal: interface, changed values, names of
  // invalidated properties. Changes to other interfaces on the same object path are dropped.
  void Changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface == kMprisPlayerInterface) changes.push_back(changed);
  }
};

namespace {

namespace fs = std::filesystem;

// Runs this thread's event loop until done() holds, or gives up after ten seconds. The session and
// the test's client share the thread, so a wait that blocked would keep the session from
// answering. A condition that already holds returns true without processing an event.
bool ProcessUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The service and the client sit on separate connections to one private bus, so each call and
// signal travels over the bus as it would between two programs.
class DesktopBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but still runs TearDown, which therefore has to
    // cope with pointers that were never set.
    ASSERT_FALSE(bus_.Address().empty()) << "dbus-daemon is missing (Debian package dbus)";
    address_ = QString::fromStdString(bus_.Address());
    TSessionSetup setup;
    setup.SettingsFile = dir_.File("options.ini").string();
    setup.Sound = TSoundStart::GivenOutput;
    setup.Output = std::make_unique<FakeOutput>();
    session_ = std::make_unique<TSession>(std::move(setup));
    session_->LoadSettings();
    // Qt keeps connections by name within the process, so "service" and "client" must differ to be
    // two peers on the same address.
    desktop_ =
        std::make_unique<TDesktopSession>(QDBusConnection::connectToBus(address_, "service"));
    ASSERT_EQ(desktop_->Claim({}), TDesktopSession::clOwner);
    desktop_->Attach(*session_, window_, ui_);
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "client"));
  }
  // The desktop goes before the session, since Attach gave it a reference to that session.
  // Dropping a QDBusConnection object does not close a named connection; disconnectFromBus does,
  // and it frees the name for the next test's SetUp.
  void TearDown() override {
    client_.reset();
    QDBusConnection::disconnectFromBus("client");
    desktop_.reset();
    QDBusConnection::disconnectFromBus("service");
    session_.reset();
  }

  std::string Tone(const std::string& name) {
    const fs::path file = dir_.File(name);
    WriteTone(file, 4, 0.1);
    return file.string();
  }

  // Calls a method without arguments and waits for its reply. The call is asynchronous because the
  // reply depends on this thread's event loop. An ASSERT in here ends only this helper, not the
  // test that called it.
  void Player(const char* method) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kMprisService, kMprisPath, kMprisPlayerInterface, method);
    QDBusPendingCall pending = client_->asyncCall(message);
    ASSERT_TRUE(ProcessUntil([&] { return pending.isFinished(); })) << method;
    ASSERT_FALSE(pending.isError()) << pending.error().message().toStdString();
  }

  // A property of the media player, read or written as a desktop client does.
  QVariant GetProperty(const char* name) {
    QDBusMessage message = QDBusMessage::createMethodCall(kMprisService, kMprisPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
    message << QString(kMprisPlayerInterface) << QString(name);
    QDBusPendingCall pending = client_->asyncCall(message);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. With no arguments in the answer the result is an invalid QVariant.
    EXPECT_TRUE(ProcessUntil([&] { return pending.isFinished(); })) << name;
    EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
    const QList<QVariant> answer = pending.reply().arguments();
    // Get answers with a D-Bus variant, so there are two layers to open: the argument's QVariant
    // holds a QDBusVariant, which holds the value.
    return answer.isEmpty() ? QVariant() : answer.first().value<QDBusVariant>().variant();
  }
  void SetProperty(const char* name, const QVariant& value) {
    QDBusMessage message = QDBusMessage::createMethodCall(kMprisService, kMprisPath,
                                                          "org.freedesktop.DBus.Properties", "Set");
    // Set expects its third argument as a D-Bus variant. Without the QDBusVariant wrapper a double
    // would be sent as a plain double and the call's signature would not match.
    message << QString(kMprisPlayerInterface) << QString(name)
            << QVariant::fromValue(QDBusVariant(value));
    QDBusPendingCall pending = client_->asyncCall(message);
    ASSERT_TRUE(ProcessUntil([&] { return pending.isFinished(); })) << name;
    ASSERT_FALSE(pending.isError()) << pending.error().message().toStdString();
  }
  // playerctl's answer to Arguments, on this test's bus; the session's loop
  // runs meanwhile so that it can answer.
  std::optional<std::string> Playerctl(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Overrides the inherited address, so playerctl talks to the private bus and not to the
    // desktop the tests run on.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    process.setProcessEnvironment(environment);
    process.start("playerctl", QStringList{"--player=tonmeld"} + arguments);
    // No value means the program could not be started; a command that ran and printed nothing
    // gives an empty string instead.
    if (!process.waitForStarted(5000)) return std::nullopt;
    EXPECT_TRUE(ProcessUntil([&] { return process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed().toStdString();
  }

  // Declared first and so destroyed last, after the members that use the bus.
  PrivateSessionBus bus_;
  QString address_;
  TempDir dir_{"tonmeld-bus"};
  FakeUiServices ui_;
  QWidget window_;
  std::unique_ptr<TSession> session_;
  std::unique_ptr<TDesktopSession> desktop_;
  std::unique_ptr<QDBusConnection> client_;
};

TEST_F(DesktopBus, TheMediaPlayerMovesTheSessionsTransport) {
  session_->AddFiles({Tone("a.wav"), Tone("b.wav")});
  TTransport& transport = session_->Transport();
  Player("Play");
  // The reply to a call and the transport's new state are awaited separately, so the test doesn't
  // depend on which comes first.
  ASSERT_TRUE(ProcessUntil([&] { return transport.State() == psPlaying; }));
  EXPECT_EQ(transport.PlayIndex(), 0);
  Player("Next");
  ASSERT_TRUE(ProcessUntil([&] { return transport.PlayIndex() == 1; }));
  EXPECT_EQ(session_->Player().GetFileName(), dir_.File("b.wav").string());
  Player("Pause");
  ASSERT_TRUE(ProcessUntil([&] { return transport.State() == psPaused; }));
  Player("Stop");
  ASSERT_TRUE(ProcessUntil([&] { return transport.State() == psStopped; }));
  EXPECT_TRUE(ui_.boxes.empty());
}

// A later start hands over its paths as bytes: a Latin-1 name reaches the
// list as it is. The list's changes are announced as they come (what Play
// can do changed), without a transport step.
TEST_F(DesktopBus, AHandOverKeepsTheBytesOfEachNameAndTheListsChangesAreAnnounced) {
  ChangeListener listener;
  // Connected before the hand-over, as a signal sent earlier would be missed.
  ASSERT_TRUE(client_->connect(kMprisService, kMprisPath, "org.freedesktop.DBus.Properties",
                               "PropertiesChanged", &listener,
                               SLOT(Changed(QString, QVariantMap, QStringList))));
  // Searches everything recorded so far, so an old announcement can satisfy it. That is why the
  // list is cleared between the wait for true and the wait for false.
  const auto announced = [&](bool canPlay) {
    return ProcessUntil([&] {
      for (const QVariantMap& change : listener.changes)
        if (change.contains("CanPlay") && change.value("CanPlay").toBool() == canPlay) return true;
      return false;
    });
  };
  // The byte E9 alone is é in Latin-1 but not valid UTF-8, so a detour through UTF-8 text would
  // alter the name. The dot ends the hex escape.
  const std::string latin1 = Tone("caf\xE9.wav");
  const std::string plain = Tone("plain.wav");
  TDesktopSession later(QDBusConnection::connectToBus(address_, "later"));
  EXPECT_EQ(later.Claim({latin1, plain}), TDesktopSession::clHandedOver);
  ASSERT_TRUE(ProcessUntil([&] { return session_->Rows().Count() == 2; }));
  EXPECT_EQ(session_->Rows().List().Paths(), (std::vector<std::string>{latin1, plain}));
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(announced(true));
  listener.changes.clear();
  session_->ClearRows();
  EXPECT_TRUE(announced(false));
  QDBusConnection::disconnectFromBus("later");
}

// Volume is the preview's: read and written over the bus, heard on the file
// that plays and kept for the next, announced when it changes, a value
// outside 0..1 taken as the nearer end; and a client nobody here wrote
// reads and sets it.
TEST_F(DesktopBus, TheVolumeIsThePreviewsAndIsReadAndWrittenOverTheBus) {
  ChangeListener listener;
  ASSERT_TRUE(client_->connect(kMprisService, kMprisPath, "org.freedesktop.DBus.Properties",
                               "PropertiesChanged", &listener,
                               SLOT(Changed(QString, QVariantMap, QStringList))));
  const auto announced = [&](double volume) {
    return ProcessUntil([&] {
      for (const QVariantMap& change : listener.changes)
        if (change.contains("Volume") && change.value("Volume").toDouble() == volume) return true;
      return false;
    });
  };
  // Asks the player for its channel each time, since another file may be playing by then. The
  // starting -1 lies outside 0..1, so a failed read can't pass for a volume.
  const auto heardAt = [&] {
    float volume = -1;
    EXPECT_TRUE(BASS_ChannelGetAttribute(session_->Player().Channel(), BASS_ATTRIB_VOL, &volume));
    return volume;
  };
  EXPECT_EQ(GetProperty("Volume"), QVariant(1.0));
  session_->AddFiles({Tone("a.wav"), Tone("b.wav")});
  TTransport& transport = session_->Transport();
  Player("Play");
  ASSERT_TRUE(ProcessUntil([&] { return transport.State() == psPlaying; }));
  EXPECT_EQ(heardAt(), 1.0f);

  SetProperty("Volume", 0.25);
  EXPECT_TRUE(announced(0.25));
  EXPECT_EQ(GetProperty("Volume"), QVariant(0.25));
  EXPECT_EQ(heardAt(), 0.25f);
  Player("Next");
  ASSERT_TRUE(ProcessUntil([&] { return transport.PlayIndex() == 1; }));
  // A new BASS channel starts at full volume, so 0.25 here shows that the setting was applied to
  // the second file too.
  EXPECT_EQ(heardAt(), 0.25f);
  // The volume goes from 0.25 to 1.0 and then to 0.0, so each write is a real change that can be
  // announced.
  const struct { double written, taken; } ends[] = {{1.7, 1.0}, {-0.5, 0.0}};
  for (const auto& c : ends) {
    SetProperty("Volume", c.written);
    EXPECT_EQ(GetProperty("Volume"), QVariant(c.taken)) << c.written;
    EXPECT_TRUE(announced(c.taken)) << c.written;
  }

  // Comes after the checks made through the test's own client, so those run even where playerctl
  // is not installed.
  if (!Playerctl({"status"}))
    TONMELD_FAIL_OR_SKIP("playerctl is missing (Debian package playerctl)");
  EXPECT_EQ(Playerctl({"volume", "0.6"}), std::optional<std::string>(""));
  EXPECT_EQ(GetProperty("Volume"), QVariant(0.6));
  EXPECT_EQ(heardAt(), 0.6f);
  const std::optional<std::string> read = Playerctl({"volume"});
  ASSERT_TRUE(read);
  // playerctl prints the volume as decimal text, so the number read back is compared with a
  // tolerance.
  EXPECT_NEAR(std::stod(*read), 0.6, 1e-6) << *read;
  EXPECT_TRUE(ui_.boxes.empty());
}

}  // namespace
}  // namespace tonmeld::test

#include "DesktopBusTest.moc"
