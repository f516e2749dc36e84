// How long the main window takes to open with 1,000 stored files: the whole
// start-up (engine, panel, player, settings) with every stored file probed
// again, the window shown and its first paint done. Goal: under 1.5 s.
//
// Input: four minutes of the benchmark signal as MP3 (lame 128 kbit/s CBR),
// FLAC (-5), Ogg Vorbis (-q 4) and 16-bit WAV, made once in the cache folder
// ($TONMELD_BENCH_CACHE, else $TMPDIR/tonmeld-bench); the 1,000 stored paths
// are links to them, 250 per format, in a fresh folder. The window runs
// without sound, so that the figure does not depend on a sound server.
//
// A second benchmark probes the same 1,000 files without a window: the share
// of the opening that lies in the audio layer. After the regular report a
// Markdown line gives both, their ratio and the ratio to the goal.

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "sources/Probe.h"
#include "tests/ui/FakeUiServices.h"
#include "ui/MainFormUnit.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr int kSignalSeconds = 240;
constexpr int kSignalRate = 44100;
constexpr const char* kSignalTag = "window-signal-v1-240s";
constexpr int kStoredFiles = 1000;
constexpr double kGoalSeconds = 1.5;
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=5";

fs::path gSettingsFile;
fs::path gWorkDir;
std::vector<std::string> gStoredPaths;

// The four encodings of the signal, made once.
std::vector<fs::path> PrepareSources() {
  const fs::path dir = CacheDir();
  fs::create_directories(dir);
  const fs::path wav = dir / (std::string(kSignalTag) + ".wav");
  const std::vector<fs::path> sources = {dir / (std::string(kSignalTag) + ".mp3"),
                                         dir / (std::string(kSignalTag) + ".flac"),
                                         dir / (std::string(kSignalTag) + ".ogg"), wav};
  bool complete = true;
  for (const fs::path& s : sources) complete = complete && NonEmptyFile(s);
  if (complete) return sources;

  std::fprintf(stderr, "Generating test input in %s ...\n", dir.c_str());
  const std::string part = ".part" + std::to_string(getpid());
  const fs::path wavPart = wav.string() + part;
  RunChecked(SignalCommand(kSignalSeconds, kSignalRate, wavPart));
  auto make = [&](const fs::path& out, std::vector<std::string> command) {
    const fs::path tmp = out.string() + part;
    command.push_back(tmp.string());
    RunChecked(command);
    fs::rename(tmp, out);
  };
  make(sources[0], {"lame", "--quiet", "--cbr", "-b", "128", wavPart.string()});
  make(sources[1], {"flac", "--silent", "-5", "-f", wavPart.string(), "-o"});
  make(sources[2], {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                    wavPart.string(), "-c:a", "libvorbis", "-q:a", "4", "-f", "ogg"});
  fs::rename(wavPart, wav);
  return sources;
}

// 1,000 paths to the sources (hard links where the file system allows,
// symbolic links otherwise) and a settings file that lists them.
void PrepareStoredList(const std::vector<fs::path>& sources) {
  gWorkDir = TempRoot() / ("tonmeld-window-bench-" + std::to_string(getpid()));
  fs::remove_all(gWorkDir);
  fs::create_directories(gWorkDir / "music");
  std::string ini = "[Files]\r\n";
  for (int i = 0; i < kStoredFiles; ++i) {
    const fs::path& source = sources[static_cast<std::size_t>(i) % sources.size()];
    char name[64];
    std::snprintf(name, sizeof name, "track %04d%s", i + 1, source.extension().c_str());
    const fs::path link = gWorkDir / "music" / name;
    std::error_code ec;
    fs::create_hard_link(source, link, ec);
    if (ec) fs::create_symlink(source, link);
    ini += "Item" + std::to_string(i) + "=" + link.string() + "\r\n";
    gStoredPaths.push_back(link.string());
  }
  ini += "Count=" + std::to_string(kStoredFiles) + "\r\n";
  gSettingsFile = gWorkDir / "config" / "Tonmeld" / "options.ini";
  fs::create_directories(gSettingsFile.parent_path());
  std::ofstream(gSettingsFile, std::ios::binary) << ini;
  for (const fs::path& s : sources) WarmPageCache(s.string());
}

void BM_OpenWindowWithStoredFiles(benchmark::State& state) {
  tonmeld::test::FakeUiServices ui;
  int rows = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    tonmeld::TMainFormSetup setup;
    setup.SettingsFile = gSettingsFile.string();
    setup.Sound = tonmeld::TSoundStart::NoSound;
    auto window = std::make_unique<tonmeld::TMainForm>(ui, std::move(setup));
    window->show();
    window->repaint();
    QApplication::processEvents();
    state.SetIterationTime(Seconds(Clock::now() - t0));
    rows = window->Session().Rows().Count();
    window.reset();  // closes: the settings are written back, not timed
    if (rows != kStoredFiles || !ui.boxes.empty()) {
      state.SkipWithError(("the window listed " + std::to_string(rows) + " files").c_str());
      break;
    }
  }
  state.counters["rows"] = rows;
}

// The stored files probed alone, as the list step probes them: the part of
// the opening that lies in the audio layer.
void BM_ProbeStoredFiles(benchmark::State& state) {
  tonmeld::TAudioEngine engine;
  engine.InitAudioEngine(tonmeld::kNoSoundDevice);
  int probed = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    probed = 0;
    for (const std::string& path : gStoredPaths) {
      tonmeld::ProbeFile(path, engine.SampleFormatFlag());
      ++probed;
    }
    state.SetIterationTime(Seconds(Clock::now() - t0));
  }
  engine.Shutdown();
  state.counters["files"] = probed;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setApplicationName("Tonmeld");
  if (!InitializeWithDefaults(argc, argv, {kDefaultRepetitions})) return 1;
  try {
    PrepareStoredList(PrepareSources());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot prepare the test input: %s\n", e.what());
    return 1;
  }
  benchmark::AddCustomContext("stored_files", std::to_string(kStoredFiles));
  benchmark::RegisterBenchmark("window_open/1000_stored_files", BM_OpenWindowWithStoredFiles)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("probe_only/1000_stored_files", BM_ProbeStoredFiles)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);

  CollectingReporter reporter(ConsoleOptions(argc, argv));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Stats open = reporter.Get("window_open/1000_stored_files");
  const Stats probe = reporter.Get("probe_only/1000_stored_files");
  std::printf("\nWall seconds, median over repetitions (mean in parentheses).\n\n");
  std::printf(
      "| stored files | window open s | probes alone s | probes / open | open / goal (%.1f s) "
      "|\n",
      kGoalSeconds);
  std::printf("|---|---|---|---|---|\n");
  std::printf("| %d | %.3f (%.3f) | %.3f (%.3f) | %s | %s |\n", kStoredFiles, open.median,
              open.mean, probe.median, probe.mean,
              RatioPair(probe.median, open.median, probe.mean, open.mean, "%.2f").c_str(),
              RatioPair(open.median, kGoalSeconds, open.mean, kGoalSeconds, "%.2f").c_str());
  std::error_code ec;
  fs::remove_all(gWorkDir, ec);
  benchmark::Shutdown();
  return 0;
}
