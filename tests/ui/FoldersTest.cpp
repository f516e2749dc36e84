// Whole folders and drops: the search order and masks through the window,
// drops of files and folders, the waiting dialog and its delay, Abort, a
// close during a scan, and the commands that wait while an addition runs.
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "settings/ConfigurationUnit.h"
#include "tests/support/FakeOutput.h"
#include "tests/support/Permissions.h"
#include "tests/ui/DesktopFixture.h"
#include "ui/OptionsUnit.h"
#include "ui/WaitingDialogUnit.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;

// Drags `urls` onto the list and drops them there, as the desktop does;
// the addition runs once the window handles its events. False when the
// list refused the drag.
bool Drop(QTreeView& list, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  QWidget* viewport = list.viewport();
  const QPoint at = viewport->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  QApplication::processEvents();
  return drop.isAccepted();
}

QList<QUrl> LocalUrls(const fs::path& root, const std::vector<std::string>& relative) {
  QList<QUrl> urls;
  for (const std::string& r : relative) {
    if (r.rfind("http://", 0) == 0)
      urls.push_back(QUrl(QString::fromStdString(r)));
    else
      urls.push_back(QUrl::fromLocalFile(QString::fromStdString((root / r).string())));
  }
  return urls;
}

QPushButton& AbortButton(TMainForm& window) {
  auto* button = window.WaitingDialog().findChild<QPushButton*>("btnCancel");
  EXPECT_NE(button, nullptr);
  return *button;
}

// ---------------------------------------------------------------------------
// Add Folder

TEST_F(DesktopTest, AddFolderFindsFilesInOrderWithTheMasks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Kind>> audio;  // relative path, fixture
    std::vector<std::string> text;                    // files that are no audio
    std::function<void(const fs::path& root)> prepare;
    std::vector<std::string> rows;
    bool asUser = false;  // search with the permission bits binding
  };
  const Case cases[] = {
      {"a folder's files first, then each sub-folder, in name order",
       {{"b.mp3", Kind::Mp3Cbr},
        {"c.mp3", Kind::Mp3Cbr},
        {"a.mp3", Kind::Mp3Cbr},
        {"Zed/e.flac", Kind::Flac16},
        {"sub/d.flac", Kind::Flac16},
        {"sub/C.flac", Kind::Flac16}},
       {},
       nullptr,
       {"a.mp3", "b.mp3", "c.mp3", "sub/C.flac", "sub/d.flac", "Zed/e.flac"}},
      {"the masks in any letter case; other names left alone",
       {{"A.MP3", Kind::Mp3Cbr},
        {"b.Flac", Kind::Flac16},
        {"c.WAV", Kind::Wav16},
        {"d.Ogg", Kind::Vorbis},
        {"e.mp3.txt", Kind::Mp3Cbr},
        {"f", Kind::Wav16}},
       {"notes.txt"},
       nullptr,
       {"A.MP3", "b.Flac", "c.WAV", "d.Ogg"}},
      {"MIDI names are searched; a MIDI file is left out by its probe, silently",
       {{"b.mp3", Kind::Mp3Cbr}, {"c.MID", Kind::Midi}, {"wave.midi", Kind::Wav16}},
       {"broken.mp3"},
       nullptr,
       {"b.mp3", "wave.midi"}},
      {"dot folders are entered",
       {{".hidden/a.wav", Kind::Wav16}, {"b.wav", Kind::Wav16}},
       {},
       nullptr,
       {"b.wav", ".hidden/a.wav"}},
      {"a link back to a parent folder ends",
       {{"a/1.wav", Kind::Wav16}, {"b/2.wav", Kind::Wav16}},
       {},
       [](const fs::path& root) {
         fs::create_directory_symlink("..", root / "a/up");
         fs::create_directory_symlink(root / "b", root / "b/self");
       },
       {"a/1.wav", "b/2.wav"}},
      // (last: it is skipped where the permission bits do not bind)
      {"an unreadable folder is passed over",
       {{"a/1.wav", Kind::Wav16}, {"b/2.wav", Kind::Wav16}, {"3.wav", Kind::Wav16}},
       {},
       [](const fs::path& root) { fs::permissions(root / "a", fs::perms::none); },
       {"3.wav", "b/2.wav"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);  // each case starts with an empty list
    TempDir music("tonmeld-scan");
    const fs::path& root = music.Path();
    for (const auto& [relative, kind] : c.audio) Place(root, relative, kind);
    for (const std::string& relative : c.text) PlaceText(root, relative);
    if (c.prepare) c.prepare(root);
    ui_ = FakeUiServices();
    auto window = OpenWith(nullptr);
    ui_.folderAnswers.push_back(root.string());
    {
      std::optional<PermissionBitsApply> asUser;
      if (c.asUser) {
        asUser.emplace();
        std::error_code ec;
        fs::directory_iterator probe(root / "a", ec);
        if (!ec) {
          asUser.reset();
          fs::permissions(root / "a", fs::perms::owner_all);
          GTEST_SKIP() << "permission bits do not bind here";
        }
      }
      Find<QToolButton>(*window, "btnAddFolder")->click();
    }
    if (c.asUser) fs::permissions(root / "a", fs::perms::owner_all);
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_EQ(ui_.dialogs[0].title, "Select folder to add music files (including sub folders)");
    EXPECT_EQ(RowsUnder(*window, root), c.rows);
    EXPECT_TRUE(ui_.boxes.empty()) << ui_.boxes[0].text;
    // Row numbers follow the order; the first row is current and focused.
    std::vector<std::string> numbers;
    for (std::size_t i = 1; i <= c.rows.size(); ++i) numbers.push_back(std::to_string(i));
    EXPECT_EQ(Column(*window, 0), numbers);
    EXPECT_EQ(CurrentRow(*window), 0);
    EXPECT_TRUE(window->Session().Idle());
  }
}

