// Playback through the output mixer, with a fake sink pulled period by
// period as a device would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioLibrary.h"
#include "platform/OutputTesting.h"
#include "tests/support/EndMarker.h"
#include "tests/support/FakeOutput.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SoundDevice.h"

namespace tonmeld::test {
namespace {

constexpr double kAmplitude = 0.1;

class FakeSinkPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    auto output = std::make_unique<FakeOutput>();
    sink_ = output.get();
    ASSERT_TRUE(TonmeldLayer_InitWithOutput(std::move(output))) << BASS_ErrorGetCode();
  }
  void TearDown() override { BASS_Free(); }

  // A playable stream of a tone file made for this test.
  HSTREAM OpenTone(double seconds, int rate = 44100, int channels = 2, DWORD flags = 0) {
    const auto file = dir_.File("tone-" + std::to_string(rate) + "-" + std::to_string(channels) +
                                "-" + std::to_string(seconds) + ".wav");
    if (!std::filesystem::exists(file)) WriteTone(file, seconds, kAmplitude, rate, channels);
    const HSTREAM h = BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, flags);
    EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
    return h;
  }

  // Returns once every end the periods pulled so far could raise has been
  // told (a later one, a marker's, has).
  void AwaitEarlierEnds() {
    const auto marker = dir_.File("marker.wav");
    if (!std::filesystem::exists(marker)) WriteTone(marker, 0.05, kAmplitude);
    ASSERT_TRUE(PlayMarkerToItsEnd(marker, [&] { sink_->Pull(1024); }));
  }

  double PositionSeconds(HSTREAM h) {
    return BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE));
  }

  FakeOutput* sink_ = nullptr;
  TempDir dir_{"tonmeld-playback"};
};

struct EndState {
  std::atomic<int> calls{0};
  std::atomic<DWORD> channel{0};
  std::atomic<bool> onOutputThread{false};
};

void CountEnd(HSYNC, DWORD channel, DWORD, void* user) {
  auto* state = static_cast<EndState*>(user);
  state->channel = channel;
  state->calls.fetch_add(1);
}

bool WaitFor(const std::atomic<int>& value, int atLeast) {
  // A bound on waiting for the notification thread, not a speed check.
  for (int i = 0; i < 500 && value.load() < atLeast; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return value.load() >= atLeast;
}

struct ToneCase {
  const char* name;
  int rate;
  int channels;
  DWORD flags;
};

class FakeSinkTone : public FakeSinkPlayback, public ::testing::WithParamInterface<ToneCase> {};

// Every source format arrives as stereo at the output rate, at its level,
// for its whole length, and ends with one notification.
TEST_P(FakeSinkTone, ArrivesAtItsLevelAndEndsOnce) {
  const ToneCase& c = GetParam();
  const double seconds = 0.5;
  const HSTREAM h = OpenTone(seconds, c.rate, c.channels, c.flags);
  ASSERT_NE(h, 0u);
  EndState end;
  ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &CountEnd, &end), 0u);
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE)) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);

  std::vector<float> heard;
  for (int period = 0; period < 100 && BASS_ChannelIsActive(h) != BASS_ACTIVE_STOPPED; ++period) {
    const std::vector<float> block = sink_->Pull(1024);
    heard.insert(heard.end(), block.begin(), block.end());
  }
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  ASSERT_TRUE(WaitFor(end.calls, 1));
  EXPECT_EQ(end.channel.load(), h);

  // Frames carrying sound: the whole tone at the output rate.
  std::size_t last = 0;
  for (std::size_t i = 0; i < heard.size(); ++i)
    if (std::fabs(heard[i]) > 1e-4) last = i / 2 + 1;
  EXPECT_NEAR(static_cast<double>(last), seconds * 44100, 64);
  // Left and right alike, at the tone's level (sine RMS = peak / sqrt 2).
  const std::size_t middle = static_cast<std::size_t>(0.1 * 44100) * 2;
  const std::size_t span = static_cast<std::size_t>(0.3 * 44100) * 2;
  ASSERT_GT(heard.size(), middle + span);
  EXPECT_NEAR(Rms(heard.data() + middle, span), kAmplitude / std::sqrt(2.0), 0.004);
  for (std::size_t i = middle; i < middle + span; i += 2)
    ASSERT_FLOAT_EQ(heard[i], heard[i + 1]) << "frame " << i / 2;

  for (int i = 0; i < 5; ++i) sink_->Pull(1024);
  AwaitEarlierEnds();
  EXPECT_EQ(end.calls.load(), 1);
  // The position stays at the end; the stream stays open.
  EXPECT_NEAR(PositionSeconds(h), seconds, 1.0 / c.rate);
  EXPECT_TRUE(BASS_StreamFree(h));
}

