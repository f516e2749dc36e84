// The effect path under change and against the conversion:
//  - effects are added, removed and changed from one thread while another
//    pulls audio through a playing channel (the output pulled by hand) or
//    reads a decode channel: no crash, finite output, every change heard
//    from the next block on, and no allocation in the audio path;
//  - for a fixed equalizer setting, the preview hears exactly the samples a
//    conversion gets from the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "equalizer/EqualizerUnit.h"
#include "platform/AudioLibrary.h"
#include "platform/EffectParameters.h"
#include "platform/OutputTesting.h"
#include "platform/dsp/RealTime.h"
#include "tests/support/FakeOutput.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SoundDevice.h"

// ---------------------------------------------------------------------------
// This program's allocation functions count what is allocated inside a
// real-time section (the output callback, the effect chain).

namespace {

std::atomic<long> g_realTimeAllocations{0};

void CountIfRealTime() {
  if (tonmeld::audio::RealTimeSection::Inside())
    g_realTimeAllocations.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t size) {
  CountIfRealTime();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  CountIfRealTime();
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = std::max(align, (size + align - 1) / align * align);
  if (void* p = std::aligned_alloc(align, rounded)) return p;
  throw std::bad_alloc();
}

template <class F>
void* NoThrow(F&& allocate) noexcept {
  try {
    return allocate();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return NoThrow([&] { return Allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return NoThrow([&] { return Allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return NoThrow([&] { return AllocateAligned(size, a); });
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return NoThrow([&] { return AllocateAligned(size, a); });
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace tonmeld::test {
namespace {

using tonmeld::audio::RealTimeSection;

constexpr DWORD kEnded = static_cast<DWORD>(-1);

// Every test plays on a sink it pulls by hand.
class EffectPath : public ::testing::Test {
 protected:
  void SetUp() override {
    auto output = std::make_unique<FakeOutput>();
    sink_ = output.get();
    ASSERT_TRUE(TonmeldLayer_InitWithOutput(std::move(output))) << BASS_ErrorGetCode();
  }
  void TearDown() override { BASS_Free(); }

  FakeOutput* sink_ = nullptr;
  TempDir dir_{"tonmeld-effect-path"};
};

// The counter sees allocations in a section and only there, or the checks
// below would prove nothing.
TEST(AllocationCounter, CountsInsideRealTimeSectionsOnly) {
  static std::vector<int>* volatile sink = nullptr;
  const long before = g_realTimeAllocations.load();
  sink = new std::vector<int>(100);
  delete sink;
  EXPECT_EQ(g_realTimeAllocations.load(), before);
  {
    const RealTimeSection section;
    sink = new std::vector<int>(100);
  }
  delete sink;
  EXPECT_EQ(g_realTimeAllocations.load(), before + 2);
  g_realTimeAllocations = before;
}

// ---------------------------------------------------------------------------
// Changes while audio runs.

// A 1 kHz tone at -30 dBFS: below the compressor's threshold even with the
// preamp at +15 dB, so that after a change its level is the chain's gain.
constexpr double kToneAmplitude = 0.0316;
constexpr double kToneSeconds = 16;
constexpr std::size_t kBlockFrames = 1024;
// A block's level against the tone's, in dB, tells the settled states apart:
// "loud" chains leave the tone within a few dB (the compressor may still be
// letting go of what a louder moment of the churn made it do), "quiet" ones
// take it down by 15 dB or more.
constexpr double kLoudAtLeastDb = -4;
constexpr double kQuietAtMostDb = -12;

enum class Path { Playing, Decoding };

// What the control thread works on.
struct Rig {
  HSTREAM stream = 0;
  TChannelEqManager eq;
  HFX extra = 0;        // an effect attached by the churn, removed by its next step
  HFX extraVolume = 0;  // the quiet state of the add-and-remove row
  HFX wideEq = 0;       // an equalizer with bands beyond the 15
  std::mt19937 random{20240607};

  float Uniform(float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(random);
  }
};

TEqGains AllGains(int gain) {
  TEqGains g{};
  g.fill(gain);
  return g;
}

void AttachEqualizer(Rig& r) { r.eq.SetChannel(r.stream); }

// One part of the chain's setting changed, the rest kept.
void SetBand(Rig& r, int band, int gain) {
  TEqSetting s = r.eq.Setting();
  s.Gains[band] = gain;
  r.eq.Set(s);
}
void SetGains(Rig& r, const TEqGains& gains) {
  TEqSetting s = r.eq.Setting();
  s.Gains = gains;
  r.eq.Set(s);
}
void SetPreamp(Rig& r, int gain) {
  TEqSetting s = r.eq.Setting();
  s.Preamp = gain;
  r.eq.Set(s);
}
void SetEnabled(Rig& r, bool enabled) {
  TEqSetting s = r.eq.Setting();
  s.Enabled = enabled;
  r.eq.Set(s);
}
int WholeDb(float gain) { return static_cast<int>(std::lround(gain)); }

// A row: what is set up first, one change of the kind the row is about, and
// how it reaches a known loud or quiet state.
struct ChurnCase {
  const char* name;
  void (*setUp)(Rig&);
  void (*churn)(Rig&, int step);
  void (*settle)(Rig&, bool quiet);
};

const ChurnCase kChurnCases[] = {
    {"BandGains", AttachEqualizer,
     [](Rig& r, int step) { SetBand(r, step % kEqBandCount, WholeDb(r.Uniform(-15, 15))); },
     [](Rig& r, bool quiet) { SetGains(r, AllGains(quiet ? -15 : 0)); }},
    {"Preamp", AttachEqualizer, [](Rig& r, int) { SetPreamp(r, WholeDb(r.Uniform(-15, 15))); },
     [](Rig& r, bool quiet) { SetPreamp(r, quiet ? -15 : 0); }},
    {"EqualizerSwitch",
     [](Rig& r) {
       // Switched on, the chain takes 15 dB off.
       SetPreamp(r, -15);
       r.eq.SetChannel(r.stream);
     },
     [](Rig& r, int step) { SetEnabled(r, step % 2 == 0); },
     [](Rig& r, bool quiet) { SetEnabled(r, quiet); }},
    {"AddAndRemoveEffects", AttachEqualizer,
     [](Rig& r, int step) {
       // Each step attaches an effect of another type at another place in
       // the order and removes the one before.
       if (r.extra) BASS_ChannelRemoveFX(r.stream, r.extra);
       const int priority = step % 5 - 1;
       switch (step % 3) {
         case 0: {
           r.extra = BASS_ChannelSetFX(r.stream, BASS_FX_BFX_VOLUME, priority);
           const BASS_BFX_VOLUME v{BASS_BFX_CHANALL, r.Uniform(0.5f, 1.5f)};
           BASS_FXSetParameters(r.extra, &v);
           break;
         }
         case 1: {
           r.extra = BASS_ChannelSetFX(r.stream, BASS_FX_BFX_PEAKEQ, priority);
           for (int b = 0; b < 1 + step % 20; ++b) {
             const BASS_BFX_PEAKEQ band{
                 b, 1, 0, 100.0f * static_cast<float>(b + 1), r.Uniform(-3, 3), BASS_BFX_CHANALL};
             BASS_FXSetParameters(r.extra, &band);
           }
           break;
         }
         default:
           r.extra = BASS_ChannelSetFX(r.stream, BASS_FX_BFX_COMPRESSOR2, priority);
           TonmeldLayer_FXSetParameters(r.extra, kCompressorSettings);
       }
     },
     [](Rig& r, bool quiet) {
       if (r.extra) BASS_ChannelRemoveFX(r.stream, r.extra);
       r.extra = 0;
       if (quiet && !r.extraVolume) {
         r.extraVolume = BASS_ChannelSetFX(r.stream, BASS_FX_BFX_VOLUME, 3);
         const BASS_BFX_VOLUME v{BASS_BFX_CHANALL, 0.1f};
         BASS_FXSetParameters(r.extraVolume, &v);
       } else if (!quiet && r.extraVolume) {
         BASS_ChannelRemoveFX(r.stream, r.extraVolume);
         r.extraVolume = 0;
       }
     }},
    {"BandsBeyondTheEqualizer",
     [](Rig& r) {
       AttachEqualizer(r);
       r.wideEq = BASS_ChannelSetFX(r.stream, BASS_FX_BFX_PEAKEQ, 1);
     },
     [](Rig& r, int step) {
       // Up to 80 bands, so that the band storage grows while blocks run;
       // then a fresh equalizer.
       const int band = step % 80;
       if (band == 0 && step > 0) {
         BASS_ChannelRemoveFX(r.stream, r.wideEq);
         r.wideEq = BASS_ChannelSetFX(r.stream, BASS_FX_BFX_PEAKEQ, step % 3);
       }
       const auto centre = static_cast<float>(40 * std::exp2(band * 0.125));
       const BASS_BFX_PEAKEQ p{band, 2.0f / 3, 0, centre, r.Uniform(-0.5f, 0.5f), BASS_BFX_CHANALL};
       BASS_FXSetParameters(r.wideEq, &p);
     },
     [](Rig& r, bool quiet) { SetPreamp(r, quiet ? -15 : 0); }},
};

struct ChurnRow {
  const ChurnCase* change;
  Path path;
};

void PrintTo(const ChurnRow& row, std::ostream* os) {
  *os << row.change->name << (row.path == Path::Playing ? ", playing" : ", decoding");
}

class EffectChurn : public EffectPath, public ::testing::WithParamInterface<ChurnRow> {};

TEST_P(EffectChurn, ChangesAreHeardFromTheNextBlockWithoutAllocatingOnTheAudioPath) {
  const ChurnCase& change = *GetParam().change;
  const bool playing = GetParam().path == Path::Playing;
  constexpr int kRounds = 12;  // settled states, quiet and loud in turn
  constexpr int kStepsPerRound = 40;

  const auto file = dir_.File("tone.wav");
  WriteTone(file, kToneSeconds, kToneAmplitude, 44100, 2, 1000, PcmFormat::F32);
  Rig rig;
  rig.stream = BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0,
                                     BASS_SAMPLE_FLOAT | (playing ? 0 : BASS_STREAM_DECODE));
  ASSERT_NE(rig.stream, 0u) << BASS_ErrorGetCode();
  change.setUp(rig);
  change.settle(rig, false);
  if (playing) {
    ASSERT_TRUE(BASS_ChannelPlay(rig.stream, FALSE)) << BASS_ErrorGetCode();
  }

  // The control thread lets the puller start one block per change, so that
  // the two overlap from start to end; after each round it settles the chain
  // and waits until a block begun after that has been checked.
  std::atomic<int> allowed{0};
  std::atomic<int> expected{0};  // round * 2 + quiet of the last settled state
  std::atomic<int> checkedRound{0};
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0}, badBlocks{0}, wrongLevels{0};
  std::string firstWrong;  // written by the puller before it bumps wrongLevels

  const double toneRms = kToneAmplitude / std::sqrt(2.0);
  const long allocationsBefore = g_realTimeAllocations.load();
  std::thread puller([&] {
    const std::size_t samples = kBlockFrames * 2;
    std::vector<float> buffer(samples);
    while (!stop.load()) {
      const int settled = expected.load();
      const int round = settled / 2;
      if (blocks.load() >= allowed.load() && checkedRound.load() >= round) {
        std::this_thread::yield();
        continue;
      }
      bool whole = true;
      if (playing) {
        buffer = sink_->Pull(kBlockFrames);
      } else {
        const auto bytes = static_cast<DWORD>(samples * sizeof(float));
        const DWORD got = BASS_ChannelGetData(rig.stream, buffer.data(), bytes);
        whole = got == bytes;
        if (got == kEnded) BASS_ChannelSetPosition(rig.stream, 0, BASS_POS_BYTE);
      }
      ++blocks;
      if (!std::all_of(buffer.begin(), buffer.end(),
                       [](float v) { return std::isfinite(v) && std::fabs(v) < 4; })) {
        ++badBlocks;
      }
      if (!whole || checkedRound.load() >= round) continue;
      // The second half: the first frames of a period may still be ones the
      // output resampled in the period before.
      const double db = 20 * std::log10(Rms(buffer.data() + samples / 2, samples / 2) / toneRms);
      const bool quiet = settled % 2 == 1;
      if (quiet ? db > kQuietAtMostDb : db < kLoudAtLeastDb) {
        if (wrongLevels.load() == 0)
          firstWrong = "round " + std::to_string(round) + (quiet ? " quiet" : " loud") + ": " +
                       std::to_string(db) + " dB";
        ++wrongLevels;
      }
      checkedRound.store(round);
    }
  });

  int step = 0;
  for (int round = 1; round <= kRounds; ++round) {
    for (int i = 0; i < kStepsPerRound; ++i, ++step) {
      change.churn(rig, step);
      ++allowed;
    }
    const bool quiet = round % 2 == 1;
    change.settle(rig, quiet);
    expected.store(round * 2 + (quiet ? 1 : 0));
    // A bound on waiting for the puller, not a speed check.
    for (int i = 0; i < 20000 && checkedRound.load() < round; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(checkedRound.load(), round) << "the puller got stuck";
  }
  stop = true;
  puller.join();

  EXPECT_EQ(badBlocks.load(), 0) << "blocks with non-finite or runaway samples";
  EXPECT_EQ(wrongLevels.load(), 0) << "first: " << firstWrong;
  EXPECT_EQ(g_realTimeAllocations.load() - allocationsBefore, 0)
      << "allocations on the audio path over " << blocks.load() << " blocks";
  if (playing) {
    EXPECT_EQ(BASS_ChannelIsActive(rig.stream), BASS_ACTIVE_PLAYING);
  }
  rig.eq.Detach();
  EXPECT_TRUE(BASS_StreamFree(rig.stream));
}

std::vector<ChurnRow> AllChurnRows() {
  std::vector<ChurnRow> rows;
  for (const ChurnCase& c : kChurnCases)
    for (const Path p : {Path::Playing, Path::Decoding}) rows.push_back({&c, p});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, EffectChurn, ::testing::ValuesIn(AllChurnRows()), [](const auto& p) {
  return std::string(p.param.change->name) +
         (p.param.path == Path::Playing ? "_Playing" : "_Decoding");
});

// ---------------------------------------------------------------------------
// What is heard is what is written.

// A loud second (the compressor works), then long enough at -40 dBFS for the
// compressor to let go completely. Sines and noise, never zero at the start.
Signal LoudThenQuiet(int channels) {
  constexpr int kRate = 44100;
  const auto loud = static_cast<std::size_t>(1.0 * kRate);
  const auto frames = static_cast<std::size_t>(6.5 * kRate);
  Signal s;
  s.rate = kRate;
  s.channels = channels;
  s.samples.resize(frames * static_cast<std::size_t>(channels));
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-1, 1);
  for (std::size_t i = 0; i < frames; ++i) {
    const double level = i < loud ? 0.6 : 0.01;
    for (int c = 0; c < channels; ++c) {
      const double t = static_cast<double>(i) / kRate;
      const double v = 0.5 * std::cos(2 * M_PI * (110 + 40 * c) * t) +
                       0.3 * std::sin(2 * M_PI * 2500 * t) + 0.2 * noise(random);
      s.samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = level * v;
    }
  }
  return s;
}

struct SameSamplesCase {
  const char* name;
  int channels;
  PcmFormat format;
  DWORD previewFlags;  // the conversion always reads float
};

void PrintTo(const SameSamplesCase& c, std::ostream* os) { *os << c.name; }

class PreviewAndConversion : public EffectPath,
                             public ::testing::WithParamInterface<SameSamplesCase> {};

TEST_P(PreviewAndConversion, HearTheSameSamplesBeforeTheOutputsResampling) {
  const SameSamplesCase& c = GetParam();
  const auto file = dir_.File(std::string(c.name) + ".wav");
  WriteWav(file, LoudThenQuiet(c.channels), c.format);
  const TEqGains gains = {9, -6, 4, 0, -3, 7, -9, 2, 12, -12, 5, -4, 8, 3, -7};
  constexpr int kPreamp = 5;
  auto setUp = [&](TChannelEqManager& eq, HSTREAM h) {
    eq.Set(TEqSetting{gains, kPreamp});
    eq.SetChannel(h);
  };

  // The conversion's samples, read in blocks of odd and changing sizes.
  const HSTREAM decode =
      BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
  ASSERT_NE(decode, 0u) << BASS_ErrorGetCode();
  TChannelEqManager convertEq;
  setUp(convertEq, decode);
  const auto frameBytes = static_cast<std::size_t>(c.channels) * sizeof(float);
  std::vector<float> written;
  constexpr std::array<std::size_t, 7> kReadFrames = {1, 3, 4097, 250, 777, 65536, 1000};
  for (std::size_t i = 0;; ++i) {
    std::vector<float> block(kReadFrames[i % kReadFrames.size()] * c.channels);
    const DWORD got =
        BASS_ChannelGetData(decode, block.data(), static_cast<DWORD>(block.size() * sizeof(float)));
    if (got == kEnded || got == 0) break;
    written.insert(written.end(), block.begin(), block.begin() + got / sizeof(float));
  }
  convertEq.Detach();
  BASS_StreamFree(decode);
  const std::size_t frames = written.size() / static_cast<std::size_t>(c.channels);
  ASSERT_EQ(frames * frameBytes, written.size() * sizeof(float));

  // The preview, pulled in periods of changing sizes until it has ended.
  const HSTREAM play = BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, c.previewFlags);
  ASSERT_NE(play, 0u) << BASS_ErrorGetCode();
  TChannelEqManager previewEq;
  setUp(previewEq, play);
  ASSERT_TRUE(BASS_ChannelPlay(play, FALSE)) << BASS_ErrorGetCode();
  std::vector<float> heard;
  constexpr std::array<std::size_t, 4> kPeriods = {1024, 441, 1000, 4096};
  for (std::size_t i = 0; i < 2000 && BASS_ChannelIsActive(play) != BASS_ACTIVE_STOPPED; ++i) {
    const std::vector<float> period = sink_->Pull(kPeriods[i % kPeriods.size()]);
    heard.insert(heard.end(), period.begin(), period.end());
  }
  EXPECT_EQ(BASS_ChannelIsActive(play), BASS_ACTIVE_STOPPED);
  previewEq.Detach();
  BASS_StreamFree(play);

  // Output frames (stereo, the output's rate: the source's here) before the
  // first sound are the resampler's lead-in; from there, frame for frame.
  const std::size_t outFrames = heard.size() / 2;
  std::size_t lead = 0;
  while (lead < outFrames && heard[2 * lead] == 0 && heard[2 * lead + 1] == 0) ++lead;
  ASSERT_NE(written[0], 0.0f);
  ASSERT_GE(outFrames - lead, frames);
  std::size_t mismatches = 0, first = frames;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      const float expect = written[i * c.channels + (c.channels == 1 ? 0 : ch)];
      if (heard[2 * (lead + i) + ch] != expect) {
        ++mismatches;
        first = std::min(first, i);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first at frame " << first << " of " << frames;
  RecordProperty("lead_frames", static_cast<int>(lead));
  // Nothing but silence after the end.
  for (std::size_t i = 2 * (lead + frames); i < heard.size(); ++i)
    ASSERT_EQ(heard[i], 0.0f) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PreviewAndConversion,
    ::testing::Values(SameSamplesCase{"MonoFloat", 1, PcmFormat::F32, BASS_SAMPLE_FLOAT},
                      SameSamplesCase{"StereoFloat", 2, PcmFormat::F32, BASS_SAMPLE_FLOAT},
                      // Previewed in 16 bits, converted in float.
                      SameSamplesCase{"Stereo16", 2, PcmFormat::S16, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tonmeld::test
