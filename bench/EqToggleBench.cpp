// The output callback's time while the equalizer is switched on and off on
// the playing channel, against the goal of 10 % of one 1024-frame period at
// 44.1 kHz (2.32 ms).
//
// The layer plays on an output pulled by hand: one thread pulls 1024-frame
// periods back to back and times each callback alone (the wait for the
// decode-ahead thread comes before the clock starts); another thread toggles
// TChannelEqManager::Set with the switch flipped 1,000 times per round, each toggle once the
// puller has started one more period, so that every toggle overlaps a
// callback. Each round also pulls 1,000 periods with nothing toggled, for
// comparison. Input: 60 s of the benchmarks' test signal (16-bit stereo WAV,
// decoded as float, as the program plays when the output takes float), with
// a 15-band curve, a preamp and the compressor.
//
// Besides wall time, each callback records whether its thread gave up the
// processor of its own accord (a voluntary context switch, as when it waits
// for a lock), which tells waiting apart from being preempted by other work
// on a busy machine.
//
// Usage: bench_eq_toggle [ROUNDS (default 5)]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "equalizer/EqualizerUnit.h"
#include "platform/AudioLibrary.h"
#include "platform/OutputTesting.h"
#include "platform/output/AudioOutput.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr int kRate = 44100;
constexpr std::size_t kPeriodFrames = 1024;
constexpr int kToggles = 1000;
constexpr int kIdlePeriods = 1000;
constexpr int kInputSeconds = 60;
constexpr double kGoalSeconds = 0.1 * kPeriodFrames / kRate;

constexpr tonmeld::TEqGains kBandGains = {8, 7, 5, 4, 2, -2, -3, -4, -3, -2, 2, 4, 6, 7, 9};
constexpr int kPreampDb = -4;

// An output pulled by hand, like the tests' fake output, that times the
// callback alone.
class TimedOutput : public tonmeld::audio::AudioOutput {
 public:
  bool Open(int rate, int channels, std::size_t periodFrames, Callback callback,
            WaitForSources waitForSources) override {
    rate_ = rate;
    channels_ = channels;
    periodFrames_ = periodFrames;
    callback_ = std::move(callback);
    waitForSources_ = std::move(waitForSources);
    buffer_.assign(kPeriodFrames * static_cast<std::size_t>(channels), 0.0f);
    return true;
  }
  void Close() override { callback_ = nullptr; }
  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  std::size_t PeriodFrames() const override { return periodFrames_; }

  struct Timing {
    double seconds;
    bool waited;  // the thread gave up the processor during the callback
  };

  Timing Pull() {
    // A device's pace lets the decoders keep ahead; pulled by hand, wait.
    waitForSources_();
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto t0 = Clock::now();
    callback_(buffer_.data(), kPeriodFrames);
    const auto t1 = Clock::now();
    getrusage(RUSAGE_THREAD, &after);
    return {Seconds(t1 - t0), after.ru_nvcsw != before.ru_nvcsw};
  }

 private:
  Callback callback_;
  WaitForSources waitForSources_;
  std::vector<float> buffer_;
  int rate_ = 0;
  int channels_ = 0;
  std::size_t periodFrames_ = 0;
};

fs::path MakeInput() {
  const fs::path folder = CacheDir();
  fs::create_directories(folder);
  const fs::path wav = folder / "toggle-60s-44k-stereo.wav";
  if (NonEmptyFile(wav)) return wav;
  const fs::path part = folder / ("toggle-60s-44k-stereo.part" + std::to_string(getpid()) + ".wav");
  RunChecked(SignalCommand(kInputSeconds, kRate, part));
  fs::rename(part, wav);
  return wav;
}

struct Summary {
  double p50 = 0, p99 = 0, p999 = 0, max = 0;
  std::size_t count = 0, waited = 0;
};

Summary Summarise(const std::vector<TimedOutput::Timing>& timings) {
  Summary s;
  s.count = timings.size();
  if (timings.empty()) return s;
  std::vector<double> t;
  for (const auto& x : timings) {
    t.push_back(x.seconds);
    s.waited += x.waited ? 1 : 0;
  }
  std::sort(t.begin(), t.end());
  // Nearest rank.
  auto at = [&](double q) {
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(t.size())));
    return t[std::min(t.size(), std::max<std::size_t>(rank, 1)) - 1];
  };
  s.p50 = at(0.5);
  s.p99 = at(0.99);
  s.p999 = at(0.999);
  s.max = t.back();
  return s;
}

void PrintRow(const char* what, const Summary& s) {
  std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.1f | %.2f %% | %zu |\n", what, s.count,
              s.p50 * 1e6, s.p99 * 1e6, s.p999 * 1e6, s.max * 1e6, 100 * s.p999 / kGoalSeconds,
              s.waited);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path input;
  try {
    input = MakeInput();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_eq_toggle: cannot make the input: %s\n", e.what());
    return 1;
  }

  auto owned = std::make_unique<TimedOutput>();
  TimedOutput* output = owned.get();
  if (!TonmeldLayer_InitWithOutput(std::move(owned))) {
    std::fprintf(stderr, "bench_eq_toggle: the layer did not start (%d)\n", BASS_ErrorGetCode());
    return 1;
  }
  const HSTREAM stream =
      BASS_StreamCreateFile(FALSE, input.string().c_str(), 0, 0, BASS_SAMPLE_FLOAT);
  if (!stream) {
    std::fprintf(stderr, "bench_eq_toggle: cannot open %s (%d)\n", input.c_str(),
                 BASS_ErrorGetCode());
    return 1;
  }
  tonmeld::TChannelEqManager eq;
  tonmeld::TEqSetting on{kBandGains, kPreampDb};
  tonmeld::TEqSetting off = on;
  off.Enabled = false;
  eq.Set(on);
  eq.SetChannel(stream);

  std::vector<TimedOutput::Timing> idle, toggling;
  for (int round = 0; round < rounds; ++round) {
    if (!BASS_ChannelPlay(stream, TRUE)) {
      std::fprintf(stderr, "bench_eq_toggle: cannot play (%d)\n", BASS_ErrorGetCode());
      return 1;
    }
    for (int i = 0; i < kIdlePeriods; ++i) idle.push_back(output->Pull());

    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::thread control([&] {
      for (int i = 0; i < kToggles; ++i) {
        while (started.load() <= i) std::this_thread::yield();
        eq.Set(eq.Setting().Enabled ? off : on);
      }
      done = true;
    });
    while (!done.load()) {
      ++started;
      toggling.push_back(output->Pull());
    }
    control.join();
    if (!eq.Setting().Enabled) eq.Set(on);
  }
  eq.Detach();
  BASS_StreamFree(stream);
  BASS_Free();

  std::printf(
      "\nOutput callback, %zu-frame periods at %d Hz; %d rounds of %d toggles of the equalizer "
      "switch (and of %d periods without). Goal: 99.9th percentile below %.0f us (10 %% of a "
      "period).\n\n",
      kPeriodFrames, kRate, rounds, kToggles, kIdlePeriods, kGoalSeconds * 1e6);
  std::printf(
      "| periods | callbacks | median us | 99th pct us | 99.9th pct us | max us | 99.9th pct of "
      "goal | callbacks that waited |\n|---|---|---|---|---|---|---|---|\n");
  const Summary t = Summarise(toggling);
  PrintRow("while toggling", t);
  PrintRow("nothing toggled", Summarise(idle));
  std::printf("\n99.9th percentile while toggling: %.1f us, goal %s\n", t.p999 * 1e6,
              t.p999 < kGoalSeconds ? "met" : "MISSED");
  return 0;
}
