// The preview player on the session bus: each media-player method moves the
// window's transport, and the properties follow the window's own buttons.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <cmath>

#include "tests/support/SessionBus.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/desktop/DesktopSession.h"

namespace tonmeld::test {

// What the desktop hears: the player's property changes and its seeks.
class BusListener : public QObject {
  Q_OBJECT

 public:
  std::vector<QVariantMap> changes;
  std::vector<qlonglong> seeks;

 public slots:
  void Changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface == kMprisPlayerInterface) changes.push_back(changed);
  }
  void Seeked(qlonglong position) { seeks.push_back(position); }
};

namespace {

QVariantMap AsMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>())
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  return value.toMap();
}

class Mpris : public MainFormTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.Address().empty()) << "dbus-daemon is missing (Debian package dbus)";
    const QString address = QString::fromStdString(bus_.Address());
    window_ = Open();
    session_ = std::make_unique<TDesktopSession>(QDBusConnection::connectToBus(address, "service"));
    ASSERT_EQ(session_->Claim({}), TDesktopSession::clOwner);
    session_->Attach(window_->Session(), *window_, ui_);
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "client"));
    ASSERT_TRUE(client_->connect(kMprisService, kMprisPath, "org.freedesktop.DBus.Properties",
                                 "PropertiesChanged", &listener_,
                                 SLOT(Changed(QString, QVariantMap, QStringList))));
    ASSERT_TRUE(client_->connect(kMprisService, kMprisPath, kMprisPlayerInterface, "Seeked",
                                 &listener_, SLOT(Seeked(qlonglong))));
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
      window_->Session().AddFiles({Tone(name, 4)});
  }
  void TearDown() override {
    client_.reset();
    QDBusConnection::disconnectFromBus("client");
    session_.reset();
    window_.reset();
    QDBusConnection::disconnectFromBus("service");
  }

  QDBusMessage Call(const char* interface, const char* method, const QVariantList& args = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kMprisService, kMprisPath, interface, method);
    message.setArguments(args);
    QDBusPendingCall pending = client_->asyncCall(message);
    EXPECT_TRUE(ProcessUntil([&] { return pending.isFinished(); })) << method;
    EXPECT_FALSE(pending.isError()) << method << ": " << pending.error().message().toStdString();
    return pending.reply();
  }
  void Player(const char* method, const QVariantList& args = {}) {
    Call(kMprisPlayerInterface, method, args);
  }
  QVariant Get(const char* interface, const char* property) {
    const QDBusMessage reply =
        Call("org.freedesktop.DBus.Properties", "Get", {QString(interface), QString(property)});
    if (reply.arguments().isEmpty()) return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant();
  }
  QVariant Get(const char* property) { return Get(kMprisPlayerInterface, property); }
  QString Title() { return AsMap(Get("Metadata")).value("xesam:title").toString(); }

  bool Reaches(TPlayState state, int row) {
    return ProcessUntil([&] {
      return window_->Session().Transport().State() == state &&
             window_->Session().Transport().PlayIndex() == row;
    });
  }
  // The last announced value of a property, once one arrives.
  QVariant Announced(const char* property, const QVariant& expected) {
    QVariant last;
    ProcessUntil([&] {
      for (const QVariantMap& change : listener_.changes)
        if (change.contains(property)) last = change.value(property);
      return last == expected;
    });
    return last;
  }

  PrivateSessionBus bus_;
  std::unique_ptr<TMainForm> window_;
  std::unique_ptr<TDesktopSession> session_;
  std::unique_ptr<QDBusConnection> client_;
  BusListener listener_;
};

TEST_F(Mpris, TheRootInterfaceNamesTheProgram) {
  EXPECT_EQ(Get(kMprisRootInterface, "Identity").toString(), "Tonmeld");
  EXPECT_EQ(Get(kMprisRootInterface, "DesktopEntry").toString(), "tonmeld");
  EXPECT_TRUE(Get(kMprisRootInterface, "CanRaise").toBool());
  EXPECT_TRUE(Get(kMprisRootInterface, "CanQuit").toBool());
}

