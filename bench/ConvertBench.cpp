// Speed and memory of a whole conversion (decoding, preamp, 15 equalizer
// bands and the compressor, then the external encoder) next to the
// command-line tools doing the same job.
//
// Input: ten minutes of 44.1 kHz 16-bit stereo FLAC (sines with slow tremolo
// over pink noise, the same signal as bench_decode), its decoded WAV, and the
// same signal one minute and sixty minutes long as FLAC. All are kept in
// $TONMELD_BENCH_CACHE, else $TMPDIR/tonmeld-bench, else /tmp/tonmeld-bench,
// and reused on later runs. Outputs go to a temporary folder that is emptied
// before every conversion, so every output gets the same name.
//
// Measurements (wall time, one conversion per repetition):
//  - flac/ours: TConverter::ConvertFiles, FLAC to FLAC (level 5), every band
//    non-zero, preamp -4 dB.
//  - flac/ffmpeg_chain_to_flac: ffmpeg with the reference filter chain writing
//    WAV into a pipe, read by `flac -5`; until both processes have ended.
//  - flac/flac_on_wav: `flac -5` alone on the decoded WAV.
//  - mp3/ours: the same conversion to MP3 at 128 kbit/s CBR.
//  - mp3/lame_on_wav: `lame --alt-preset cbr 128` alone on the decoded WAV.
//  - memory/peak: the peak resident set growth of a conversion of the one
//    and the sixty minute file, each in a forked child of this process (the
//    child's peak is reset after the fork, then read from /proc/self/status);
//    as a cross-check the peak of a whole `tonmeld-cli convert` process
//    (from wait4) when the program is found beside this one.
//
// The tools' times include starting their processes, as a user sees them.
// CPU time (ours: this process and the encoder it ran, split into the
// pulling thread, the pipe feeding and the encoder; the tools: their
// processes) is recorded as a cross-check: when other work shares the
// machine, preemption lengthens wall time but not CPU time. Ours needs both
// cores (the chain and the encoder run side by side), so it suffers more
// from other work than a single-process tool: each repetition first waits
// (two seconds at most) for the machine to be quiet, and records how many
// cores other work used meanwhile ("others_cores").
//
// Repetitions are interleaved at random by default, so that a busy period
// does not fall on one job only. After the regular report a Markdown summary
// gives the medians, the ratios and whether each goal is met.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "conversion/ConversionUnit.h"
#include "engine/AudioEngineUnit.h"
#include "equalizer/EqualizerUnit.h"
#include "settings/ConfigurationUnit.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr int kSignalRate = 44100;
constexpr int kMainSeconds = 600;
constexpr int kShortSeconds = 60;
constexpr int kLongSeconds = 3600;
// Shared with bench_decode for the ten-minute file. Bump when the signal or
// the encoder settings change, so stale caches are not reused.
constexpr const char* kSignalPrefix = "signal-v1-";

constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=5";
constexpr const char* kDefaultInterleaving = "--benchmark_enable_random_interleaving=true";

// Goals: time ratios ours/tool, and the extra peak memory of sixty minutes.
constexpr double kGoalVsChain = 0.60;
constexpr double kGoalVsFlac = 1.25;
constexpr double kGoalVsLame = 1.05;
constexpr double kGoalExtraMiB = 5.0;

// A curve with every band away from 0 dB, so that none is skipped.
constexpr tonmeld::TEqGains kGains = {9, 7, 5, 3, 2, -2, -4, -6, -4, -2, 2, 4, 6, 8, 5};
constexpr int kPreamp = -4;

struct Paths {
  std::string flacMain;   // ten minutes, FLAC
  std::string wavMain;    // the same, decoded
  std::string flacShort;  // one minute
  std::string flacLong;   // sixty minutes
  fs::path work;          // temporary outputs and settings
  std::string settings;   // options.ini for the command-line program
  std::string cli;        // tonmeld-cli beside this program, or empty
};

Paths gPaths;
std::unique_ptr<tonmeld::TConfiguration> gConfig;
DWORD gSampleFormatFlag = 0;

// ---------------------------------------------------------------------------
// Input generation

std::string SignalName(int seconds, const char* extension) {
  return std::string(kSignalPrefix) + std::to_string(seconds) + "s." + extension;
}

