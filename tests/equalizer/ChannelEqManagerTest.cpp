#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/StreamHandle.h"
#include "equalizer/EqualizerUnit.h"
#include "tests/support/Fixtures.h"

namespace tonmeld {
namespace {

using test::Fixture;
using test::Kind;

class ChannelEqManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)); }
  void TearDown() override { BASS_Free(); }

  // A decode channel is active while it has data; a playable one that was
  // never started is stopped.
  static HSTREAM Open(DWORD flags = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE) {
    const HSTREAM h = BASS_StreamCreateFile(FALSE, Fixture(Kind::Wav16).c_str(), 0, 0, flags);
    EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
    return h;
  }

  static float BandGain(HFX eq, int band) {
    BASS_BFX_PEAKEQ p{};
    p.lBand = band;
    EXPECT_TRUE(BASS_FXGetParameters(eq, &p)) << band;
    return p.fGain;
  }

  static float Volume(HFX fx) {
    BASS_BFX_VOLUME v{};
    EXPECT_TRUE(BASS_FXGetParameters(fx, &v));
    return v.fVolume;
  }

  static bool EffectGone(HFX fx) {
    BASS_BFX_VOLUME any{};
    return !BASS_FXGetParameters(fx, &any) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE;
  }
};

TEST_F(ChannelEqManagerTest, ANewManagerAttachesAChainThatOnlyCompresses) {
  TChannelEqManager eq;
  const HSTREAM h = Open();
  eq.SetChannel(h);
  ASSERT_NE(eq.EqFx(), 0u);
  for (int n = 0; n < kEqBandCount; ++n) {
    BASS_BFX_PEAKEQ p{};
    p.lBand = n;
    ASSERT_TRUE(BASS_FXGetParameters(eq.EqFx(), &p));
    EXPECT_EQ(p.fGain, 0.0f);
    EXPECT_EQ(p.fCenter, static_cast<float>(EqCenterFrequencies[n]));
    EXPECT_EQ(p.fBandwidth, 2.0f / 3);
    EXPECT_EQ(p.fQ, 0.0f);
    EXPECT_EQ(p.lChannel, BASS_BFX_CHANALL);
  }
  EXPECT_EQ(Volume(eq.VolumeFx()), 1.0f);
  BASS_BFX_COMPRESSOR2 c{};
  ASSERT_TRUE(BASS_FXGetParameters(eq.CompressorFx(), &c));
  EXPECT_EQ(c.fThreshold, -15.0f);
  EXPECT_EQ(c.fRatio, 2.0f);
  EXPECT_EQ(c.fAttack, 10.0f);
  EXPECT_EQ(c.fRelease, 200.0f);
  EXPECT_EQ(c.fGain, 0.0f);
  eq.Detach();
}

TEST_F(ChannelEqManagerTest, BandGainIsStoredTruncatedAndSoundsUnrounded) {
  const struct {
    int index;
    float gain;
    int stored4;     // what band 4 holds afterwards
    float running4;  // what the running band 4 holds afterwards
  } cases[] = {
      {4, 2.7f, 2, 2.7f},  {4, -2.7f, -2, -2.7f}, {4, 15.0f, 15, 15.0f},
      {15, 9.0f, 0, 0.0f}, {-1, 9.0f, 0, 0.0f},
  };
  for (const auto& c : cases) {
    TChannelEqManager eq;
    const TStreamHandle stream(Open());
    const HSTREAM h = stream.get();
    eq.SetChannel(h);
    eq.SetBandGain(c.index, true, c.gain);
    EXPECT_EQ(eq.Gains()[4], c.stored4) << c.index << " " << c.gain;
    EXPECT_EQ(BandGain(eq.EqFx(), 4), c.running4) << c.index << " " << c.gain;
    int others = 0;
    for (int n = 0; n < kEqBandCount; ++n)
      if (n != 4) others += eq.Gains()[n] != 0 || BandGain(eq.EqFx(), n) != 0;
    EXPECT_EQ(others, 0);
    eq.Detach();
  }
}

TEST_F(ChannelEqManagerTest, LiveUpdatesReachOnlyAnActiveChannel) {
  const struct {
    const char* what;
    DWORD flags;
    bool live;
  } cases[] = {
      {"decoding", BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, true},
      {"stopped", BASS_SAMPLE_FLOAT, false},
  };
  for (const auto& c : cases) {
    TChannelEqManager eq;
    const TStreamHandle stream(Open(c.flags));
    const HSTREAM h = stream.get();
    eq.SetChannel(h);
    eq.SetBandGain(7, true, 5);
    TEqGains gains{};
    gains[0] = -3;
    gains[14] = 6;
    eq.SetBandGains(gains);
    eq.SetPreamp(15);
    EXPECT_EQ(eq.Gains(), gains) << c.what;
    EXPECT_EQ(eq.Preamp(), 15.0f) << c.what;
    EXPECT_EQ(BandGain(eq.EqFx(), 0), c.live ? -3.0f : 0.0f) << c.what;
    EXPECT_EQ(BandGain(eq.EqFx(), 14), c.live ? 6.0f : 0.0f) << c.what;
    EXPECT_EQ(BandGain(eq.EqFx(), 7), 0.0f) << c.what;  // SetBandGains put 0 there
    EXPECT_EQ(Volume(eq.VolumeFx()), c.live ? 5.6234131f : 1.0f) << c.what;
    eq.Detach();
  }
}

