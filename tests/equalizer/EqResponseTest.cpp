// The response curve the panel draws, against the peaking filter's defining
// property and against the chain itself measured on sines.
#include "equalizer/EqResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "engine/StreamHandle.h"
#include "equalizer/EqualizerUnit.h"
#include "tests/support/Fixtures.h"

namespace tonmeld {
namespace {

using test::Signal;
using test::TempDir;

// A peaking band's gain at its own centre is its whole gain, whatever its
// width; with nothing else set the curve must show exactly that there. The
// preamp alone lifts everything by itself; a band the effect cannot run (at
// or above the Nyquist frequency) shows nothing.
TEST(EqResponseTest, KnownValues) {
  const struct {
    const char* what;
    int band;  // -1: none
    int gain;
    int preamp;
    double rate;
    double frequency;
    double expectedDb;
  } cases[] = {
      {"30 Hz band, +15, at its centre", 0, 15, 0, 44100, 30, 15},
      {"1.2 kHz band, -7, at its centre", 8, -7, 0, 44100, 1200, -7},
      {"19 kHz band, +9, at its centre", 14, 9, 0, 44100, 19000, 9},
      {"19 kHz band, -15, at 48 kHz", 14, -15, 0, 48000, 19000, -15},
      {"preamp -15 alone at 1 kHz", -1, 0, -15, 44100, 1000, -15},
      {"preamp +15 alone at 20 kHz", -1, 0, 15, 44100, 20000, 15},
      {"19 kHz band at 32 kHz (above Nyquist) at 15 kHz", 14, 15, 0, 32000, 15000, 0},
      {"12 kHz band at 24 kHz (at Nyquist) with preamp 4", 13, 15, 4, 24000, 10000, 4},
  };
  for (const auto& c : cases) {
    TEqGains gains{};
    if (c.band >= 0) gains[c.band] = c.gain;
    // The preamp is run as a single-precision factor: within a millionth of a dB.
    EXPECT_NEAR(EqResponseDb(gains, c.preamp, c.frequency, c.rate), c.expectedDb, 1e-6) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Measured: a sine at each band centre through the equalizer's own chain on a
// decode channel, its compressor taken off (it acts on the level, which a
// magnitude curve cannot show).

constexpr double kSeconds = 1.2;
constexpr double kSettleSeconds = 0.7;  // the 30 Hz band at +15 dB rings for ~55 ms
constexpr double kInputPeak = 0.01;
// Float samples between effects, a fitted amplitude: a thousandth of a dB is
// far below anything a wrong width, order or band would give.
constexpr double kToleranceDb = 1e-3;

// The amplitude of the component at `frequency` over frames [from, to), by a
// least-squares fit of a sine and a cosine.
double ToneAmplitude(const std::vector<float>& s, double rate, double frequency, std::size_t from,
                     std::size_t to) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t f = from; f < to; ++f) {
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(f) / rate;
    const double si = std::sin(phase), co = std::cos(phase);
    ss += si * si;
    cc += co * co;
    sc += si * co;
    ys += s[f] * si;
    yc += s[f] * co;
  }
  const double det = ss * cc - sc * sc;
  return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
}

class EqResponseMeasuredTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)); }
  void TearDown() override { BASS_Free(); }

  // A mono float WAV of a sine, made once per rate and frequency.
  std::string SineFile(int rate, int frequency) {
    std::string& file = files_[{rate, frequency}];
    if (file.empty()) {
      Signal s;
      s.rate = rate;
      s.channels = 1;
      s.samples.resize(static_cast<std::size_t>(kSeconds * rate));
      for (std::size_t f = 0; f < s.samples.size(); ++f)
        s.samples[f] =
            kInputPeak * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(f) / rate);
      file = dir_.File(std::to_string(rate) + "-" + std::to_string(frequency) + ".wav").string();
      test::WriteWav(file, s, test::PcmFormat::F32);
    }
    return file;
  }

  // The gain in dB the chain gives a sine at `frequency`.
  double MeasureDb(const TEqGains& gains, int preamp, int rate, int frequency) {
    const TStreamHandle stream(BASS_StreamCreateFile(FALSE, SineFile(rate, frequency).c_str(), 0, 0,
                                                     BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE));
    const HSTREAM h = stream.get();
    EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
    TChannelEqManager eq;
    eq.Set(TEqSetting{gains, preamp});
    eq.SetChannel(h);
    EXPECT_TRUE(BASS_ChannelRemoveFX(h, eq.CompressorFx()));
    std::vector<float> out;
    std::vector<float> block(4096);
    for (;;) {
      const DWORD got = BASS_ChannelGetData(h, block.data(), 4096 * sizeof(float));
      if (got == static_cast<DWORD>(-1) || got == 0) break;
      out.insert(out.end(), block.begin(), block.begin() + got / sizeof(float));
    }
    eq.Detach();
    EXPECT_EQ(out.size(), static_cast<std::size_t>(kSeconds * rate));
    if (out.size() < static_cast<std::size_t>(kSeconds * rate)) return NAN;
    const double amplitude =
        ToneAmplitude(out, rate, frequency, static_cast<std::size_t>(kSettleSeconds * rate),
                      static_cast<std::size_t>(kSeconds * rate));
    return 20 * std::log10(amplitude / kInputPeak);
  }

 private:
  TempDir dir_{"tonmeld-eqresponse"};
  std::map<std::pair<int, int>, std::string> files_;
};

TEST_F(EqResponseMeasuredTest, CurveAtEachBandCentreIsWhatTheChainDoes) {
  const struct {
    const char* what;
    TEqGains gains;
    int preamp;
    int rate;
  } cases[] = {
      {"one band", {0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0}, 0, 44100},
      {"boosts and cuts alternate",
       {12, -6, 6, -12, 12, -6, 6, -12, 12, -6, 6, -12, 12, -6, 6},
       -4,
       44100},
      {"all up, preamp down",
       {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
       -15,
       44100},
      {"all down, preamp up",
       {-15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15},
       15,
       44100},
      {"a smile", {6, 5, 4, 2, 0, -2, -3, -4, -3, -2, 0, 2, 4, 5, 6}, -6, 44100},
      // The two top bands lie above 11025 Hz: the effect does not run them.
      {"treble at 22050 Hz", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 6, 9, 12, 15}, 3, 22050},
  };
  for (const auto& c : cases) {
    for (int n = 0; n < kEqBandCount; ++n) {
      const int centre = EqCenterFrequencies[n];
      if (centre >= c.rate / 2) continue;
      const double measured = MeasureDb(c.gains, c.preamp, c.rate, centre);
      EXPECT_NEAR(EqResponseDb(c.gains, c.preamp, centre, c.rate), measured, kToleranceDb)
          << c.what << ", " << centre << " Hz";
    }
  }
}

}  // namespace
}  // namespace tonmeld
