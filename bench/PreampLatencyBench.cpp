// How soon a preamp change on the preview player is heard: a 1 kHz tone
// plays on the default output device (a PulseAudio null sink on a machine
// without a card) while parec records the sink's monitor; at 1.5 s into the
// tone the preamp drops by 6 dB, and the latency is the time, in the sound's
// own clock, from the position at the change to the first 10 ms block of the
// recording at the lower level. Goal: under 0.5 s.
//
// Needs a sound device and parec. On a machine without a card, start a
// headless sound server first:  . scripts/audio-session.sh && audio_session_start
// Usage: bench_preamp_latency [REPEATS (default 3)]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "player/PlayerUnit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr double kLevel = 0.1 / 1.4142135623730951;  // RMS of the 0.1 sine
constexpr double kLimitMs = 500;

void Put(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit stereo WAV of a 1 kHz sine at 0.1.
void WriteTone(const fs::path& file, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * kRate);
  std::ofstream out(file, std::ios::binary);
  out.write("RIFF", 4);
  Put(out, 36 + frames * 4, 4);
  out.write("WAVEfmt ", 8);
  Put(out, 16, 4);
  Put(out, 1, 2);
  Put(out, 2, 2);
  Put(out, kRate, 4);
  Put(out, kRate * 4, 4);
  Put(out, 4, 2);
  Put(out, 16, 2);
  out.write("data", 4);
  Put(out, frames * 4, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v =
        static_cast<std::int16_t>(std::lround(0.1 * 32767 * std::sin(2 * M_PI * 1000 * i / kRate)));
    Put(out, static_cast<std::uint16_t>(v), 2);
    Put(out, static_cast<std::uint16_t>(v), 2);
  }
}

// parec of the null sink's monitor, 44.1 kHz stereo float, into a file.
class Recording {
 public:
  explicit Recording(const fs::path& file) : file_(file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {
        "parec",        "-d",           "null.monitor",     "--raw", "--format=float32le",
        "--rate=44100", "--channels=2", "--latency-msec=20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Recording() { Stop(); }
  bool Started() const { return pid_ > 0; }
  std::uintmax_t Bytes() const {
    std::error_code ec;
    const auto size = fs::file_size(file_, ec);
    return ec ? 0 : size;
  }
  bool WaitForMore(std::uintmax_t from, double seconds) const {
    const auto wanted = from + static_cast<std::uintmax_t>(seconds * kRate) * 8;
    const auto bound = Clock::now() + std::chrono::seconds(20);
    while (Bytes() < wanted) {
      if (Clock::now() > bound) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::vector<float> Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  fs::path file_;
  pid_t pid_ = -1;
};

bool WaitForPosition(tonmeld::TPlayer& player, double position) {
  const auto bound = Clock::now() + std::chrono::seconds(20);
  while (player.GetPosition() < position) {
    if (Clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One run: the latency in ms, or nothing when it could not be measured.
std::optional<double> MeasureOnce(tonmeld::TAudioEngine& engine, const fs::path& tone,
                                  const fs::path& raw) {
  Recording recording(raw);
  if (!recording.Started() || !recording.WaitForMore(0, 0.1)) return std::nullopt;
  const auto atPlay = recording.Bytes();
  tonmeld::TPlayer player(engine.SampleFormatFlag());
  player.OpenFile(tone.string());
  player.Play();
  if (!WaitForPosition(player, 1.5)) return std::nullopt;
  const double changedAt = player.GetPosition();
  tonmeld::TEqSetting lowered;
  lowered.Preamp = -6;
  player.SetEq(lowered);
  if (!WaitForPosition(player, 3.0) || !recording.WaitForMore(atPlay, 3.0)) return std::nullopt;
  const std::vector<float> samples = recording.Stop();
  player.Stop();

  constexpr std::size_t kBlock = kRate / 100 * 2;
  std::vector<double> levels;
  for (std::size_t i = 0; i + kBlock <= samples.size(); i += kBlock) {
    double sum = 0;
    for (std::size_t j = i; j < i + kBlock; ++j) sum += double{samples[j]} * samples[j];
    levels.push_back(std::sqrt(sum / kBlock));
  }
  const double half = kLevel * std::pow(10.0, -6.0 / 20);
  // The tone starts at the first sound after Play: what the monitor still
  // held of an earlier run is passed over, then the silence before the tone.
  std::size_t start = static_cast<std::size_t>(atPlay / (kBlock * sizeof(float)));
  while (start < levels.size() && levels[start] >= kLevel / 4) ++start;
  while (start < levels.size() && levels[start] < kLevel / 4) ++start;
  std::size_t drop = start + 10;
  while (drop < levels.size() && levels[drop] > (kLevel + half) / 2) ++drop;
  if (drop + 10 >= levels.size()) return std::nullopt;
  return (static_cast<double>(drop - start) / 100 - changedAt) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path folder =
      fs::temp_directory_path() / ("tonmeld-latency-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path tone = folder / "tone.wav";
  WriteTone(tone, 4.0);

  tonmeld::TAudioEngine engine;
  if (!BASS_Init(-1, tonmeld::kOutputRate, 0, nullptr, nullptr)) {
    std::fprintf(stderr,
                 "bench_preamp_latency: no sound device (error %d); on a machine without one run\n"
                 "  . scripts/audio-session.sh && audio_session_start\nfirst\n",
                 BASS_ErrorGetCode());
    fs::remove_all(folder);
    return 1;
  }
  BASS_Free();
  engine.InitAudioEngine(tonmeld::kDefaultOutputDevice);

  std::vector<double> latencies;
  for (int r = 0; r < repeats; ++r) {
    const std::optional<double> measured = MeasureOnce(engine, tone, folder / "monitor.raw");
    if (!measured) {
      std::fprintf(stderr, "run %d: not measured (no recording, or the level never changed)\n",
                   r + 1);
      continue;
    }
    const double ms = *measured;
    latencies.push_back(ms);
    std::printf("run %d: heard after %.0f ms\n", r + 1, ms);
  }
  engine.Shutdown();
  fs::remove_all(folder);
  if (latencies.empty()) return 1;
  std::sort(latencies.begin(), latencies.end());
  const double median = latencies[latencies.size() / 2];
  std::printf("median: %.0f ms from a preamp change to the sink (goal: under %.0f ms)\n", median,
              kLimitMs);
  return median < kLimitMs ? 0 : 2;
}
