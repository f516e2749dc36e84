// What reached the null sink of the test sound server: its monitor source
// recorded by parec while the object lives, and the level of a recording.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/SoundDevice.h"

extern char** environ;

namespace tonmeld::test {

// Records the null sink's monitor (44.1 kHz stereo float) into a file.
class MonitorRecording {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 2;

  explicit MonitorRecording(const std::filesystem::path& file) : file_(file) {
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
  ~MonitorRecording() { Stop(); }
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;

  bool Started() const { return pid_ > 0; }

  // The bytes recorded so far (4 per sample).
  std::uintmax_t Bytes() const {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file_, ec);
    return ec ? 0 : size;
  }
  // Waits until the recording holds `seconds` of sound more than `from`
  // bytes: the sink has rendered that much since. False when the bound
  // passes first (a bound on waiting, not a speed check).
  bool WaitForMore(std::uintmax_t from, double seconds) const {
    const auto wanted = from + static_cast<std::uintmax_t>(seconds * kRate) * kChannels * 4;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Bytes() < wanted) {
      if (std::chrono::steady_clock::now() > bound) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Ends the recording; the interleaved samples recorded.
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
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// The level of the sound in a recording: the mean RMS of its loud blocks,
// leaving out the first and last (fade in and out of the recording).
inline double LoudLevel(const std::vector<float>& samples) {
  constexpr std::size_t kBlock = 2048;
  std::vector<double> loud;
  for (std::size_t i = 0; i + kBlock <= samples.size(); i += kBlock) {
    const double r = Rms(samples.data() + i, kBlock);
    if (r > 0.005) loud.push_back(r);
  }
  if (loud.size() < 3) return 0;
  double sum = 0;
  for (std::size_t i = 1; i + 1 < loud.size(); ++i) sum += loud[i];
  return sum / static_cast<double>(loud.size() - 2);
}

}  // namespace tonmeld::test
