// Converting eight files from the window, several at once against one after
// the other: the Convert button of an offscreen main window (no sound
// output) with "Files at once" Automatic (ConvertJobs=0) and 1, next to
// `tonmeld-cli convert -j 0` on the same files with the same settings. Full
// chain: decoding, preamp, 15 equalizer bands, compressor, encoder.
//
// Input: eight names (hard links) of one generated two-minute 44.1 kHz
// 16-bit stereo FLAC, kept in the benchmark cache folder
// ($TONMELD_BENCH_CACHE, else $TMPDIR/tonmeld-bench) and reused. Outputs go
// to a folder emptied before every run. Repetitions are interleaved at
// random; after the regular report a Markdown table gives the medians, the
// ratios and the load averages before and after.

#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "common/OutputFormats.h"
#include "settings/ConfigurationUnit.h"
#include "tests/ui/FakeUiServices.h"
#include "ui/MainFormUnit.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr int kSeconds = 120;
constexpr int kFiles = 8;
constexpr int kRate = 44100;
// PrepareInputs reuses signal.flac for as long as it is not empty, so a change to the signal's
// length or rate needs a new prefix here, or the old file goes on being measured.
constexpr const char* kPrefix = "window-batch-v1-";
// Each benchmark runs a single iteration per repetition, so the repetitions supply the samples for
// the medians.
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=3";
constexpr const char* kDefaultInterleaving = "--benchmark_enable_random_interleaving=true";

// Upper limits for our median time divided by the reference's: 0.65 allows at most 13 s where one
// file after the other takes 20 s.
constexpr double kGoalMp3VsOneByOne = 0.65;
constexpr double kGoalWindowVsCli = 1.05;

// A curve with every band away from 0 dB, so that none is skipped.
constexpr tonmeld::TEqGains kGains = {9, 7, 5, 3, 2, -2, -4, -6, -4, -2, 2, 4, 6, 8, 5};
constexpr int kPreamp = -4;

// Filled by PrepareInputs and PrepareWork before the first benchmark runs, and only read from then
// on.
std::vector<std::string> gFlacs;
fs::path gWork;
std::string gCli;

void PrepareInputs() {
  const fs::path dir = CacheDir() / (std::string(kPrefix) + "inputs");
  fs::create_directories(dir);
  const fs::path flac = dir / "signal.flac";
  if (!NonEmptyFile(flac)) {
    std::fprintf(stderr, "Generating %d s of test signal in %s ...\n", kSeconds, dir.c_str());
    // The process id in the part names keeps two runs from writing into the same file. Renaming
    // last means that an interrupted run leaves no half-written signal.flac for a later run to
    // reuse.
    const fs::path wavPart = dir / ("signal.wav.part" + std::to_string(getpid()));
    const fs::path flacPart = dir / ("signal.flac.part" + std::to_string(getpid()));
    RunChecked(SignalCommand(kSeconds, kRate, wavPart));
    RunChecked({"flac", "--silent", "-5", "-f", "-o", flacPart.string(), wavPart.string()});
    fs::remove(wavPart);
    fs::rename(flacPart, flac);
  }
  for (int i = 1; i <= kFiles; ++i) {
    const fs::path name = dir / ("track" + std::to_string(i) + ".flac");
    std::error_code ec;
    // For a missing name this sets ec and returns false, and the remove then has nothing to do. A
    // name still linked to an earlier signal.flac is replaced too, so that all the tracks share
    // the present data.
    if (!fs::equivalent(name, flac, ec)) {
      fs::remove(name, ec);
      fs::create_hard_link(flac, name);
    }
    gFlacs.push_back(name.string());
  }
  // The tracks are links to this one file, so warming it serves them all.
  WarmPageCache(flac.string());
}

