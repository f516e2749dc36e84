// The preview player: its states with a sink pulled by hand, and real
// output through the default device (a PulseAudio null sink in CI), whose
// monitor shows what reached it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "engine/StreamHandle.h"
#include "platform/OutputTesting.h"
#include "player/PlayerUnit.h"
#include "tests/support/EndMarker.h"
#include "tests/support/FakeOutput.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MonitorRecording.h"
#include "tests/support/Process.h"
#include "tests/support/SoundDevice.h"

namespace tonmeld {
namespace {

using Clock = std::chrono::steady_clock;
using test::FakeOutput;
using test::LoudLevel;
using test::MonitorRecording;
using test::Rms;
using test::TempDir;
using test::WriteTone;

constexpr double kAmplitude = 0.1;  // below the compressor's threshold

// Counts OnPlayEnd calls and what the player looked like at each.
struct EndWatch {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  std::string nameSeen = "unset";
  Clock::time_point at;

  void Attach(TPlayer& player) {
    player.OnPlayEnd = [this](TPlayer& sender, HSTREAM) {
      std::lock_guard lock(mutex);
      ++calls;
      nameSeen = sender.GetFileName();
      at = Clock::now();
      changed.notify_all();
    };
  }
  // A bound on waiting, not a speed check.
  bool WaitForCalls(int n, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return calls >= n; });
  }
  int Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// ---------------------------------------------------------------------------
// With a sink pulled by hand.

class PlayerOnFakeSink : public ::testing::Test {
 protected:
  void SetUp() override {
    auto output = std::make_unique<FakeOutput>();
    sink_ = output.get();
    ASSERT_TRUE(TonmeldLayer_InitWithOutput(std::move(output)));
    WriteTone(shortTone_, 0.3, kAmplitude);
    WriteTone(longTone_, 3.0, kAmplitude);
  }
  void TearDown() override { BASS_Free(); }

  double LevelOfNextPeriod() { return Rms(sink_->Pull(1024)); }

