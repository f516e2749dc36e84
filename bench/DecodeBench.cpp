// Decoding speed of the audio layer next to the ffmpeg command-line tool, and
// the cost of opening a file for its length only, relative to decoding it.
//
// Input: ten minutes of 44.1 kHz stereo (sines with slow tremolo over pink
// noise) encoded once as 128 kbit/s CBR MP3 (lame) and 16-bit FLAC (flac -5),
// kept in $TONMELD_BENCH_CACHE, else $TMPDIR/tonmeld-bench, else
// /tmp/tonmeld-bench, and reused on later runs.
//
// All times are wall-clock. The ffmpeg figures include starting the process,
// as a user of the tool would see it; the "ffmpeg_startup" entry shows how
// much of that is start-up alone.
//
// After the regular report a Markdown summary gives real-time factors and the
// ratios ours/ffmpeg (time) and probe/decode from the per-repetition medians
// and means.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "platform/AudioLibrary.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSignalSeconds = 600;
constexpr int kSignalRate = 44100;
// Bump when the signal or the encoder settings change, so stale caches are
// not reused.
constexpr const char* kSignalTag = "signal-v1-600s";
constexpr DWORD kChunkBytes = 524288;
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=3";

struct Input {
  std::string key;    // short name used in benchmark names
  std::string title;  // for the summary
  std::string path;
};

std::vector<Input> gInputs;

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

// Runs a program from PATH to completion and returns its exit code (128 + the
// signal number when killed). Standard output goes to /dev/null; standard
// error stays attached so that failures explain themselves.
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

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

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid for '" + args[0] + "': " + std::strerror(errno));
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void RunChecked(const std::vector<std::string>& args) {
  const int code = RunProgram(args);
  if (code != 0) {
    throw std::runtime_error("command failed with exit status " + std::to_string(code) + ": " +
                             JoinArgs(args));
  }
}

// ---------------------------------------------------------------------------
// Input generation

fs::path CacheDir() {
  if (const char* dir = std::getenv("TONMELD_BENCH_CACHE"); dir != nullptr && *dir != '\0') {
    return fs::absolute(dir);
  }
  const char* tmp = std::getenv("TMPDIR");
  return fs::absolute(fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "tonmeld-bench");
}

bool NonEmptyFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0;
}

// Sines a fifth apart with a slow tremolo, over independent pink noise per
// channel: broadband, never silent, no clipping (peaks near -6.6 dBFS).
std::vector<std::string> SignalCommand(const fs::path& wav) {
  const std::string d = std::to_string(kSignalSeconds);
  const std::string r = std::to_string(kSignalRate);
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

// Produces the MP3 and FLAC files unless both are already cached. Results are
// written under temporary names and renamed, so an interrupted run never
// leaves a truncated file that later runs would trust.
void PrepareInputs() {
  const fs::path dir = CacheDir();
  fs::create_directories(dir);
  const fs::path mp3 = dir / (std::string(kSignalTag) + ".mp3");
  const fs::path flac = dir / (std::string(kSignalTag) + ".flac");

  if (!NonEmptyFile(mp3) || !NonEmptyFile(flac)) {
    const std::string part = ".part" + std::to_string(getpid());
    const fs::path wav = dir / (std::string(kSignalTag) + ".wav" + part);
    std::fprintf(stderr, "Generating test input in %s ...\n", dir.c_str());
    try {
      RunChecked(SignalCommand(wav));
      if (!NonEmptyFile(mp3)) {
        const fs::path tmp = mp3.string() + part;
        RunChecked({"lame", "--quiet", "--cbr", "-b", "128", wav.string(), tmp.string()});
        fs::rename(tmp, mp3);
      }
      if (!NonEmptyFile(flac)) {
        const fs::path tmp = flac.string() + part;
        RunChecked({"flac", "--silent", "-5", "-f", "-o", tmp.string(), wav.string()});
        fs::rename(tmp, flac);
      }
    } catch (...) {
      std::error_code ec;
      fs::remove(wav, ec);
      fs::remove(mp3.string() + part, ec);
      fs::remove(flac.string() + part, ec);
      throw;
    }
    std::error_code ec;
    fs::remove(wav, ec);
  }

  gInputs = {
      {"mp3", "MP3 128 kbit/s CBR (lame)", mp3.string()},
      {"flac", "FLAC 16-bit (flac -5)", flac.string()},
  };
}

// Reads a file once so that every measurement, including the first, finds it
// in the page cache.
void WarmPageCache(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
  }
}

// ---------------------------------------------------------------------------
// Benchmarks

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void SetRealTimeFactor(benchmark::State& state, double wallSeconds) {
  if (wallSeconds > 0.0 && state.iterations() > 0) {
    state.counters["rtf"] =
        static_cast<double>(kSignalSeconds) * static_cast<double>(state.iterations()) / wallSeconds;
  }
}

