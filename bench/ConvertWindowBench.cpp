// What converting from the window costs beyond the conversion itself: the
// window handles its events after every block (the Stop button, the
// progress window's 500 ms display, the launcher signal), shows and
// replaces its progress window and takes its input away and back.
//
// Input: five minutes of the benchmark signal as 16-bit WAV, made once in
// the cache folder ($TONMELD_BENCH_CACHE, else $TMPDIR/tonmeld-bench).
// Each repetition converts it once, into a folder emptied before:
//  - window/<format>: the Convert button of an offscreen main window (no
//    sound output, the equalizer panel flat and on);
//  - core/<format>: TConverter::ConvertFiles with a host that does nothing,
//    the same request and settings.
// WAV output shows the overhead most plainly (no external encoder); FLAC is
// the common case. After the regular report a Markdown table gives the
// medians and the ratio window / core per format.

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "conversion/ConversionUnit.h"
#include "engine/AudioEngineUnit.h"
#include "equalizer/EqualizerUnit.h"
#include "settings/ConfigurationUnit.h"
#include "tests/ui/FakeUiServices.h"
#include "ui/MainFormUnit.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr int kSignalSeconds = 300;
constexpr int kSignalRate = 44100;
constexpr const char* kSignalTag = "window-convert-signal-v1-300s";
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=5";

fs::path gWork;
fs::path gSource;
fs::path gSettings;

struct Job {
  tonmeld::TOutputFormat format;
  const char* extension;
};
const Job kWav{tonmeld::TOutputFormat::ofWav, ".wav"};
const Job kFlac{tonmeld::TOutputFormat::ofFlac, ".flac"};

fs::path PrepareSource() {
  const fs::path dir = CacheDir();
  fs::create_directories(dir);
  const fs::path wav = dir / (std::string(kSignalTag) + ".wav");
  if (!NonEmptyFile(wav)) {
    const fs::path part = dir / (std::string(kSignalTag) + ".part.wav");
    RunChecked(SignalCommand(kSignalSeconds, kSignalRate, part));
    fs::rename(part, wav);
  }
  return wav;
}

fs::path FreshFolder(const Job& job) {
  const fs::path folder = gWork / (std::string("out") + job.extension);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void CheckOutput(const fs::path& folder, const Job& job) {
  const fs::path out = folder / (gSource.stem().string() + job.extension);
  if (!NonEmptyFile(out)) throw std::runtime_error("no output at " + out.string());
}

class IdleHost final : public tonmeld::IConversionHost {
 public:
  bool AskCreateFolder(const std::string&, const std::string&) override { return true; }
  void ShowWarning(const std::string&, const std::string& text) override { Problem = text; }
  void ShowError(const std::string& message) override { Problem = message; }
  void ShowInformation(const std::string&, const std::string&) override {}
  void StartProgress(tonmeld::TOutputFormat, std::int64_t) override {}
  void BeginFile(const std::string&, QWORD) override {}
  void AddProgress(DWORD) override {}
  void ProcessMessages() override {}
  std::string Problem;
};

void BM_Core(benchmark::State& state, const Job* job) {
  tonmeld::TAudioEngine engine;
  engine.InitAudioEngine(tonmeld::kNoSoundDevice);
  tonmeld::TConfiguration settings(gSettings.string());
  tonmeld::TChannelEqManager eq;
  IdleHost host;
  tonmeld::TConverter converter(host, eq, engine.SampleFormatFlag());
  for (auto _ : state) {
    const fs::path folder = FreshFolder(*job);
    tonmeld::TConversionRequest request;
    request.Files = {gSource.string()};
    request.ByteLengths = {0};
    request.OutputFormat = tonmeld::OutputFormatNumber(job->format);
    request.ToSourceFolder = false;
    request.OutputFolder = folder.string();
    const Clock::time_point start = Clock::now();
    converter.ConvertFiles(request, settings);
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!host.Problem.empty()) state.SkipWithError(host.Problem.c_str());
    CheckOutput(folder, *job);
  }
  engine.Shutdown();
}

void BM_Window(benchmark::State& state, const Job* job) {
  tonmeld::test::FakeUiServices ui;
  tonmeld::TMainFormSetup setup;
  setup.SettingsFile = gSettings.string();
  setup.PresetFolder = (gWork / "eq").string();
  setup.Sound = tonmeld::TSoundStart::NoSound;
  auto window = std::make_unique<tonmeld::TMainForm>(ui, std::move(setup));
  window->show();
  QApplication::processEvents();
  window->Session().AddFiles({gSource.string()});
  window->findChild<QComboBox*>("cbOutputFormat")
      ->setCurrentIndex(tonmeld::OutputFormatNumber(job->format));
  window->findChild<QRadioButton*>("radioToNew")->click();
  auto* convert = window->findChild<QAbstractButton*>("btnConvert");
  for (auto _ : state) {
    const fs::path folder = FreshFolder(*job);
    window->findChild<QLineEdit*>("edtOutFolder")->setText(QString::fromStdString(folder));
    ui.boxes.clear();
    const Clock::time_point start = Clock::now();
    convert->click();
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (ui.boxes.size() != 1 || ui.boxes[0].text != "Converting completed")
      state.SkipWithError(ui.boxes.empty() ? "no box" : ui.boxes[0].text.c_str());
    CheckOutput(folder, *job);
  }
  // Nothing of the window's stays behind in the stored settings.
  window->hide();
  window.reset();
  fs::remove(gSettings);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setApplicationName("Tonmeld");
  if (!InitializeWithDefaults(argc, argv, {kDefaultRepetitions})) return 1;
  try {
    gSource = PrepareSource();
    WarmPageCache(gSource.string());
    gWork = TempRoot() / ("tonmeld-bench-window-" + std::to_string(getpid()));
    fs::create_directories(gWork / "eq");
    gSettings = gWork / "options.ini";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot prepare the test input: %s\n", e.what());
    return 1;
  }
  benchmark::AddCustomContext("audio_seconds", std::to_string(kSignalSeconds));
  for (const Job* job : {&kWav, &kFlac}) {
    const std::string name = job->extension + 1;
    benchmark::RegisterBenchmark(("window/" + name).c_str(), BM_Window, job)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("core/" + name).c_str(), BM_Core, job)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }

  CollectingReporter reporter(ConsoleOptions(argc, argv));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nWall seconds for %d s of audio, median over repetitions (mean in parentheses).\n\n",
      kSignalSeconds);
  std::printf("| output | window s | core s | window / core |\n|---|---|---|---|\n");
  for (const Job* job : {&kWav, &kFlac}) {
    const std::string name = job->extension + 1;
    const Stats window = reporter.Get("window/" + name);
    const Stats core = reporter.Get("core/" + name);
    std::printf("| %s | %.3f (%.3f) | %.3f (%.3f) | %s |\n", name.c_str(), window.median,
                window.mean, core.median, core.mean,
                RatioPair(window.median, core.median, window.mean, core.mean, "%.3f").c_str());
  }
  std::error_code ec;
  fs::remove_all(gWork, ec);
  benchmark::Shutdown();
  return 0;
}
