// The preview player: one playable stream at a time, with the player's own
// equalizer applied live.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "engine/StreamHandle.h"
#include "equalizer/EqualizerUnit.h"
#include "platform/AudioLibrary.h"

namespace tonmeld {

class TPlayer {
 public:
  // Ended is the stream that reached its end. A receiver that hands the
  // event on to the window thread passes Ended along: by the time that
  // thread handles it, the player may have opened another stream, and an end
  // whose Ended differs from Channel() there is a late one to ignore.
  using TPlayEndEvent = std::function<void(TPlayer& Sender, HSTREAM Ended)>;

  // Flags: 0 or BASS_SAMPLE_FLOAT, passed to every opening.
  explicit TPlayer(DWORD StreamFlags);
  // Stops; as Stop waits for a running end notification, nothing of the
  // player is used once it is gone.
  ~TPlayer();
  TPlayer(const TPlayer&) = delete;
  TPlayer& operator=(const TPlayer&) = delete;

  // Stops what is open, opens Path (raising EStreamError when it cannot)
  // and puts the equalizer on it. The stream does not start.
  void OpenFile(const std::string& Path);
  // Starts an opened stream or resumes a paused one. With nothing open it
  // does nothing; when the library refuses to start (no sound output) it
  // throws EStreamError with the sound-card text and code 8.
  void Play();
  void Pause();
  // Frees the open stream. Freeing waits until an end notification of that
  // stream that is running on the library's thread has returned, and none
  // starts afterwards; so after Stop (and OpenFile, which stops first) no
  // notification of an earlier stream clears the name or raises OnPlayEnd.
  void Stop();
  // Seconds; -1 with nothing open.
  double GetPosition() const;
  double GetLength() const;
  bool IsActive() const;
  bool IsPlaying() const;
  // A position past the end is refused by the library; playback stays.
  void SetPosition(DWORD Seconds);
  std::string GetFileName() const;

  // The preview's volume, 0 to 1 (a value outside is taken as the nearer
  // end): heard at once, and kept for the files opened later. It scales
  // only what is heard; the equalizer's preamp and conversions are apart.
  void SetVolume(double Volume);
  double Volume() const { return FVolume; }

  // The equalizer setting, heard at once on a file that plays.
  void SetEq(const TEqSetting& Setting);

  // Called on the library's notification thread when the open file ends.
  // Stop and OpenFile wait for a running handler, so it must not wait for
  // the window thread (post to it instead).
  TPlayEndEvent OnPlayEnd;

  // The open stream, 0 when none. Read it on the thread that opens and stops
  // (the window thread), or inside the OnPlayEnd handler: while a handler
  // runs the player cannot change its stream, since freeing the stream waits
  // for the handler. No other thread may read it.
  DWORD Channel() const { return FStream.get(); }
  const TChannelEqManager& EqManager() const { return FEqManager; }

 private:
  friend void EndSyncProc(HSYNC Handle, DWORD Channel, DWORD Data, void* User);

  TStreamHandle FStream;
  TChannelEqManager FEqManager;
  DWORD FStreamFlags = 0;
  double FVolume = 1.0;
  mutable std::mutex FNameMutex;  // the name is emptied on the notification thread
  std::string FFileName;
};

// The end notification of the open stream.
void EndSyncProc(HSYNC Handle, DWORD Channel, DWORD Data, void* User);

}  // namespace tonmeld