  FakeOutput* sink_ = nullptr;
  TempDir dir_{"tonmeld-player"};
  std::filesystem::path shortTone_ = dir_.File("short.wav");
  std::filesystem::path longTone_ = dir_.File("long.wav");
};

TEST_F(PlayerOnFakeSink, NothingOpen) {
  TPlayer player(0);
  player.Stop();
  EXPECT_EQ(player.Channel(), 0u);
  EXPECT_EQ(player.GetFileName(), "");
  EXPECT_EQ(player.GetPosition(), -1);
  EXPECT_EQ(player.GetLength(), -1);
  EXPECT_FALSE(player.IsActive());
  EXPECT_FALSE(player.IsPlaying());
  player.Play();
  player.Pause();
  player.SetPosition(1);
  EXPECT_FALSE(player.IsActive());
}

TEST_F(PlayerOnFakeSink, UnopenableFileWhileAnotherPlaysLeavesItEmpty) {
  TPlayer player(0);
  player.OpenFile(longTone_.string());
  player.Play();
  EXPECT_GT(LevelOfNextPeriod(), 0.05);
  const DWORD previous = player.Channel();
  const auto missing = dir_.File("missing.mp3").string();
  EXPECT_THROW(player.OpenFile(missing), EStreamError);
  EXPECT_EQ(player.Channel(), 0u);
  EXPECT_EQ(player.GetFileName(), "");
  EXPECT_FALSE(player.IsActive());
  EXPECT_EQ(BASS_ChannelIsActive(previous), BASS_ACTIVE_STOPPED);  // freed
  EXPECT_EQ(LevelOfNextPeriod(), 0.0);
  EXPECT_EQ(player.EqManager().Channel(), previous);  // not moved to a new stream
}

TEST_F(PlayerOnFakeSink, EndIsRaisedOnceAndReopeningStartsAgain) {
  TPlayer player(BASS_SAMPLE_FLOAT);
  EndWatch watch;
  watch.Attach(player);
  player.OpenFile(shortTone_.string());
  EXPECT_EQ(player.GetFileName(), shortTone_.string());
  EXPECT_FALSE(player.IsActive());  // opened, not started
  player.Play();
  EXPECT_TRUE(player.IsPlaying());
  for (int i = 0; i < 50 && player.IsActive(); ++i) sink_->Pull(1024);
  ASSERT_TRUE(watch.WaitForCalls(1, std::chrono::seconds(5)));
  for (int i = 0; i < 5; ++i) sink_->Pull(1024);
  // Every end those periods could raise has been told once a later one is.
  ASSERT_TRUE(test::PlayMarkerToItsEnd(shortTone_, [&] { sink_->Pull(1024); }));
  EXPECT_EQ(watch.Calls(), 1);
  EXPECT_EQ(watch.nameSeen, "");  // emptied before the handler runs
  EXPECT_EQ(player.GetFileName(), "");
  EXPECT_FALSE(player.IsActive());
  EXPECT_NE(player.Channel(), 0u);  // the finished stream stays open
  EXPECT_NEAR(player.GetPosition(), 0.3, 0.01);

  // The same path again: from the beginning, and it ends again.
  player.OpenFile(shortTone_.string());
  EXPECT_EQ(player.GetPosition(), 0.0);
  player.Play();
  EXPECT_GT(LevelOfNextPeriod(), 0.05);
  EXPECT_NEAR(player.GetPosition(), 1024.0 / 44100, 1024.0 / 44100);
  for (int i = 0; i < 50 && player.IsActive(); ++i) sink_->Pull(1024);
  ASSERT_TRUE(watch.WaitForCalls(2, std::chrono::seconds(5)));
}

TEST_F(PlayerOnFakeSink, PlayOnAPlayingStreamChangesNothing) {
  TPlayer player(0);
  player.OpenFile(longTone_.string());
  player.Play();
  for (int i = 0; i < 10; ++i) sink_->Pull(1024);
  const double position = player.GetPosition();
  player.Play();
  EXPECT_DOUBLE_EQ(player.GetPosition(), position);
  EXPECT_TRUE(player.IsPlaying());
  player.Pause();
  EXPECT_TRUE(player.IsActive());
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(LevelOfNextPeriod(), 0.0);
  player.Play();
  EXPECT_DOUBLE_EQ(player.GetPosition(), position);
  EXPECT_GT(LevelOfNextPeriod(), 0.05);
}

// Equalizer changes at different moments and when they are heard.
TEST_F(PlayerOnFakeSink, EqualizerChangesAreHeard) {
  const double full = kAmplitude / std::sqrt(2.0);
  const double half = full * std::pow(10.0, -6.0 / 20);
  struct Case {
    const char* name;
    bool beforeOpen;
    bool whilePaused;
  };
  for (const Case c : {Case{"while paused", false, true}, Case{"while playing", false, false},
                       Case{"before opening", true, false}}) {
    SCOPED_TRACE(c.name);
    TPlayer player(0);
    TEqSetting eq;
    eq.Preamp = -6;
    if (c.beforeOpen) player.SetEq(eq);
    player.OpenFile(longTone_.string());
    player.Play();
    sink_->Pull(1024);
    if (c.beforeOpen) {
      EXPECT_NEAR(LevelOfNextPeriod(), half, 0.003);
      continue;
    }
    EXPECT_NEAR(LevelOfNextPeriod(), full, 0.003);
    if (c.whilePaused) player.Pause();
    player.SetEq(eq);
    if (c.whilePaused) {
      EXPECT_EQ(LevelOfNextPeriod(), 0.0);
      player.Play();
    }
    EXPECT_NEAR(LevelOfNextPeriod(), half, 0.003);
    // A band far from the tone changes nothing; switching off restores it.
    eq.Gains[0] = 12;
    player.SetEq(eq);
    EXPECT_NEAR(LevelOfNextPeriod(), half, 0.003);
    eq.Enabled = false;
    player.SetEq(eq);
    EXPECT_NEAR(LevelOfNextPeriod(), full, 0.003);
  }
}

// Opens, replaces, stops and destroys players while their files end. An end
// must name the player's current stream and come while that stream is open;
// it must never reach a destroyed player nor empty the name of a file that
// was opened after the one that ended.
TEST_F(PlayerOnFakeSink, EndsNeverReachALaterFileOrAGonePlayer) {
  std::vector<std::string> files;
  for (int i = 1; i <= 3; ++i) {
    const auto file = dir_.File("stress-" + std::to_string(i) + ".wav");
    WriteTone(file, 0.01 * i, kAmplitude);
    files.push_back(file.string());
  }
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<DWORD> live;   // streams a player holds; out once freeing returned
    std::set<DWORD> ended;  // streams whose end was raised
    TPlayer* current = nullptr;
    std::atomic<int> fired{0};
    std::atomic<int> strays{0};

    void Live(DWORD h, bool on) {
      std::lock_guard lock(mutex);
      if (on)
        live.insert(h);
      else
        live.erase(h);
    }
    bool WaitForEnd(DWORD h) {
      std::unique_lock lock(mutex);
      // A bound on waiting for the notification thread, not a speed check.
      return changed.wait_for(lock, std::chrono::seconds(5), [&] { return ended.count(h) > 0; });
    }
  } shared;