INSTANTIATE_TEST_SUITE_P(Formats, FakeSinkTone,
                         ::testing::Values(ToneCase{"Stereo44k16", 44100, 2, 0},
                                           ToneCase{"Stereo44kFloat", 44100, 2, BASS_SAMPLE_FLOAT},
                                           ToneCase{"Mono44k", 44100, 1, 0},
                                           ToneCase{"Stereo48k", 48000, 2, 0},
                                           ToneCase{"Mono22k", 22050, 1, BASS_SAMPLE_FLOAT}),
                         [](const auto& p) { return std::string(p.param.name); });

// Periods between a parameter change and the first output sample that
// carries it.
TEST_F(FakeSinkPlayback, EffectChangeIsHeardWithinOnePeriod) {
  for (const std::size_t period : {256u, 1024u, 4410u}) {
    SCOPED_TRACE("period " + std::to_string(period));
    const HSTREAM h = OpenTone(2.0);
    const HFX fx = BASS_ChannelSetFX(h, BASS_FX_BFX_VOLUME, 0);
    ASSERT_NE(fx, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    for (int i = 0; i < 3; ++i) sink_->Pull(period);
    const BASS_BFX_VOLUME silent{BASS_BFX_CHANALL, 0.0f};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &silent));
    int periods = 0;
    for (; periods < 10; ++periods) {
      const std::vector<float> block = sink_->Pull(period);
      // The last frame: once it is silent, the change has arrived.
      if (std::fabs(block[block.size() - 1]) < 1e-6 && std::fabs(block[block.size() - 2]) < 1e-6 &&
          Rms(block.data() + block.size() / 2, block.size() / 2) < 1e-6)
        break;
    }
    EXPECT_LE(periods, 1);
    EXPECT_TRUE(BASS_StreamFree(h));
  }
}

// The volume scales what a playing channel adds to the output from the next
// period on: heard at the tone's level times the volume (sine RMS = peak /
// sqrt 2). Values outside 0..1, other attributes and decode channels are
// refused and change nothing.
TEST_F(FakeSinkPlayback, TheVolumeScalesWhatIsHeardAndRefusesWhatItCannotBe) {
  const HSTREAM h = OpenTone(3.0);
  float volume = -1;
  ASSERT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &volume));
  EXPECT_EQ(volume, 1.0f);
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
  const auto level = [&] {
    sink_->Pull(1024);  // the period the change may straddle
    const std::vector<float> block = sink_->Pull(4410);
    return Rms(block.data(), block.size());
  };
  for (int i = 0; i < 3; ++i) sink_->Pull(1024);
  for (const float v : {1.0f, 0.5f, 0.25f, 0.0f, 1.0f}) {
    SCOPED_TRACE("volume " + std::to_string(v));
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, v));
    EXPECT_NEAR(level(), v * kAmplitude / std::sqrt(2.0), 0.002);
  }
  ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f));
  struct Refusal {
    DWORD attrib;
    float value;
    int error;
  };
  const Refusal refusals[] = {{BASS_ATTRIB_VOL, 1.5f, BASS_ERROR_ILLPARAM},
                              {BASS_ATTRIB_VOL, -0.1f, BASS_ERROR_ILLPARAM},
                              {BASS_ATTRIB_VOL, std::nanf(""), BASS_ERROR_ILLPARAM},
                              {BASS_ATTRIB_VOL + 1, 0.5f, BASS_ERROR_ILLTYPE}};
  for (const Refusal& r : refusals) {
    EXPECT_FALSE(BASS_ChannelSetAttribute(h, r.attrib, r.value)) << r.value;
    EXPECT_EQ(BASS_ErrorGetCode(), r.error) << r.value;
  }
  ASSERT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &volume));
  EXPECT_EQ(volume, 0.5f);
  EXPECT_NEAR(level(), 0.5 * kAmplitude / std::sqrt(2.0), 0.002);
  EXPECT_TRUE(BASS_StreamFree(h));

  const HSTREAM decode = OpenTone(0.5, 44100, 2, BASS_STREAM_DECODE);
  EXPECT_FALSE(BASS_ChannelSetAttribute(decode, BASS_ATTRIB_VOL, 0.5f));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  EXPECT_FALSE(BASS_ChannelGetAttribute(decode, BASS_ATTRIB_VOL, &volume));
  EXPECT_TRUE(BASS_StreamFree(decode));
}

