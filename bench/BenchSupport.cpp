#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

extern char** environ;

namespace tonmeld::bench {

namespace fs = std::filesystem;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

double TimevalSeconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

}  // namespace

double CpuSeconds(const rusage& ru) {
  return TimevalSeconds(ru.ru_utime) + TimevalSeconds(ru.ru_stime);
}

// ---------------------------------------------------------------------------
// Child processes

std::string JoinArgs(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

pid_t Spawn(const std::vector<std::string>& args, const ChildIo& io) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (io.in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, io.in, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (io.out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, io.out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!io.errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, io.errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == ENOENT) {
    throw std::runtime_error("'" + args[0] + "' was not found on PATH (Debian package: " + args[0] +
                             ")");
  }
  if (rc != 0) {
    throw std::runtime_error("cannot start '" + args[0] + "': " + std::strerror(rc));
  }
  return pid;
}

ExitInfo Wait(pid_t pid, const std::string& name) {
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("wait4 for '" + name + "': " + std::strerror(errno));
    }
  }
  ExitInfo info;
  if (WIFEXITED(status)) info.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) info.code = 128 + WTERMSIG(status);
  info.cpuSeconds = CpuSeconds(ru);
  info.maxRssKiB = ru.ru_maxrss;
  return info;
}

std::string ReadTextFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  constexpr std::size_t kMax = 1000;
  if (text.size() > kMax) text = "..." + text.substr(text.size() - kMax);
  return text;
}

ExitInfo RunChecked(const std::vector<std::string>& args, const ChildIo& io) {
  const ExitInfo info = Wait(Spawn(args, io), args[0]);
  if (info.code != 0) {
    std::string message =
        "command failed with exit status " + std::to_string(info.code) + ": " + JoinArgs(args);
    if (!io.errorFile.empty()) message += "\n" + ReadTextFile(io.errorFile);
    throw std::runtime_error(message);
  }
  return info;
}

TimedExit RunTimed(const std::vector<std::string>& args, const ChildIo& io) {
  const auto t0 = Clock::now();
  TimedExit run;
  static_cast<ExitInfo&>(run) = Wait(Spawn(args, io), args[0]);
  run.wallSeconds = Seconds(Clock::now() - t0);
  return run;
}

std::optional<TimedExit> RunTimedIteration(benchmark::State& state,
                                           const std::vector<std::string>& args) {
  TimedExit run;
  try {
    run = RunTimed(args);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return std::nullopt;
  }
  state.SetIterationTime(run.wallSeconds);
  return run;
}

// ---------------------------------------------------------------------------
// Other work on the machine

MachineCpu ReadMachineCpu() {
  std::ifstream in("/proc/stat");
  std::string label;
  in >> label;
  MachineCpu m;
  if (label != "cpu") return m;
  // user nice system idle iowait irq softirq steal (guest time is already
  // part of user and nice)
  unsigned long long v[8] = {};
  for (auto& x : v) in >> x;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  unsigned long long total = 0;
  for (const auto x : v) total += x;
  m.total = static_cast<double>(total) / tick;
  m.busy = static_cast<double>(total - v[3] - v[4]) / tick;
  return m;
}

void WaitForQuiet() {
  constexpr auto kStep = std::chrono::milliseconds(100);
  constexpr int kMaxSteps = 20;
  constexpr double kQuietCores = 0.15;
  int quietSteps = 0;
  MachineCpu last = ReadMachineCpu();
  for (int step = 0; step < kMaxSteps && quietSteps < 2; ++step) {
    ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kStep).count()));
    const MachineCpu now = ReadMachineCpu();
    const double cores = (now.busy - last.busy) / std::chrono::duration<double>(kStep).count();
    quietSteps = cores <= kQuietCores ? quietSteps + 1 : 0;
    last = now;
  }
}

double OtherCores(const MachineCpu& before, const MachineCpu& after, double jobCpu, double wall) {
  if (wall <= 0.0) return 0.0;
  return std::max(0.0, (after.busy - before.busy - jobCpu) / wall);
}

std::string LoadAverages() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

// ---------------------------------------------------------------------------
// Input files