// Open for decoding, pull everything through one 512 KiB buffer, free.
void BM_LayerDecode(benchmark::State& state, const Input* input) {
  std::vector<char> buffer(kChunkBytes);
  double wall = 0.0;
  double decodedSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    HSTREAM stream = 0;
    try {
      stream = tonmeld::OpenStream(input->path, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    } catch (const tonmeld::EStreamError& e) {
      state.SkipWithError(e.what());
      break;
    }
    QWORD total = 0;
    DWORD got = 0;
    for (;;) {
      got = BASS_ChannelGetData(stream, buffer.data(), kChunkBytes);
      if (got == static_cast<DWORD>(-1) || got == 0) break;
      total += got;
      benchmark::DoNotOptimize(buffer.data());
    }
    const int error = BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(stream, &info);
    BASS_StreamFree(stream);
    const double elapsed = Seconds(Clock::now() - t0);
    state.SetIterationTime(elapsed);
    wall += elapsed;

    if (got == static_cast<DWORD>(-1) && error != BASS_ERROR_ENDED) {
      state.SkipWithError(("decoding stopped with error " + std::to_string(error)).c_str());
      break;
    }
    const double bytesPerSecond = static_cast<double>(info.freq) * info.chans * sizeof(float);
    decodedSeconds = bytesPerSecond > 0 ? static_cast<double>(total) / bytesPerSecond : 0.0;
    if (decodedSeconds < 0.99 * kSignalSeconds) {
      state.SkipWithError(("only " + std::to_string(decodedSeconds) + " s were decoded").c_str());
      break;
    }
  }
  SetRealTimeFactor(state, wall);
  state.counters["decoded_s"] = decodedSeconds;
}

// The reference: the ffmpeg tool decoding the same file to the null muxer.
void BM_FfmpegDecode(benchmark::State& state, const Input* input) {
  const std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                         "error",  "-i",       input->path,    "-f",
                                         "null",   "-"};
  double wall = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    int code = -1;
    try {
      code = RunProgram(args);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    const double elapsed = Seconds(Clock::now() - t0);
    state.SetIterationTime(elapsed);
    wall += elapsed;
    if (code != 0) {
      state.SkipWithError(("ffmpeg exited with status " + std::to_string(code)).c_str());
      break;
    }
  }
  SetRealTimeFactor(state, wall);
}

// Process start and library loading alone, which the ffmpeg times include.
void BM_FfmpegStartup(benchmark::State& state) {
  const std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-version"};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    int code = -1;
    try {
      code = RunProgram(args);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    state.SetIterationTime(Seconds(Clock::now() - t0));
    if (code != 0) {
      state.SkipWithError(("ffmpeg exited with status " + std::to_string(code)).c_str());
      break;
    }
  }
}

// What listing a file costs: open as a playable stream, ask the length, free.
void BM_LayerProbe(benchmark::State& state, const Input* input) {
  double lengthSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    HSTREAM stream = 0;
    try {
      stream = tonmeld::OpenStream(input->path, BASS_SAMPLE_FLOAT);
    } catch (const tonmeld::EStreamError& e) {
      state.SkipWithError(e.what());
      break;
    }
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    const int error = BASS_ErrorGetCode();
    lengthSeconds =
        length == static_cast<QWORD>(-1) ? -1.0 : BASS_ChannelBytes2Seconds(stream, length);
    BASS_StreamFree(stream);
    state.SetIterationTime(Seconds(Clock::now() - t0));
    if (length == static_cast<QWORD>(-1)) {
      state.SkipWithError(("no length: error " + std::to_string(error)).c_str());
      break;
    }
  }
  state.counters["length_s"] = lengthSeconds;
}

std::string DecodeName(const Input& in) { return in.key + "/layer_decode"; }
std::string FfmpegName(const Input& in) { return in.key + "/ffmpeg_decode"; }
std::string ProbeName(const Input& in) { return in.key + "/layer_probe"; }
constexpr const char* kStartupName = "ffmpeg_startup";