  const auto attach = [&shared](TPlayer& player) {
    player.OnPlayEnd = [&shared](TPlayer& sender, HSTREAM ended) {
      const auto check = [&] {
        std::lock_guard lock(shared.mutex);
        // The address first: a gone player must not be touched.
        if (shared.current != &sender || !shared.live.count(ended) || sender.Channel() != ended)
          shared.strays.fetch_add(1);
      };
      check();
      if (!sender.GetFileName().empty()) shared.strays.fetch_add(1);
      shared.fired.fetch_add(1);
      {
        std::lock_guard lock(shared.mutex);
        shared.ended.insert(ended);
      }
      shared.changed.notify_all();
      // Still running while the test thread, woken above, replaces or stops
      // the stream: that must wait for this handler.
      if (ended % 3 != 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      check();
    };
  };

  std::atomic<bool> stop{false};
  std::thread puller([&] {
    while (!stop) sink_->Pull(256);
  });
  std::mt19937 random(54321);
  std::unique_ptr<TPlayer> player;
  int wrongName = 0;
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 10 == 0) {
      if (player) {
        // Gone right after Stop, while its file may be ending.
        const DWORD last = player->Channel();
        player->Stop();
        shared.Live(last, false);
        player.reset();
      }
      player = std::make_unique<TPlayer>(round % 20 ? 0 : BASS_SAMPLE_FLOAT);
      attach(*player);
      std::lock_guard lock(shared.mutex);
      shared.current = player.get();
    }
    const std::string& file = files[static_cast<std::size_t>(round) % files.size()];
    const DWORD before = player->Channel();
    player->OpenFile(file);
    shared.Live(before, false);
    shared.Live(player->Channel(), true);
    // Nothing of this file can end before it plays.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    if (player->GetFileName() != file) ++wrongName;
    player->Play();
    if (round % 2)
      shared.WaitForEnd(player->Channel());
    else
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    const std::string name = player->GetFileName();
    // Only this file's own end empties its name, and that end is raised.
    if (name != file && (!name.empty() || !shared.WaitForEnd(player->Channel()))) ++wrongName;
    if (round % 3 == 0) {
      const DWORD stopped = player->Channel();
      player->Stop();
      shared.Live(stopped, false);
    }
  }
  stop = true;
  puller.join();
  player.reset();

  EXPECT_EQ(wrongName, 0);
  EXPECT_EQ(shared.strays.load(), 0);
  // The run only proves something if many ends met the replacements.
  EXPECT_GT(shared.fired.load(), kRounds / 4);
}

// ---------------------------------------------------------------------------
// Real output.

class PlayerOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    TONMELD_INIT_SOUND_DEVICE_OR_SKIP();
    initialised_ = true;
  }
  void TearDown() override {
    if (initialised_) BASS_Free();
  }
  bool initialised_ = false;
  TempDir dir_{"tonmeld-player-device"};
};

TEST_F(PlayerOnDevice, ToneEndsOnceAfterItsLength) {
  const auto tone = dir_.File("two-seconds.wav");
  WriteTone(tone, 2.0, kAmplitude);
  TPlayer player(BASS_SAMPLE_FLOAT);
  EndWatch watch;
  watch.Attach(player);
  player.OpenFile(tone.string());
  const auto start = Clock::now();
  player.Play();
  ASSERT_TRUE(watch.WaitForCalls(1, std::chrono::seconds(10)));
  const double elapsed = std::chrono::duration<double>(watch.at - start).count();
  // The end comes after the tone was played, not at once, and at its end.
  EXPECT_GE(elapsed, 1.8);
  EXPECT_NEAR(player.GetPosition(), 2.0, 0.01);
  // Every end the device could still raise has been told once a later one is.
  const auto marker = dir_.File("marker.wav");
  WriteTone(marker, 0.1, kAmplitude);
  ASSERT_TRUE(test::PlayMarkerToItsEnd(marker));
  EXPECT_EQ(watch.Calls(), 1);
  EXPECT_EQ(player.GetFileName(), "");
  EXPECT_FALSE(player.IsActive());
  EXPECT_NE(player.Channel(), 0u);
}

