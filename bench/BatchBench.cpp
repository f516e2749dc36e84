// A batch conversion on every core: `tonmeld-cli convert` with the full
// chain (decoding, preamp, 15 equalizer bands, compressor, encoder) over
// eight files of two minutes (44.1 kHz 16-bit stereo FLAC), one file at a
// time (-j 1) and two at once (-j 2), next to `xargs -P 2` running the
// encoder alone on the decoded WAVs. Also one file to MP3 against lame alone
// on its WAV, and the peak memory of -j 2 over eight files against two.
//
// The eight inputs are hard links to one generated file (distinct names, one
// copy in the page cache); they are kept in the benchmark cache folder
// ($TONMELD_BENCH_CACHE, else $TMPDIR/tonmeld-bench) and reused. Outputs go
// to a temporary folder that is emptied before every run. Every time is the
// wall time of the whole command as a user sees it, process starts
// included; CPU time (the command and every process it waited for) and the
// cores other work used meanwhile are recorded beside it, as in
// bench_convert. Repetitions are interleaved at random; the summary gives
// medians and their ratios.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "equalizer/EqualizerUnit.h"
#include "settings/ConfigurationUnit.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr int kSeconds = 120;
constexpr int kFiles = 8;
constexpr int kRate = 44100;
// Bump when the signal changes, so that stale caches are not reused.
constexpr const char* kPrefix = "batch-v1-";

constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=5";
constexpr const char* kDefaultInterleaving = "--benchmark_enable_random_interleaving=true";

constexpr double kGoalVsOneByOne = 0.60;
constexpr double kGoalVsTools = 1.10;
constexpr double kGoalOneFileVsLame = 1.05;
constexpr double kGoalExtraMiB = 5.0;

// A curve with every band away from 0 dB, so that none is skipped.
constexpr tonmeld::TEqGains kGains = {9, 7, 5, 3, 2, -2, -4, -6, -4, -2, 2, 4, 6, 8, 5};
constexpr int kPreamp = -4;

struct Inputs {
  std::vector<std::string> flacs;  // kFiles names of one FLAC
  std::vector<std::string> wavs;   // kFiles names of its decoded WAV
  fs::path work;                   // outputs and the settings file
  std::string settings;
  std::string cli;
};

Inputs gInputs;

// The generated two minutes as FLAC and WAV, and kFiles names for each.
void PrepareInputs() {
  const fs::path dir = CacheDir() / (std::string(kPrefix) + "inputs");
  fs::create_directories(dir);
  const fs::path wav = dir / "signal.wav";
  const fs::path flac = dir / "signal.flac";
  if (!NonEmptyFile(wav) || !NonEmptyFile(flac)) {
    std::fprintf(stderr, "Generating %d s of test signal in %s ...\n", kSeconds, dir.c_str());
    // Under temporary names, so that an interrupted run leaves nothing that
    // later runs would trust.
    const fs::path wavPart = dir / ("signal.wav.part" + std::to_string(getpid()));
    const fs::path flacPart = dir / ("signal.flac.part" + std::to_string(getpid()));
    RunChecked(SignalCommand(kSeconds, kRate, wavPart));
    RunChecked({"flac", "--silent", "-5", "-f", "-o", flacPart.string(), wavPart.string()});
    fs::rename(wavPart, wav);
    fs::rename(flacPart, flac);
  }
  for (int i = 1; i <= kFiles; ++i) {
    for (const auto& [source, list] :
         {std::pair{flac, &gInputs.flacs}, std::pair{wav, &gInputs.wavs}}) {
      const fs::path name = dir / ("track" + std::to_string(i) + source.extension().string());
      std::error_code ec;
      if (!fs::equivalent(name, source, ec)) {
        fs::remove(name, ec);
        fs::create_hard_link(source, name);
      }
      list->push_back(name.string());
    }
  }
  WarmPageCache(flac.string());
  WarmPageCache(wav.string());
}

void PrepareWork() {
  std::string pattern = (TempRoot() / "tonmeld-batch-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder: " +
                             std::string(std::strerror(errno)));
  gInputs.work = pattern;
  gInputs.settings = (gInputs.work / "options.ini").string();
  tonmeld::TConfiguration settings(gInputs.settings);
  settings.WriteFlacCompressionLevel(5);
  settings.WriteBitRate(128);
  settings.WriteCopyMp3Tag(false);
  settings.WriteFileNamePattern("%f");
  settings.WriteEqualizer(tonmeld::TEqSetting{kGains, kPreamp});
  if (!settings.Save()) throw std::runtime_error("cannot write " + gInputs.settings);

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path cli = self.parent_path() / "tonmeld-cli";
  if (ec || !fs::is_regular_file(cli, ec))
    throw std::runtime_error("tonmeld-cli is not beside this program");
  gInputs.cli = cli.string();
}