TEST_F(DesktopTest, AddFolderWorksFromTheMenuAndKeepsAFocusedRow) {
  TempDir music("tonmeld-scan");
  Place(music.Path(), "x.wav", Kind::Wav16);
  Place(music.Path(), "y.wav", Kind::Wav16);
  const std::string first = Tone("first.wav", 0.3);
  auto window = OpenWith(nullptr);
  ui_.openFileNamesAnswers.push_back({first, first});
  Find<QToolButton>(*window, "btnAddFile")->click();
  SetCurrentRow(*window, 1);

  // Cancelled: nothing happens.
  Trigger(*window, "AddFolder1");
  EXPECT_EQ(RowCount(*window), 2);

  ui_.folderAnswers.push_back(music.Path().string());
  Trigger(*window, "AddFolder1");
  EXPECT_EQ(Files(*window),
            (std::vector<std::string>{first, first, (music.Path() / "x.wav").string(),
                                      (music.Path() / "y.wav").string()}));
  EXPECT_EQ(CurrentRow(*window), 1);
  EXPECT_EQ(Column(*window, 0), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// ---------------------------------------------------------------------------
// Drops

TEST_F(DesktopTest, DroppedFilesAndFolders) {
  TempDir music("tonmeld-drop");
  const fs::path& root = music.Path();
  Place(root, "a.mp3", Kind::Mp3Cbr);
  Place(root, "b.flac", Kind::Flac16);
  Place(root, "UP.MP3", Kind::Mp3Cbr);
  Place(root, "tune.mid", Kind::Wav16);  // opens, but a dropped MIDI name is passed over
  PlaceText(root, "bad.mp3");
  PlaceText(root, "notes.txt");
  Place(root, "folder/x.wav", Kind::Wav16);
  Place(root, "folder/Y.MP3", Kind::Mp3Cbr);
  Place(root, "folder/z.mid", Kind::Wav16);
  Place(root, "folder2/w.wav", Kind::Wav16);

  struct Case {
    const char* name;
    std::vector<std::string> dropped;
    std::vector<std::string> rows;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"plain files, in the order they came", {"b.flac", "a.mp3"}, {"b.flac", "a.mp3"}, 0},
      {"a folder is searched", {"folder"}, {"folder/x.wav", "folder/Y.MP3", "folder/z.mid"}, 0},
      {"\".MP3\" dropped alone is passed over", {"UP.MP3"}, {}, 0},
      {"\".mid\" dropped alone is passed over", {"tune.mid"}, {}, 0},
      {"other names are passed over", {"notes.txt"}, {}, 0},
      {"files and folders mixed",
       {"a.mp3", "folder2", "UP.MP3", "b.flac"},
       {"a.mp3", "folder2/w.wav", "b.flac"},
       0},
      {"a file that cannot be opened is reported and the drop goes on",
       {"bad.mp3", "a.mp3"},
       {"a.mp3"},
       1},
      {"only local files are taken", {"http://host.example/a.mp3", "a.mp3"}, {"a.mp3"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);  // each case starts with an empty list
    ui_ = FakeUiServices();
    auto window = OpenWith(nullptr);
    ASSERT_TRUE(Drop(List(*window), LocalUrls(root, c.dropped)));
    EXPECT_EQ(RowsUnder(*window, root), c.rows);
    ASSERT_EQ(ui_.boxes.size(), c.warnings);
    if (c.warnings) {
      EXPECT_EQ(ui_.boxes[0].kind, "warning");
      EXPECT_EQ(ui_.boxes[0].title, "Error occur while open file");
      EXPECT_EQ(ui_.boxes[0].text.rfind(
                    "Error occur while open file:\n\n" + (root / "bad.mp3").string() + "\n\n", 0),
                0u);
    }
    // A drop leaves the selection and the focus as they were.
    EXPECT_EQ(CurrentRow(*window), -1);
    EXPECT_TRUE(SelectedRowsOf(*window).empty());
    EXPECT_TRUE(window->Session().Idle());
  }

  // A drag without any local file is refused.
  fs::remove(settingsFile_);
  auto window = OpenWith(nullptr);
  EXPECT_FALSE(Drop(List(*window), {QUrl("http://host.example/a.mp3")}));
}

// A box the user must answer during an addition is never covered by the
// waiting dialog, which stays on top of the program's windows: the dialog
// steps aside while the box is open (its delay passing meanwhile), and
// comes back afterwards while the addition goes on.
TEST_F(DesktopTest, TheWaitingDialogNeverCoversABox) {
  TempDir music("tonmeld-drop");
  const fs::path& root = music.Path();
  PlaceText(root, "bad.mp3");
  for (int i = 0; i < 40; ++i) Place(root, "folder/" + std::to_string(i) + ".wav", Kind::Wav16);
  std::unique_ptr<TMainForm> window;
  int boxes = 0;
  bool shownAfterTheBox = false;
  window = OpenWith([&](TMainFormSetup& setup) {
    setup.WaitingDelayMs = 20;
    setup.OnScanEntry = [&](const std::string&) {
      if (boxes > 0 && window->WaitingDialog().isVisible()) shownAfterTheBox = true;
    };
  });
  bool coveredBox = false;
  ui_.onBox = [&](const FakeUiServices::Box&) {
    ++boxes;
    // The user reads the box for a while; the window handles its events.
    for (QDeadlineTimer deadline(300); !deadline.hasExpired();) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      if (window->WaitingDialog().isVisible()) coveredBox = true;
    }
  };
  ASSERT_TRUE(Drop(List(*window), LocalUrls(root, {"bad.mp3", "folder"})));
  ASSERT_TRUE(ProcessUntil([&] { return RowCount(*window) == 40 && window->Session().Idle(); }));
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(coveredBox);
  EXPECT_TRUE(shownAfterTheBox);
  EXPECT_FALSE(window->WaitingDialog().isVisible());
}

// ---------------------------------------------------------------------------
// The waiting dialog

TEST(WaitingDialog, ShowsAfterItsDelayAndAbortEndsTheAddition) {
  TWaitingDialog dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Adding files...");
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(dialog.isModal());
  EXPECT_GE(dialog.width(), 393);
  EXPECT_GE(dialog.height(), 116);
  auto* title = dialog.findChild<QLabel*>("lbTitle");
  auto* bar = dialog.findChild<QProgressBar*>("JvWaitingGradient1");
  auto* abort = dialog.findChild<QPushButton*>("btnCancel");
  auto* timer = dialog.findChild<QTimer*>("Timer1");
  ASSERT_TRUE(title && bar && abort && timer);
  EXPECT_EQ(abort->text().toStdString(), "Abort");
  EXPECT_EQ(title->text().toStdString(), "Adding files");
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_FALSE(timer->isActive());

  // Armed: not shown until the delay has passed and events are handled.
  dialog.ShowDelayed(0);
  EXPECT_TRUE(dialog.Running());
  EXPECT_FALSE(dialog.isVisible());
  QApplication::processEvents();
  ASSERT_TRUE(dialog.isVisible());
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(bar->maximum(), 0);  // busy
  EXPECT_EQ(title->text().toStdString(), "Adding files");
  dialog.SetStatusText("/music/<b>x</b>.mp3");
  EXPECT_EQ(title->text().toStdString(), "/music/<b>x</b>.mp3");
  // Paths reported faster than the label refreshes: it ends on the latest.
  dialog.SetStatusText("/music/2.mp3");
  dialog.SetStatusText("/music/3.mp3");
  EXPECT_EQ(dialog.StatusText(), "/music/3.mp3");
  for (QDeadlineTimer deadline(5000); title->text() != "/music/3.mp3" && !deadline.hasExpired();)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(title->text().toStdString(), "/music/3.mp3");

  abort->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.Running());
  EXPECT_NE(bar->maximum(), 0);  // still

  // Closed within the delay: never shown; the addition may still go on.
  dialog.ShowDelayed(0);
  dialog.CloseDialog();
  QApplication::processEvents();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(dialog.Running());

  // Esc aborts like the button.
  dialog.ShowDelayed(0);
  QApplication::processEvents();
  ASSERT_TRUE(dialog.isVisible());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &esc);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.Running());
}

