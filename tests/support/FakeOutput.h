// A sound output without a device, for tests: each Pull runs the mixer's
// callback once, as a device would for one period.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/output/AudioOutput.h"

namespace tonmeld::test {

class FakeOutput : public audio::AudioOutput {
 public:
  bool Open(int rate, int channels, std::size_t periodFrames, Callback callback,
            WaitForSources waitForSources) override;
  void Close() override;
  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  std::size_t PeriodFrames() const override { return periodFrames_; }

  // One period of `frames` frames (the open period size when 0), once the
  // playing channels have decoded ahead.
  std::vector<float> Pull(std::size_t frames = 0);

 private:
  std::mutex mutex_;
  Callback callback_;
  WaitForSources waitForSources_;
  int rate_ = 0;
  int channels_ = 0;
  std::size_t periodFrames_ = 0;
  bool open_ = false;
};

}  // namespace tonmeld::test
