#include "ui/DesktopSession.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QUrl>
#include <cmath>
#include <string>
#include <vector>

#include "common/AppInfo.h"
#include "player/PlayerUnit.h"
#include "ui/MainFormUnit.h"
#include "ui/UiServices.h"

namespace tonmeld {
namespace {

constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr int kHandOverTimeoutMs = 10000;

// Later starts call Open with their paths; Files is the window's list.
class TInstanceAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.tonmeld.Tonmeld")
  Q_PROPERTY(QStringList Files READ Files)

 public:
  TInstanceAdaptor(QObject* object, TDesktopSession& session)
      : QDBusAbstractAdaptor(object), FSession(session), FForm(nullptr) {}
  void SetForm(TMainForm* form) { FForm = form; }
  QStringList Files() const {
    QStringList files;
    if (!FForm) return files;
    std::vector<std::string> list;
    FForm->GetSourceFiles(list, true);
    for (const std::string& file : list) files << QString::fromStdString(file);
    return files;
  }

 public slots:
  void Open(const QStringList& paths) {
    FSession.Open(paths);
    FSession.Raise();
  }

 private:
  TDesktopSession& FSession;
  QPointer<TMainForm> FForm;
};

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

 public:
  TMprisPlayerAdaptor(QObject* object, TDesktopSession& session)
      : QDBusAbstractAdaptor(object), FSession(session) {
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

QString TrackId(int row) { return QString("/org/tonmeld/Tonmeld/track/%1").arg(row); }

}  // namespace

TDesktopSession::TDesktopSession(QDBusConnection Bus, QObject* Parent)
    : QObject(Parent), FBus(std::move(Bus)) {
  FRetry.setSingleShot(true);
  FRetry.setInterval(200);
  connect(&FRetry, &QTimer::timeout, this, [this] { DrainPending(); });
  // Edits of the list (rows removed, added by hand) change what Next and
  // Previous can do without a transport step: looked at now and then.
  FPoll.setInterval(1000);
  connect(&FPoll, &QTimer::timeout, this, [this] { AnnounceChanges(); });
}

TDesktopSession::~TDesktopSession() {
  if (!FBus.isConnected()) return;
  if (FMprisPublished) {
    FBus.unregisterService(kMprisService);
    FBus.unregisterObject(kMprisPath);
  }
  if (FOwnsName) FBus.unregisterService(kInstanceService);
  FBus.unregisterObject(kInstancePath);
}

TDesktopSession::TClaim TDesktopSession::Claim(const QStringList& Paths) {
  FPending += Paths;
  if (!FBus.isConnected() || !FBus.interface()) return clNoBus;
  // The object exists before the name, so that a start racing this one
  // finds it as soon as it finds the name.
  auto* instance = new QObject(this);
  FInstance = new TInstanceAdaptor(instance, *this);
  if (!FBus.registerObject(kInstancePath, instance, QDBusConnection::ExportAdaptors))
    return clNoBus;
  const auto reply = FBus.interface()->registerService(
      kInstanceService, QDBusConnectionInterface::DontQueueService,
      QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    FOwnsName = true;
    return clOwner;
  }
  FBus.unregisterObject(kInstancePath);
  QDBusMessage call =
      QDBusMessage::createMethodCall(kInstanceService, kInstancePath, kInstanceInterface, "Open");
  call << Paths;
  const QDBusMessage answer = FBus.call(call, QDBus::Block, kHandOverTimeoutMs);
  if (answer.type() == QDBusMessage::ReplyMessage) {
    FPending.clear();
    return clHandedOver;
  }
  return clNoBus;
}

void TDesktopSession::Attach(TMainForm& Form, IUiServices& Services) {
  FForm = &Form;
  FServices = &Services;
  if (FInstance) static_cast<TInstanceAdaptor*>(FInstance)->SetForm(&Form);
  connect(&Form, &TMainForm::TransportChanged, this, [this] { AnnounceChanges(); });
  connect(&Form, &TMainForm::PositionJumped, this, [this] { emit Seeked(PositionUs()); });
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
  FAnnounced = PlayerProperties();
  FPoll.start();
  // The paths of the command line go in once the window runs its loop.
  QTimer::singleShot(0, this, [this] { DrainPending(); });
}

void TDesktopSession::Open(const QStringList& Paths) {
  FPending += Paths;
  // Not inside the bus call: an addition can show a message box, and the
  // start that called must not wait for the user.
  QTimer::singleShot(0, this, [this] { DrainPending(); });
}

void TDesktopSession::DrainPending() {
  if (!FForm || FPending.isEmpty()) return;
  // A drop is refused while a scan or a run goes on: these wait instead.
  if (FForm->AdditionRunning() || FForm->Converting()) {
    FRetry.start();
    return;
  }
  std::vector<std::string> paths;
  for (const QString& path : FPending) paths.push_back(path.toStdString());
  FPending.clear();
  Guarded(*FServices, [&] { FForm->AddDroppedPaths(paths); });
  AnnounceChanges();
  if (!FPending.isEmpty()) FRetry.start();
}

void TDesktopSession::Raise() {
  if (!FForm) return;
  if (FForm->isMinimized()) FForm->showNormal();
  FForm->raise();
  FForm->activateWindow();
}

QString TDesktopSession::PlaybackStatus() const {
  if (!FForm) return "Stopped";
  switch (FForm->PlayState()) {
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
  const std::string file =
      FForm && FForm->PlayState() != psStopped ? FForm->Player().GetFileName() : std::string();
  if (file.empty()) {
    map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(kNoTrack));
    return map;
  }
  const QString path = QString::fromStdString(file);
  map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(TrackId(FForm->PlayIndex())));
  map["mpris:length"] = static_cast<qlonglong>(std::llround(FForm->Player().GetLength() * 1e6));
  map["xesam:title"] = QFileInfo(path).completeBaseName();
  map["xesam:url"] = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
  return map;
}

