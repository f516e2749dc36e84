// The preview player: one playable stream at a time, with the player's own
// equalizer applied live.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "equalizer/EqualizerUnit.h"
#include "platform/AudioLibrary.h"

namespace tonmeld {

class TPlayer {
 public:
  // Ended is the stream that reached its end: by the time a receiver on
  // another thread handles the event, the player may have moved on to
  // another stream (compare with Channel()).
  using TPlayEndEvent = std::function<void(TPlayer& Sender, HSTREAM Ended)>;

  // Flags: 0 or BASS_SAMPLE_FLOAT, passed to every opening.
  explicit TPlayer(DWORD StreamFlags);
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
  void Stop();
  // Seconds; -1 with nothing open.
  double GetPosition() const;
  double GetLength() const;
  bool IsActive() const;
  bool IsPlaying() const;
  // A position past the end is refused by the library; playback stays.
  void SetPosition(DWORD Seconds);
  std::string GetFileName() const;

  void SetEqGain(int Index, int Gain);
  void SetPreamp(float Gain);
  void SetEqEnabled(bool Enabled);

  // Called on the library's notification thread when the open file ends.
  TPlayEndEvent OnPlayEnd;

  DWORD Channel() const { return FChannel; }
  const TChannelEqManager& EqManager() const { return FEqManager; }

 private:
  friend void EndSyncProc(HSYNC Handle, DWORD Channel, DWORD Data, void* User);

  DWORD FChannel = 0;
  TChannelEqManager FEqManager;
  DWORD FStreamFlags = 0;
  mutable std::mutex FNameMutex;  // the name is emptied on the notification thread
  std::string FFileName;
};

// The end notification of the open stream.
void EndSyncProc(HSYNC Handle, DWORD Channel, DWORD Data, void* User);

}  // namespace tonmeld