// The dialog comes up at the first entry after its delay; a scan that ends
// within the delay never shows it. The delay is injected: no test sleeps.
TEST_F(DesktopTest, TheWaitingDialogShowsOnlyAfterItsDelay) {
  TempDir music("tonmeld-scan");
  for (const char* name : {"1.wav", "2.wav", "sub/3.wav"}) Place(music.Path(), name, Kind::Wav16);

  struct Case {
    const char* name;
    int delayMs;  // -1: the window's own delay
    std::vector<bool> visibleAtEntries;
    int interval;  // of the dialog's delay timer while the scan runs
  };
  const Case cases[] = {
      {"the window's own delay of half a second", -1, {}, 500},
      {"a scan that ends within the delay", 3'600'000, {false, false, false, false}, -1},
      {"a delay that has passed: shown from the next entry on", 0, {false, true, true, true}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);  // each case starts with an empty list
    std::vector<bool> visible;
    std::vector<int> intervals;
    std::unique_ptr<TMainForm> window;
    window = OpenWith([&](TMainFormSetup& setup) {
      if (c.delayMs >= 0) setup.WaitingDelayMs = c.delayMs;
      setup.OnScanEntry = [&](const std::string&) {
        visible.push_back(window->WaitingDialog().isVisible());
        intervals.push_back(window->WaitingDialog().findChild<QTimer*>("Timer1")->interval());
      };
    });
    ui_.folderAnswers.push_back(music.Path().string());
    Trigger(*window, "AddFolder1");
    EXPECT_EQ(RowsUnder(*window, music.Path()),
              (std::vector<std::string>{"1.wav", "2.wav", "sub/3.wav"}));
    ASSERT_EQ(visible.size(), 4u);  // 1.wav, 2.wav, sub, sub/3.wav
    if (!c.visibleAtEntries.empty()) {
      EXPECT_EQ(visible, c.visibleAtEntries);
    }
    if (c.interval > 0) {
      EXPECT_EQ(intervals.front(), c.interval);
    }
    EXPECT_FALSE(window->WaitingDialog().isVisible());
    if (c.delayMs == 0) {
      // The dialog showed the last file found.
      EXPECT_EQ(window->WaitingDialog().StatusText(), (music.Path() / "sub/3.wav").string());
    }
  }
}

