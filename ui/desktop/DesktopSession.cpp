/*
 * Puts the program on the given bus in two roles: a single instance that takes paths from later
 * starts, and an MPRIS media player for the desktop's controls. Claim comes first and decides who
 * owns the instance name; Attach then connects the session and, for the owner, publishes the
 * player. Paths from Claim and Open gather in FPending until DrainPending can give them to an idle
 * session. The adaptors forward bus calls to TDesktopSession, which puts additions and transport
 * operations off to the event loop. State flows back through AnnounceChanges, which sends what
 * differs from FAnnounced.
 */
#include "ui/desktop/DesktopSession.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/AppInfo.h"
#include "player/PlayerUnit.h"
#include "session/Session.h"
#include "session/SourceRows.h"
#include "session/Transport.h"
#include "ui/UiServices.h"

namespace tonmeld {
namespace {

// The path MPRIS reserves for "no track"; Metadata() gives it when there is no current file.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// How long Claim waits for the name's holder to answer before this start goes on by itself.
constexpr int kHandOverTimeoutMs = 10000;

// Later starts call OpenBytes with their paths (each name's bytes as they
// are: a name need not be text); other callers may call Open with names as
// text. Files is the list.
class TInstanceAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.tonmeld.Tonmeld")
  Q_PROPERTY(QStringList Files READ Files)

 public:
  // The base class makes the adaptor a child of object, which is how ExportAdaptors finds it when
  // that object is registered.
  TInstanceAdaptor(QObject* object, TDesktopSession& desktop)
      : QDBusAbstractAdaptor(object), FDesktop(desktop) {}
  // Called by Attach. Until then Files is empty, while Open and OpenBytes already work, as they
  // need only the desktop session.
  void SetSession(TSession* session) { FSession = session; }
  QStringList Files() const {
    QStringList files;
    if (!FSession) return files;
    for (const std::string& file : FSession->Rows().List().Paths())
      files << QString::fromStdString(file);
    return files;
  }

 public slots:
  // FDesktop.Open only queues the paths, so the window is raised before they are added and the
  // caller gets its answer without waiting for them.
  void Open(const QStringList& paths) {
    std::vector<std::string> names;
    for (const QString& path : paths) names.push_back(path.toStdString());
    FDesktop.Open(names);
    FDesktop.Raise();
  }
  void OpenBytes(const QByteArrayList& paths) {
    std::vector<std::string> names;
    // Built with the explicit size, so the bytes are taken over without any conversion to text.
    for (const QByteArray& path : paths)
      names.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
    FDesktop.Open(names);
    FDesktop.Raise();
  }

 private:
  TDesktopSession& FDesktop;
  TSession* FSession = nullptr;
};

// The root interface of MPRIS. Its properties are constants; True and False exist because a
// Q_PROPERTY reads through a member function.
class TMprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ True)
  Q_PROPERTY(bool CanRaise READ True)
  Q_PROPERTY(bool HasTrackList READ False)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  TMprisRootAdaptor(QObject* object, TDesktopSession& session)
      : QDBusAbstractAdaptor(object), FSession(session) {}
  bool True() const { return true; }
  bool False() const { return false; }
  QString Identity() const {
    return QString::fromUtf8(kAppTitle.data(), static_cast<int>(kAppTitle.size()));
  }
  QString DesktopEntry() const { return "tonmeld"; }
  QStringList SupportedUriSchemes() const { return {"file"}; }
  QStringList SupportedMimeTypes() const { return {}; }

 public slots:
  void Raise() { FSession.Raise(); }
  void Quit() { FSession.Quit(); }

 private:
  TDesktopSession& FSession;
};