TEST_F(PlayerOnDevice, PositionPauseAndSeek) {
  const auto tone = dir_.File("five-seconds.wav");
  WriteTone(tone, 5.0, kAmplitude);
  TPlayer player(0);
  player.OpenFile(tone.string());
  EXPECT_DOUBLE_EQ(player.GetLength(), 5.0);
  // The sound's clock runs no faster than the wall clock: whatever the
  // machine's speed, a position is at most the time since it was set, plus
  // one output period.
  constexpr double kPeriod = 0.1;
  const auto since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  const auto waitPast = [&](double position) {
    const auto bound = Clock::now() + std::chrono::seconds(10);  // not a speed check
    while (player.GetPosition() <= position && Clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return player.GetPosition() > position;
  };
  auto start = Clock::now();
  player.Play();
  ASSERT_TRUE(waitPast(0.2));
  const double early = player.GetPosition();
  EXPECT_LE(early, since(start) + kPeriod);

  player.Pause();
  EXPECT_TRUE(player.IsActive());
  EXPECT_FALSE(player.IsPlaying());
  const double paused = player.GetPosition();
  // The device plays on (a marker to its end) while the position stays.
  const auto marker = dir_.File("marker.wav");
  WriteTone(marker, 0.3, kAmplitude);
  ASSERT_TRUE(test::PlayMarkerToItsEnd(marker));
  EXPECT_DOUBLE_EQ(player.GetPosition(), paused);
  start = Clock::now();
  player.Play();
  ASSERT_TRUE(waitPast(paused));
  EXPECT_LE(player.GetPosition(), paused + since(start) + kPeriod);

  start = Clock::now();
  player.SetPosition(3);
  const double sought = player.GetPosition();
  EXPECT_GE(sought, 3.0);
  EXPECT_LE(sought, 3.0 + since(start) + kPeriod);
  start = Clock::now();
  player.SetPosition(60);  // beyond the end: refused
  EXPECT_GE(player.GetPosition(), sought);
  EXPECT_LE(player.GetPosition(), sought + since(start) + kPeriod);
  EXPECT_TRUE(player.IsActive());
  EXPECT_NE(player.GetFileName(), "");
}

TEST_F(PlayerOnDevice, ToneReachesTheSinkAtThePreampLevel) {
  if (!test::ProgramOnPath("parec")) TONMELD_FAIL_OR_SKIP("parec is not installed");
  const auto tone = dir_.File("level.wav");
  WriteTone(tone, 1.5, kAmplitude);
  std::vector<double> levels;
  for (const int preamp : {0, -6}) {
    SCOPED_TRACE("preamp " + std::to_string(preamp));
    TPlayer player(BASS_SAMPLE_FLOAT);
    EndWatch watch;
    watch.Attach(player);
    TEqSetting eq;
    eq.Preamp = preamp;
    player.SetEq(eq);
    MonitorRecording recording(dir_.File("monitor.raw"));
    ASSERT_TRUE(recording.Started());
    ASSERT_TRUE(recording.WaitForMore(0, 0.1)) << "the monitor records nothing";
    const auto atPlay = recording.Bytes();
    player.OpenFile(tone.string());
    player.Play();
    ASSERT_TRUE(watch.WaitForCalls(1, std::chrono::seconds(10)));
    // The whole tone, and a little more for the way to the monitor.
    ASSERT_TRUE(recording.WaitForMore(atPlay, 1.5 + 0.3));
    levels.push_back(LoudLevel(recording.Stop()));
  }
  // The tone's own level at 0 dB (the sink's volume is 100 %), half at -6 dB.
  EXPECT_NEAR(levels[0], kAmplitude / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(levels[1] / levels[0], std::pow(10.0, -6.0 / 20), 0.03);
}

// ---------------------------------------------------------------------------
// No device: a fresh process whose sound server does not exist.

TEST(NoSoundDevice, StreamsFailWithTheInitialisationError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const auto tone = dir.File("tone.wav");
  WriteTone(tone, 0.2, kAmplitude);
  EXPECT_EXIT(
      {
        setenv("PULSE_SERVER", "unix:/nonexistent/tonmeld/pulse/native", 1);
        const bool initFailed = !BASS_Init(-1, 44100, 0, nullptr, nullptr);
        const int initError = BASS_ErrorGetCode();
        TAudioEngine engine;
        engine.InitAudioEngine(kDefaultOutputDevice);
        std::string message;
        try {
          const TStreamHandle opened(OpenStream(tone.string(), engine.SampleFormatFlag()));
        } catch (const EStreamError& e) {
          message = e.what();
        }
        const bool ok =
            initFailed && initError == BASS_ERROR_DEVICE && engine.SampleFormatFlag() == 0 &&
            message ==
                "Initialization failed. Please check whether the sound card works normally.(8)";
        std::fprintf(stderr, "init failed %d (%d), message '%s'\n", initFailed, initError,
                     message.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tonmeld
