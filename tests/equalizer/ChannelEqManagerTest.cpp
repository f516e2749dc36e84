#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "engine/StreamHandle.h"
#include "equalizer/EqualizerUnit.h"
#include "platform/EffectParameters.h"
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

// A new setting on an active channel: the bands whose gain changed and the
// preamp get their values at once, the others keep theirs.
TEST_F(ChannelEqManagerTest, ANewSettingReachesTheChainWhereItChanged) {
  TChannelEqManager eq;
  const TStreamHandle stream(Open());
  eq.SetChannel(stream.get());
  TEqSetting first;
  first.Gains[4] = 7;
  eq.Set(first);
  ASSERT_EQ(BandGain(eq.EqFx(), 4), 7.0f);
  // Set band 9 on the running chain behind the manager's back: a band the
  // next setting leaves as it is is not touched again.
  audio::EffectParameters untouched = audio::PeakEqBand{9};
  ASSERT_TRUE(TonmeldLayer_FXGetParameters(eq.EqFx(), untouched));
  std::get<audio::PeakEqBand>(untouched).gain = 3;
  ASSERT_TRUE(TonmeldLayer_FXSetParameters(eq.EqFx(), untouched));

  TEqSetting second = first;
  second.Gains[4] = -15;
  second.Gains[14] = 15;
  second.Preamp = -6;
  eq.Set(second);
  EXPECT_EQ(eq.Setting(), second);
  EXPECT_EQ(BandGain(eq.EqFx(), 4), -15.0f);
  EXPECT_EQ(BandGain(eq.EqFx(), 14), 15.0f);
  EXPECT_EQ(BandGain(eq.EqFx(), 9), 3.0f);
  EXPECT_EQ(Volume(eq.VolumeFx()), TChannelEqManager::PreampToVolume(-6));
  for (int n : {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13})
    EXPECT_EQ(BandGain(eq.EqFx(), n), 0.0f) << n;
  eq.Detach();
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
    TEqSetting setting;
    setting.Gains[0] = -3;
    setting.Gains[14] = 6;
    setting.Preamp = 15;
    eq.Set(setting);
    EXPECT_EQ(eq.Setting(), setting) << c.what;
    EXPECT_EQ(BandGain(eq.EqFx(), 0), c.live ? -3.0f : 0.0f) << c.what;
    EXPECT_EQ(BandGain(eq.EqFx(), 14), c.live ? 6.0f : 0.0f) << c.what;
    EXPECT_EQ(BandGain(eq.EqFx(), 7), 0.0f) << c.what;
    EXPECT_EQ(Volume(eq.VolumeFx()), c.live ? 5.6234131f : 1.0f) << c.what;
    eq.Detach();
  }
}

TEST_F(ChannelEqManagerTest, TheSwitchAttachesOnceAndKeepsTheChannel) {
  TChannelEqManager eq;
  const HSTREAM h = Open();

  TEqSetting off;
  off.Enabled = false;
  eq.Set(off);
  eq.SetChannel(h);  // off: nothing attached
  EXPECT_EQ(eq.Channel(), h);
  EXPECT_EQ(eq.EqFx(), 0u);
  off.Gains[2] = 4;
  off.Preamp = -15;
  eq.Set(off);

  TEqSetting on = off;
  on.Enabled = true;
  eq.Set(on);  // attaches with what was set meanwhile
  const HFX first = eq.EqFx();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(BandGain(first, 2), 4.0f);
  EXPECT_EQ(Volume(eq.VolumeFx()), 0.17782794f);
  eq.Set(on);  // a second time changes nothing
  EXPECT_EQ(eq.EqFx(), first);

  const HFX eqFx = eq.EqFx(), volumeFx = eq.VolumeFx(), compressorFx = eq.CompressorFx();
  eq.Set(off);
  EXPECT_EQ(eq.Channel(), h);
  EXPECT_EQ(eq.EqFx() | eq.VolumeFx() | eq.CompressorFx(), 0u);
  EXPECT_TRUE(EffectGone(eqFx));
  EXPECT_TRUE(EffectGone(volumeFx));
  EXPECT_TRUE(EffectGone(compressorFx));

  eq.Detach();
  EXPECT_EQ(eq.Channel(), 0u);
  EXPECT_EQ(eq.Setting(), off);  // the setting survives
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
  TEqSetting loud;
  loud.Gains.fill(6);
  eq.Set(loud);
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
    int preamp;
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
    TEqSetting setting;
    setting.Gains[8] = c.band1200;
    setting.Preamp = c.preamp;
    eq.Set(setting);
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