// The player interface of MPRIS. Property, slot and signal names are what clients see on the bus,
// so renaming one changes the interface. The three rates share One, which fixes the speed at 1.0,
// and CanPause shares CanPlay. Times are in microseconds here and in seconds at the player.
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ One)
  Q_PROPERTY(double MinimumRate READ One)
  Q_PROPERTY(double MaximumRate READ One)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPlay)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ True)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)

 public:
  TMprisPlayerAdaptor(QObject* object, TDesktopSession& session)
      : QDBusAbstractAdaptor(object), FSession(session) {
    // Signal to signal: the adaptor's own Seeked is the one exported to the bus.
    connect(&session, &TDesktopSession::Seeked, this, &TMprisPlayerAdaptor::Seeked);
  }
  QString PlaybackStatus() const { return FSession.PlaybackStatus(); }
  double One() const { return 1.0; }
  QVariantMap Metadata() const { return FSession.Metadata(); }
  qlonglong Position() const { return FSession.PositionUs(); }
  bool CanGoNext() const { return FSession.CanGoNext(); }
  bool CanGoPrevious() const { return FSession.CanGoPrevious(); }
  bool CanPlay() const { return FSession.CanPlay(); }
  bool CanSeek() const { return FSession.CanSeek(); }
  bool True() const { return true; }
  double Volume() const { return FSession.Volume(); }
  void SetVolume(double Volume) { FSession.SetVolume(Volume); }

 public slots:
  void PlayPause() { FSession.PlayPause(); }
  void Play() { FSession.Play(); }
  void Pause() { FSession.Pause(); }
  void Stop() { FSession.Stop(); }
  void Next() { FSession.Next(); }
  void Previous() { FSession.Previous(); }
  void Seek(qlonglong Offset) { FSession.Seek(Offset); }
  void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
    FSession.SetPosition(TrackId.path(), Position);
  }
  // Opening URIs is not offered: files come in through the list.
  void OpenUri(const QString& /*Uri*/) {}

 signals:
  void Seeked(qlonglong Position);

 private:
  TDesktopSession& FSession;
};

// Names a row, not a file: row 3 gives "/org/tonmeld/Tonmeld/track/3". Metadata publishes this id
// and SetPosition compares against it, so both must build it here.
QString TrackId(int row) { return QString("/org/tonmeld/Tonmeld/track/%1").arg(row); }

}  // namespace

TDesktopSession::TDesktopSession(QDBusConnection Bus, QObject* Parent)
    : QObject(Parent), FBus(std::move(Bus)) {
  // Names handed over as bytes: a list of byte arrays on the bus (aay).
  qDBusRegisterMetaType<QByteArrayList>();
  // Fires once per start; DrainPending starts it again while paths have to wait.
  FRetry.setSingleShot(true);
  FRetry.setInterval(200);
  connect(&FRetry, &QTimer::timeout, this, [this] { DrainPending(); });
}

TDesktopSession::~TDesktopSession() {
  if (!FBus.isConnected()) return;
  // The flags keep this from releasing names it never took. A name goes before its object, the
  // reverse of Claim, so that nobody finds the name without the object behind it.
  if (FMprisPublished) {
    FBus.unregisterService(kMprisService);
    FBus.unregisterObject(kMprisPath);
  }
  if (FOwnsName) FBus.unregisterService(kInstanceService);
  FBus.unregisterObject(kInstancePath);
}

