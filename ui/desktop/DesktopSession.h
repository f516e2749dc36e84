// The window's place in the user's desktop session, through the session
// bus: one window per session (a later start hands its files to it), and the
// preview player published as a media player for media keys and the
// desktop's media controls.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <string>
#include <vector>

class QWidget;

namespace tonmeld {

class IUiServices;
class TSession;

// The name the first window of a session owns, its object and interface.
inline constexpr const char* kInstanceService = "org.tonmeld.Tonmeld";
inline constexpr const char* kInstancePath = "/org/tonmeld/Tonmeld";
inline constexpr const char* kInstanceInterface = "org.tonmeld.Tonmeld";
// The media-player name, object and interfaces.
inline constexpr const char* kMprisService = "org.mpris.MediaPlayer2.tonmeld";
inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kMprisPlayerInterface = "org.mpris.MediaPlayer2.Player";

class TDesktopSession : public QObject {
  Q_OBJECT

 public:
  enum TClaim {
    clOwner,       // this process holds the name: it opens the window
    clHandedOver,  // the running window took the paths: this start ends
    clNoBus,       // no session bus: the window opens as a window of its own
  };

  explicit TDesktopSession(QDBusConnection Bus, QObject* Parent = nullptr);
  ~TDesktopSession() override;

  // Claims the session's name, or hands Paths (absolute, their bytes as
  // they are) to the window that holds it. A holder that does not answer
  // leaves this start as clNoBus.
  TClaim Claim(const std::vector<std::string>& Paths);
  // Why the holder did not take the paths (its error or the bus's), after a
  // Claim that found a holder and still gave clNoBus; empty otherwise.
  const QString& HandOverError() const { return FHandOverError; }

  // Ties the bus to the program once its window exists: paths handed over
  // so far are added, and the media player is published. The session
  // plays, lists and adds; the window is raised and closed; errors are
  // shown through Services.
  void Attach(TSession& Session, QWidget& Window, IUiServices& Services);

  // Adds paths to the list as a drop does, once the session takes
  // additions.
  void Open(const std::vector<std::string>& Paths);
  void Raise();

  // The media player's view of the window, as sent on the bus.
  QString PlaybackStatus() const;
  QVariantMap Metadata() const;
  qlonglong PositionUs() const;
  bool CanGoNext() const;
  bool CanGoPrevious() const;
  bool CanPlay() const;
  bool CanSeek() const;
  // The preview's volume, 0 to 1; a write outside is taken as the nearer end.
  double Volume() const;
  void SetVolume(double Volume);

  // The transport, as F2-F6 and the window's buttons drive it.
  void PlayPause();
  void Play();
  void Pause();
  void Stop();
  void Next();
  void Previous();
  void Seek(qlonglong OffsetUs);
  void SetPosition(const QString& TrackId, qlonglong PositionUs);
  void Quit();

 signals:
  void Seeked(qlonglong PositionUs);

 private:
  void DrainPending();
  // Announces the player properties that changed since the last time.
  void AnnounceChanges();
  QVariantMap PlayerProperties() const;
  template <class F>
  void Transport(F operation);

  QDBusConnection FBus;
  TSession* FSession = nullptr;
  QPointer<QWidget> FWindow;
  IUiServices* FServices = nullptr;
  bool FOwnsName = false;
  bool FMprisPublished = false;
  std::vector<std::string> FPending;
  QString FHandOverError;
  QTimer FRetry;
  QVariantMap FAnnounced;
  QObject* FInstance = nullptr;  // the adaptor later starts call
};

}  // namespace tonmeld