TEST_F(Mpris, EachMethodMovesTheTransport) {
  EXPECT_EQ(Get("PlaybackStatus").toString(), "Stopped");
  EXPECT_TRUE(Get("CanPlay").toBool());
  EXPECT_FALSE(Get("CanSeek").toBool());

  Player("Play");
  ASSERT_TRUE(Reaches(psPlaying, 0));
  EXPECT_EQ(Get("PlaybackStatus").toString(), "Playing");
  const QVariantMap metadata = AsMap(Get("Metadata"));
  EXPECT_EQ(metadata.value("xesam:title").toString(), "a");
  EXPECT_NEAR(metadata.value("mpris:length").toLongLong(), 4'000'000, 50'000);
  EXPECT_TRUE(metadata.value("xesam:url").toString().endsWith("/a.wav"));
  const QString track = metadata.value("mpris:trackid").value<QDBusObjectPath>().path();
  EXPECT_FALSE(Get("CanGoPrevious").toBool());
  EXPECT_TRUE(Get("CanGoNext").toBool());

  Player("Pause");
  ASSERT_TRUE(Reaches(psPaused, 0));
  EXPECT_EQ(Get("PlaybackStatus").toString(), "Paused");
  Player("PlayPause");
  ASSERT_TRUE(Reaches(psPlaying, 0));
  Player("PlayPause");
  ASSERT_TRUE(Reaches(psPaused, 0));

  // Seeks move the position in whole seconds, as F5 and F6 do.
  Player("Seek", {qlonglong(2'000'000)});
  ASSERT_TRUE(
      ProcessUntil([&] { return std::lround(window_->Session().Player().GetPosition()) == 2; }));
  ASSERT_TRUE(ProcessUntil([&] { return !listener_.seeks.empty(); }));
  EXPECT_NEAR(listener_.seeks.back(), 2'000'000, 50'000);
  Player("SetPosition", {QVariant::fromValue(QDBusObjectPath(track)), qlonglong(1'000'000)});
  ASSERT_TRUE(
      ProcessUntil([&] { return std::lround(window_->Session().Player().GetPosition()) == 1; }));
  // Another track's id, or a place past the end, is passed over.
  Player("SetPosition", {QVariant::fromValue(QDBusObjectPath("/org/tonmeld/Tonmeld/track/7")),
                         qlonglong(3'000'000)});
  Player("SetPosition", {QVariant::fromValue(QDBusObjectPath(track)), qlonglong(9'000'000)});
  Player("Seek", {qlonglong(-5'000'000)});  // to the start
  ASSERT_TRUE(ProcessUntil([&] { return window_->Session().Player().GetPosition() < 0.5; }));

  // Next and Previous walk the rows of the list.
  Player("Next");
  ASSERT_TRUE(Reaches(psPlaying, 1));
  EXPECT_EQ(Title(), "b");
  Player("Next");
  ASSERT_TRUE(Reaches(psPlaying, 2));
  EXPECT_FALSE(Get("CanGoNext").toBool());
  Player("Next");  // the last row: nothing to go to
  Player("Previous");
  ASSERT_TRUE(Reaches(psPlaying, 1));
  EXPECT_TRUE(Get("CanGoPrevious").toBool());
  // A seek past the end is the next file.
  Player("Seek", {qlonglong(60'000'000)});
  ASSERT_TRUE(Reaches(psPlaying, 2));

  Player("Stop");
  ASSERT_TRUE(Reaches(psStopped, 2));
  EXPECT_EQ(Get("PlaybackStatus").toString(), "Stopped");
  EXPECT_EQ(AsMap(Get("Metadata")).value("mpris:trackid").value<QDBusObjectPath>().path(),
            "/org/mpris/MediaPlayer2/TrackList/NoTrack");
  EXPECT_EQ(Get("Position").toLongLong(), 0);
}

TEST_F(Mpris, ThePropertiesFollowTheWindowsOwnButtons) {
  Trigger(*window_, "miPlay1");  // F2
  EXPECT_EQ(Announced("PlaybackStatus", "Playing").toString(), "Playing");
  ASSERT_TRUE(ProcessUntil([&] {
    for (const QVariantMap& change : listener_.changes)
      if (AsMap(change.value("Metadata")).value("xesam:title") == "a") return true;
    return false;
  }));
  Trigger(*window_, "miForward1");  // F6
  ASSERT_TRUE(ProcessUntil([&] { return !listener_.seeks.empty(); }));
  Trigger(*window_, "miPause1");  // F3
  EXPECT_EQ(Announced("PlaybackStatus", "Paused").toString(), "Paused");
  Trigger(*window_, "miStop1");  // F4
  EXPECT_EQ(Announced("PlaybackStatus", "Stopped").toString(), "Stopped");

  // The end of a file plays the next row: the desktop hears the new file.
  Trigger(*window_, "miPlay1");
  ASSERT_TRUE(Reaches(psPlaying, 0));
  listener_.changes.clear();
  PlayOut(*window_);
  ASSERT_TRUE(Reaches(psPlaying, 1));
  ASSERT_TRUE(ProcessUntil([&] {
    for (const QVariantMap& change : listener_.changes)
      if (AsMap(change.value("Metadata")).value("xesam:title") == "b") return true;
    return false;
  }));
}

}  // namespace
}  // namespace tonmeld::test

#include "MprisTest.moc"