void RegisterAll() {
  for (const Input& in : gInputs) {
    // Decodes of a few hundred milliseconds each: let every repetition
    // average several of them.
    benchmark::RegisterBenchmark(DecodeName(in).c_str(), BM_LayerDecode, &in)
        ->UseManualTime()
        ->MinTime(2.0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(FfmpegName(in).c_str(), BM_FfmpegDecode, &in)
        ->UseManualTime()
        ->MinTime(2.0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(ProbeName(in).c_str(), BM_LayerProbe, &in)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(kStartupName, BM_FfmpegStartup)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// ---------------------------------------------------------------------------
// Summary

// The console report, plus the seconds per iteration of every successful
// repetition, keyed by benchmark name.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        FTimes[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                     static_cast<double>(run.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median and mean seconds per iteration; zeros when nothing was measured.
  struct Stats {
    double median = 0.0;
    double mean = 0.0;
    std::size_t count = 0;
  };
  Stats Get(const std::string& name) const {
    Stats s;
    auto it = FTimes.find(name);
    if (it == FTimes.end() || it->second.empty()) return s;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    s.median = n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    s.mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(n);
    s.count = n;
    return s;
  }

 private:
  std::map<std::string, std::vector<double>> FTimes;
};

std::string Fmt(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// "median (mean)" of a ratio, or "n/a".
std::string RatioPair(double num1, double den1, double num2, double den2, const char* format) {
  if (den1 <= 0.0 || den2 <= 0.0 || num1 <= 0.0 || num2 <= 0.0) return "n/a";
  return Fmt(format, num1 / den1) + " (" + Fmt(format, num2 / den2) + ")";
}

void PrintSummary(const CollectingReporter& rep) {
  std::printf("\nSummary: %d s of %d Hz stereo; median over repetitions, mean in parentheses.\n",
              kSignalSeconds, kSignalRate);
  std::printf(
      "Real-time factor = audio seconds / wall seconds. Goals: ours/ffmpeg time <= 1.00, "
      "probe/decode <= 1 %%.\n\n");
  std::printf(
      "| input | ours decode RTF | ffmpeg decode RTF | time ours/ffmpeg | ours/(ffmpeg - start-up) "
      "| probe ms | probe/decode | goals |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  const auto startup = rep.Get(kStartupName);
  const double audio = kSignalSeconds;
  for (const Input& in : gInputs) {
    const auto ours = rep.Get(DecodeName(in));
    const auto ff = rep.Get(FfmpegName(in));
    const auto probe = rep.Get(ProbeName(in));
    const std::string oursRtf = RatioPair(audio, ours.median, audio, ours.mean, "%.0fx");
    const std::string ffRtf = RatioPair(audio, ff.median, audio, ff.mean, "%.0fx");
    const std::string timeRatio = RatioPair(ours.median, ff.median, ours.mean, ff.mean, "%.2f");
    const std::string netRatio = startup.count > 0
                                     ? RatioPair(ours.median, ff.median - startup.median, ours.mean,
                                                 ff.mean - startup.mean, "%.2f")
                                     : "n/a";
    const std::string probeMs = probe.count > 0 ? Fmt("%.3f", probe.median * 1e3) + " (" +
                                                      Fmt("%.3f", probe.mean * 1e3) + ")"
                                                : "n/a";
    const std::string probeShare =
        RatioPair(probe.median * 100.0, ours.median, probe.mean * 100.0, ours.mean, "%.3f%%");
    std::string goals;
    if (ours.count > 0 && ff.count > 0) {
      goals += ours.median <= ff.median ? "speed met" : "speed MISSED";
    }
    if (ours.count > 0 && probe.count > 0) {
      if (!goals.empty()) goals += ", ";
      goals += probe.median <= 0.01 * ours.median ? "probe met" : "probe MISSED";
    }
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", in.title.c_str(), oursRtf.c_str(),
                ffRtf.c_str(), timeRatio.c_str(), netRatio.c_str(), probeMs.c_str(),
                probeShare.c_str(), goals.empty() ? "n/a" : goals.c_str());
  }
  if (startup.count > 0) {
    std::printf(
        "\nffmpeg process start-up alone (-version): %.1f ms (mean %.1f ms), included in "
        "the ffmpeg times.\n",
        startup.median * 1e3, startup.mean * 1e3);
  }
}

// The reporter is ours, so the colour flag has to be honoured here: colour
// on a terminal unless --benchmark_color says otherwise.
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

}  // namespace

int main(int argc, char** argv) {
  // A default repetition count, placed first so that one given on the
  // command line still wins.
  std::vector<char*> args;
  args.push_back(argv[0]);
  args.push_back(const_cast<char*>(kDefaultRepetitions));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  try {
    PrepareInputs();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot prepare the test input: %s\n", e.what());
    return 1;
  }
  for (const Input& in : gInputs) {
    WarmPageCache(in.path);
    benchmark::AddCustomContext("input_" + in.key, in.path);
  }

  tonmeld::TAudioEngine engine;
  engine.InitAudioEngine(tonmeld::kNoSoundDevice);
  if ((engine.SampleFormatFlag() & BASS_SAMPLE_FLOAT) == 0) {
    std::fprintf(stderr, "Warning: the engine did not detect float support.\n");
  }

  RegisterAll();
  CollectingReporter reporter(ConsoleOptions(argc, argv));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);

  engine.Shutdown();
  benchmark::Shutdown();
  return 0;
}
