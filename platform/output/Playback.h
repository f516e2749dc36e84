// Playing channels through the output: one decode-ahead thread per playing
// channel fills a ring of pre-effect samples at the source's rate; the
// output callback takes them, runs the channel's effect chain, maps them to
// stereo, resamples to the output rate and mixes. So effect changes are heard
// within one output period while decoding stays off the real-time thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ffmpeg/Owners.h"
#include "platform/output/AudioOutput.h"

namespace tonmeld::audio {

class EffectChain;

// What a playback plays: the layer's channel.
class PlaybackSource {
 public:
  // Decoded frames in the source's own format, before any effect; 0 at the
  // end. Called on the decode-ahead thread.
  virtual std::size_t ReadSourceFrames(void* buffer, std::size_t frames) = 0;
  // The frame the next read starts at.
  virtual std::int64_t SourcePositionFrames() = 0;
  // Moves the next read to `frame`; false when that is refused, and then the
  // position stays.
  virtual bool SeekSource(std::int64_t frame) = 0;
  // The effects, run on the output side just before resampling.
  virtual EffectChain& Effects() = 0;
  // The last frame has been heard. Called on the notification thread, never
  // the output's, with no lock of the mixer held.
  virtual void PlaybackEnded() = 0;

 protected:
  ~PlaybackSource() = default;
};

// The source's samples: interleaved, 16-bit signed or 32-bit float.
struct PlaybackFormat {
  int rate = 0;
  int channels = 0;
  bool isFloat = false;
};

enum class PlaybackResult : std::uint8_t {
  Ok,
  NoOutput,         // the layer runs without a sound output
  Failed,           // the output side could not be set up for the source
  PositionRefused,  // the source refused the position
  AlreadyPaused,
  NotPlaying,
};

enum class PlaybackActivity : std::uint8_t { Stopped, Playing, Stalled, Paused };

// Single producer, single consumer ring of floats.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);
  std::size_t Available() const;
  std::size_t Space() const;
  std::size_t Push(const float* data, std::size_t count);
  std::size_t Pop(float* data, std::size_t count);
  // Only while neither side runs.
  void Clear();

 private:
  std::vector<float> buffer_;
  std::atomic<std::size_t> write_{0};
  std::atomic<std::size_t> read_{0};
};

class Playback {
 public:
  // The source owns the playback, which keeps a weak reference for the end
  // notification only.
  Playback(const std::shared_ptr<PlaybackSource>& owner, const PlaybackFormat& format);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Starts or resumes; restart goes back to the beginning first.
  PlaybackResult Play(bool restart);
  PlaybackResult Pause();
  PlaybackActivity Activity() const;
  // The frame being heard (within one output period).
  std::int64_t PositionFrames();
  // Moves playback; refuses frames beyond the end and then changes nothing.
  PlaybackResult Seek(std::int64_t frame);
  // Scales what MixInto adds, from the next period on; 1 leaves the
  // samples exactly as they are.
  void SetVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
  float Volume() const { return volume_.load(std::memory_order_relaxed); }

  // The source, while it is alive.
  std::shared_ptr<PlaybackSource> Owner() const { return weakOwner_.lock(); }

  // Output side (real-time thread): adds this channel's frames to `out`.
  void MixInto(float* out, std::size_t frames, int outRate) noexcept;
  bool TakeEndPending() { return endPending_.exchange(false); }
  // Whether the decode-ahead has filled the ring (or has nothing more).
  bool DecodedAhead() const;

 private:
  enum State : int { kIdle, kPlaying, kPaused, kEnded };

  void DecodeLoop();
  bool FillOnce();  // one chunk into the ring; false when nothing was done
  bool SetUpResampler(int outRate);
  void ResetBuffers();
  void MixSlice(float* out, std::size_t frames) noexcept;

  PlaybackSource& owner_;
  const std::weak_ptr<PlaybackSource> weakOwner_;
  const int rate_;
  const int channels_;
  const bool int16_;
  const int stageChannels_;  // mono goes to stereo before resampling

  SampleRing ring_;
  std::atomic<int> state_{kIdle};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> decodeEnded_{false};
  std::atomic<bool> endPending_{false};
  std::atomic<std::int64_t> pendingSourceFrames_{0};
  std::atomic<float> volume_{1.0f};

  // Decode side.
  std::mutex produceMutex_;  // one chunk at a time; seeks wait for it
  std::vector<float> decodeFloat_;
  std::vector<std::int16_t> decodeInt_;
  std::thread thread_;
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by wakeMutex_
  bool attached_ = false;

  // Output side, sized before the first period.
  int outRate_ = 0;
  ffmpeg::ResamplerPtr swr_;
  std::size_t maxChunk_ = 0;
  std::vector<float> source_;
  std::vector<float> stage_;
  std::vector<float> pending_;  // resampled stereo frames not yet mixed
  std::size_t pendingFrames_ = 0;
};

// The output device and the channels playing on it; one per layer.
class Mixer {
 public:
  static Mixer& Instance();

  // Opens the output at 44.1 kHz stereo and starts the notification thread.
  bool Start(std::unique_ptr<AudioOutput> output);
  // Stops the output (no callback runs afterwards) and the notification
  // thread. Called from a sync procedure on the notification thread, it lets
  // that thread end by itself once the procedure returns.
  void Stop();
  bool Running();
  int OutputRate();

  bool Attach(Playback* playback);
  void Detach(Playback* playback);
  // From the output callback: a channel has ended.
  void SignalEnd() noexcept;
  // Waits until no output callback runs; the callback skips a period meanwhile.
  std::unique_lock<std::mutex> Exclude() { return std::unique_lock(mutex_); }

 private:
  void Render(float* out, std::size_t frames) noexcept;
  // Waits (boundedly) until every playing channel has decoded ahead; what
  // an output pulled by hand calls before each period.
  void WaitForDecodeAhead();
  void NotifyLoop(const std::atomic<bool>& stop);

  std::mutex controlMutex_;  // Start/Stop
  std::mutex mutex_;         // the playing list; held by each period
  std::vector<Playback*> playing_;
  std::unique_ptr<AudioOutput> output_;
  std::atomic<int> outRate_{0};
  std::atomic<bool> running_{false};
  std::thread notifier_;
  // Each notification thread has its own stop flag, so that one left to end
  // by itself is not revived by a later Start.
  std::shared_ptr<std::atomic<bool>> notifierStop_;
  std::atomic<unsigned> endSignal_{0};
};

}  // namespace tonmeld::audio
