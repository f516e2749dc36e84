// The sound output the mixer feeds: a device (RtAudio) or, in tests, a sink
// that is pulled by hand. The callback fills interleaved float frames and is
// called on the output's own real-time thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tonmeld::audio {

class AudioOutput {
 public:
  // Must not allocate, block or throw: it runs on the real-time thread.
  using Callback = std::function<void(float* out, std::size_t frames)>;

  virtual ~AudioOutput() = default;
  // Opens the output and starts calling `callback`. False when no device
  // can be opened.
  virtual bool Open(int rate, int channels, std::size_t periodFrames, Callback callback) = 0;
  // Stops the calls; after it returns the callback is not running.
  virtual void Close() = 0;
  virtual int Rate() const = 0;
  virtual int Channels() const = 0;
  // Frames per callback (the device may choose another size than asked).
  virtual std::size_t PeriodFrames() const = 0;
};

// The system's default output device; Open fails when there is none.
std::unique_ptr<AudioOutput> CreateDeviceOutput();

// An output without a device: each Pull runs the callback once, as a device
// would for one period.
class FakeOutput : public AudioOutput {
 public:
  bool Open(int rate, int channels, std::size_t periodFrames, Callback callback) override;
  void Close() override;
  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  std::size_t PeriodFrames() const override { return periodFrames_; }

  // One period of `frames` frames (the open period size when 0).
  std::vector<float> Pull(std::size_t frames = 0);

 private:
  std::mutex mutex_;
  Callback callback_;
  int rate_ = 0;
  int channels_ = 0;
  std::size_t periodFrames_ = 0;
  bool open_ = false;
};

}  // namespace tonmeld::audio