fs::path CacheDir() {
  if (const char* dir = std::getenv("TONMELD_BENCH_CACHE"); dir != nullptr && *dir != '\0') {
    return fs::absolute(dir);
  }
  return fs::absolute(TempRoot() / "tonmeld-bench");
}

fs::path TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

bool NonEmptyFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0;
}

void WarmPageCache(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
  }
}

std::vector<std::string> SignalCommand(int seconds, int rate, const fs::path& wav) {
  const std::string d = std::to_string(seconds);
  const std::string r = std::to_string(rate);
  const std::string sines =
      "aevalsrc=exprs="
      "(0.22*sin(2*PI*220*t)+0.12*sin(2*PI*554.37*t)+0.07*sin(2*PI*1318.5*t))"
      "*(0.7+0.3*sin(2*PI*0.25*t))|"
      "(0.22*sin(2*PI*329.63*t)+0.12*sin(2*PI*659.25*t)+0.07*sin(2*PI*2637*t))"
      "*(0.7+0.3*sin(2*PI*0.2*t))"
      ":s=" +
      r + ":d=" + d;
  auto noise = [&](int seed) {
    return "anoisesrc=d=" + d + ":c=pink:r=" + r + ":a=0.15:s=" + std::to_string(seed);
  };
  return {"ffmpeg",
          "-nostdin",
          "-hide_banner",
          "-loglevel",
          "error",
          "-y",
          "-f",
          "lavfi",
          "-i",
          sines,
          "-f",
          "lavfi",
          "-i",
          noise(1),
          "-f",
          "lavfi",
          "-i",
          noise(2),
          "-filter_complex",
          "[0][1][2]amerge=inputs=3,pan=stereo|c0=c0+c2|c1=c1+c3[out]",
          "-map",
          "[out]",
          "-c:a",
          "pcm_s16le",
          "-map_metadata",
          "-1",
          "-fflags",
          "+bitexact",
          "-flags:a",
          "+bitexact",
          "-f",
          "wav",
          wav.string()};
}

// ---------------------------------------------------------------------------
// Measurements

void SetRealTimeFactor(benchmark::State& state, double audioSeconds, double wallSeconds) {
  if (wallSeconds > 0.0 && state.iterations() > 0) {
    state.counters["rtf"] = audioSeconds * static_cast<double>(state.iterations()) / wallSeconds;
  }
}

Stats ComputeStats(std::vector<double> values) {
  Stats s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  s.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(n);
  s.min = values.front();
  s.count = n;
  return s;
}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
      const std::string& name = run.run_name.function_name;
      FValues[name]["time"].push_back(run.real_accumulated_time /
                                      static_cast<double>(run.iterations));
      for (const auto& [key, counter] : run.counters) {
        FValues[name][key].push_back(counter.value);
      }
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

Stats CollectingReporter::Get(const std::string& name, const std::string& key) const {
  const auto it = FValues.find(name);
  if (it == FValues.end()) return {};
  const auto values = it->second.find(key);
  if (values == it->second.end()) return {};
  return ComputeStats(values->second);
}

// ---------------------------------------------------------------------------
// Summary and command line

std::string Fmt(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

std::string RatioPair(double num1, double den1, double num2, double den2, const char* format) {
  if (den1 <= 0.0 || den2 <= 0.0 || num1 <= 0.0 || num2 <= 0.0) return "n/a";
  return Fmt(format, num1 / den1) + " (" + Fmt(format, num2 / den2) + ")";
}

benchmark::ConsoleReporter::OutputOptions ConsoleOptions(int argc, char** argv) {
  bool color = isatty(STDOUT_FILENO) != 0;
  const std::string flag = "--benchmark_color=";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind(flag, 0) != 0) continue;
    const std::string v = a.substr(flag.size());
    if (v == "true" || v == "yes" || v == "1") color = true;
    if (v == "false" || v == "no" || v == "0") color = false;
  }
  return color ? benchmark::ConsoleReporter::OO_ColorTabular
               : benchmark::ConsoleReporter::OO_Tabular;
}

bool InitializeWithDefaults(int argc, char** argv, const std::vector<const char*>& defaults) {
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (const char* d : defaults) args.push_back(const_cast<char*>(d));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace tonmeld::bench
