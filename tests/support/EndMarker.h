// Waiting for the layer's end notifications by an event instead of a pause:
// a short marker stream is played to its end, and since the notification
// thread tells ends in the order they happen, every end caused before the
// marker's has been told (and its procedure has returned) once the marker's
// own procedure runs.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/AudioLibrary.h"

namespace tonmeld::test {

// Plays `tone` (a short sound file) on the layer's output to its end; `pull`
// drives a sink pulled by hand (empty for a real device) and `onEnd` runs on
// the notification thread when the marker ends. False when the marker's end
// was not told within a generous bound (a bound on waiting, not a speed
// check).
inline bool PlayMarkerToItsEnd(const std::filesystem::path& tone,
                               const std::function<void()>& pull = {},
                               const std::function<void()>& onEnd = {}) {
  struct State {
    std::atomic<bool> ended{false};
    const std::function<void()>* onEnd;
  } state{false, &onEnd};
  const HSTREAM marker = BASS_StreamCreateFile(FALSE, tone.c_str(), 0, 0, 0);
  if (marker == 0) return false;
  const auto told = [](HSYNC, DWORD, DWORD, void* user) {
    auto* s = static_cast<State*>(user);
    if (*s->onEnd) (*s->onEnd)();
    s->ended = true;
  };
  bool ok = BASS_ChannelSetSync(marker, BASS_SYNC_END, 0, told, &state) != 0 &&
            BASS_ChannelPlay(marker, FALSE);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ok && !state.ended) {
    if (std::chrono::steady_clock::now() > bound) ok = false;
    if (pull && BASS_ChannelIsActive(marker) != BASS_ACTIVE_STOPPED)
      pull();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  BASS_StreamFree(marker);
  return ok && state.ended;
}

}  // namespace tonmeld::test