// Decides this start's role. clOwner: it holds the name and serves later starts. clHandedOver: the
// holder took the paths. clNoBus: no bus, no object, or no good answer, so the program runs by
// itself. The paths are queued first and dropped only on a hand-over, so in the other cases Attach
// finds them in FPending.
TDesktopSession::TClaim TDesktopSession::Claim(const std::vector<std::string>& Paths) {
  FPending.insert(FPending.end(), Paths.begin(), Paths.end());
  if (!FBus.isConnected() || !FBus.interface()) return clNoBus;
  // The object exists before the name, so that a start racing this one
  // finds it as soon as it finds the name.
  auto* instance = new QObject(this);
  FInstance = new TInstanceAdaptor(instance, *this);
  if (!FBus.registerObject(kInstancePath, instance, QDBusConnection::ExportAdaptors))
    return clNoBus;
  // DontQueueService makes a taken name fail at once; queued, this process could become the owner
  // later, long after it chose another role.
  const auto reply = FBus.interface()->registerService(
      kInstanceService, QDBusConnectionInterface::DontQueueService,
      QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    FOwnsName = true;
    return clOwner;
  }
  // The name was not gained, so the object made for it is withdrawn before the holder is called.
  FBus.unregisterObject(kInstancePath);
  QDBusMessage call = QDBusMessage::createMethodCall(kInstanceService, kInstancePath,
                                                     kInstanceInterface, "OpenBytes");
  QByteArrayList bytes;
  for (const std::string& path : Paths)
    bytes << QByteArray(path.data(), static_cast<qsizetype>(path.size()));
  // Wrapped in one QVariant, the list travels as a single argument of type aay, matching
  // OpenBytes. This relies on the type registered in the constructor.
  call << QVariant::fromValue(bytes);
  // The start's own loop runs while it waits: a holder in this very process
  // can answer too.
  const QDBusMessage answer = FBus.call(call, QDBus::BlockWithGui, kHandOverTimeoutMs);
  if (answer.type() == QDBusMessage::ReplyMessage) {
    // The holder has them now; kept here, they would be added a second time.
    FPending.clear();
    return clHandedOver;
  }
  // The error's text, or its name when it has no text. FPending is left as it is, so the paths are
  // not lost.
  FHandOverError = answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
  return clNoBus;
}

// Needs Claim to have run before it: FInstance and FOwnsName are set there, and without the name
// no media player is published. The connections use this object as context and end with it.
void TDesktopSession::Attach(TSession& Session, QWidget& Window, IUiServices& Services) {
  FSession = &Session;
  FWindow = &Window;
  FServices = &Services;
  if (FInstance) static_cast<TInstanceAdaptor*>(FInstance)->SetSession(&Session);
  // The media player's properties follow the transport and the list (rows
  // added or removed change what Next and Previous can do).
  TTransport& transport = Session.Transport();
  connect(&transport, &TTransport::StateChanged, this, [this] { AnnounceChanges(); });
  connect(&transport, &TTransport::VolumeChanged, this, [this] { AnnounceChanges(); });
  // A jump is announced by Seeked because PlayerProperties leaves the position out; clients count
  // on from the last known position themselves.
  connect(&transport, &TTransport::PositionJumped, this, [this] { emit Seeked(PositionUs()); });
  connect(&Session.Rows(), &TSourceRows::Appended, this, [this] { AnnounceChanges(); });
  connect(&Session.Rows(), &TSourceRows::Reset, this, [this] { AnnounceChanges(); });
  // Handed-over paths wait while a scan or a run goes on.
  connect(&Session, &TSession::StateChanged, this, [this] {
    // Goes through the timer rather than draining here, so that the addition does not begin inside
    // the session's own StateChanged signal.
    if (FSession && FSession->Idle() && !FPending.empty()) FRetry.start(0);
  });
  if (FOwnsName) {
    auto* mpris = new QObject(this);
    new TMprisRootAdaptor(mpris, *this);
    new TMprisPlayerAdaptor(mpris, *this);
    if (FBus.registerObject(kMprisPath, mpris, QDBusConnection::ExportAdaptors)) {
      FBus.interface()->registerService(kMprisService, QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
      FMprisPublished = true;
    }
  }
  // The baseline for AnnounceChanges: later signals carry differences from this state.
  FAnnounced = PlayerProperties();
  // The paths of the command line go in once the window runs its loop.
  QTimer::singleShot(0, this, [this] { DrainPending(); });
}

void TDesktopSession::Open(const std::vector<std::string>& Paths) {
  FPending.insert(FPending.end(), Paths.begin(), Paths.end());
  // Not inside the bus call: an addition can show a message box, and the
  // start that called must not wait for the user.
  QTimer::singleShot(0, this, [this] { DrainPending(); });
}

void TDesktopSession::DrainPending() {
  // Before Attach there is no session: the paths stay queued, and the timer set at the end of
  // Attach comes back for them.
  if (!FSession || FPending.empty()) return;
  // A drop is refused while a scan or a run goes on: these wait instead.
  if (!FSession->Idle()) {
    // A closed session will not become ready by waiting, so no further try is set.
    if (FSession->State() != TSessionState::Closed) FRetry.start();
    return;
  }
  std::vector<std::string> paths;
  // Taken out before the addition, which may handle events: an Open arriving meanwhile appends to
  // the emptied FPending, and a nested drain cannot add these paths again. With two paths taken
  // and a third arriving during the addition, the check below finds one left.
  paths.swap(FPending);
  Guarded(*FServices, [&] { FSession->AddPaths(paths); });
  if (!FPending.empty()) FRetry.start();
}

void TDesktopSession::Raise() {
  if (!FWindow) return;
  // Raising alone would leave a minimized window minimized.
  if (FWindow->isMinimized()) FWindow->showNormal();
  FWindow->raise();
  FWindow->activateWindow();
}

// The three words are fixed by MPRIS. Without a session the answer is "Stopped" too.
QString TDesktopSession::PlaybackStatus() const {
  if (!FSession) return "Stopped";
  switch (FSession->Transport().State()) {
    case psPlaying:
      return "Playing";
    case psPaused:
      return "Paused";
    case psStopped:
      break;
  }
  return "Stopped";
}

QVariantMap TDesktopSession::Metadata() const {
  QVariantMap map;
  const TTransport* transport = FSession ? &FSession->Transport() : nullptr;
  // A stopped transport counts as having no file, whatever name the player may still hold.
  const std::string file = transport && transport->State() != psStopped
                               ? transport->Player().GetFileName()
                               : std::string();
  if (file.empty()) {
    map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(kNoTrack));
    return map;
  }
  const QString path = QString::fromStdString(file);
  map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(TrackId(transport->PlayIndex())));
  // Seconds to whole microseconds, rounded: 3.5 becomes 3500000.
  map["mpris:length"] = static_cast<qlonglong>(std::llround(transport->Player().GetLength() * 1e6));
  // Drops just the last suffix: "a.b.flac" gives "a.b".
  map["xesam:title"] = QFileInfo(path).completeBaseName();
  map["xesam:url"] = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
  return map;
}