TEST_F(FakeSinkPlayback, PositionFollowsWhatWasPlayedThroughPauseAndSeek) {
  const HSTREAM h = OpenTone(3.0);
  const double period = 1024.0 / 44100;
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
  for (int i = 0; i < 20; ++i) sink_->Pull(1024);
  EXPECT_NEAR(PositionSeconds(h), 20 * period, period);

  // Paused: silence, the position stays.
  ASSERT_TRUE(BASS_ChannelPause(h));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
  const double paused = PositionSeconds(h);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Rms(sink_->Pull(1024)), 0.0);
  EXPECT_DOUBLE_EQ(PositionSeconds(h), paused);
  // Resumed where it was.
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  EXPECT_GT(Rms(sink_->Pull(1024)), 0.05);
  EXPECT_NEAR(PositionSeconds(h), paused + period, period);

  // Play on a playing channel changes nothing.
  const double before = PositionSeconds(h);
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
  EXPECT_DOUBLE_EQ(PositionSeconds(h), before);

  // A seek goes on from the new place.
  ASSERT_TRUE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 2.0), BASS_POS_BYTE));
  EXPECT_NEAR(PositionSeconds(h), 2.0, 1e-9);
  sink_->Pull(1024);
  EXPECT_NEAR(PositionSeconds(h), 2.0 + period, period);
  // Past the end: refused, playback stays.
  const double kept = PositionSeconds(h);
  EXPECT_FALSE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 10.0), BASS_POS_BYTE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
  EXPECT_DOUBLE_EQ(PositionSeconds(h), kept);
  EXPECT_GT(Rms(sink_->Pull(1024)), 0.05);

  // Restart goes back to the beginning.
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  EXPECT_NEAR(PositionSeconds(h), 0.0, 1e-9);
}

