#include "conversion/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tonmeld {

struct TLoudnessMeter::TState {
  ebur128_state* Handle = nullptr;
  std::vector<float> Quantised;
  ~TState() {
    if (Handle) ebur128_destroy(&Handle);
  }
};

TLoudnessMeter::TLoudnessMeter(bool quantised)
    : FState(std::make_unique<TState>()), FQuantised(quantised) {}

TLoudnessMeter::~TLoudnessMeter() = default;

void TLoudnessMeter::BeginSamples(const TOutputSamples& format) {
  if (FState->Handle) ebur128_destroy(&FState->Handle);
  FBits = format.Bits;
  FChannels = format.Channels;
  FPeak = 0;
  // More than two channels are weighed as R 128 weighs surround channels:
  // the library's default order is that of WAV and FLAC, and the layer's.
  FState->Handle = ebur128_init(static_cast<unsigned>(format.Channels),
                                static_cast<unsigned long>(format.Rate), EBUR128_MODE_I);
  if (!FState->Handle) throw std::runtime_error("Unable to measure the loudness");
}

void TLoudnessMeter::Samples(const float* samples, std::size_t frames) {
  if (!FState->Handle || frames == 0) return;
  const std::size_t count = frames * static_cast<std::size_t>(FChannels);
  const float* measured = samples;
  float peak = static_cast<float>(FPeak);
  if (FQuantised) {
    // As the encoder stores them: to the nearest step (ties to even, by
    // adding and taking away 1.5 x 2^52 in double), clamped to the depth's
    // range.
    const double scale = std::ldexp(1.0, FBits - 1);
    const double low = -scale;
    const double high = scale - 1;
    const double step = 1 / scale;
    constexpr double kRound = 6755399441055744.0;
    FState->Quantised.resize(count);
    float* q = FState->Quantised.data();
    for (std::size_t i = 0; i < count; ++i) {
      double v = static_cast<double>(samples[i]) * scale;
      v = (v + kRound) - kRound;
      v = std::min(std::max(v, low), high);
      q[i] = static_cast<float>(v * step);
    }
    measured = q;
  }
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(measured[i]));
  FPeak = peak;
  ebur128_add_frames_float(FState->Handle, measured, frames);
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