// ---------------------------------------------------------------------------
// Abort, closing, and commands during an addition

TEST_F(DesktopTest, AbortKeepsTheRowsFoundSoFar) {
  TempDir music("tonmeld-scan");
  const fs::path& root = music.Path();
  for (const char* name :
       {"1.wav", "2.wav", "3.wav", "sub/4.wav", "sub/4b.wav", "other/5.wav", "6.wav"})
    Place(root, name, Kind::Wav16);

  struct Case {
    const char* name;
    bool drop;
    std::vector<std::string> dropped;
    std::string abortAt;  // the entry at which "Abort" is pressed
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"Add Folder", false, {}, "3.wav", {"1.wav", "2.wav"}},
      {"a drop skips the paths after the aborted folder",
       true,
       {"sub", "other", "6.wav"},
       "sub/4b.wav",
       {"sub/4.wav"}},
      {"a drop not aborted adds every path in order",
       true,
       {"other", "sub", "6.wav"},
       "",
       {"other/5.wav", "sub/4.wav", "sub/4b.wav", "6.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);  // each case starts with an empty list
    std::unique_ptr<TMainForm> window;
    window = OpenWith([&](TMainFormSetup& setup) {
      setup.WaitingDelayMs = 0;
      setup.OnScanEntry = [&](const std::string& path) {
        if (fs::path(path).lexically_relative(root).generic_string() == c.abortAt &&
            window->WaitingDialog().isVisible())
          // Pressed while the window handles its events at this entry.
          QTimer::singleShot(0, &AbortButton(*window), &QPushButton::click);
      };
    });
    if (c.drop) {
      ASSERT_TRUE(Drop(List(*window), LocalUrls(root, c.dropped)));
    } else {
      ui_.folderAnswers.push_back(root.string());
      Trigger(*window, "AddFolder1");
    }
    EXPECT_EQ(RowsUnder(*window, root), c.rows);
    EXPECT_FALSE(window->WaitingDialog().isVisible());
    EXPECT_TRUE(window->Session().Idle());
  }

  // An aborted drop does not end the next Add Folder before it begins.
  fs::remove(settingsFile_);
  int entries = 0;
  std::unique_ptr<TMainForm> window;
  window = OpenWith([&](TMainFormSetup& setup) {
    setup.WaitingDelayMs = 0;
    setup.OnScanEntry = [&](const std::string&) {
      if (++entries == 2) QTimer::singleShot(0, &AbortButton(*window), &QPushButton::click);
    };
  });
  ASSERT_TRUE(Drop(List(*window), LocalUrls(root, {"sub", "6.wav"})));
  EXPECT_TRUE(window->Session().AdditionAborted());
  EXPECT_EQ(RowsUnder(*window, root), (std::vector<std::string>{"sub/4.wav"}));
  ui_.folderAnswers.push_back((root / "other").string());
  Trigger(*window, "AddFolder1");
  EXPECT_EQ(RowsUnder(*window, root), (std::vector<std::string>{"sub/4.wav", "other/5.wav"}));
}

// A close that comes while a scan handles its events ends the scan; the
// window closes once the scan has unwound, shuts down once, and keeps the
// rows found until then.
TEST_F(DesktopTest, ClosingDuringAScanEndsItAndClosesAfterwards) {
  TempDir music("tonmeld-scan");
  const fs::path& root = music.Path();
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"}) Place(root, name, Kind::Wav16);

  struct Case {
    const char* name;
    bool drop;
    bool viaExit;
  };
  const Case cases[] = {
      {"Add Folder, closed by the desktop", false, false},
      {"Add Folder, File > Exit", false, true},
      {"a drop, closed by the desktop", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);  // each case starts with an empty list
    std::unique_ptr<TMainForm> window;
    int closesAsked = 0;
    window = OpenWith([&](TMainFormSetup& setup) {
      setup.OnScanEntry = [&](const std::string& path) {
        if (fs::path(path).filename() != "3.wav") return;
        ++closesAsked;
        if (c.viaExit)
          Trigger(*window, "miExit");
        else
          window->close();
        // Ignored for now: the scan is still on the stack.
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "SaveSettings"), 0);
      };
    });
    window->show();
    if (c.drop) {
      ASSERT_TRUE(Drop(List(*window), LocalUrls(root, {""})));
    } else {
      ui_.folderAnswers.push_back(root.string());
      Trigger(*window, "AddFolder1");
    }
    EXPECT_EQ(closesAsked, 1);
    ASSERT_TRUE(ProcessUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "SaveSettings"), 1);
    EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "Shutdown"), 1);
    std::vector<std::string> stored;
    TConfiguration(settingsFile_.string()).ReadFileList(stored);
    EXPECT_EQ(stored,
              (std::vector<std::string>{(root / "1.wav").string(), (root / "2.wav").string()}));
    window.reset();
    EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "Shutdown"), 1);
  }
}

