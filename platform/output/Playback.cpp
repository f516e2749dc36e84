/*
 * Carries sound from a source to the output across two threads. A playback's decode thread fills a
 * ring through FillOnce; the output thread enters at Mixer::Render and, in MixSlice, takes samples
 * out, applies the effects, resamples to stereo and adds the result to the period. Seek holds
 * produceMutex_ to keep the decoder still and the mixer's exclusion to keep mixing out. The end of
 * a source travels back as a flag and a counter to the notifier thread, which tells the owner. The
 * mixer has to be running before Play.
 */
#include "platform/output/Playback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/dsp/Effects.h"

namespace tonmeld::audio {

namespace {

constexpr std::size_t kDecodeChunkFrames = 1024;
constexpr double kRingSeconds = 0.5;
// The output side works in slices of at most this many output frames.
constexpr std::size_t kSliceFrames = 4096;
constexpr int kOutputChannels = 2;

}  // namespace

// One slot always stays empty, so that equal indices mean an empty ring and never a full one. A
// capacity of 4 takes 5 slots.
SampleRing::SampleRing(std::size_t capacity) : buffer_(capacity + 1) {}

std::size_t SampleRing::Available() const {
  const std::size_t w = write_.load(std::memory_order_acquire);
  const std::size_t r = read_.load(std::memory_order_acquire);
  // The second form covers a write index that has wrapped: with 5 slots, write 1 and read 4 give 1
  // + 5 - 4 = 2 samples, in slots 4 and 0.
  return w >= r ? w - r : w + buffer_.size() - r;
}

std::size_t SampleRing::Space() const { return buffer_.size() - 1 - Available(); }

// For one pushing thread at a time. It copies what fits and returns that count. The release store
// comes after the samples, so a reader that sees the new index also sees them.
std::size_t SampleRing::Push(const float* data, std::size_t count) {
  const std::size_t n = std::min(count, Space());
  std::size_t w = write_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    buffer_[w] = data[i];
    if (++w == buffer_.size()) w = 0;
  }
  write_.store(w, std::memory_order_release);
  return n;
}

std::size_t SampleRing::Pop(float* data, std::size_t count) {
  const std::size_t n = std::min(count, Available());
  std::size_t r = read_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    data[i] = buffer_[r];
    if (++r == buffer_.size()) r = 0;
  }
  // Stored only after the copy: from here on the pushing side may overwrite these slots.
  read_.store(r, std::memory_order_release);
  return n;
}

// The two stores are not one step, so neither Push nor Pop may run meanwhile. Seek sees to that.
void SampleRing::Clear() {
  write_.store(0, std::memory_order_release);
  read_.store(0, std::memory_order_release);
}

// The ring is sized in whole frames: half a second of 44100 Hz stereo is 22050 frames, 44100
// samples. Mono counts as two stage channels because MixSlice doubles it before resampling.
Playback::Playback(const std::shared_ptr<PlaybackSource>& owner, const PlaybackFormat& format)
    : owner_(*owner),
      weakOwner_(owner),
      rate_(format.rate),
      channels_(format.channels),
      int16_(!format.isFloat),
      stageChannels_(std::max(format.channels, kOutputChannels)),
      ring_(static_cast<std::size_t>(std::ceil(format.rate * kRingSeconds)) *
            static_cast<std::size_t>(format.channels)) {}