qlonglong TDesktopSession::PositionUs() const {
  if (!FForm || FForm->PlayState() == psStopped) return 0;
  return static_cast<qlonglong>(std::llround(std::max(0.0, FForm->Player().GetPosition()) * 1e6));
}

bool TDesktopSession::CanGoNext() const {
  return FForm && !FForm->GetItemFileName(FForm->PlayIndex() + 1).empty();
}

bool TDesktopSession::CanGoPrevious() const {
  return FForm && FForm->PlayIndex() > 0 && !FForm->GetItemFileName(FForm->PlayIndex() - 1).empty();
}

bool TDesktopSession::CanPlay() const { return FForm && !FForm->GetItemFileName(0).empty(); }

bool TDesktopSession::CanSeek() const { return FForm && FForm->PlayState() != psStopped; }

// After the bus call has its answer: an error box must not hold the caller.
template <class F>
void TDesktopSession::Transport(F operation) {
  QTimer::singleShot(0, this, [this, operation] {
    if (!FForm || !FServices) return;
    Guarded(*FServices, operation);
    AnnounceChanges();
  });
}

void TDesktopSession::PlayPause() {
  Transport([this] {
    if (FForm->Player().IsPlaying())
      FForm->PausePlayback();
    else
      FForm->PlaySelected();
  });
}

void TDesktopSession::Play() {
  Transport([this] {
    if (FForm->PlayState() != psPlaying) FForm->PlaySelected();
  });
}

void TDesktopSession::Pause() {
  Transport([this] {
    if (FForm->PlayState() == psPlaying) FForm->PausePlayback();
  });
}

void TDesktopSession::Stop() {
  Transport([this] { FForm->StopPlayback(); });
}

void TDesktopSession::Next() {
  Transport([this] {
    if (CanGoNext()) FForm->PlayRow(FForm->PlayIndex() + 1);
  });
}

void TDesktopSession::Previous() {
  Transport([this] {
    if (CanGoPrevious()) FForm->PlayRow(FForm->PlayIndex() - 1);
  });
}

void TDesktopSession::Seek(qlonglong OffsetUs) {
  if (!CanSeek()) return;
  const double length = FForm->Player().GetLength();
  const double target = FForm->Player().GetPosition() + static_cast<double>(OffsetUs) / 1e6;
  // Past the end is the next file, as the end of the file would be.
  if (target >= length) {
    if (CanGoNext())
      Next();
    else
      Stop();
    return;
  }
  Transport([this, target] { FForm->SeekTo(std::max(0.0, target)); });
}

void TDesktopSession::SetPosition(const QString& Id, qlonglong Us) {
  if (!CanSeek() || Id != TrackId(FForm->PlayIndex())) return;
  const double target = static_cast<double>(Us) / 1e6;
  if (target < 0 || target > FForm->Player().GetLength()) return;
  Transport([this, target] { FForm->SeekTo(target); });
}

void TDesktopSession::Quit() {
  if (FForm) FForm->close();
}

QVariantMap TDesktopSession::PlayerProperties() const {
  return {{"PlaybackStatus", PlaybackStatus()},
          {"Metadata", Metadata()},
          {"CanGoNext", CanGoNext()},
          {"CanGoPrevious", CanGoPrevious()},
          {"CanPlay", CanPlay()},
          {"CanPause", CanPlay()},
          {"CanSeek", CanSeek()}};
}

void TDesktopSession::AnnounceChanges() {
  if (!FMprisPublished) return;
  const QVariantMap now = PlayerProperties();
  QVariantMap changed;
  for (auto it = now.begin(); it != now.end(); ++it)
    if (FAnnounced.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  FAnnounced = now;
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(kMprisPath, "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged");
  signal << QString(kMprisPlayerInterface) << changed << QStringList();
  FBus.send(signal);
}

}  // namespace tonmeld

#include "DesktopSession.moc"