// While a scan runs, what would change the list or start work is refused;
// playback and the equalizer stay live; afterwards everything is back.
TEST_F(DesktopTest, CommandsThatChangeTheListWaitForTheScan) {
  TempDir music("tonmeld-scan");
  const fs::path& root = music.Path();
  for (const char* name : {"1.wav", "2.wav"}) Place(root, name, Kind::Wav16);
  TempDir other("tonmeld-other");
  Place(other.Path(), "9.wav", Kind::Wav16);

  const char* buttons[] = {"btnAddFile", "btnAddFolder", "btnRemove",
                           "btnClear",   "btnConvert",   "btnOptions"};
  const char* actions[] = {"miAddFile",     "AddFolder1", "N3",        "ClearC1",
                           "Convert1",      "pmiRemove1", "pmiClear1", "pmiConvertselectedfiles1",
                           "pmiConvertall1"};
  const char* live[] = {"btnPlay", "btnStop", "btnZeroAll", "miPlay1",
                        "miStop1", "miExit",  "Zeroall1"};
  std::unique_ptr<TMainForm> window;
  bool checked = false;
  std::map<std::string, bool> liveBefore;
  window = OpenWith([&](TMainFormSetup& setup) {
    setup.OnScanEntry = [&](const std::string&) {
      if (checked) return;
      checked = true;
      for (const char* name : buttons)
        EXPECT_FALSE(Find<QWidget>(*window, name)->isEnabled()) << name;
      for (const char* name : actions)
        EXPECT_FALSE(Find<QAction>(*window, name)->isEnabled()) << name;
      for (const char* name : live) {
        QObject* o = window->findChild<QObject*>(name);
        ASSERT_NE(o, nullptr) << name;
        const bool enabled = o->property("enabled").toBool();
        EXPECT_EQ(enabled, liveBefore[name]) << name;
      }
      // Nested additions are refused, whichever way they come.
      const std::size_t dialogs = ui_.dialogs.size();
      ui_.folderAnswers.push_back(other.Path().string());
      Trigger(*window, "AddFolder1");
      // The command's own check, past its disabled look.
      QAction* addFolder = Find<QAction>(*window, "AddFolder1");
      addFolder->setEnabled(true);
      addFolder->trigger();
      addFolder->setEnabled(false);
      EXPECT_EQ(ui_.dialogs.size(), dialogs);
      ui_.folderAnswers.clear();
      EXPECT_FALSE(Drop(List(*window), LocalUrls(other.Path(), {"9.wav"})));
      window->Session().AddPaths({(other.Path() / "9.wav").string()});
      window->Session().AddFolder(other.Path().string());
      window->Session().ClearRows();
      window->Session().RemoveRows({0});
      Trigger(*window, "N3");
      // The Options button's own check, past its disabled look.
      QPushButton* options = Find<QPushButton>(*window, "btnOptions");
      options->setEnabled(true);
      options->click();
      options->setEnabled(false);
      EXPECT_FALSE(window->OptionsForm().isVisible());
      // The equalizer still reaches the player.
      window->findChild<QSlider*>("trackGain3")->setValue(6);
      EXPECT_EQ(window->Session().Player().EqManager().Setting().Gains[3], 6);
    };
  });
  for (const char* name : live)
    liveBefore[name] = window->findChild<QObject*>(name)->property("enabled").toBool();
  ui_.folderAnswers.push_back(root.string());
  Trigger(*window, "AddFolder1");
  EXPECT_TRUE(checked);
  EXPECT_EQ(RowsUnder(*window, root), (std::vector<std::string>{"1.wav", "2.wav"}));
  for (const char* name : buttons) EXPECT_TRUE(Find<QWidget>(*window, name)->isEnabled()) << name;
  for (const char* name : actions) EXPECT_TRUE(Find<QAction>(*window, name)->isEnabled()) << name;
}