// Makes the FLAC of `seconds` unless cached; keepWav also leaves its WAV
// (decoded from the FLAC when only that is cached). Results are written
// under temporary names and renamed, so an interrupted run never leaves a
// truncated file that later runs would trust.
std::string PrepareSignal(const fs::path& dir, int seconds, bool keepWav, std::string* wavPath) {
  const fs::path flac = dir / SignalName(seconds, "flac");
  const fs::path wav = dir / SignalName(seconds, "wav");
  const std::string part = ".part" + std::to_string(getpid());
  const fs::path wavPart = wav.string() + part;
  const fs::path flacPart = flac.string() + part;
  std::error_code ec;
  try {
    if (!NonEmptyFile(flac)) {
      std::fprintf(stderr, "Generating %d s of test signal in %s ...\n", seconds, dir.c_str());
      if (!NonEmptyFile(wav)) RunChecked(SignalCommand(seconds, kSignalRate, wavPart));
      const fs::path source = NonEmptyFile(wav) ? wav : wavPart;
      RunChecked({"flac", "--silent", "-5", "-f", "-o", flacPart.string(), source.string()});
      fs::rename(flacPart, flac);
      if (keepWav && source == wavPart) fs::rename(wavPart, wav);
    }
    if (keepWav && !NonEmptyFile(wav)) {
      RunChecked({"flac", "--silent", "-d", "-f", "-o", wavPart.string(), flac.string()});
      fs::rename(wavPart, wav);
    }
  } catch (...) {
    fs::remove(wavPart, ec);
    fs::remove(flacPart, ec);
    throw;
  }
  fs::remove(wavPart, ec);
  if (!keepWav) fs::remove(wav, ec);
  if (wavPath != nullptr) *wavPath = wav.string();
  return flac.string();
}

void PrepareInputs() {
  const fs::path dir = CacheDir();
  fs::create_directories(dir);
  gPaths.flacMain = PrepareSignal(dir, kMainSeconds, true, &gPaths.wavMain);
  gPaths.flacShort = PrepareSignal(dir, kShortSeconds, false, nullptr);
  gPaths.flacLong = PrepareSignal(dir, kLongSeconds, false, nullptr);
}

// The settings every conversion uses, also written for the command-line
// program.
void PrepareWorkFolder() {
  std::string pattern = (TempRoot() / "tonmeld-convert-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder: " +
                             std::string(std::strerror(errno)));
  }
  gPaths.work = pattern;
  gPaths.settings = (gPaths.work / "options.ini").string();
  gConfig = std::make_unique<tonmeld::TConfiguration>(gPaths.settings);
  gConfig->WriteFlacCompressionLevel(5);
  gConfig->WriteBitRate(128);
  gConfig->WriteCopyMp3Tag(false);
  gConfig->WriteFileNamePattern("%f");
  gConfig->WriteEqualizer(tonmeld::TEqSetting{kGains, kPreamp});
  if (!gConfig->Save()) throw std::runtime_error("cannot write " + gPaths.settings);

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path cli = self.parent_path() / "tonmeld-cli";
    if (fs::is_regular_file(cli, ec)) gPaths.cli = cli.string();
  }
}

