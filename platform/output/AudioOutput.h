// The sound output the mixer feeds: a device (RtAudio), or an output that is
// pulled by hand (the tests' sink, a benchmark's timer). The callback fills
// interleaved float frames and is called on the output's own real-time
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tonmeld::audio {

class AudioOutput {
 public:
  // Must not allocate, block or throw: it runs on the real-time thread.
  using Callback = std::function<void(float* out, std::size_t frames)>;
  // Waits, boundedly, until the channels behind the callback have decoded
  // ahead. A device's pace leaves them that time; an output pulled by hand
  // calls it before each period so that it never outruns them.
  using WaitForSources = std::function<void()>;

  virtual ~AudioOutput() = default;
  // Opens the output and starts calling `callback`. False when no device
  // can be opened.
  virtual bool Open(int rate, int channels, std::size_t periodFrames, Callback callback,
                    WaitForSources waitForSources) = 0;
  // Stops the calls; after it returns the callback is not running.
  virtual void Close() = 0;
  virtual int Rate() const = 0;
  virtual int Channels() const = 0;
  // Frames per callback (the device may choose another size than asked).
  virtual std::size_t PeriodFrames() const = 0;
};

// The system's default output device; Open fails when there is none.
std::unique_ptr<AudioOutput> CreateDeviceOutput();

}  // namespace tonmeld::audio