TEST_F(FakeSinkPlayback, RemovedSyncIsNotCalledAndFreeingWhilePlayingIsSafe) {
  const HSTREAM h = OpenTone(0.2);
  EndState end;
  const HSYNC sync = BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &CountEnd, &end);
  ASSERT_NE(sync, 0u);
  EXPECT_TRUE(BASS_ChannelRemoveSync(h, sync));
  EXPECT_FALSE(BASS_ChannelRemoveSync(h, sync));
  EXPECT_EQ(BASS_ChannelSetSync(h, 99, 0, &CountEnd, &end), 0u);
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
  for (int i = 0; i < 20; ++i) sink_->Pull(1024);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  AwaitEarlierEnds();
  EXPECT_EQ(end.calls.load(), 0);

  // Freed while a pulling thread runs; then the layer goes with one playing.
  const HSTREAM a = OpenTone(2.0);
  const HSTREAM b = OpenTone(2.0);
  ASSERT_TRUE(BASS_ChannelPlay(a, FALSE));
  ASSERT_TRUE(BASS_ChannelPlay(b, FALSE));
  std::atomic<bool> stop{false};
  std::thread puller([&] {
    while (!stop) sink_->Pull(256);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(BASS_StreamFree(a));
  EXPECT_EQ(BASS_ChannelIsActive(a), BASS_ACTIVE_STOPPED);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  puller.join();
  EXPECT_EQ(BASS_ChannelIsActive(b), BASS_ACTIVE_PLAYING);
}

// An end procedure that holds the notification thread for a while, and can
// call the layer from inside.
struct HeldEnd {
  std::chrono::milliseconds hold{0};
  std::function<BOOL(HSYNC, DWORD)> inside;  // called before holding
  std::atomic<bool> started{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> pullerDone{false};
  std::atomic<BOOL> insideResult{FALSE};
};

void HoldEnd(HSYNC sync, DWORD channel, DWORD, void* user) {
  auto* state = static_cast<HeldEnd*>(user);
  state->started = true;
  if (state->inside) {
    // The pulling thread must be done before the sink can go with the layer.
    for (int i = 0; i < 5000 && !state->pullerDone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state->insideResult = state->inside(sync, channel);
  }
  std::this_thread::sleep_for(state->hold);
  state->returned = true;
}

// Waits boundedly for `flag`; a hang here is a deadlock that would block the
// whole run, so it ends the process.
void WaitOrAbort(const std::atomic<bool>& flag, const char* what) {
  for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!flag) {
    std::fprintf(stderr, "no progress: %s\n", what);
    std::abort();
  }
}

class FakeSinkEndProc : public FakeSinkPlayback {
 protected:
  // Plays a short tone with HoldEnd as its end procedure and pulls the sink
  // on another thread until the procedure has started.
  void PlayUntilEndStarts(HeldEnd& state) {
    h_ = OpenTone(0.05);
    ASSERT_NE(h_, 0u);
    sync_ = BASS_ChannelSetSync(h_, BASS_SYNC_END, 0, &HoldEnd, &state);
    ASSERT_NE(sync_, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h_, FALSE));
    std::thread puller([&] {
      // A bound on waiting for the notification thread, not a speed check.
      for (int i = 0; i < 5000 && !state.started; ++i) {
        if (BASS_ChannelIsActive(h_) == BASS_ACTIVE_PLAYING)
          sink_->Pull(256);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      state.pullerDone = true;
    });
    puller.join();
    ASSERT_TRUE(state.started);
  }
  HSTREAM h_ = 0;
  HSYNC sync_ = 0;
};

struct ReleaseCase {
  const char* name;
  std::function<BOOL(HSTREAM, HSYNC)> call;
};

const ReleaseCase kReleaseCases[] = {
    {"StreamFree", [](HSTREAM h, HSYNC) { return BASS_StreamFree(h); }},
    {"RemoveSync", [](HSTREAM h, HSYNC sync) { return BASS_ChannelRemoveSync(h, sync); }},
    {"Free", [](HSTREAM, HSYNC) { return BASS_Free(); }},
};

// From another thread, each release returns only once a running end
// procedure of the channel has returned. Free comes last: it ends the layer.
TEST_F(FakeSinkEndProc, ReleaseWaitsForARunningEndProcedure) {
  for (const ReleaseCase& c : kReleaseCases) {
    SCOPED_TRACE(c.name);
    HeldEnd state;
    state.hold = std::chrono::milliseconds(300);
    PlayUntilEndStarts(state);
    EXPECT_FALSE(state.returned);
    EXPECT_TRUE(c.call(h_, sync_));
    EXPECT_TRUE(state.returned);
    BASS_StreamFree(h_);
  }
}

// From inside the procedure, on the notification thread, each release
// returns at once, and the layer stays usable afterwards.
TEST_F(FakeSinkEndProc, ReleaseFromInsideTheEndProcedureReturns) {
  for (const ReleaseCase& c : kReleaseCases) {
    SCOPED_TRACE(c.name);
    HeldEnd state;
    state.inside = [&](HSYNC sync, DWORD channel) { return c.call(channel, sync); };
    PlayUntilEndStarts(state);
    WaitOrAbort(state.returned, c.name);
    EXPECT_TRUE(state.insideResult.load());
    if (std::string(c.name) == "Free") {
      // The layer starts again on a fresh sink and plays to an end.
      auto output = std::make_unique<FakeOutput>();
      sink_ = output.get();
      ASSERT_TRUE(TonmeldLayer_InitWithOutput(std::move(output)));
      HeldEnd again;
      PlayUntilEndStarts(again);
      WaitOrAbort(again.returned, "end after restart");
    }
    BASS_StreamFree(h_);
  }
}

// Opens, plays, frees and unhooks short streams while their ends fire.
// Every end procedure checks that its channel still counts as live, both
// when it starts and when it returns: the test thread takes a channel out
// only after StreamFree or RemoveSync has returned.
TEST_F(FakeSinkPlayback, EndProceduresNeverOutliveTheirStreamOrSync) {
  struct Shared {
    std::mutex mutex;
    std::set<DWORD> live;
    std::atomic<int> fired{0};
    std::atomic<int> outliving{0};
    bool Live(DWORD h) {
      std::lock_guard lock(mutex);
      return live.count(h) > 0;
    }
    void Drop(DWORD h) {
      std::lock_guard lock(mutex);
      live.erase(h);
    }
  } shared;

  const auto checkedEnd = [](HSYNC sync, DWORD channel, DWORD, void* user) {
    auto* s = static_cast<Shared*>(user);
    if (!s->Live(channel)) s->outliving.fetch_add(1);
    if (channel % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (!s->Live(channel)) s->outliving.fetch_add(1);
    s->fired.fetch_add(1);
    // Some procedures unhook themselves or free their own channel, as the
    // player's does.
    if (channel % 4 == 1) BASS_ChannelRemoveSync(channel, sync);
    if (channel % 4 == 2) BASS_StreamFree(channel);
  };

  for (const double seconds : {0.01, 0.02, 0.03}) OpenTone(seconds);  // the files
  std::atomic<bool> stop{false};
  std::thread puller([&] {
    while (!stop) sink_->Pull(256);
  });
  std::mt19937 random(12345);
  std::deque<std::pair<HSTREAM, HSYNC>> open;
  constexpr int kRounds = 400;
  for (int round = 0; round < kRounds; ++round) {
    const HSTREAM h = OpenTone(0.01 * (1 + round % 3));
    ASSERT_NE(h, 0u);
    {
      std::lock_guard lock(shared.mutex);
      shared.live.insert(h);
    }
    const HSYNC sync = BASS_ChannelSetSync(h, BASS_SYNC_END, 0, +checkedEnd, &shared);
    ASSERT_NE(sync, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    open.emplace_back(h, sync);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    // Release the oldest while a few others play on.
    while (open.size() > 2) {
      const auto [old, oldSync] = open.front();
      open.pop_front();
      if (random() % 3 == 0) {
        BASS_ChannelRemoveSync(old, oldSync);
        shared.Drop(old);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        BASS_StreamFree(old);
      } else {
        BASS_StreamFree(old);
        shared.Drop(old);
      }
    }
  }
  stop = true;
  puller.join();
  // The rest goes with the layer, again while their ends may be due.
  EXPECT_TRUE(BASS_Free());
  for (const auto& [h, sync] : open) shared.Drop(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  EXPECT_EQ(shared.outliving.load(), 0);
  // The run only proves something if many ends met the releases.
  EXPECT_GT(shared.fired.load(), kRounds / 4);
}

TEST(PlaybackWithoutOutput, NoSoundDeviceCreatesPlayableStreamsThatCannotPlay) {
  ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
  TempDir dir;
  WriteTone(dir.File("t.wav"), 0.2, kAmplitude);
  const HSTREAM h = BASS_StreamCreateFile(FALSE, dir.File("t.wav").c_str(), 0, 0, 0);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  EXPECT_FALSE(BASS_ChannelPlay(h, FALSE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_START);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  // Decode channels refuse playback.
  const HSTREAM d =
      BASS_StreamCreateFile(FALSE, dir.File("t.wav").c_str(), 0, 0, BASS_STREAM_DECODE);
  EXPECT_FALSE(BASS_ChannelPlay(d, FALSE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  BASS_Free();
}

}  // namespace
}  // namespace tonmeld::test