// An empty folder for one job's output.
fs::path FreshFolder(const std::string& name) {
  const fs::path dir = gPaths.work / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

double FileMiB(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0.0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

// ---------------------------------------------------------------------------
// Our conversion

// A host without a window: creates folders, remembers warnings and the
// output name, counts the bytes pulled through the chain.
class SilentHost final : public tonmeld::IConversionHost {
 public:
  bool AskCreateFolder(const std::string&, const std::string&) override { return true; }
  void ShowWarning(const std::string&, const std::string& text) override { Warning = text; }
  void ShowError(const std::string& message) override { Warning = message; }
  void ShowInformation(const std::string&, const std::string&) override {}
  void StartProgress(tonmeld::TOutputFormat, std::int64_t) override {}
  void BeginFile(const std::string&, QWORD length) override {
    Length = length;
    Done = 0;
  }
  void AddProgress(DWORD bytes) override { Done += bytes; }
  void ProcessMessages() override {}
  void FileStarting(std::size_t, const std::string&, const std::string& output) override {
    Output = output;
  }

  std::string Warning;
  std::string Output;
  QWORD Length = 0;
  QWORD Done = 0;
};

// Converts `source` into `folder` (FLAC for format 0, MP3 for 2) as the
// window does; returns the output path. Throws on any failure.
fs::path ConvertOne(const std::string& source, int format, const fs::path& folder) {
  tonmeld::TChannelEqManager eq;
  SilentHost host;
  tonmeld::TConverter converter(host, eq, gSampleFormatFlag);
  tonmeld::TConversionRequest request;
  request.Files = {source};
  request.ByteLengths = {0};
  request.Eq = tonmeld::TEqSetting{kGains, kPreamp};
  request.OutputFormat = format;
  request.ToSourceFolder = false;
  request.OutputFolder = folder.string();
  converter.ConvertFiles(request, *gConfig);

  const fs::path output = host.Output;
  if (!host.Warning.empty()) throw std::runtime_error("conversion refused: " + host.Warning);
  if (host.Length == 0 || host.Done < host.Length - host.Length / 100) {
    throw std::runtime_error("only " + std::to_string(host.Done) + " of " +
                             std::to_string(host.Length) + " bytes were converted");
  }
  if (!NonEmptyFile(output)) throw std::runtime_error("no output at " + output.string());
  return output;
}

// Per-repetition counters; every benchmark here runs one iteration.
void SetRates(benchmark::State& state, double wall, double cpu, double others) {
  if (wall > 0.0)
    state.counters["rtf"] = kMainSeconds * static_cast<double>(state.iterations()) / wall;
  state.counters["cpu_s"] = cpu;
  state.counters["others_cores"] = others;
}

struct OursJob {
  int format;  // 0 FLAC, 2 MP3
  const char* folder;
};

const OursJob kOursFlac{0, "ours_flac"};
const OursJob kOursMp3{2, "ours_mp3"};

void BM_Ours(benchmark::State& state, const OursJob* job) {
  double wall = 0.0;
  double cpu = 0.0;
  double others = 0.0;
  double pulling = 0.0;
  double encoder = 0.0;
  double outMiB = 0.0;
  for (auto _ : state) {
    const fs::path folder = FreshFolder(job->folder);
    WaitForQuiet();
    const MachineCpu machine0 = ReadMachineCpu();
    rusage self0{}, kids0{}, self1{}, kids1{};
    getrusage(RUSAGE_SELF, &self0);
    getrusage(RUSAGE_CHILDREN, &kids0);
    const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto t0 = Clock::now();
    fs::path output;
    try {
      output = ConvertOne(gPaths.flacMain, job->format, folder);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    const double elapsed = Seconds(Clock::now() - t0);
    const double thread1 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    getrusage(RUSAGE_SELF, &self1);
    getrusage(RUSAGE_CHILDREN, &kids1);
    const MachineCpu machine1 = ReadMachineCpu();
    const double jobCpu =
        CpuSeconds(self1) - CpuSeconds(self0) + CpuSeconds(kids1) - CpuSeconds(kids0);
    state.SetIterationTime(elapsed);
    wall += elapsed;
    cpu += jobCpu;
    others += OtherCores(machine0, machine1, jobCpu, elapsed) * elapsed;
    pulling += thread1 - thread0;
    encoder += CpuSeconds(kids1) - CpuSeconds(kids0);
    outMiB = FileMiB(output);
  }
  SetRates(state, wall, cpu, wall > 0.0 ? others / wall : 0.0);
  // Where our CPU time goes: the pulling thread (decoding, effects, sample
  // conversion), the encoder process, and the rest of this process (the
  // writer thread feeding the pipe, the encoder's error-output reader).
  state.counters["pull_cpu_s"] = pulling;
  state.counters["encoder_cpu_s"] = encoder;
  state.counters["feed_cpu_s"] = cpu - pulling - encoder;
  state.counters["out_MiB"] = outMiB;
}

// ---------------------------------------------------------------------------
// The tools

std::string ReferenceChain() {
  std::string chain =
      "aformat=sample_fmts=dblp,volume=" + std::to_string(kPreamp) + "dB:precision=double";
  for (int band = 0; band < tonmeld::kEqBandCount; ++band) {
    chain += ",equalizer=f=" + std::to_string(tonmeld::EqCenterFrequencies[band]) +
             ":t=o:w=0.666667:g=" + std::to_string(kGains[band]) + ":r=f64";
  }
  chain +=
      ",acompressor=threshold=-15dB:ratio=2:attack=10:release=200:makeup=1:link=maximum:"
      "detection=peak";
  return chain;
}

// ffmpeg with the reference chain, writing WAV into a pipe that flac reads.
// Their error output goes to files (flac warns about the open-ended WAV
// header of a pipe) and is shown only when a process fails.
void BM_ChainPipe(benchmark::State& state) {
  const std::vector<std::string> ffmpeg = {"ffmpeg",
                                           "-nostdin",
                                           "-loglevel",
                                           "error",
                                           "-filter_threads",
                                           "1",
                                           "-i",
                                           gPaths.flacMain,
                                           "-af",
                                           ReferenceChain(),
                                           "-f",
                                           "wav",
                                           "-"};
  double wall = 0.0;
  double cpu = 0.0;
  double others = 0.0;
  double outMiB = 0.0;
  for (auto _ : state) {
    const fs::path folder = FreshFolder("chain_flac");
    const fs::path output = folder / "out.flac";
    const std::vector<std::string> flac = {"flac", "-5", "-s", "-o", output.string(), "-"};
    const std::string ffmpegErrors = (folder / "ffmpeg.err").string();
    const std::string flacErrors = (folder / "flac.err").string();

    WaitForQuiet();
    const MachineCpu machine0 = ReadMachineCpu();
    const auto t0 = Clock::now();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      state.SkipWithError(("pipe: " + std::string(std::strerror(errno))).c_str());
      break;
    }
    pid_t producer = -1;
    pid_t consumer = -1;
    std::string error;
    try {
      producer = Spawn(ffmpeg, {-1, pipeFds[1], ffmpegErrors});
      consumer = Spawn(flac, {pipeFds[0], -1, flacErrors});
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Only the children may hold the ends now: flac sees the end of its
    // input when ffmpeg exits, and ffmpeg a broken pipe if flac gives up.
    close(pipeFds[0]);
    close(pipeFds[1]);
    ExitInfo first, second;
    if (producer > 0) first = Wait(producer, "ffmpeg");
    if (consumer > 0) second = Wait(consumer, "flac");
    const double elapsed = Seconds(Clock::now() - t0);
    const MachineCpu machine1 = ReadMachineCpu();

    if (error.empty() && first.code != 0) {
      error = "ffmpeg exited with status " + std::to_string(first.code) + ": " +
              ReadTextFile(ffmpegErrors);
    }
    if (error.empty() && second.code != 0) {
      error = "flac exited with status " + std::to_string(second.code) + ": " +
              ReadTextFile(flacErrors);
    }
    if (error.empty() && !NonEmptyFile(output)) error = "flac wrote no output";
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    const double jobCpu = first.cpuSeconds + second.cpuSeconds;
    state.SetIterationTime(elapsed);
    wall += elapsed;
    cpu += jobCpu;
    others += OtherCores(machine0, machine1, jobCpu, elapsed) * elapsed;
    outMiB = FileMiB(output);
  }
  SetRates(state, wall, cpu, wall > 0.0 ? others / wall : 0.0);
  state.counters["out_MiB"] = outMiB;
}

struct ToolJob {
  const char* folder;
  const char* outputName;
  // The command for an output path.
  std::vector<std::string> (*command)(const std::string& output);
};

std::vector<std::string> FlacOnWav(const std::string& output) {
  return {"flac", "-5", "-s", "-o", output, gPaths.wavMain};
}

std::vector<std::string> LameOnWav(const std::string& output) {
  return {"lame", "--alt-preset", "cbr", "128", gPaths.wavMain, output};
}

const ToolJob kFlacAlone{"flac_alone", "out.flac", FlacOnWav};
const ToolJob kLameAlone{"lame_alone", "out.mp3", LameOnWav};

// One encoder on the decoded WAV. Its error output (lame's progress display)
// goes to a file that is shown only on failure.
void BM_Tool(benchmark::State& state, const ToolJob* job) {
  double wall = 0.0;
  double cpu = 0.0;
  double others = 0.0;
  double outMiB = 0.0;
  for (auto _ : state) {
    const fs::path folder = FreshFolder(job->folder);
    const fs::path output = folder / job->outputName;
    const std::vector<std::string> args = job->command(output.string());
    WaitForQuiet();
    const MachineCpu machine0 = ReadMachineCpu();
    const auto t0 = Clock::now();
    ExitInfo info;
    try {
      info = RunChecked(args, {-1, -1, (folder / "tool.err").string()});
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    const double elapsed = Seconds(Clock::now() - t0);
    const MachineCpu machine1 = ReadMachineCpu();
    if (!NonEmptyFile(output)) {
      state.SkipWithError((args[0] + " wrote no output").c_str());
      break;
    }
    state.SetIterationTime(elapsed);
    wall += elapsed;
    cpu += info.cpuSeconds;
    others += OtherCores(machine0, machine1, info.cpuSeconds, elapsed) * elapsed;
    outMiB = FileMiB(output);
  }
  SetRates(state, wall, cpu, wall > 0.0 ? others / wall : 0.0);
  state.counters["out_MiB"] = outMiB;
}

// ---------------------------------------------------------------------------
// Peak memory

long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

struct PeakResult {
  long rssBeforeKiB = 0;
  long peakKiB = 0;
  char error[512] = {};
};

// Converts `source` to FLAC in a forked child and returns the child's resident
// set before the conversion and its peak during it. The child starts with
// this process's memory, so only what the conversion adds raises its peak.
PeakResult PeakOfForkedConversion(const std::string& source, const std::string& folderName) {
  const fs::path folder = FreshFolder(folderName);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  }
  if (pid == 0) {
    close(fds[0]);
    PeakResult r;
    {
      // Start the high-water mark at the present resident set.
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
    }
    r.rssBeforeKiB = StatusKiB("VmRSS");
    try {
      ConvertOne(source, 0, folder);
    } catch (const std::exception& e) {
      std::snprintf(r.error, sizeof r.error, "%s", e.what());
    }
    r.peakKiB = StatusKiB("VmHWM");
    const ssize_t written = write(fds[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  PeakResult r;
  std::size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  const ExitInfo info = Wait(pid, "conversion child");
  if (got != sizeof r || info.code != 0) {
    throw std::runtime_error("the conversion child ended with status " + std::to_string(info.code));
  }
  if (r.error[0] != '\0') throw std::runtime_error(r.error);
  return r;
}

// The whole command-line program converting `source`; its peak from wait4
// (the larger of its own and that of the encoder it waited for).
long PeakOfCli(const std::string& source, const std::string& folderName) {
  const fs::path folder = FreshFolder(folderName);
  const ExitInfo info = RunChecked({gPaths.cli, "convert", "--settings", gPaths.settings, "-f",
                                    "flac", "-o", folder.string(), source},
                                   {-1, -1, (folder / "cli.err").string()});
  return info.maxRssKiB;
}

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

void BM_PeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    try {
      const PeakResult shortRun = PeakOfForkedConversion(gPaths.flacShort, "memory_short");
      const PeakResult longRun = PeakOfForkedConversion(gPaths.flacLong, "memory_long");
      const double shortGrowth = MiB(shortRun.peakKiB - shortRun.rssBeforeKiB);
      const double longGrowth = MiB(longRun.peakKiB - longRun.rssBeforeKiB);
      state.counters["growth_1min_MiB"] = shortGrowth;
      state.counters["growth_60min_MiB"] = longGrowth;
      state.counters["extra_MiB"] = longGrowth - shortGrowth;
      state.counters["peak_1min_MiB"] = MiB(shortRun.peakKiB);
      state.counters["peak_60min_MiB"] = MiB(longRun.peakKiB);
      if (!gPaths.cli.empty()) {
        const double cliShort = MiB(PeakOfCli(gPaths.flacShort, "cli_short"));
        const double cliLong = MiB(PeakOfCli(gPaths.flacLong, "cli_long"));
        state.counters["cli_1min_MiB"] = cliShort;
        state.counters["cli_60min_MiB"] = cliLong;
        state.counters["cli_extra_MiB"] = cliLong - cliShort;
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    state.SetIterationTime(Seconds(Clock::now() - t0));
  }
}

// ---------------------------------------------------------------------------
// Registration

constexpr const char* kOursFlacName = "flac/ours";
constexpr const char* kChainName = "flac/ffmpeg_chain_to_flac";
constexpr const char* kFlacName = "flac/flac_on_wav";
constexpr const char* kOursMp3Name = "mp3/ours";
constexpr const char* kLameName = "mp3/lame_on_wav";
constexpr const char* kMemoryName = "memory/peak";

void RegisterAll() {
  const auto timed = [](benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  timed(benchmark::RegisterBenchmark(kOursFlacName, BM_Ours, &kOursFlac));
  timed(benchmark::RegisterBenchmark(kChainName, BM_ChainPipe));
  timed(benchmark::RegisterBenchmark(kFlacName, BM_Tool, &kFlacAlone));
  timed(benchmark::RegisterBenchmark(kOursMp3Name, BM_Ours, &kOursMp3));
  timed(benchmark::RegisterBenchmark(kLameName, BM_Tool, &kLameAlone));
  // Peaks barely vary: once is enough.
  timed(benchmark::RegisterBenchmark(kMemoryName, BM_PeakMemory)->Repetitions(1));
}

// ---------------------------------------------------------------------------
// Summary

std::string TimeCell(const Stats& t) {
  if (t.count == 0) return "n/a";
  return Fmt("%.2f s", t.median) + " (" + Fmt("%.0fx", kMainSeconds / t.median) + "; best " +
         Fmt("%.2f s", t.min) + ")";
}

void PrintSpeedRow(const CollectingReporter& rep, const char* title, const char* ours,
                   const char* reference, double goal) {
  const auto a = rep.Get(ours);
  const auto b = rep.Get(reference);
  const auto ca = rep.Get(ours, "cpu_s");
  const auto cb = rep.Get(reference, "cpu_s");
  const auto oa = rep.Get(ours, "others_cores");
  const auto ob = rep.Get(reference, "others_cores");
  std::string ratio = "n/a";
  std::string cpu = "n/a";
  std::string others = "n/a";
  std::string result = "n/a";
  if (a.count > 0 && b.count > 0) {
    ratio = Fmt("%.3f", a.median / b.median) + " (" + Fmt("%.3f", a.min / b.min) + ")";
    result = a.median <= goal * b.median ? "met" : "MISSED";
  }
  if (ca.count > 0 && cb.count > 0 && cb.median > 0.0) {
    cpu = Fmt("%.2f", ca.median) + " / " + Fmt("%.2f", cb.median) +
          " s = " + Fmt("%.3f", ca.median / cb.median);
  }
  if (oa.count > 0 && ob.count > 0)
    others = Fmt("%.2f", oa.median) + " / " + Fmt("%.2f", ob.median);
  std::printf("| %s | %s | %s | %s | %s | %s | <= %.2f | %s |\n", title, TimeCell(a).c_str(),
              TimeCell(b).c_str(), ratio.c_str(), cpu.c_str(), others.c_str(), goal,
              result.c_str());
}

void PrintMemoryRow(const CollectingReporter& rep, const char* title, const char* shortKey,
                    const char* longKey, const char* extraKey) {
  const auto s = rep.Get(kMemoryName, shortKey);
  const auto l = rep.Get(kMemoryName, longKey);
  const auto x = rep.Get(kMemoryName, extraKey);
  if (s.count == 0 || l.count == 0 || x.count == 0) {
    std::printf("| %s | n/a | n/a | n/a | <= %.1f MiB | n/a |\n", title, kGoalExtraMiB);
    return;
  }
  std::printf("| %s | %.2f MiB | %.2f MiB | %+.2f MiB | <= %.1f MiB | %s |\n", title, s.median,
              l.median, x.median, kGoalExtraMiB, x.median <= kGoalExtraMiB ? "met" : "MISSED");
}

void PrintSummary(const CollectingReporter& rep) {
  std::printf(
      "\nSummary: %d s of %d Hz 16-bit stereo, 15 bands %+d..%+d dB, preamp %d dB, compressor.\n",
      kMainSeconds, kSignalRate, *std::min_element(kGains.begin(), kGains.end()),
      *std::max_element(kGains.begin(), kGains.end()), kPreamp);
  std::printf(
      "Wall time: median over repetitions (real-time factor; best repetition). Time ratio: of "
      "the medians (of the best repetitions); the goal applies to the medians.\n"
      "CPU: medians, ours including the encoder process. Other load: CPU cores that other "
      "work used meanwhile (medians); above ~0.3 the wall times are inflated, ours more "
      "than a single-process tool's, as it needs both cores.\n\n");
  std::printf(
      "| job | ours | reference | time ours/ref | CPU ours / ref | other load ours / ref | goal "
      "| result |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  PrintSpeedRow(rep, "FLAC->FLAC vs ffmpeg chain piped to flac -5", kOursFlacName, kChainName,
                kGoalVsChain);
  PrintSpeedRow(rep, "FLAC->FLAC vs flac -5 on the WAV", kOursFlacName, kFlacName, kGoalVsFlac);
  PrintSpeedRow(rep, "FLAC->MP3 128k vs lame cbr 128 on the WAV", kOursMp3Name, kLameName,
                kGoalVsLame);

  double busiest = 0.0;
  for (const char* name : {kOursFlacName, kChainName, kFlacName, kOursMp3Name, kLameName}) {
    busiest = std::max(busiest, rep.Get(name, "others_cores").median);
  }
  if (busiest > 0.3) {
    std::printf(
        "\nWarning: other work used up to %.2f cores during these measurements; the wall-time "
        "ratios are not representative. Run again on a quiet machine.\n",
        busiest);
  }

  std::printf(
      "\nOur CPU time split (medians): the pulling thread (decoding, effects, sample conversion), "
      "the feeding of the pipe (writer thread and the rest of this process) and the encoder "
      "process. The larger of pulling thread and encoder bounds the wall time from below.\n\n");
  std::printf("| conversion | pulling thread | feeding | encoder | lower bound |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const char* name : {kOursFlacName, kOursMp3Name}) {
    const auto pull = rep.Get(name, "pull_cpu_s");
    const auto feed = rep.Get(name, "feed_cpu_s");
    const auto enc = rep.Get(name, "encoder_cpu_s");
    if (pull.count == 0 || feed.count == 0 || enc.count == 0) continue;
    std::printf("| %s | %.2f s | %.2f s | %.2f s | %.2f s |\n", name, pull.median, feed.median,
                enc.median, std::max(pull.median, enc.median));
  }

  std::printf("\nPeak memory, FLAC->FLAC, %d s against %d s of input:\n\n", kShortSeconds,
              kLongSeconds);
  std::printf("| measurement | 1 min | 60 min | 60 min - 1 min | goal | result |\n");
  std::printf("|---|---|---|---|---|---|\n");
  PrintMemoryRow(rep, "peak RSS growth of this process while converting (forked child)",
                 "growth_1min_MiB", "growth_60min_MiB", "extra_MiB");
  if (!gPaths.cli.empty()) {
    PrintMemoryRow(rep, "peak RSS of `tonmeld-cli convert` (wait4)", "cli_1min_MiB",
                   "cli_60min_MiB", "cli_extra_MiB");
  } else {
    std::printf("| tonmeld-cli not found beside this program | | | | | |\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults placed first, so that flags on the command line still win.
  if (!InitializeWithDefaults(argc, argv, {kDefaultRepetitions, kDefaultInterleaving})) return 1;

  try {
    PrepareInputs();
    PrepareWorkFolder();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot prepare the test input: %s\n", e.what());
    return 1;
  }
  for (const std::string& path :
       {gPaths.flacMain, gPaths.wavMain, gPaths.flacShort, gPaths.flacLong}) {
    WarmPageCache(path);
  }
  benchmark::AddCustomContext("input_flac", gPaths.flacMain);
  benchmark::AddCustomContext("input_wav", gPaths.wavMain);
  benchmark::AddCustomContext("input_flac_60min", gPaths.flacLong);
  benchmark::AddCustomContext("cli", gPaths.cli.empty() ? "not found" : gPaths.cli);

  tonmeld::TAudioEngine engine;
  engine.InitAudioEngine(tonmeld::kNoSoundDevice);
  gSampleFormatFlag = engine.SampleFormatFlag();
  if ((gSampleFormatFlag & BASS_SAMPLE_FLOAT) == 0) {
    std::fprintf(stderr, "Warning: the engine did not detect float support.\n");
  }

  RegisterAll();
  CollectingReporter reporter(ConsoleOptions(argc, argv));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);

  engine.Shutdown();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(gPaths.work, ec);
  return 0;
}