fs::path FreshFolder(const std::string& name) {
  const fs::path dir = gInputs.work / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// ---------------------------------------------------------------------------
// Jobs

struct Job {
  const char* name;
  // The command for an output folder; `input` names a file that the command
  // reads as its standard input (empty: none).
  std::vector<std::string> (*command)(const fs::path& out, const fs::path& work, fs::path* input);
};

std::vector<std::string> Cli(const fs::path& out, const char* format, const char* jobs, int files) {
  std::vector<std::string> args = {gInputs.cli, "convert",   "--settings", gInputs.settings,
                                   "-f",        format,      "-j",         jobs,
                                   "-o",        out.string()};
  args.insert(args.end(), gInputs.flacs.begin(), gInputs.flacs.begin() + files);
  return args;
}

// xargs -P 2 with the argument groups of each encoder call, one per line.
std::vector<std::string> Xargs(const fs::path& work, fs::path* input,
                               const std::vector<std::vector<std::string>>& groups,
                               std::vector<std::string> tool) {
  *input = work / "xargs-input.txt";
  std::ofstream list(*input);
  for (const auto& group : groups)
    for (const auto& a : group) list << a << '\n';
  std::vector<std::string> args = {
      "xargs", "-P", "2", "-d", "\\n", "-n", std::to_string(groups.front().size())};
  args.insert(args.end(), tool.begin(), tool.end());
  return args;
}

std::vector<std::string> LameGroups(const fs::path& out, std::vector<std::vector<std::string>>& g,
                                    int files) {
  for (int i = 0; i < files; ++i)
    g.push_back({gInputs.wavs[i], (out / ("track" + std::to_string(i + 1) + ".mp3")).string()});
  return {"lame", "--quiet", "--alt-preset", "cbr", "128"};
}

const Job kJobs[] = {
    {"mp3/cli_j1",
     [](const fs::path& out, const fs::path&, fs::path*) { return Cli(out, "mp3", "1", kFiles); }},
    {"mp3/cli_j2",
     [](const fs::path& out, const fs::path&, fs::path*) { return Cli(out, "mp3", "2", kFiles); }},
    {"mp3/xargs_lame",
     [](const fs::path& out, const fs::path& work, fs::path* input) {
       std::vector<std::vector<std::string>> groups;
       const std::vector<std::string> tool = LameGroups(out, groups, kFiles);
       return Xargs(work, input, groups, tool);
     }},
    {"flac/cli_j1",
     [](const fs::path& out, const fs::path&, fs::path*) { return Cli(out, "flac", "1", kFiles); }},
    {"flac/cli_j2",
     [](const fs::path& out, const fs::path&, fs::path*) { return Cli(out, "flac", "2", kFiles); }},
    {"flac/xargs_flac",
     [](const fs::path& out, const fs::path& work, fs::path* input) {
       std::vector<std::vector<std::string>> groups;
       for (int i = 0; i < kFiles; ++i)
         groups.push_back(
             {"-o", (out / ("track" + std::to_string(i + 1) + ".flac")).string(), gInputs.wavs[i]});
       return Xargs(work, input, groups, {"flac", "-5", "-s", "-f"});
     }},
    {"one_mp3/cli",
     [](const fs::path& out, const fs::path&, fs::path*) { return Cli(out, "mp3", "1", 1); }},
    {"one_mp3/lame",
     [](const fs::path& out, const fs::path&, fs::path*) {
       return std::vector<std::string>{"lame",
                                       "--quiet",
                                       "--alt-preset",
                                       "cbr",
                                       "128",
                                       gInputs.wavs[0],
                                       (out / "track1.mp3").string()};
     }},
};

void BM_Job(benchmark::State& state, const Job* job) {
  double wall = 0.0, cpu = 0.0, others = 0.0;
  for (auto _ : state) {
    const fs::path out = FreshFolder("out");
    fs::path input;
    const std::vector<std::string> args = job->command(out, gInputs.work, &input);
    const int in = input.empty() ? -1 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    WaitForQuiet();
    const MachineCpu machine0 = ReadMachineCpu();
    TimedExit result;
    try {
      result = RunTimed(args, {in, -1, (gInputs.work / "job.err").string()});
    } catch (const std::exception& e) {
      if (in >= 0) ::close(in);
      state.SkipWithError(e.what());
      break;
    }
    if (in >= 0) ::close(in);
    const MachineCpu machine1 = ReadMachineCpu();
    if (result.code != 0) {
      state.SkipWithError(
          (JoinArgs(args) + " failed: " + ReadTextFile(gInputs.work / "job.err")).c_str());
      break;
    }
    state.SetIterationTime(result.wallSeconds);
    wall += result.wallSeconds;
    cpu += result.cpuSeconds;
    others +=
        OtherCores(machine0, machine1, result.cpuSeconds, result.wallSeconds) * result.wallSeconds;
  }
  state.counters["cpu_s"] = cpu / std::max<double>(1, static_cast<double>(state.iterations()));
  state.counters["others_cores"] = wall > 0.0 ? others / wall : 0.0;
}

// The peak resident set of the command (or of an encoder it waited for,
// when larger; the encoders stay far below it).
void BM_PeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    try {
      const ExitInfo two = RunChecked(Cli(FreshFolder("memory"), "mp3", "2", 2),
                                      {-1, -1, (gInputs.work / "memory.err").string()});
      const ExitInfo eight = RunChecked(Cli(FreshFolder("memory"), "mp3", "2", kFiles),
                                        {-1, -1, (gInputs.work / "memory.err").string()});
      state.counters["peak_2_MiB"] = two.maxRssKiB / 1024.0;
      state.counters["peak_8_MiB"] = eight.maxRssKiB / 1024.0;
      state.counters["extra_MiB"] = (eight.maxRssKiB - two.maxRssKiB) / 1024.0;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    state.SetIterationTime(Seconds(Clock::now() - t0));
  }
}