Playback::~Playback() {
  // Detach takes the mixer's lock and so waits for a Render that holds it; after that the output
  // thread no longer reaches this object.
  if (attached_) Mixer::Instance().Detach(this);
  {
    std::lock_guard lock(wakeMutex_);
    // Set under the mutex so that DecodeLoop cannot miss it between its test and its wait.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Replaces buffers the output thread uses, so the caller must hold the mixer's exclusion, as Play
// does. An unchanged rate keeps everything.
bool Playback::SetUpResampler(int outRate) {
  if (swr_ && outRate == outRate_) return true;
  swr_.reset();
  ffmpeg::ChannelLayout in;
  ffmpeg::ChannelLayout out;
  av_channel_layout_default(&in.layout, stageChannels_);
  av_channel_layout_default(&out.layout, kOutputChannels);
  SwrContext* swr = nullptr;
  const int error = swr_alloc_set_opts2(&swr, &out.layout, AV_SAMPLE_FMT_FLT, outRate, &in.layout,
                                        AV_SAMPLE_FMT_FLT, rate_, 0, nullptr);
  // Taken over before the error test, so that a context that fails to initialise is freed too.
  swr_.reset(swr);
  if (error < 0 || swr_init(swr_.get()) < 0) {
    swr_.reset();
    return false;
  }
  outRate_ = outRate;
  // From 48000 to 44100 Hz, a slice of 4096 needs 4459 source frames, so maxChunk_ is 4475. That
  // converts to at most 4112 frames, 4368 with the margin.
  maxChunk_ =
      static_cast<std::size_t>(std::ceil(static_cast<double>(kSliceFrames) * rate_ / outRate)) + 16;
  source_.assign(maxChunk_ * static_cast<std::size_t>(channels_), 0.0f);
  stage_.assign(maxChunk_ * static_cast<std::size_t>(stageChannels_), 0.0f);
  const std::size_t maxOut =
      static_cast<std::size_t>(std::ceil(static_cast<double>(maxChunk_) * outRate / rate_)) + 256;
  // MixSlice converts only while fewer than a slice is pending, so a slice plus one full
  // conversion is room enough.
  pending_.assign((kSliceFrames + maxOut) * kOutputChannels, 0.0f);
  // One conversion of the largest chunk now, so that the resampler sizes its
  // buffers here rather than on the output thread. What it keeps of this
  // silence is a few frames before the first sample.
  const auto* silence = reinterpret_cast<const std::uint8_t*>(stage_.data());
  auto* dst = reinterpret_cast<std::uint8_t*>(pending_.data());
  swr_convert(swr_.get(), &dst, static_cast<int>(pending_.size() / kOutputChannels), &silence,
              static_cast<int>(maxChunk_));
  pendingFrames_ = 0;
  return true;
}

void Playback::ResetBuffers() {
  ring_.Clear();
  pendingFrames_ = 0;
  pendingSourceFrames_.store(0);
  // The resampler keeps its few frames of history: re-initialising it would
  // free its buffers, and a seek is a jump in the sound anyway.
}

// False means there was nothing to do, because the ring is full or the source has ended. The mutex
// makes Play and the decode thread take turns, as the ring allows one producer.
bool Playback::FillOnce() {
  std::lock_guard lock(produceMutex_);
  if (decodeEnded_.load()) return false;
  const std::size_t ch = static_cast<std::size_t>(channels_);
  // Room for a whole chunk is required before decoding, so the Push below never drops frames.
  if (ring_.Space() < kDecodeChunkFrames * ch) return false;
  if (decodeFloat_.size() < kDecodeChunkFrames * ch) decodeFloat_.resize(kDecodeChunkFrames * ch);
  std::size_t got = 0;
  if (int16_) {
    if (decodeInt_.size() < kDecodeChunkFrames * ch) decodeInt_.resize(kDecodeChunkFrames * ch);
    got = owner_.ReadSourceFrames(decodeInt_.data(), kDecodeChunkFrames);
    for (std::size_t i = 0; i < got * ch; ++i) decodeFloat_[i] = decodeInt_[i] / 32768.0f;
  } else {
    got = owner_.ReadSourceFrames(decodeFloat_.data(), kDecodeChunkFrames);
  }
  if (got == 0) {
    // Release order after the last Push: MixSlice, once it sees the flag, also sees all samples.
    decodeEnded_.store(true, std::memory_order_release);
    return false;
  }
  ring_.Push(decodeFloat_.data(), got * ch);
  return true;
}

void Playback::DecodeLoop() {
  std::unique_lock lock(wakeMutex_);
  while (!stop_) {
    // Decoding runs without the mutex, so the destructor can set stop_ meanwhile.
    lock.unlock();
    bool worked = false;
    const int state = state_.load();
    if (state == kPlaying || state == kPaused) worked = FillOnce();
    lock.lock();
    // The output thread does not signal when it empties the ring, so the loop looks again every 5
    // ms.
    if (!worked && !stop_) wake_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

PlaybackResult Playback::Play(bool restart) {
  Mixer& mixer = Mixer::Instance();
  if (!mixer.Running()) return PlaybackResult::NoOutput;
  const int state = state_.load();
  if (state == kPlaying && !restart) return PlaybackResult::Ok;
  if (restart || state == kEnded) {
    const PlaybackResult result = Seek(0);
    if (result != PlaybackResult::Ok) return result;
  }
  {
    // The exclusion covers the setup alone; the decoding below does not hold up the other
    // playbacks.
    auto exclusion = mixer.Exclude();
    if (!SetUpResampler(mixer.OutputRate())) return PlaybackResult::Failed;
  }
  // A few chunks now, so that the first period finds data.
  for (int i = 0; i < 4 && FillOnce(); ++i) {
  }
  if (!attached_) {
    if (!mixer.Attach(this)) return PlaybackResult::NoOutput;
    attached_ = true;
  }
  // Set last, since MixInto passes over this playback until then and must find the resampler and
  // data ready.
  state_.store(kPlaying);
  if (!thread_.joinable()) thread_ = std::thread([this] { DecodeLoop(); });
  wake_.notify_all();
  return PlaybackResult::Ok;
}

bool Playback::DecodedAhead() const {
  // The ring test is the one by which FillOnce declines, so a waiting output does not wait for
  // more than the decoder will deliver.
  return state_.load() != kPlaying || decodeEnded_.load() ||
         ring_.Space() < kDecodeChunkFrames * static_cast<std::size_t>(channels_);
}

PlaybackResult Playback::Pause() {
  int expected = kPlaying;
  // The output thread may set kEnded at the same moment; the exchange cannot overwrite that, and
  // on failure leaves the actual state in expected.
  if (state_.compare_exchange_strong(expected, kPaused)) return PlaybackResult::Ok;
  return expected == kPaused ? PlaybackResult::AlreadyPaused : PlaybackResult::NotPlaying;
}

PlaybackActivity Playback::Activity() const {
  switch (state_.load()) {
    case kPlaying:
      return stalled_.load() ? PlaybackActivity::Stalled : PlaybackActivity::Playing;
    case kPaused:
      return PlaybackActivity::Paused;
    default:
      return PlaybackActivity::Stopped;
  }
}

std::int64_t Playback::PositionFrames() {
  std::lock_guard lock(produceMutex_);
  const std::int64_t decoded = owner_.SourcePositionFrames();
  const auto buffered = static_cast<std::int64_t>(ring_.Available()) / channels_;
  // What is decoded but not yet heard is taken off: 10240 decoded, 2048 frames in the ring and 192
  // pending give 8000.
  return std::max<std::int64_t>(0, decoded - buffered - pendingSourceFrames_.load());
}

PlaybackResult Playback::Seek(std::int64_t frame) {
  // produceMutex_ comes before the mixer's exclusion; code that needs both must keep this order. A
  // refused seek returns before anything is dropped.
  std::lock_guard lock(produceMutex_);
  if (!owner_.SeekSource(frame)) return PlaybackResult::PositionRefused;
  auto exclusion = Mixer::Instance().Exclude();
  ResetBuffers();
  int ended = kEnded;
  state_.compare_exchange_strong(ended, kIdle);  // a later Play goes on from here
  decodeEnded_.store(false);
  stalled_.store(false);
  // An end not yet announced belongs to the old position and must not be reported after the jump.
  endPending_.store(false);
  wake_.notify_all();
  return PlaybackResult::Ok;
}

void Playback::MixInto(float* out, std::size_t frames, int outRate) noexcept {
  // After a change of output rate the playback stays silent until Play sets up the resampler
  // again.
  if (state_.load(std::memory_order_acquire) != kPlaying || !swr_ || outRate != outRate_) return;
  while (frames > 0) {
    const std::size_t slice = std::min(frames, kSliceFrames);
    MixSlice(out, slice);
    if (state_.load(std::memory_order_relaxed) != kPlaying) return;
    out += slice * kOutputChannels;
    frames -= slice;
  }
}

void Playback::MixSlice(float* out, std::size_t frames) noexcept {
  const std::size_t ch = static_cast<std::size_t>(channels_);
  const std::size_t pendingCapacity = pending_.size() / kOutputChannels;
  // Read before the ring: if true, the last samples are already in, so an empty ring below is the
  // end and not a late decoder.
  const bool ended = decodeEnded_.load(std::memory_order_acquire);
  while (pendingFrames_ < frames) {
    const std::size_t available = ring_.Available() / ch;
    if (available == 0) break;
    // For 1024 frames from 48000 to 44100 Hz this asks for 1115 + 8 = 1123 source frames. Should
    // the resampler still give too few, the loop goes round again.
    const std::size_t want = static_cast<std::size_t>(std::ceil(
                                 static_cast<double>(frames - pendingFrames_) * rate_ / outRate_)) +
                             8;
    const std::size_t take = std::min({available, want, maxChunk_});
    ring_.Pop(source_.data(), take * ch);
    // The effects run here, as late as possible: a parameter change is
    // heard in the next period.
    owner_.Effects().Process(source_.data(), take);
    const float* stageIn = source_.data();
    if (ch == 1) {
      for (std::size_t i = 0; i < take; ++i) stage_[2 * i] = stage_[2 * i + 1] = source_[i];
      stageIn = stage_.data();
    }
    const auto* in = reinterpret_cast<const std::uint8_t*>(stageIn);
    auto* dst = reinterpret_cast<std::uint8_t*>(pending_.data() + pendingFrames_ * kOutputChannels);
    const int made =
        swr_convert(swr_.get(), &dst, static_cast<int>(pendingCapacity - pendingFrames_), &in,
                    static_cast<int>(take));
    if (made > 0) pendingFrames_ += static_cast<std::size_t>(made);
  }
  const std::size_t used = std::min(pendingFrames_, frames);
  const float volume = volume_.load(std::memory_order_relaxed);
  // Adds rather than assigns, because other playbacks share the period.
  for (std::size_t i = 0; i < used * kOutputChannels; ++i) out[i] += pending_[i] * volume;
  if (used < pendingFrames_)
    std::memmove(pending_.data(), pending_.data() + used * kOutputChannels,
                 (pendingFrames_ - used) * kOutputChannels * sizeof(float));
  pendingFrames_ -= used;
  // Converted back to source frames, the unit PositionFrames counts in.
  pendingSourceFrames_.store(
      static_cast<std::int64_t>(static_cast<double>(pendingFrames_) * rate_ / outRate_),
      std::memory_order_relaxed);
  if (used < frames) {
    if (ended && ring_.Available() == 0) {
      int expected = kPlaying;
      // Loses to a simultaneous Pause, which then stays in force. The flag is set before the
      // signal so that the notifier finds it when it wakes.
      if (state_.compare_exchange_strong(expected, kEnded)) {
        stalled_.store(false);
        endPending_.store(true);
        Mixer::Instance().SignalEnd();
      }
    } else {
      stalled_.store(true, std::memory_order_relaxed);
    }
  } else {
    stalled_.store(false, std::memory_order_relaxed);
  }
}

Mixer& Mixer::Instance() {
  static Mixer mixer;
  return mixer;
}

bool Mixer::Start(std::unique_ptr<AudioOutput> output) {
  std::lock_guard control(controlMutex_);
  if (running_.load() || !output) return false;
  constexpr int kRate = 44100;
  constexpr std::size_t kPeriodFrames = 1024;
  // Set before Open, which may already lead to calls of Render.
  outRate_.store(kRate);
  if (!output->Open(
          kRate, kOutputChannels, kPeriodFrames,
          [this](float* out, std::size_t frames) { Render(out, frames); },
          [this] { WaitForDecodeAhead(); }))
    return false;
  output_ = std::move(output);
  notifierStop_ = std::make_shared<std::atomic<bool>>(false);
  // The thread holds its own share of the stop flag, so a detached notifier still sees its flag
  // set after a later Start has made a new one.
  notifier_ = std::thread([this, stop = notifierStop_] { NotifyLoop(*stop); });
  running_.store(true);
  return true;
}

void Mixer::Stop() {
  std::lock_guard control(controlMutex_);
  if (!running_.load()) return;
  running_.store(false);
  // The output goes first, so that no Render runs during the rest. The stop flag is set before the
  // counter moves, because NotifyLoop tests it only after waking.
  output_->Close();
  output_.reset();
  notifierStop_->store(true);
  notifierStop_.reset();
  endSignal_.fetch_add(1);
  endSignal_.notify_all();
  if (notifier_.get_id() == std::this_thread::get_id())
    notifier_.detach();  // inside a sync procedure: joining itself would never end
  else if (notifier_.joinable())
    notifier_.join();
}

bool Mixer::Running() { return running_.load(); }

int Mixer::OutputRate() { return outRate_.load(); }

bool Mixer::Attach(Playback* playback) {
  if (!running_.load()) return false;
  std::lock_guard lock(mutex_);
  if (std::find(playing_.begin(), playing_.end(), playback) == playing_.end())
    playing_.push_back(playback);
  return true;
}

void Mixer::Detach(Playback* playback) {
  std::lock_guard lock(mutex_);
  std::erase(playing_, playback);
}

void Mixer::SignalEnd() noexcept {
  endSignal_.fetch_add(1, std::memory_order_release);
  endSignal_.notify_one();
}

void Mixer::WaitForDecodeAhead() {
  // Gives up after 2000 waits of at least a millisecond, and releases the lock during each so that
  // control calls get in.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (std::all_of(playing_.begin(), playing_.end(),
                      [](const Playback* p) { return p->DecodedAhead(); }))
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Mixer::Render(float* out, std::size_t frames) noexcept {
  // Cleared first, since playbacks only add and the returns below leave the buffer as it is.
  std::fill(out, out + frames * kOutputChannels, 0.0f);
  // A control call holds the list only briefly; rather than wait for it on
  // this thread, the period stays silent.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const int rate = outRate_.load(std::memory_order_relaxed);
  for (Playback* p : playing_) p->MixInto(out, frames, rate);
}

void Mixer::NotifyLoop(const std::atomic<bool>& stop) {
  unsigned seen = 0;
  while (true) {
    endSignal_.wait(seen, std::memory_order_acquire);
    // Several ends may have raised the counter by now; one pass over the list finds all their
    // flags.
    seen = endSignal_.load(std::memory_order_acquire);
    if (stop.load()) return;
    // Each owner is held alive, from under the lock (a playback in the list
    // is alive, and its owner unless that is being destroyed), until it has
    // been told.
    std::vector<std::shared_ptr<PlaybackSource>> ended;
    {
      std::lock_guard lock(mutex_);
      for (Playback* p : playing_)
        if (p->TakeEndPending())
          if (auto owner = p->Owner()) ended.push_back(std::move(owner));
    }
    // Called without the lock, so that the owner may attach, detach or stop from here, and so that
    // dropping the last reference can run a destructor that detaches.
    for (const auto& owner : ended) owner->PlaybackEnded();
  }
}

}  // namespace tonmeld::audio