TEST_F(ChannelEqManagerTest, EnableSwitchAttachesOnceAndKeepsTheChannel) {
  TChannelEqManager eq;
  const HSTREAM h = Open();

  eq.SetEnabled(false);
  eq.SetChannel(h);  // disabled: nothing attached
  EXPECT_EQ(eq.Channel(), h);
  EXPECT_EQ(eq.EqFx(), 0u);
  eq.SetBandGain(2, true, 4);
  eq.SetPreamp(-15);

  eq.SetEnabled(true);  // attaches with what was stored meanwhile
  const HFX first = eq.EqFx();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(BandGain(first, 2), 4.0f);
  EXPECT_EQ(Volume(eq.VolumeFx()), 0.17782794f);
  eq.SetEnabled(true);  // a second time changes nothing
  EXPECT_EQ(eq.EqFx(), first);

  const HFX eqFx = eq.EqFx(), volumeFx = eq.VolumeFx(), compressorFx = eq.CompressorFx();
  eq.SetEnabled(false);
  EXPECT_EQ(eq.Channel(), h);
  EXPECT_EQ(eq.EqFx() | eq.VolumeFx() | eq.CompressorFx(), 0u);
  EXPECT_TRUE(EffectGone(eqFx));
  EXPECT_TRUE(EffectGone(volumeFx));
  EXPECT_TRUE(EffectGone(compressorFx));

  eq.Detach();
  EXPECT_EQ(eq.Channel(), 0u);
  EXPECT_EQ(eq.Gains()[2], 4);  // values survive
  EXPECT_EQ(eq.Preamp(), -15.0f);
  EXPECT_FALSE(eq.Enabled());
}

TEST_F(ChannelEqManagerTest, DetachRemovesTheChainFromTheChannel) {
  // The same samples with the chain attached and detached again: the
  // detached pull is the plain source.
  const auto pull = [](HSTREAM h) {
    std::vector<float> out(4096 * 2);
    const DWORD got = BASS_ChannelGetData(h, out.data(), out.size() * sizeof(float));
    EXPECT_EQ(got, out.size() * sizeof(float));
    return out;
  };
  const HSTREAM plain = Open();
  const auto reference = pull(plain);

  TChannelEqManager eq;
  TEqGains gains;
  gains.fill(6);
  eq.SetBandGains(gains);
  const HSTREAM shaped = Open();
  eq.SetChannel(shaped);
  EXPECT_NE(pull(shaped), reference);
  eq.Detach();
  EXPECT_EQ(eq.Channel(), 0u);
  ASSERT_TRUE(BASS_ChannelSetPosition(shaped, 0, BASS_POS_BYTE));
  EXPECT_EQ(pull(shaped), reference);
}

// The preamp and the bands act before the compressor. A 1200 Hz sine at
// -12 dBFS raised by 6 dB (the preamp, or the 1200 Hz band at its centre)
// reaches the compressor at -6 dBFS and settles at a peak of -10.49 dBFS, as
// the published design of this compressor gives (threshold -15 dB, ratio 2).
// Compressing first would give -12 - 1.5 + 6 = -7.5 dBFS.
TEST_F(ChannelEqManagerTest, PreampAndBandsActBeforeTheCompressor) {
  const struct {
    const char* what;
    float preamp;
    int band1200;
  } cases[] = {{"preamp +6 dB", 6, 0}, {"1200 Hz band +6 dB", 0, 6}};
  test::TempDir dir;
  const int rate = 44100;
  test::Signal sine;
  sine.rate = rate;
  sine.channels = 1;
  const double amplitude = std::pow(10.0, -12.0 / 20);
  for (int n = 0; n < 2 * rate; ++n)
    sine.samples.push_back(amplitude * std::sin(2 * 3.14159265358979323846 * 1200 * n / rate));
  const auto file = dir.File("sine.wav");
  test::WriteWav(file, sine, test::PcmFormat::F32);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HSTREAM h =
        BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    TChannelEqManager eq;
    TEqGains gains{};
    gains[8] = c.band1200;
    eq.SetBandGains(gains);
    eq.SetPreamp(c.preamp);
    eq.SetChannel(h);
    std::vector<float> out(2 * rate);
    ASSERT_EQ(BASS_ChannelGetData(h, out.data(), static_cast<DWORD>(out.size() * sizeof(float))),
              out.size() * sizeof(float));
    float peak = 0;
    for (std::size_t n = out.size() / 2; n < out.size(); ++n)
      peak = std::max(peak, std::abs(out[n]));
    EXPECT_NEAR(20 * std::log10(peak), -10.49, 0.1);
    eq.Detach();
    BASS_StreamFree(h);
  }
}

TEST(PreampToVolume, IsTheLinearFactorInSinglePrecision) {
  EXPECT_EQ(TChannelEqManager::PreampToVolume(0), 1.0f);
  EXPECT_EQ(TChannelEqManager::PreampToVolume(15), 5.6234131f);
  EXPECT_EQ(TChannelEqManager::PreampToVolume(-15), 0.17782794f);
  EXPECT_EQ(TChannelEqManager::PreampToVolume(20), 10.0f);
  EXPECT_EQ(TChannelEqManager::PreampToVolume(-6), static_cast<float>(std::pow(10.0L, -0.3L)));
}

}  // namespace
}  // namespace tonmeld
