// The source list with a whole library in it: 20,000 files of 3 s (half
// MP3, half FLAC) in 50 folders. Timed once each, in this order:
//   add_folder   "Add Folder" of the library's root (the session's AddFolder)
//   clear        Clear of the 20,000 rows
//   startup      a new window opening with the 20,000 paths stored
//   remove_half  Remove of 10,000 selected rows (every other row)
// and the peak resident memory of the process at the end (the window with
// 20,000 rows is its largest state).
//
// Input: one 3 s MP3 (lame 128 kbit/s CBR) and one 3 s FLAC (-5), made once
// in the cache folder; the library's files are hard links to them (symbolic
// links where hard links are refused). Runs without sound, Qt offscreen.
// Usage: bench_list [files (default 20000)]

#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/ui/FakeUiServices.h"
#include "ui/MainFormUnit.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr const char* kTag = "list-signal-v1-3s";
constexpr int kFolders = 50;

std::vector<fs::path> PrepareSources() {
  const fs::path dir = CacheDir();
  fs::create_directories(dir);
  const fs::path mp3 = dir / (std::string(kTag) + ".mp3");
  const fs::path flac = dir / (std::string(kTag) + ".flac");
  if (NonEmptyFile(mp3) && NonEmptyFile(flac)) return {mp3, flac};
  const std::string part = ".part" + std::to_string(getpid());
  const fs::path wav = dir / (std::string(kTag) + ".wav" + part);
  RunChecked(SignalCommand(3, 44100, wav));
  RunChecked({"lame", "--quiet", "--cbr", "-b", "128", wav.string(), mp3.string() + part});
  fs::rename(mp3.string() + part, mp3);
  RunChecked({"flac", "--silent", "-5", "-f", wav.string(), "-o", flac.string() + part});
  fs::rename(flac.string() + part, flac);
  fs::remove(wav);
  return {mp3, flac};
}

long PeakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setApplicationName("Tonmeld");
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;

  const std::vector<fs::path> sources = PrepareSources();
  const fs::path root = TempRoot() / ("tonmeld-list-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  for (int i = 0; i < files; ++i) {
    char name[96];
    const fs::path& source = sources[static_cast<std::size_t>(i % 2)];
    std::snprintf(name, sizeof name, "folder %02d/track %05d%s", i % kFolders, i + 1,
                  source.extension().c_str());
    const fs::path link = root / "music" / name;
    fs::create_directories(link.parent_path());
    std::error_code ec;
    fs::create_hard_link(source, link, ec);
    if (ec) fs::create_symlink(source, link);
  }
  for (const fs::path& s : sources) WarmPageCache(s.string());
  const fs::path settings = root / "config" / "options.ini";
  fs::create_directories(settings.parent_path());

  tonmeld::test::FakeUiServices ui;
  auto open = [&] {
    tonmeld::TMainFormSetup setup;
    setup.SettingsFile = settings.string();
    setup.Sound = tonmeld::TSoundStart::NoSound;
    setup.WaitingDelayMs = 500;
    auto window = std::make_unique<tonmeld::TMainForm>(ui, std::move(setup));
    window->show();
    QApplication::processEvents();
    return window;
  };
  auto rows = [](const tonmeld::TMainForm& w) {
    return static_cast<std::size_t>(w.Session().Rows().Count());
  };

  std::printf("load: %s\n", LoadAverages().c_str());
  auto window = open();
  auto t0 = Clock::now();
  window->Session().AddFolder((root / "music").string());
  window->repaint();
  QApplication::processEvents();
  const double addFolder = Seconds(Clock::now() - t0);
  const std::size_t added = rows(*window);
  window->close();  // stores the list
  window.reset();

  t0 = Clock::now();
  window = open();
  window->repaint();
  QApplication::processEvents();
  const double startup = Seconds(Clock::now() - t0);
  const std::size_t restored = rows(*window);
  const long peakKiB = PeakRssKiB();

  auto* view = window->findChild<QAbstractItemView*>("lvSourceFile");
  QItemSelection half;
  for (int r = 0; r < view->model()->rowCount(); r += 2)
    half.select(view->model()->index(r, 0), view->model()->index(r, 2));
  view->selectionModel()->select(half, QItemSelectionModel::ClearAndSelect);
  t0 = Clock::now();
  window->findChild<QAction*>("N3")->trigger();
  window->repaint();
  QApplication::processEvents();
  const double removeHalf = Seconds(Clock::now() - t0);
  const std::size_t left = rows(*window);

  t0 = Clock::now();
  window->Session().ClearRows();
  window->repaint();
  QApplication::processEvents();
  const double clear = Seconds(Clock::now() - t0);

  std::printf("| files | add_folder s | startup s | remove_half s | clear s | peak MiB |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::printf("| %zu/%zu/%zu | %.3f | %.3f | %.3f | %.4f | %.1f |\n", added, restored, left,
              addFolder, startup, removeHalf, clear, peakKiB / 1024.0);
  std::printf("load: %s\n", LoadAverages().c_str());
  window.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  return added == static_cast<std::size_t>(files) && restored == added ? 0 : 1;
}