qlonglong TDesktopSession::PositionUs() const {
  if (!FSession || FSession->Transport().State() == psStopped) return 0;
  // A negative position is reported as 0; 1.25 s becomes 1250000.
  return static_cast<qlonglong>(
      std::llround(std::max(0.0, FSession->Transport().Player().GetPosition()) * 1e6));
}

double TDesktopSession::Volume() const { return FSession ? FSession->Transport().Volume() : 1.0; }

void TDesktopSession::SetVolume(double Volume) {
  // NaN is turned away here; other values go to the transport as they came.
  if (!FSession || std::isnan(Volume)) return;
  FSession->Transport().SetVolume(Volume);
}

bool TDesktopSession::CanGoNext() const { return FSession && FSession->Transport().HasNext(); }

bool TDesktopSession::CanGoPrevious() const {
  return FSession && FSession->Transport().HasPrevious();
}

bool TDesktopSession::CanPlay() const { return FSession && FSession->Rows().Count() > 0; }

bool TDesktopSession::CanSeek() const {
  return FSession && FSession->Transport().State() != psStopped;
}

// After the bus call has its answer: an error box must not hold the caller.
template <class F>
void TDesktopSession::Transport(F operation) {
  // The operations below use FSession unchecked and rely on the test made here, when they run.
  // With this object as the timer's context, nothing runs once it is destroyed.
  QTimer::singleShot(0, this, [this, operation] {
    if (!FSession || !FServices) return;
    Guarded(*FServices, operation);
    AnnounceChanges();
  });
}

void TDesktopSession::PlayPause() {
  Transport([this] { FSession->Transport().PlayPause(); });
}

