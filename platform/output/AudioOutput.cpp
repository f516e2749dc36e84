/*
 * Plays through RtAudio. Open starts a float stream on the default device, RtAudio then calls
 * Trampoline for each period, and that passes the buffer to the stored callback. The stream keeps
 * a raw pointer to the object, so the destructor closes it before the members go. Exceptions stop
 * here: Open turns them into false, Close swallows them.
 */
#include "platform/output/AudioOutput.h"

#include <RtAudio.h>

#include "common/AppInfo.h"
#include "platform/dsp/RealTime.h"

namespace tonmeld::audio {

namespace {

class RtAudioOutput : public AudioOutput {
 public:
  ~RtAudioOutput() override { Close(); }

  // A device's own pace leaves the sources time to decode ahead.
  bool Open(int rate, int channels, std::size_t periodFrames, Callback callback,
            WaitForSources /*waitForSources*/) override {
    // Stored before the stream starts, because Trampoline reads it without a lock from the first
    // period on.
    callback_ = std::move(callback);
    rate_ = rate;
    channels_ = channels;
    try {
#ifdef __LINUX_PULSE__
      // Its ALSA path through the PulseAudio plug-in paces erratically.
      audio_ = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
#else
      audio_ = std::make_unique<RtAudio>();
#endif
      audio_->showWarnings(false);
      if (audio_->getDeviceCount() == 0) {
        audio_.reset();
        return false;
      }
      RtAudio::StreamParameters params;
      params.deviceId = audio_->getDefaultOutputDevice();
      params.nChannels = static_cast<unsigned>(channels);
      unsigned frames = static_cast<unsigned>(periodFrames);
      // With no flags set the buffer is interleaved, the layout the callback fills.
      RtAudio::StreamOptions options;
      options.streamName = std::string(tonmeld::kAppTitle);
      audio_->openStream(&params, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned>(rate), &frames,
                         &RtAudioOutput::Trampoline, this, &options);
      // openStream writes back the size the device settled on, so this is read after the call.
      periodFrames_ = frames;
      audio_->startStream();
    } catch (const std::exception&) {
      audio_.reset();
      return false;
    }
    return true;
  }

  void Close() override {
    // Makes a second Close, such as the destructor's, do nothing.
    if (!audio_) return;
    try {
      if (audio_->isStreamRunning()) audio_->stopStream();
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const std::exception&) {
    }
    audio_.reset();
  }

  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  std::size_t PeriodFrames() const override { return periodFrames_; }

 private:
  static int Trampoline(void* out, void* /*in*/, unsigned frames, double /*time*/,
                        RtAudioStreamStatus /*status*/, void* user) {
    auto* self = static_cast<RtAudioOutput*>(user);
    const RealTimeSection realTime;
    self->callback_(static_cast<float*>(out), frames);
    // Zero tells RtAudio to keep the stream running.
    return 0;
  }

  std::unique_ptr<RtAudio> audio_;
  Callback callback_;
  int rate_ = 0;
  int channels_ = 0;
  std::size_t periodFrames_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> CreateDeviceOutput() { return std::make_unique<RtAudioOutput>(); }

}  // namespace tonmeld::audio