// A file URL of the path's bytes, percent-encoded, as a file manager
// drops it.
QUrl ByteUrl(const std::string& path) {
  const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
  return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

// A name is bytes: names in UTF-8, in Latin-1 and under a folder whose name
// is no UTF-8 keep their bytes through each way into the list, Play,
// Convert (the output named from them) and a save and restart. Only the
// shown name is decoded.
TEST_F(DesktopTest, NamesKeepTheirBytes) {
  const struct NameKind {
    const char* name;
    std::string relative;  // the file's path below the root
    std::string shown;     // the File column
  } kinds[] = {
      {"UTF-8", "caf\xC3\xA9.wav", "caf\xC3\xA9.wav"},
      {"Latin-1", "caf\xE9.wav", "caf\xEF\xBF\xBD.wav"},
      {"folder no UTF-8", "d\xFF\xFEr/song.wav", "song.wav"},
  };
  const char* ways[] = {"scan", "stored list", "drop"};
  // Play opens the row's file: a silent output stands in for a sound card.
  const auto withSilentOutput = [](TMainFormSetup& setup) {
    setup.Sound = TSoundStart::GivenOutput;
    setup.Output = std::make_unique<FakeOutput>();
  };
  for (const NameKind& k : kinds) {
    for (const char* way : ways) {
      SCOPED_TRACE(std::string(k.name) + ", " + way);
      TempDir music("tonmeld-bytes");
      const std::string path = Place(music.Path(), k.relative, Kind::Wav16);
      ui_.boxes.clear();
      if (std::string(way) == "stored list")
        WriteSettings("[Files]\r\nItem0=" + path + "\r\nCount=1\r\n");
      else
        WriteSettings("");
      auto window = OpenWith(withSilentOutput);
      if (std::string(way) == "scan") {
        window->Session().AddFolder(music.Path().string());
      } else if (std::string(way) == "drop") {
        ASSERT_TRUE(Drop(List(*window), {ByteUrl(path)}));
        ASSERT_TRUE(ProcessUntil([&] { return RowCount(*window) > 0; }));
      }
      ASSERT_EQ(Files(*window), std::vector<std::string>{path});
      EXPECT_EQ(Text(*window, 0, 1), k.shown);

      SetCurrentRow(*window, 0);
      window->Session().Transport().PlayCurrent();
      EXPECT_EQ(window->Session().Player().GetFileName(), path);
      window->Session().Transport().Stop();

      Find<QToolButton>(*window, "btnConvert")->click();
      const fs::path output = fs::path(path).replace_extension(".flac");
      EXPECT_TRUE(fs::is_regular_file(output));
      EXPECT_EQ(ui_.boxes.size(), 1u);  // "Converting completed", nothing else
      if (!ui_.boxes.empty()) {
        EXPECT_EQ(ui_.boxes[0].kind, "information") << ui_.boxes[0].text;
      }

      window->close();
      window.reset();
      std::vector<std::string> stored;
      TConfiguration(settingsFile_.string()).ReadFileList(stored);
      EXPECT_EQ(stored, std::vector<std::string>{path});
      window = OpenWith(nullptr);
      EXPECT_EQ(Files(*window), std::vector<std::string>{path});
    }
  }
}

}  // namespace
}  // namespace tonmeld::test