void TDesktopSession::Play() {
  Transport([this] {
    // The state is tested when the operation's turn comes, not when the call arrived. Play during
    // playback does nothing instead of starting the file again.
    if (FSession->Transport().State() != psPlaying) FSession->Transport().PlayCurrent();
  });
}

void TDesktopSession::Pause() {
  Transport([this] {
    if (FSession->Transport().State() == psPlaying) FSession->Transport().Pause();
  });
}

void TDesktopSession::Stop() {
  Transport([this] { FSession->Transport().Stop(); });
}

void TDesktopSession::Next() {
  Transport([this] {
    // The row is worked out when the operation runs, so a queued Next starts from wherever the one
    // before it left PlayIndex. On the last row nothing happens.
    if (CanGoNext()) FSession->Transport().PlayRow(FSession->Transport().PlayIndex() + 1);
  });
}

void TDesktopSession::Previous() {
  Transport([this] {
    if (CanGoPrevious()) FSession->Transport().PlayRow(FSession->Transport().PlayIndex() - 1);
  });
}

void TDesktopSession::Seek(qlonglong OffsetUs) {
  // Also covers a missing session, which the lines below would dereference.
  if (!CanSeek()) return;
  const TPlayer& player = FSession->Transport().Player();
  const double length = player.GetLength();
  // The offset is relative and in microseconds. At 170 s of a 180 s file, 20000000 gives 190 and
  // moves on to the next file; at 2 s, -5000000 gives -3, which the last line turns into 0.
  const double target = player.GetPosition() + static_cast<double>(OffsetUs) / 1e6;
  // Past the end is the next file, as the end of the file would be.
  if (target >= length) {
    // Next and Stop put themselves off through Transport, so this call returns without waiting for
    // either.
    if (CanGoNext())
      Next();
    else
      Stop();
    return;
  }
  Transport([this, target] { FSession->Transport().SeekTo(std::max(0.0, target)); });
}

void TDesktopSession::SetPosition(const QString& Id, qlonglong Us) {
  // A request for another track than the current one is dropped: the client may have sent it just
  // before the track changed.
  if (!CanSeek() || Id != TrackId(FSession->Transport().PlayIndex())) return;
  const double target = static_cast<double>(Us) / 1e6;
  // Unlike Seek, a position outside the file is ignored, not clamped; exactly 0 and exactly the
  // length are accepted.
  if (target < 0 || target > FSession->Transport().Player().GetLength()) return;
  Transport([this, target] { FSession->Transport().SeekTo(target); });
}

void TDesktopSession::Quit() {
  // close() sends the window a close event, which the window can still refuse.
  if (FWindow) FWindow->close();
}

// The properties whose changes are announced; the keys must match the Q_PROPERTY names of
// TMprisPlayerAdaptor. Position is left out, since it changes all the time during playback, and so
// are the constant ones.
QVariantMap TDesktopSession::PlayerProperties() const {
  return {{"PlaybackStatus", PlaybackStatus()},
          {"Metadata", Metadata()},
          {"CanGoNext", CanGoNext()},
          {"CanGoPrevious", CanGoPrevious()},
          {"CanPlay", CanPlay()},
          {"CanPause", CanPlay()},
          {"CanSeek", CanSeek()},
          {"Volume", Volume()}};
}

void TDesktopSession::AnnounceChanges() {
  // Also reached from transport and list signals when this process does not own the name and has
  // no player on the bus.
  if (!FMprisPublished) return;
  const QVariantMap now = PlayerProperties();
  QVariantMap changed;
  // Compares value by value: if a pause changes nothing but PlaybackStatus, that one entry is
  // sent. Signals that change none of these values send nothing.
  for (auto it = now.begin(); it != now.end(); ++it)
    if (FAnnounced.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  FAnnounced = now;
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(kMprisPath, "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged");
  // The arguments PropertiesChanged calls for: the interface, the changed values, and the names of
  // properties changed without a value, of which there are none.
  signal << QString(kMprisPlayerInterface) << changed << QStringList();
  FBus.send(signal);
}

}  // namespace tonmeld

#include "DesktopSession.moc"
