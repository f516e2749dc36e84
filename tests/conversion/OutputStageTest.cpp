// The output stage on its own: which rate, depth, channels and dither a
// file gets, and what the stage hands its sinks (lengths, block splits,
// order of the calls).
#include "conversion/OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/OutputFormats.h"
#include "conversion/ConversionUnit.h"

namespace tonmeld {
namespace {

// The rates of MPEG audio layer III files (MPEG-1: 32, 44.1, 48 kHz; MPEG-2
// halves them, MPEG-2.5 quarters them), lowest first, as ISO/IEC 11172-3
// and 13818-3 list them.
TEST(NearestHeldSampleRate, Mp3HoldsTheMpegRatesAndLosslessFormatsAnyRate) {
  const struct {
    TOutputFormat format;
    int asked;
    int held;
  } cases[] = {
      {TOutputFormat::ofMp3, 44100, 44100},
      {TOutputFormat::ofMp3, 48000, 48000},
      {TOutputFormat::ofMp3, 88200, 48000},
      {TOutputFormat::ofMp3, 96000, 48000},
      {TOutputFormat::ofMp3, 192000, 48000},
      {TOutputFormat::ofMp3, 46000, 44100},
      {TOutputFormat::ofMp3, 22000, 22050},
      {TOutputFormat::ofMp3, 7000, 8000},
      {TOutputFormat::ofMp3, 11500, 11025},
      {TOutputFormat::ofMp3, 46050, 48000},  // as near to 44100 as to 48000: the higher
      {TOutputFormat::ofFlac, 192000, 192000},
      {TOutputFormat::ofFlac, 12345, 12345},
      {TOutputFormat::ofWav, 176400, 176400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NearestHeldSampleRate(OutputFormatInfo(c.format), c.asked), c.held)
        << OutputFormatInfo(c.format).Extension << " " << c.asked;
}

TEST(ChooseOutputSamples, FollowsTheSettingsWithinEachFormatsLimits) {
  struct Settings {
    TOutputFormat format;
    int rate = 0;
    int bits = 0;
    int channels = 0;
    bool dither = true;
  };
  const struct {
    const char* name;
    TSourceSamples source;
    Settings settings;
    TOutputSamples expected;
  } cases[] = {
      // Every setting at its default: the source as it is.
      {"defaults, 96 kHz 24-bit FLAC",
       {96000, 2, 24},
       {TOutputFormat::ofFlac},
       {96000, 2, 24, false}},
      {"defaults, float WAV", {44100, 2, 32}, {TOutputFormat::ofWav}, {44100, 2, 32, false}},
      // Lossy sources report no resolution: the converter takes 16.
      {"defaults, MP3 source to WAV",
       {44100, 2, 16},
       {TOutputFormat::ofWav},
       {44100, 2, 16, false}},
      {"defaults, 20-bit source", {44100, 2, 20}, {TOutputFormat::ofFlac}, {44100, 2, 24, false}},
      // MP3 keeps the source's rate (lame brings it to one it holds) and
      // takes at most two channels, mixed as before, without dither.
      {"defaults, 96 kHz 5.1 to MP3",
       {96000, 6, 16},
       {TOutputFormat::ofMp3},
       {96000, 2, 16, false}},
      // A chosen rate and depth; the depth drops and the rate changes: dither.
      {"hi-res to CD", {96000, 2, 24}, {TOutputFormat::ofFlac, 44100, 16}, {44100, 2, 16, true}},
      {"hi-res to CD without dither",
       {96000, 2, 24},
       {TOutputFormat::ofFlac, 44100, 16, 0, false},
       {44100, 2, 16, false}},
      {"float to 24 bits", {44100, 2, 32}, {TOutputFormat::ofWav, 0, 24}, {44100, 2, 24, true}},
      // Resampled or mixed samples carry more bits than before.
      {"16-bit resampled", {44100, 2, 16}, {TOutputFormat::ofWav, 48000}, {48000, 2, 16, true}},
      {"16-bit stereo to mono",
       {44100, 2, 16},
       {TOutputFormat::ofFlac, 0, 0, 1},
       {44100, 1, 16, true}},
      {"8-bit resampled", {22050, 1, 8}, {TOutputFormat::ofWav, 44100}, {44100, 1, 8, true}},
      // Nothing finer than the output holds: no dither.
      {"16 bits kept",
       {44100, 2, 16},
       {TOutputFormat::ofFlac, 44100, 16, 2},
       {44100, 2, 16, false}},
      {"16 to 24 bits", {44100, 2, 16}, {TOutputFormat::ofWav, 0, 24}, {44100, 2, 24, false}},
      {"mono to stereo", {44100, 1, 16}, {TOutputFormat::ofWav, 0, 0, 2}, {44100, 2, 16, false}},
      {"lossy source to 16 bits",
       {44100, 2, 16},
       {TOutputFormat::ofFlac, 0, 16},
       {44100, 2, 16, false}},
      {"float resampled to 32 bits",
       {44100, 2, 32},
       {TOutputFormat::ofWav, 48000},
       {48000, 2, 32, false}},
      // MP3: a rate it holds, the source's resolution whatever the depth
      // setting, no dither; the channel setting applies.
      {"MP3 at 96 kHz", {44100, 2, 24}, {TOutputFormat::ofMp3, 96000, 16}, {48000, 2, 24, false}},
      {"MP3 mono", {44100, 6, 16}, {TOutputFormat::ofMp3, 0, 0, 1}, {44100, 1, 16, false}},
      {"MP3 stereo from 5.1",
       {44100, 6, 16},
       {TOutputFormat::ofMp3, 0, 0, 2},
       {44100, 2, 16, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOutputConfig config;
    config.OutputFormat = c.settings.format;
    config.SampleRate = c.settings.rate;
    config.BitDepth = c.settings.bits;
    config.Channels = c.settings.channels;
    config.Dither = c.settings.dither;
    const TOutputSamples got = ChooseOutputSamples(c.source, config);
    EXPECT_EQ(got.Rate, c.expected.Rate);
    EXPECT_EQ(got.Channels, c.expected.Channels);
    EXPECT_EQ(got.Bits, c.expected.Bits);
    EXPECT_EQ(got.Dither, c.expected.Dither);
  }
}

// Collects what the stage hands over, with the order of the calls.
class CollectingSink final : public ISampleSink {
 public:
  std::vector<float> samples;
  std::vector<std::string> calls;
  TOutputSamples format;

  void BeginSamples(const TOutputSamples& f) override {
    format = f;
    calls.push_back("begin");
  }
  void Samples(const float* s, std::size_t frames) override {
    samples.insert(samples.end(), s, s + frames * static_cast<std::size_t>(format.Channels));
    if (calls.back() != "samples") calls.push_back("samples");
  }
  void EndSamples() override { calls.push_back("end"); }
};

// A stereo sine sweep of `frames` frames at `rate`, in float.
std::vector<float> Sweep(std::size_t frames, int rate) {
  std::vector<float> x(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    x[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * (200 + 4000 * t) * t));
    x[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * M_PI * 1000 * t));
  }
  return x;
}

// What the sinks get for the input handed over in blocks of `block` frames
// (0: all at once).
std::vector<float> StageOutput(const std::vector<float>& input, int from, const TOutputSamples& to,
                               std::size_t block, std::vector<std::string>* calls = nullptr) {
  TOutputStage stage({from, 2, 24}, true, to);
  CollectingSink sink;
  stage.Connect({&sink});
  const std::size_t frames = input.size() / 2;
  const std::size_t step = block ? block : std::max<std::size_t>(frames, 1);
  for (std::size_t at = 0; at < frames; at += step)
    stage.Process(input.data() + 2 * at, std::min(step, frames - at));
  stage.Finish();
  stage.Finish();  // once is enough: nothing more comes
  if (calls) *calls = sink.calls;
  EXPECT_EQ(sink.format.Rate, to.Rate);
  return sink.samples;
}

// A whole input of N frames comes out as N x out / in frames, rounded, and
// the same samples however the input was split into blocks.
TEST(TOutputStage, AWholeInputGivesItsLengthTimesTheRatioWhateverTheBlocks) {
  const struct {
    int from, to;
  } rates[] = {{96000, 44100}, {44100, 48000}, {44100, 192000}, {48000, 44100}, {88200, 44100}};
  const std::size_t lengths[] = {0, 1, 7, 20000, 44101};
  for (const auto& r : rates)
    for (const std::size_t n : lengths) {
      SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to) + ", " +
                   std::to_string(n) + " frames");
      const std::vector<float> input = Sweep(n, r.from);
      const TOutputSamples to{r.to, 2, 24, false};
      std::vector<std::string> calls;
      const std::vector<float> whole = StageOutput(input, r.from, to, 0, &calls);
      const double exact = static_cast<double>(n) * r.to / r.from;
      EXPECT_NEAR(static_cast<double>(whole.size() / 2), exact, 0.5 + 1e-9);
      EXPECT_EQ(calls, (whole.empty() ? std::vector<std::string>{"begin", "end"}
                                      : std::vector<std::string>{"begin", "samples", "end"}));
      EXPECT_EQ(StageOutput(input, r.from, to, 997), whole);
    }
}

// The resampled sweep keeps its level: the stage resamples, and the tail
// it flushes is sound, not silence.
TEST(TOutputStage, TheResampledSignalKeepsItsLevelToItsLastFrames) {
  const std::vector<float> input = Sweep(48000, 48000);
  const std::vector<float> out = StageOutput(input, 48000, {44100, 2, 24, false}, 4096);
  ASSERT_EQ(out.size(), 2u * 44100);
  // The right channel is a 1 kHz sine at 0.25: every stretch of 10 ms holds
  // its peak, the last one included.
  for (std::size_t from = 0; from + 441 <= 44100; from += 441) {
    float peak = 0;
    for (std::size_t i = from; i < from + 441; ++i)
      peak = std::max(peak, std::fabs(out[2 * i + 1]));
    EXPECT_NEAR(peak, 0.25f, 0.01f) << "at frame " << from;
  }
}

// Channels: a mono source goes to both sides, stereo to mono is the mean of
// both, and 5.1 to stereo leaves the LFE out and keeps the rest within full
// scale.
TEST(TOutputStage, ChannelsAreMixedAsAskedAndStayWithinFullScale) {
  const auto mix = [](int from, int to, const std::vector<float>& frame) {
    TOutputStage stage({44100, from, 32}, true, {44100, to, 32, false});
    CollectingSink sink;
    stage.Connect({&sink});
    stage.Process(frame.data(), 1);
    stage.Finish();
    return sink.samples;
  };
  EXPECT_EQ(mix(1, 2, {0.5f}), (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(mix(2, 1, {0.5f, -0.25f}), (std::vector<float>{0.125f}));
  EXPECT_EQ(mix(2, 1, {1.0f, 1.0f}), (std::vector<float>{1.0f}));
  // FL FR FC LFE BL BR, all at full scale: each side is at most full scale.
  const std::vector<float> loud = mix(6, 2, {1, 1, 1, 1, 1, 1});
  ASSERT_EQ(loud.size(), 2u);
  EXPECT_NEAR(loud[0], 1.0f, 1e-6f);
  EXPECT_NEAR(loud[1], 1.0f, 1e-6f);
  // Only the LFE: nothing.
  EXPECT_EQ(mix(6, 2, {0, 0, 0, 1, 0, 0}), (std::vector<float>{0, 0}));
  EXPECT_EQ(mix(6, 1, {0, 0, 0, 1, 0, 0}), (std::vector<float>{0}));
  // Only the left front: the left side, and half of it in mono.
  const std::vector<float> left = mix(6, 2, {0.9f, 0, 0, 0, 0, 0});
  EXPECT_GT(left[0], 0.0f);
  EXPECT_EQ(left[1], 0.0f);
  EXPECT_FLOAT_EQ(mix(6, 1, {0.9f, 0, 0, 0, 0, 0})[0], left[0] / 2);
}

// Dithered samples are whole steps of the depth, never beyond its range,
// and less than a step and a half from where they were; without dither they
// reach the encoder as they are, for its own rounding.
TEST(TOutputStage, DitheredSamplesAreWholeStepsWithinTheRange) {
  std::vector<float> input = Sweep(20000, 44100);
  input[0] = 1.5f;  // beyond full scale
  input[1] = -1.5f;
  for (const int bits : {8, 16, 24}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    EXPECT_EQ(StageOutput(input, 44100, {44100, 2, bits, false}, 1000), input);
    const std::vector<float> out = StageOutput(input, 44100, {44100, 2, bits, true}, 1000);
    ASSERT_EQ(out.size(), input.size());
    const double scale = std::ldexp(1.0, bits - 1);
    double worst = 0;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double k = out[i] * scale;
      ASSERT_EQ(k, std::round(k)) << i;
      ASSERT_GE(k, -scale);
      ASSERT_LE(k, scale - 1);
      if (i >= 2) worst = std::max(worst, std::fabs(k - input[i] * scale));
      moved += std::round(input[i] * scale) != k;
    }
    EXPECT_LT(worst, 1.5);
    EXPECT_GT(moved, out.size() / 4);  // dither, not rounding alone
    EXPECT_EQ(out[0] * scale, scale - 1);
    EXPECT_EQ(out[1] * scale, -scale);
  }
}

}  // namespace
}  // namespace tonmeld
