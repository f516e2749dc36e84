#include "conversion/OutputStage.h"

#include <algorithm>
#include <cmath>

#include "common/OutputFormats.h"
#include "conversion/ConversionUnit.h"
#include "platform/encode/WavFormat.h"
#include "platform/resample/Resampler.h"

namespace tonmeld {

namespace {

// Source frames the resampler takes at a time: its output for them fits a
// buffer made once.
constexpr std::size_t kResampleSlice = 8192;

// A fixed start: the same source gives the same output, dither and all.
constexpr std::uint64_t kDitherSeed = 0x9E3779B97F4A7C15ull;

// splitmix64: fast, and good enough that its halves are independent.
std::uint64_t NextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

int EncoderBitsForResolution(int bits) {
  if (bits <= 8) return 8;
  if (bits == 16) return 16;
  if (bits < 32) return 24;
  return 32;
}

TOutputSamples ChooseOutputSamples(const TSourceSamples& source, const TOutputConfig& config) {
  const TOutputFormatInfo& format = OutputFormatInfo(config.OutputFormat);
  TOutputSamples out;
  if (config.SampleRate > 0)
    out.Rate = NearestHeldSampleRate(format, config.SampleRate);
  else
    out.Rate = format.EncoderResamples ? source.Rate : NearestHeldSampleRate(format, source.Rate);
  out.Channels = config.Channels > 0 ? config.Channels : source.Channels;
  // Beyond the format's limit the only mix there is: down to stereo.
  if (format.ChannelLimit > 0 && out.Channels > format.ChannelLimit) out.Channels = 2;
  out.Bits =
      std::min(format.PcmDepth && config.BitDepth > 0 ? config.BitDepth
                                                      : EncoderBitsForResolution(source.Bits),
               format.MaxBits);
  // Samples that carry more than the output keeps: rounding them plainly
  // would leave distortion that follows the signal.
  const bool finer = source.Bits > out.Bits || out.Rate != source.Rate ||
                     out.Channels < source.Channels || config.NormalizeLoudness;
  out.Dither = config.Dither && format.PcmDepth && out.Bits <= 24 && finer;
  return out;
}

TOutputStage::TOutputStage(const TSourceSamples& source, bool floatSamples,
                           const TOutputSamples& output)
    : FSource(source), FFloatSamples(floatSamples), FOutput(output), FDitherState(kDitherSeed) {
  if (FOutput.Rate != FSource.Rate) {
    FResampler = std::make_unique<audio::Resampler>(FSource.Rate, FOutput.Rate, FSource.Channels);
    const auto room = static_cast<std::size_t>(
        std::ceil(static_cast<double>(kResampleSlice) * FOutput.Rate / FSource.Rate) + 64);
    FResampled.resize(room * static_cast<std::size_t>(FSource.Channels));
  }
}

TOutputStage::~TOutputStage() = default;

void TOutputStage::Connect(std::vector<ISampleSink*> sinks) {
  FSinks = std::move(sinks);
  for (ISampleSink* sink : FSinks) sink->BeginSamples(FOutput);
}

void TOutputStage::Process(const void* block, std::size_t frames) {
  if (frames == 0 || FFinished) return;
  const auto channels = static_cast<std::size_t>(FSource.Channels);
  const float* in = static_cast<const float*>(block);
  if (!FFloatSamples) {
    FFloats.resize(frames * channels);
    const auto* s16 = static_cast<const std::int16_t*>(block);
    for (std::size_t i = 0; i < FFloats.size(); ++i) FFloats[i] = s16[i] * (1.0f / 32768);
    in = FFloats.data();
  }
  FFramesIn += frames;
  if (!FResampler) {
    Emit(in, frames);
    return;
  }
  const std::size_t room = FResampled.size() / channels;
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t slice = std::min(kResampleSlice, frames - done);
    const audio::Resampler::Done step =
        FResampler->Process(in + done * channels, slice, FResampled.data(), room);
    done += step.consumed;
    if (step.produced > 0) Emit(FResampled.data(), step.produced);
    if (step.consumed == 0 && step.produced == 0) break;  // nothing moves: never spin
  }
}

void TOutputStage::Finish() {
  if (FFinished) return;
  FFinished = true;
  if (FResampler) {
    // round(in x out / source), in integers.
    const auto out = static_cast<std::uint64_t>(FOutput.Rate);
    const auto src = static_cast<std::uint64_t>(FSource.Rate);
    const std::uint64_t target = (2 * FFramesIn * out + src) / (2 * src);
    const std::size_t room = FResampled.size() / static_cast<std::size_t>(FSource.Channels);
    while (FFramesOut < target) {
      std::size_t got = FResampler->Flush(FResampled.data(), room);
      if (got == 0) break;
      got = static_cast<std::size_t>(std::min<std::uint64_t>(got, target - FFramesOut));
      Emit(FResampled.data(), got);
    }
    // Whatever the filter still owed (nothing, in practice) ends in silence,
    // so that the length holds.
    std::fill(FResampled.begin(), FResampled.end(), 0.0f);
    while (FFramesOut < target)
      Emit(FResampled.data(),
           static_cast<std::size_t>(std::min<std::uint64_t>(room, target - FFramesOut)));
  }
  for (ISampleSink* sink : FSinks) sink->EndSamples();
}

void TOutputStage::SetGain(double db) { FGain = static_cast<float>(std::pow(10.0, db / 20)); }

void TOutputStage::Emit(const float* samples, std::size_t frames) {
  const int from = FSource.Channels;
  const int to = FOutput.Channels;
  const float* x = samples;
  if (to != from) {
    FMixed.resize(frames * static_cast<std::size_t>(std::max(to, 2)));
    if (from > 2) {
      audio::DownmixToStereo(x, frames, from, FMixed.data());
    } else if (from == 2) {
      std::copy(x, x + frames * 2, FMixed.begin());
    } else {
      for (std::size_t i = 0; i < frames; ++i) FMixed[2 * i] = FMixed[2 * i + 1] = x[i];
    }
    if (to == 1) {
      // Both sides at half: a mono mix that cannot clip. In place: frame i
      // is read from 2i and 2i+1 before anything at or after i is written.
      for (std::size_t i = 0; i < frames; ++i)
        FMixed[i] = 0.5f * (FMixed[2 * i] + FMixed[2 * i + 1]);
    }
    x = FMixed.data();
  }
  if (FGain != 1) {
    const std::size_t count = frames * static_cast<std::size_t>(to);
    FScaled.resize(count);
    for (std::size_t i = 0; i < count; ++i) FScaled[i] = x[i] * FGain;
    x = FScaled.data();
  }
  // Plain rounding is the encoder's own (to the nearest step, clamped):
  // only dither needs doing here, as the last step.
  if (FOutput.Dither) {
    const std::size_t count = frames * static_cast<std::size_t>(to);
    FFinal.resize(count);
    std::copy(x, x + count, FFinal.begin());
    Dither(FFinal.data(), count);
    x = FFinal.data();
  }
  for (ISampleSink* sink : FSinks) sink->Samples(x, frames);
  FFramesOut += frames;
}

void TOutputStage::Dither(float* samples, std::size_t count) {
  const double scale = std::ldexp(1.0, FOutput.Bits - 1);
  const double low = -scale;
  const double high = scale - 1;
  const float step = static_cast<float>(1 / scale);
  // Triangular dither of one step either way: the difference of two uniform
  // values, one from each half of a 64-bit draw. In double, as a 24-bit
  // step is below a float's resolution of a loud sample. Rounded to the
  // nearest step (even on a tie) and clamped, as the encoder rounds.
  constexpr double kHalf = 1.0 / 4294967296.0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t r = NextRandom(FDitherState);
    const double d =
        static_cast<double>(r >> 32) * kHalf - static_cast<double>(r & 0xFFFFFFFFu) * kHalf;
    const double v = std::clamp(static_cast<double>(samples[i]) * scale + d, low, high);
    samples[i] = static_cast<float>(std::lrint(v)) * step;
  }
}

}  // namespace tonmeld