// The settings of a run with `jobs` files at once.
std::string SettingsFile(int jobs) {
  // The window and the command line both get their settings from here, which keeps the comparison
  // even. The file is removed first so that nothing from an earlier call with the same number
  // carries over.
  const fs::path file = gWork / ("options-" + std::to_string(jobs) + ".ini");
  fs::remove(file);
  tonmeld::TConfiguration settings(file.string());
  settings.WriteFlacCompressionLevel(5);
  settings.WriteBitRate(128);
  settings.WriteCopyMp3Tag(false);
  // AllMade looks for track1, track2 and so on, so the outputs must take their names from the
  // inputs.
  settings.WriteFileNamePattern("%f");
  settings.WriteEqualizer(tonmeld::TEqSetting{kGains, kPreamp});
  settings.WriteConvertJobs(jobs);
  if (!settings.Save()) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

void PrepareWork() {
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real path
  // afterwards.
  std::string pattern = (TempRoot() / "tonmeld-window-batch-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder: " +
                             std::string(std::strerror(errno)));
  gWork = pattern;
  fs::create_directories(gWork / "eq");
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path cli = self.parent_path() / "tonmeld-cli";
  // The first test of ec is for read_symlink and has to come before is_regular_file, which
  // overwrites it.
  if (ec || !fs::is_regular_file(cli, ec))
    throw std::runtime_error("tonmeld-cli is not beside this program");
  gCli = cli.string();
}

// Emptied before each run so that AllMade cannot pass on outputs left by the run before.
fs::path FreshFolder() {
  const fs::path dir = gWork / "out";
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

bool AllMade(const fs::path& folder, const char* extension) {
  for (int i = 1; i <= kFiles; ++i)
    if (!NonEmptyFile(folder / ("track" + std::to_string(i) + "." + extension))) return false;
  return true;
}

// One registered benchmark. The jobs value reaches the programs through the settings file only;
// BM_Cli passes -j 0 on its command line in any case.
struct Job {
  tonmeld::TOutputFormat format;
  const char* extension;
  int jobs;  // ConvertJobs: 0 Automatic
};

// Times only the click on the convert button; building the window, adding the files and choosing
// the format happen before the clock starts. This relies on click() returning after the conversion
// has ended, since the message box and the outputs are checked straight after it.
void BM_Window(benchmark::State& state, const Job* job) {
  // Declared before the window, which is built on it, so that it is destroyed later.
  tonmeld::test::FakeUiServices ui;
  tonmeld::TMainFormSetup setup;
  setup.SettingsFile = SettingsFile(job->jobs);
  setup.PresetFolder = (gWork / "eq").string();
  setup.Sound = tonmeld::TSoundStart::NoSound;
  auto window = std::make_unique<tonmeld::TMainForm>(ui, std::move(setup));
  window->show();
  QApplication::processEvents();
  for (const std::string& file : gFlacs) window->Session().AddFiles({file});
  window->findChild<QComboBox*>("cbOutputFormat")
      ->setCurrentIndex(tonmeld::OutputFormatNumber(job->format));
  window->findChild<QRadioButton*>("radioToNew")->click();
  auto* convert = window->findChild<QAbstractButton*>("btnConvert");
  for (auto _ : state) {
    const fs::path folder = FreshFolder();
    window->findChild<QLineEdit*>("edtOutFolder")->setText(QString::fromStdString(folder));
    // Boxes of an earlier iteration would break the count of exactly one below.
    ui.boxes.clear();
    WaitForQuiet();
    const Clock::time_point start = Clock::now();
    convert->click();
    state.SetIterationTime(Seconds(Clock::now() - start));
    // A single completion box is the only accepted result: no box, a second box or another text
    // marks the run as failed, so that its time does not enter the medians.
    if (ui.boxes.size() != 1 || ui.boxes[0].text != "Converting completed") {
      state.SkipWithError(ui.boxes.empty() ? "no box" : ui.boxes[0].text.c_str());
      break;
    }
    if (!AllMade(folder, job->extension)) {
      state.SkipWithError("an output is missing");
      break;
    }
  }
  window->hide();
  window.reset();
}

// Starts a new process for each iteration, so the time includes program start-up, which BM_Window
// leaves out of its own.
void BM_Cli(benchmark::State& state, const Job* job) {
  const std::string settings = SettingsFile(job->jobs);
  for (auto _ : state) {
    const fs::path folder = FreshFolder();
    std::vector<std::string> args = {gCli, "convert",      "--settings", settings,
                                     "-f", job->extension, "-j",         "0",
                                     "-o", folder.string()};
    args.insert(args.end(), gFlacs.begin(), gFlacs.end());
    WaitForQuiet();
    // The program's error output goes to cli.err, which becomes the failure message when the exit
    // code is not 0.
    const TimedExit result = RunTimed(args, {-1, -1, (gWork / "cli.err").string()});
    if (result.code != 0) {
      state.SkipWithError(ReadTextFile(gWork / "cli.err").c_str());
      break;
    }
    state.SetIterationTime(result.wallSeconds);
    if (!AllMade(folder, job->extension)) {
      state.SkipWithError("an output is missing");
      break;
    }
  }
}

// Registration passes pointers to these entries, so they must still exist when the benchmarks run;
// static storage ensures that.
const Job kJobs[] = {
    {tonmeld::TOutputFormat::ofMp3, "mp3", 1},
    {tonmeld::TOutputFormat::ofMp3, "mp3", 0},
    {tonmeld::TOutputFormat::ofFlac, "flac", 1},
    {tonmeld::TOutputFormat::ofFlac, "flac", 0},
};
const Job kCliJobs[] = {
    {tonmeld::TOutputFormat::ofMp3, "mp3", 0},
    {tonmeld::TOutputFormat::ofFlac, "flac", 0},
};

// main looks the results up by these names, so both places must change together: mp3 with jobs 1
// gives "mp3/window_j1", with jobs 0 "mp3/window_auto".
std::string WindowName(const Job& job) {
  return std::string(job.extension) + "/window_" + (job.jobs == 0 ? "auto" : "j1");
}
std::string CliName(const Job& job) { return std::string(job.extension) + "/cli_j0"; }

// Prints one table row comparing two collected results. A ratio below 1 means that ours is faster:
// 12 s against 20 s gives 0.600, which meets a goal of 0.65. A goal of 0 stands for none and
// prints a dash.
void PrintRow(const CollectingReporter& rep, const std::string& title, const std::string& ours,
              const std::string& reference, double goal) {
  const Stats a = rep.Get(ours);
  const Stats b = rep.Get(reference);
  // Without samples on either side there is no ratio to form, and the division below would be
  // meaningless.
  if (a.count == 0 || b.count == 0) {
    std::printf("| %s | n/a | n/a | n/a | %s |\n", title.c_str(),
                goal > 0 ? Fmt("<= %.2f", goal).c_str() : "-");
    return;
  }
  const double ratio = a.median / b.median;
  std::printf(
      "| %s | %.2f s | %.2f s | %.3f (best %.3f) | %s |\n", title.c_str(), a.median, b.median,
      ratio, a.min / b.min,
      goal > 0 ? (Fmt("<= %.2f", goal) + (ratio <= goal ? " met" : " MISSED")).c_str() : "-");
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication is constructed, which picks the platform plugin. A value set by
  // the user is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setApplicationName("Tonmeld");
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
  // Manual time makes the library use what SetIterationTime reports instead of its own clock,
  // which would count the folder clean-up and the waiting. The fixed count of 1 stops it from
  // repeating a long conversion to fill its minimum time.
  for (const Job& job : kJobs)
    benchmark::RegisterBenchmark(WindowName(job).c_str(), BM_Window, &job)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  for (const Job& job : kCliJobs)
    benchmark::RegisterBenchmark(CliName(job).c_str(), BM_Cli, &job)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

  CollectingReporter reporter(ConsoleOptions(argc, argv));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. The second
  // load reading is taken here, after all the runs.
  std::printf(
      "\n%d files of %d s, %d Hz 16-bit stereo FLAC; 15 bands, preamp %d dB, compressor; %u "
      "cores. Load averages before: %s, after: %s. Medians over repetitions (ratio of the "
      "best repetitions in brackets).\n\n",
      kFiles, kSeconds, kRate, kPreamp, std::max(1u, std::thread::hardware_concurrency()),
      loadBefore.c_str(), LoadAverages().c_str());
  std::printf("| comparison | ours | reference | time ratio | goal |\n|---|---|---|---|---|\n");
  for (const char* format : {"mp3", "flac"}) {
    const std::string f = format;
    // Only MP3 has a goal for this comparison; FLAC passes 0 and just shows its ratio.
    PrintRow(reporter, f + ": window Automatic / window one after the other", f + "/window_auto",
             f + "/window_j1", f == "mp3" ? kGoalMp3VsOneByOne : 0);
    PrintRow(reporter, f + ": window Automatic / tonmeld-cli -j 0", f + "/window_auto",
             f + "/cli_j0", kGoalWindowVsCli);
  }
  // With ec a failed clean-up does not throw. A missed goal shows only in the table, as the exit
  // code stays 0.
  std::error_code ec;
  fs::remove_all(gWork, ec);
  benchmark::Shutdown();
  return 0;
}
