#include "tests/support/FakeOutput.h"

#include "platform/dsp/RealTime.h"

namespace tonmeld::test {

bool FakeOutput::Open(int rate, int channels, std::size_t periodFrames, Callback callback,
                      WaitForSources waitForSources) {
  std::lock_guard lock(mutex_);
  rate_ = rate;
  channels_ = channels;
  periodFrames_ = periodFrames;
  callback_ = std::move(callback);
  waitForSources_ = std::move(waitForSources);
  open_ = true;
  return true;
}

void FakeOutput::Close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  callback_ = nullptr;
}

std::vector<float> FakeOutput::Pull(std::size_t frames) {
  // A device's pace lets the decoders keep ahead; pulled by hand, it waits.
  WaitForSources wait;
  {
    std::lock_guard lock(mutex_);
    wait = waitForSources_;
  }
  if (wait) wait();
  std::lock_guard lock(mutex_);
  if (frames == 0) frames = periodFrames_;
  std::vector<float> out(frames * static_cast<std::size_t>(channels_));
  if (open_ && callback_) {
    const audio::RealTimeSection realTime;  // as on a device's thread
    callback_(out.data(), frames);
  }
  return out;
}

}  // namespace tonmeld::test
