#include "conversion/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "conversion/SampleRange.h"

namespace tonmeld {

struct TLoudnessMeter::TState {
  ebur128_state* Handle = nullptr;
  std::vector<float> Clamped;  // a block that went past full scale, as stored
  ~TState() {
    if (Handle) ebur128_destroy(&Handle);
  }
};

TLoudnessMeter::TLoudnessMeter(bool quantised, bool loudness)
    : FState(std::make_unique<TState>()), FQuantised(quantised), FLoudness(loudness) {}

TLoudnessMeter::~TLoudnessMeter() = default;

void TLoudnessMeter::BeginSamples(const TOutputSamples& format) {
  if (FState->Handle) ebur128_destroy(&FState->Handle);
  FBits = format.Bits;
  FChannels = format.Channels;
  FPeak = 0;
  if (!FLoudness) return;
  // More than two channels are weighed as R 128 weighs surround channels:
  // the library's default order is that of WAV and FLAC, and the layer's.
  FState->Handle = ebur128_init(static_cast<unsigned>(format.Channels),
                                static_cast<unsigned long>(format.Rate), EBUR128_MODE_I);
  if (!FState->Handle) throw std::runtime_error("Unable to measure the loudness");
}

void TLoudnessMeter::Samples(const float* samples, std::size_t frames) {
  if (FChannels == 0 || frames == 0) return;  // not begun
  const std::size_t count = frames * static_cast<std::size_t>(FChannels);
  const TSampleRange range = RangeOf(samples, count);
  const float low = range.Low, high = range.High;
  double peak = std::max(std::fabs(static_cast<double>(low)), std::fabs(static_cast<double>(high)));
  if (FQuantised) {
    // The encoder rounds each sample to the nearest step and clamps it to
    // the depth's range: both keep the order of the samples, so the largest
    // stored magnitude is that of the lowest or of the highest sample. The
    // loudness is taken from the samples as they are: the rounding is far
    // below anything it could change.
    const double scale = std::ldexp(1.0, FBits - 1);
    const auto stored = [scale](float x) {
      return std::clamp(std::nearbyint(static_cast<double>(x) * scale), -scale, scale - 1) / scale;
    };
    peak = std::max(std::fabs(stored(low)), std::fabs(stored(high)));
  }
  FPeak = std::max(FPeak, peak);
  if (!FState->Handle) return;  // the peak only
  // Samples past full scale are stored clamped, and measured so.
  if (FQuantised && (low < -1.0f || high > 1.0f)) {
    FState->Clamped.resize(count);
    for (std::size_t i = 0; i < count; ++i)
      FState->Clamped[i] = std::clamp(samples[i], -1.0f, 1.0f);
    samples = FState->Clamped.data();
  }
  ebur128_add_frames_float(FState->Handle, samples, frames);
}

double TLoudnessMeter::Loudness() const {
  if (!FState->Handle) return kLoudnessFloor;
  double lufs = -HUGE_VAL;
  if (ebur128_loudness_global(FState->Handle, &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs))
    return kLoudnessFloor;
  return std::max(lufs, kLoudnessFloor);
}

double TLoudnessMeter::LoudnessOf(std::span<const TLoudnessMeter* const> meters) {
  std::vector<ebur128_state*> states;
  for (const TLoudnessMeter* meter : meters)
    if (meter && meter->FState->Handle) states.push_back(meter->FState->Handle);
  if (states.empty()) return kLoudnessFloor;
  double lufs = -HUGE_VAL;
  if (ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) != EBUR128_SUCCESS ||
      !std::isfinite(lufs))
    return kLoudnessFloor;
  return std::max(lufs, kLoudnessFloor);
}

namespace {

// Blocks waiting for the measuring thread: enough to ride out a slow moment,
// few enough to keep memory small (each is one pull, at most 512 KiB).
constexpr std::size_t kQueuedBlocks = 4;

}  // namespace

TBackgroundSink::TBackgroundSink(ISampleSink& inner) : FInner(inner), FThread([this] { Run(); }) {}

TBackgroundSink::~TBackgroundSink() {
  {
    std::lock_guard lock(FMutex);
    FClosing = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void TBackgroundSink::BeginSamples(const TOutputSamples& format) {
  Drain();
  FChannels = static_cast<std::size_t>(format.Channels);
  FInner.BeginSamples(format);
}

void TBackgroundSink::Samples(const float* samples, std::size_t frames) {
  const std::size_t count = frames * FChannels;
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, [&] { return FQueue.size() < kQueuedBlocks || FError; });
  if (FError) return;  // reported by EndSamples
  std::vector<float> block;
  if (!FSpare.empty()) {
    block = std::move(FSpare.back());
    FSpare.pop_back();
  }
  lock.unlock();
  block.assign(samples, samples + count);
  lock.lock();
  FQueue.push_back(std::move(block));
  FChanged.notify_all();
}

void TBackgroundSink::EndSamples() {
  Drain();
  std::exception_ptr error;
  {
    std::lock_guard lock(FMutex);
    error = std::exchange(FError, nullptr);
  }
  if (error) std::rethrow_exception(error);
  FInner.EndSamples();
}

void TBackgroundSink::Drain() {
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, [&] { return (FQueue.empty() && !FBusy) || FError; });
}

void TBackgroundSink::Run() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FChanged.wait(lock, [&] { return !FQueue.empty() || FClosing; });
    if (FQueue.empty()) return;  // closing, with nothing left
    std::vector<float> block = std::move(FQueue.front());
    FQueue.pop_front();
    FBusy = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      if (!block.empty()) FInner.Samples(block.data(), block.size() / FChannels);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    FBusy = false;
    if (error && !FError) FError = error;
    FSpare.push_back(std::move(block));
    FChanged.notify_all();
  }
}

double NormalizingGain(double loudness, double peak, int bits, double target, bool& lowered) {
  lowered = false;
  if (loudness <= kLoudnessFloor || peak <= 0) return 0;
  double gain = target - loudness;
  // Rounding (and dither, one step either way) may add up to two steps to
  // the largest sample: the ceiling keeps room for them.
  const double ceiling =
      std::pow(10.0, kPeakCeilingDbfs / 20) - 2 * std::ldexp(1.0, 1 - std::clamp(bits, 8, 32));
  const double highest = 20 * std::log10(ceiling / peak);
  if (gain > highest) {
    gain = highest;
    lowered = true;
  }
  return gain;
}

std::string LoudnessText(const TFileLoudness& loudness) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f LUFS, gain %+.2f dB, peak %.6f", loudness.Loudness,
                loudness.ReplayGain(), loudness.Peak);
  return text;
}

}  // namespace tonmeld