// ---------------------------------------------------------------------------
// Summary

void PrintRatio(const CollectingReporter& rep, const char* title, const char* ours,
                const char* reference, double goal) {
  const Stats a = rep.Get(ours);
  const Stats b = rep.Get(reference);
  const Stats oa = rep.Get(ours, "others_cores");
  const Stats ob = rep.Get(reference, "others_cores");
  const Stats ca = rep.Get(ours, "cpu_s");
  const Stats cb = rep.Get(reference, "cpu_s");
  if (a.count == 0 || b.count == 0) {
    std::printf("| %s | n/a | n/a | n/a | n/a | n/a | <= %.2f | n/a |\n", title, goal);
    return;
  }
  const double ratio = a.median / b.median;
  std::printf(
      "| %s | %.2f s | %.2f s | %.3f (best %.3f) | %.2f / %.2f s | %.2f / %.2f | <= %.2f | %s |\n",
      title, a.median, b.median, ratio, a.min / b.min, ca.median, cb.median, oa.median, ob.median,
      goal, ratio <= goal ? "met" : "MISSED");
}

void PrintSummary(const CollectingReporter& rep, const std::string& loadBefore) {
  std::printf(
      "\nSummary: %d files of %d s, %d Hz 16-bit stereo FLAC; 15 bands, preamp %d dB, "
      "compressor. Load averages before: %s, after: %s.\n"
      "Times: medians over repetitions (ratio of the best repetitions in brackets); CPU: "
      "medians of the whole process tree; other load: cores that other work used meanwhile "
      "(medians; above ~0.3 wall times are inflated).\n\n",
      kFiles, kSeconds, kRate, kPreamp, loadBefore.c_str(), LoadAverages().c_str());
  std::printf(
      "| comparison | ours | reference | time ratio | CPU ours / ref | other load "
      "ours / ref | goal | result |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  PrintRatio(rep, "MP3: -j 2 / -j 1", "mp3/cli_j2", "mp3/cli_j1", kGoalVsOneByOne);
  PrintRatio(rep, "MP3: -j 2 / xargs -P 2 lame on the WAVs", "mp3/cli_j2", "mp3/xargs_lame",
             kGoalVsTools);
  PrintRatio(rep, "FLAC: -j 2 / -j 1", "flac/cli_j2", "flac/cli_j1", kGoalVsOneByOne);
  PrintRatio(rep, "FLAC: -j 2 / xargs -P 2 flac -5 on the WAVs", "flac/cli_j2", "flac/xargs_flac",
             kGoalVsTools);
  PrintRatio(rep, "one file to MP3 / lame alone on its WAV", "one_mp3/cli", "one_mp3/lame",
             kGoalOneFileVsLame);

  const Stats two = rep.Get("memory/peak", "peak_2_MiB");
  const Stats eight = rep.Get("memory/peak", "peak_8_MiB");
  const Stats extra = rep.Get("memory/peak", "extra_MiB");
  if (extra.count > 0) {
    std::printf(
        "\nPeak memory of -j 2 to MP3: 2 files %.2f MiB, %d files %.2f MiB, "
        "difference %+.2f MiB (goal <= %.1f MiB: %s).\n",
        two.median, kFiles, eight.median, extra.median, kGoalExtraMiB,
        extra.median <= kGoalExtraMiB ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!InitializeWithDefaults(argc, argv, {kDefaultRepetitions, kDefaultInterleaving})) return 1;
  try {
    PrepareInputs();
    PrepareWork();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot prepare the input: %s\n", e.what());
    return 1;
  }
  const std::string loadBefore = LoadAverages();
  benchmark::AddCustomContext("load_before", loadBefore);
  for (const Job& job : kJobs)
    benchmark::RegisterBenchmark(job.name, BM_Job, &job)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memory/peak", BM_PeakMemory)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(1)
      ->Unit(benchmark::kMillisecond);

  CollectingReporter reporter(ConsoleOptions(argc, argv));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter, loadBefore);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(gInputs.work, ec);
  return 0;
}
