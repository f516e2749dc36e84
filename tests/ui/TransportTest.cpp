// The main window's transport: play, pause, stop, seeking, jumps, the list's
// Enter and double click, the end of a file, the function keys and the
// equalizer heard at once. Sound goes to a sink the test pulls by hand; one
// test plays through the test sound server's null sink.
#include <QCheckBox>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <cmath>

#include "common/Duration.h"
#include "settings/ConfigurationUnit.h"
#include "tests/support/EndMarker.h"
#include "tests/support/MonitorRecording.h"
#include "tests/support/Process.h"
#include "tests/ui/MainFormFixture.h"

namespace tonmeld::test {
namespace {

constexpr double kToneLevel = 0.1 / 1.4142135623730951;  // RMS of the 0.1 sine

class TransportTest : public MainFormTest {
 protected:
  // A window with these files in its list (row 0 focused and selected).
  std::unique_ptr<TMainForm> OpenWith(const std::vector<std::string>& files) {
    std::filesystem::remove(settingsFile_);  // not the list a window before left
    auto window = Open();
    ui_.openFileNamesAnswers.push_back(files);
    Trigger(*window, "miAddFile");
    EXPECT_EQ(RowCount(*window), static_cast<int>(files.size()));
    return window;
  }

  static void Focus(TMainForm& window, int row) { SetCurrentRow(window, row); }

  // Returns once the window has handled every end told so far: a marker
  // stream's end posts to the window after them, and posts are handled in
  // order.
  void AwaitPostedEnds(TMainForm& window, const std::string& markerTone) {
    std::atomic<bool> arrived{false};
    ASSERT_TRUE(PlayMarkerToItsEnd(
        markerTone, [&] { sink_->Pull(1024); },
        [&] {
          QMetaObject::invokeMethod(
              &window, [&] { arrived = true; }, Qt::QueuedConnection);
        }));
    ASSERT_TRUE(ProcessUntil([&] { return arrived.load(); }));
  }

  static std::string Text(TMainForm& window, const char* label) {
    return Find<QLabel>(window, label)->text().toStdString();
  }

  void ExpectStoppedLook(TMainForm& window) {
    EXPECT_EQ(window.Session().Transport().State(), psStopped);
    EXPECT_FALSE(Find<QToolButton>(window, "btnPlay")->isHidden());
    EXPECT_TRUE(Find<QToolButton>(window, "btnPause")->isHidden());
    EXPECT_FALSE(Find<QToolButton>(window, "btnStop")->isEnabled());
    EXPECT_FALSE(Find<QSlider>(window, "trackbarPosition")->isEnabled());
    EXPECT_EQ(Find<QSlider>(window, "trackbarPosition")->value(), 0);
    for (const char* label : {"lbPlayTimeCurrent", "lbPlayTimeTotal"}) {
      EXPECT_EQ(Text(window, label), "00:00");
      EXPECT_FALSE(Find<QLabel>(window, label)->isEnabled());
    }
    EXPECT_EQ(Text(window, "StatusPanel1"), "");
  }
};

TEST_F(TransportTest, PlayStateLooks) {
  auto window = Open();
  QSlider* bar = Find<QSlider>(*window, "trackbarPosition");
  const struct {
    TPlayState state;
    bool playShown, pauseShown, stopEnabled, barEnabled, labelsEnabled, panelEmptied;
  } cases[] = {
      {psPlaying, false, true, true, true, true, false},
      {psPaused, true, false, true, true, true, false},
      {psStopped, true, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    bar->setMaximum(100);
    bar->setValue(40);
    Find<QLabel>(*window, "lbPlayTimeCurrent")->setText("00:40");
    Find<QLabel>(*window, "lbPlayTimeTotal")->setText("01:40");
    Find<QLabel>(*window, "StatusPanel1")->setText(">>  x.wav");
    const bool playEnabled = Find<QToolButton>(*window, "btnPlay")->isEnabled();
    window->ShowPlayState(c.state);
    EXPECT_EQ(!Find<QToolButton>(*window, "btnPlay")->isHidden(), c.playShown);
    EXPECT_EQ(!Find<QToolButton>(*window, "btnPause")->isHidden(), c.pauseShown);
    EXPECT_EQ(Find<QToolButton>(*window, "btnPlay")->isEnabled(), playEnabled);  // untouched
    EXPECT_EQ(Find<QToolButton>(*window, "btnStop")->isEnabled(), c.stopEnabled);
    EXPECT_EQ(bar->isEnabled(), c.barEnabled);
    EXPECT_EQ(bar->value(), c.barEnabled ? 40 : 0);
    for (const char* label : {"lbPlayTimeCurrent", "lbSlash", "lbPlayTimeTotal"})
      EXPECT_EQ(Find<QLabel>(*window, label)->isEnabled(), c.labelsEnabled) << label;
    EXPECT_EQ(Text(*window, "lbPlayTimeCurrent"), c.labelsEnabled ? "00:40" : "00:00");
    EXPECT_EQ(Text(*window, "lbPlayTimeTotal"), c.labelsEnabled ? "01:40" : "00:00");
    EXPECT_EQ(Text(*window, "StatusPanel1"), c.panelEmptied ? "" : ">>  x.wav");
  }
}

TEST_F(TransportTest, PlaysTheFocusedRowOrRowZero) {
  const std::string a = Tone("a.wav", 3.0);
  const std::string b = Tone("b.wav", 2.0);
  const struct {
    const char* name;
    int focus;  // -1: no focused row
    std::string file;
    int row;
  } cases[] = {{"no row focused", -1, a, 0}, {"row 1 focused", 1, b, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = OpenWith({a, b});
    QTreeView& list = List(*window);
    if (c.focus < 0) {
      SetCurrentRow(*window, -1);
      list.clearSelection();
    } else {
      Focus(*window, c.focus);
    }
    Find<QToolButton>(*window, "btnPlay")->click();
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(window->Session().Transport().State(), psPlaying);
    EXPECT_EQ(window->Session().Player().GetFileName(), c.file);
    EXPECT_TRUE(window->Session().Player().IsPlaying());
    EXPECT_EQ(CurrentRow(*window), c.row);
    EXPECT_TRUE(list.selectionModel()->isRowSelected(c.row, QModelIndex()));
    EXPECT_EQ(Text(*window, "StatusPanel1"), ">>  " + c.file.substr(c.file.find_last_of('/') + 1));
    EXPECT_TRUE(Find<QToolButton>(*window, "btnPlay")->isHidden());
    EXPECT_FALSE(Find<QToolButton>(*window, "btnPause")->isHidden());
    EXPECT_TRUE(Find<QToolButton>(*window, "btnStop")->isEnabled());
    QSlider* bar = Find<QSlider>(*window, "trackbarPosition");
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_EQ(bar->maximum(), c.row == 0 ? 3 : 2);
    EXPECT_TRUE(Find<QTimer>(*window, "Timer1")->isActive());
    // The position display follows on the timer's ticks.
    Pull(1.1);
    ASSERT_TRUE(ProcessUntil([&] { return Text(*window, "lbPlayTimeCurrent") == "00:01"; }));
    EXPECT_EQ(bar->value(), 1);
    EXPECT_EQ(Text(*window, "lbPlayTimeTotal"), c.row == 0 ? "00:03" : "00:02");
  }
}

TEST_F(TransportTest, EveryPlayCommandDoesNothingOnAnEmptyList) {
  auto window = Open();
  Trigger(*window, "miPlay1");
  Trigger(*window, "pmiPlay1");
  Find<QToolButton>(*window, "btnPlay")->setEnabled(true);
  Find<QToolButton>(*window, "btnPlay")->click();
  EXPECT_TRUE(ui_.boxes.empty());
  ExpectStoppedLook(*window);
  EXPECT_EQ(window->Session().Player().Channel(), 0u);
}

TEST_F(TransportTest, PauseResumesWhereItWasAndAnotherRowStartsFromItsBeginning) {
  const std::string a = Tone("a.wav", 3.0);
  const std::string b = Tone("b.wav", 3.0);
  auto window = OpenWith({a, b});
  Trigger(*window, "miPlay1");
  Pull(0.5);
  const DWORD channel = window->Session().Player().Channel();

  Find<QToolButton>(*window, "btnPause")->click();
  EXPECT_EQ(window->Session().Transport().State(), psPaused);
  EXPECT_FALSE(Find<QToolButton>(*window, "btnPlay")->isHidden());
  EXPECT_TRUE(Find<QToolButton>(*window, "btnPause")->isHidden());
  EXPECT_TRUE(Find<QSlider>(*window, "trackbarPosition")->isEnabled());
  const double paused = window->Session().Player().GetPosition();
  EXPECT_GT(paused, 0.4);
  EXPECT_EQ(LevelOfNextPeriod(), 0.0);

  // Play again (the button, then F2's command): resumed, not reopened.
  Find<QToolButton>(*window, "btnPlay")->click();
  EXPECT_EQ(window->Session().Transport().State(), psPlaying);
  EXPECT_EQ(window->Session().Player().Channel(), channel);
  EXPECT_DOUBLE_EQ(window->Session().Player().GetPosition(), paused);
  EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel, 0.005);
  Trigger(*window, "miPause1");
  EXPECT_EQ(window->Session().Transport().State(), psPaused);
  Trigger(*window, "miPlay1");
  EXPECT_EQ(window->Session().Player().Channel(), channel);

  // Another row while paused: that file from its beginning.
  Trigger(*window, "miPause1");
  Focus(*window, 1);
  Trigger(*window, "pmiPlay1");
  EXPECT_EQ(window->Session().Transport().State(), psPlaying);
  EXPECT_EQ(window->Session().Player().GetFileName(), b);
  EXPECT_NE(window->Session().Player().Channel(), channel);
  EXPECT_EQ(window->Session().Player().GetPosition(), 0.0);
}

TEST_F(TransportTest, StopFreesTheStreamAndTheNextPlayStartsAgain) {
  const std::string a = Tone("a.wav", 3.0);
  for (const char* stop : {"btnStop", "miStop1"}) {
    SCOPED_TRACE(stop);
    auto window = OpenWith({a});
    Trigger(*window, "miPlay1");
    Pull(1.2);
    ASSERT_TRUE(ProcessUntil([&] { return Text(*window, "lbPlayTimeCurrent") == "00:01"; }));
    if (std::string(stop) == "btnStop")
      Find<QToolButton>(*window, stop)->click();
    else
      Trigger(*window, stop);
    ExpectStoppedLook(*window);
    EXPECT_EQ(window->Session().Player().Channel(), 0u);
    EXPECT_EQ(LevelOfNextPeriod(), 0.0);
    Trigger(*window, "miPlay1");
    EXPECT_EQ(window->Session().Player().GetPosition(), 0.0);
    EXPECT_EQ(window->Session().Transport().State(), psPlaying);
  }
}

// A file that cannot be opened any more: the stopped look and the opener's
// message; the row stays.
TEST_F(TransportTest, AFileThatCannotBeOpenedShowsTheErrorAndStops) {
  const std::string a = Tone("a.wav", 1.0);
  auto window = OpenWith({a});
  std::filesystem::remove(a);
  Trigger(*window, "miPlay1");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, "error");
  EXPECT_EQ(ui_.boxes[0].text, "Can't open file.(2)");
  ExpectStoppedLook(*window);
  EXPECT_EQ(RowCount(*window), 1);
}

TEST_F(TransportTest, SeekingWithTheLeftMouseButtonOnly) {
  const std::string a = Tone("a.wav", 12.0);
  auto window = OpenWith({a});
  window->show();
  Trigger(*window, "miPlay1");
  QSlider* bar = Find<QSlider>(*window, "trackbarPosition");
  QTimer* timer = Find<QTimer>(*window, "Timer1");
  ASSERT_EQ(bar->maximum(), 12);
  const QPoint nearEnd(bar->width() * 9 / 10, bar->height() / 2);

  // Other buttons do nothing at all.
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(bar, button, {}, nearEnd);
    QTest::mouseRelease(bar, button, {}, nearEnd);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(timer->isActive());
  }

  // A left click on the groove pages by 5 seconds: the timer rests while
  // the button is down, the label follows the thumb, and the release seeks.
  QTest::mousePress(bar, Qt::LeftButton, {}, nearEnd);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(bar->value(), 5);
  EXPECT_EQ(Text(*window, "lbPlayTimeCurrent"), "00:05");
  QTest::mouseRelease(bar, Qt::LeftButton, {}, nearEnd);
  EXPECT_TRUE(timer->isActive());
  EXPECT_NEAR(window->Session().Player().GetPosition(), 5.0, 0.01);

  // Dragging the thumb to the middle.
  const QPoint thumb = QStyle::sliderPositionFromValue(0, 12, 5, bar->width()) * QPoint(1, 0) +
                       QPoint(4, bar->height() / 2);
  QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
  EXPECT_FALSE(timer->isActive());
  QTest::mouseMove(bar, QPoint(bar->width() * 3 / 4, bar->height() / 2));
  const int dragged = bar->value();
  EXPECT_GT(dragged, 5);
  EXPECT_EQ(Text(*window, "lbPlayTimeCurrent"), FormatDuration(dragged));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
  EXPECT_NEAR(window->Session().Player().GetPosition(), dragged, 0.01);
  EXPECT_TRUE(timer->isActive());
}

TEST_F(TransportTest, SeekingWithTheBarsKeys) {
  const std::string a = Tone("a.wav", 12.0);
  auto window = OpenWith({a});
  Trigger(*window, "miPlay1");
  QSlider* bar = Find<QSlider>(*window, "trackbarPosition");
  QTimer* timer = Find<QTimer>(*window, "Timer1");
  const struct {
    Qt::Key key;
    int value;  // the bar's value after the key
  } cases[] = {{Qt::Key_PageUp, 5}, {Qt::Key_Right, 6}, {Qt::Key_Left, 5}, {Qt::Key_Home, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    QTest::keyPress(bar, c.key);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(bar->value(), c.value);
    QTest::keyRelease(bar, c.key);
    EXPECT_TRUE(timer->isActive());
    EXPECT_NEAR(window->Session().Player().GetPosition(), c.value, 0.01);
  }
  // Other keys leave the timer and the position alone.
  Pull(0.5);
  const double position = window->Session().Player().GetPosition();
  QTest::keyClick(bar, Qt::Key_A);
  EXPECT_TRUE(timer->isActive());
  EXPECT_DOUBLE_EQ(window->Session().Player().GetPosition(), position);
}

TEST_F(TransportTest, RewindAndForwardJumpFiveSeconds) {
  const std::string a = Tone("a.wav", 12.0);
  auto window = OpenWith({a});
  QSlider* bar = Find<QSlider>(*window, "trackbarPosition");

  // Stopped: nothing.
  Trigger(*window, "miForward1");
  Trigger(*window, "miRewind1");
  EXPECT_EQ(window->Session().Player().Channel(), 0u);
  EXPECT_EQ(bar->value(), 0);

  Trigger(*window, "miPlay1");
  const struct {
    const char* name;
    double at;         // seconds played before the jump
    const char* jump;  // the command
    double afterJump;  // the player's position
    int barAfterJump;
  } cases[] = {
      {"forward", 1.2, "miForward1", 6.0, 6},
      {"rewind near the start", 2.3, "miRewind1", 0.0, 0},
      {"rewind", 8.1, "miRewind1", 3.0, 3},
      {"forward past the end", 9.4, "miForward1", 9.4, 12},  // refused; the thumb at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window->Session().Player().SetPosition(0);
    Pull(c.at);
    window->Session().Transport().RefreshPosition();
    Trigger(*window, c.jump);
    EXPECT_NEAR(window->Session().Player().GetPosition(), c.afterJump, 0.03);
    EXPECT_EQ(bar->value(), c.barAfterJump);
  }
  // The next tick shows the real position again.
  window->Session().Transport().RefreshPosition();
  EXPECT_EQ(bar->value(), 9);
}

// A file of 3 minutes 20 seconds gives a bar of 0 to 200 and the total
// 03:20; one shorter than a second a bar of 0 to 0 and no total.
TEST_F(TransportTest, TheBarsRangeIsTheFilesWholeSeconds) {
  const std::string longer = Tone("long.wav", 200.5, 8000, 1);
  const std::string shorter = Tone("short.wav", 0.8);
  const struct {
    std::string file;
    int maximum;
    const char* total;
  } cases[] = {{shorter, 0, "00:00"}, {longer, 200, "03:20"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto window = OpenWith({c.file});
    Trigger(*window, "miPlay1");
    EXPECT_EQ(Find<QSlider>(*window, "trackbarPosition")->maximum(), c.maximum);
    Pull(0.1);
    window->Session().Transport().RefreshPosition();
    EXPECT_EQ(Text(*window, "lbPlayTimeTotal"), c.total);
  }
}

// Enter in the list and a double click on a row restart the focused row
// from its beginning, even while it plays.
TEST_F(TransportTest, EnterAndDoubleClickRestartTheFocusedRow) {
  const std::string a = Tone("a.wav", 3.0);
  const std::string b = Tone("b.wav", 3.0);
  auto window = OpenWith({a, b});
  window->show();
  QTreeView& list = List(*window);

  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    Trigger(*window, "miPlay1");
    Pull(1.0);
    const DWORD channel = window->Session().Player().Channel();
    QTest::keyClick(&list, key);
    EXPECT_EQ(window->Session().Transport().State(), psPlaying);
    EXPECT_EQ(window->Session().Player().GetFileName(), a);
    EXPECT_NE(window->Session().Player().Channel(), channel);
    EXPECT_EQ(window->Session().Player().GetPosition(), 0.0);
  }

  Pull(1.0);
  const QRect row1 = list.visualRect(list.model()->index(1, 0));
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, row1.center());
  EXPECT_EQ(CurrentRow(*window), 1);
  EXPECT_EQ(window->Session().Transport().State(), psPlaying);
  EXPECT_EQ(window->Session().Player().GetFileName(), b);
  EXPECT_EQ(window->Session().Player().GetPosition(), 0.0);

  // Pressed once more on the playing row: from its beginning again.
  Pull(1.0);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, row1.center());
  EXPECT_EQ(window->Session().Player().GetFileName(), b);
  EXPECT_EQ(window->Session().Player().GetPosition(), 0.0);
  EXPECT_TRUE(window->Session().Player().IsPlaying());
  EXPECT_TRUE(ui_.boxes.empty());
}

// The end of a file moves on to the next row by index, or stops after the
// last one.
TEST_F(TransportTest, TheEndOfAFilePlaysTheNextRowOrStops) {
  const std::string s = Tone("s.wav", 0.3);
  const std::string x = Tone("x.wav", 3.0);
  const std::string y = Tone("y.wav", 3.0);
  const struct {
    const char* name;
    std::vector<std::string> rows;
    int play;                              // the row played first
    std::function<void(TMainForm&)> then;  // done while it plays
    std::string next;                      // the file that follows; empty: stopped
    int nextRow;
  } cases[] = {
      {"next row", {s, x}, 0, nullptr, x, 1},
      {"last row", {x, s}, 1, nullptr, "", -1},
      {"same path further down",
       {s, x, y, s},
       0,
       [](TMainForm& w) {
         // Play on row 3 continues the open stream: row 1 still follows.
         const DWORD channel = w.Session().Player().Channel();
         Focus(w, 3);
         w.Session().Transport().PlayCurrent();
         EXPECT_EQ(w.Session().Player().Channel(), channel);
       },
       x,
       1},
      {"a row removed",
       {s, x, y},
       0,
       [](TMainForm& w) {
         Focus(w, 1);
         Trigger(w, "N3");
       },
       y,
       1},
      {"list cleared", {s, x}, 0, [](TMainForm& w) { w.Session().ClearRows(); }, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = OpenWith(c.rows);
    Focus(*window, c.play);
    Trigger(*window, "miPlay1");
    if (c.then) c.then(*window);
    EXPECT_TRUE(window->Session().Player().IsPlaying());  // list changes never touch playback
    PlayOut(*window);
    if (c.next.empty()) {
      ASSERT_TRUE(ProcessUntil([&] { return window->Session().Transport().State() == psStopped; }));
      ExpectStoppedLook(*window);
      EXPECT_NE(window->Session().Player().Channel(), 0u);  // the finished stream stays
      EXPECT_FALSE(Find<QTimer>(*window, "Timer1")->isActive());
    } else {
      ASSERT_TRUE(ProcessUntil([&] { return window->Session().Player().GetFileName() == c.next; }));
      EXPECT_EQ(window->Session().Transport().State(), psPlaying);
      EXPECT_TRUE(window->Session().Player().IsPlaying());
      EXPECT_EQ(CurrentRow(*window), c.nextRow);
      EXPECT_EQ(SelectedRowsOf(*window), std::vector<int>{c.nextRow});
      EXPECT_EQ(Text(*window, "StatusPanel1"), ">>  " + c.next.substr(c.next.rfind('/') + 1));
    }
  }
}

// An end posted for a stream the user has since stopped or replaced changes
// nothing.
TEST_F(TransportTest, ALateEndIsIgnored) {
  const std::string s = Tone("s.wav", 0.3);
  const std::string x = Tone("x.wav", 3.0);
  const std::string y = Tone("y.wav", 3.0);
  const std::string marker = Tone("marker.wav", 0.1);
  {
    SCOPED_TRACE("stopped");
    auto window = OpenWith({s, x});
    Trigger(*window, "miPlay1");
    PlayOut(*window);
    Trigger(*window, "miStop1");
    AwaitPostedEnds(*window, marker);
    EXPECT_EQ(window->Session().Transport().State(), psStopped);
    EXPECT_EQ(window->Session().Player().Channel(), 0u);
    EXPECT_EQ(CurrentRow(*window), 0);
  }
  {
    SCOPED_TRACE("replaced");
    auto window = OpenWith({s, x, y});
    Trigger(*window, "miPlay1");
    PlayOut(*window);
    Focus(*window, 2);
    Trigger(*window, "miPlay1");
    // Handled, the old end would stop the transport (no row after y).
    AwaitPostedEnds(*window, marker);
    EXPECT_EQ(window->Session().Transport().State(), psPlaying);
    EXPECT_EQ(window->Session().Player().GetFileName(), y);
    EXPECT_TRUE(window->Session().Player().IsPlaying());
  }
}

// The panel's changes reach the player's equalizer at once, and are heard.
TEST_F(TransportTest, EqualizerChangesAreForwardedAndHeard) {
  const std::string a = Tone("a.wav", 5.0);
  auto window = OpenWith({a});
  Trigger(*window, "miPlay1");
  Pull(0.2);
  EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel, 0.003);
  const TChannelEqManager& eq = window->Session().Player().EqManager();

  window->findChild<QSlider*>("tbPreamp")->setValue(-6);
  EXPECT_EQ(eq.Setting().Preamp, -6.0f);
  EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel * std::pow(10.0, -6.0 / 20), 0.003);

  window->findChild<QSlider*>("trackGain9")->setValue(12);  // 1.9 kHz, beside the 1 kHz tone
  EXPECT_EQ(eq.Setting().Gains[9], 12);

  // Switched off: no chain, the tone as it is; the values stay for later.
  QCheckBox* enabled = Find<QCheckBox>(*window, "cbEqualizerSwitch");
  enabled->click();
  EXPECT_FALSE(eq.Setting().Enabled);
  EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel, 0.003);
  Trigger(*window, "Zeroall1");  // the menu works with the switch off
  EXPECT_EQ(eq.Setting().Gains, TEqGains{});
  EXPECT_EQ(eq.Setting().Preamp, 0.0f);
  enabled->click();
  EXPECT_TRUE(eq.Setting().Enabled);
  EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel, 0.003);
}

// F2 to F6 without modifiers reach their commands from the list.
TEST_F(TransportTest, FunctionKeysRunTheirCommands) {
  const std::string a = Tone("a.wav", 12.0);
  auto window = OpenWith({a});
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTreeView& list = List(*window);
  list.setFocus();

  QTest::keyClick(&list, Qt::Key_F2);
  EXPECT_EQ(window->Session().Transport().State(), psPlaying);
  Pull(6.2);
  window->Session().Transport().RefreshPosition();
  QTest::keyClick(&list, Qt::Key_F5);
  EXPECT_NEAR(window->Session().Player().GetPosition(), 1.0, 0.03);
  QTest::keyClick(&list, Qt::Key_F6);
  EXPECT_NEAR(window->Session().Player().GetPosition(), 6.0, 0.03);
  QTest::keyClick(&list, Qt::Key_F3);
  EXPECT_EQ(window->Session().Transport().State(), psPaused);
  QTest::keyClick(&list, Qt::Key_F2);
  EXPECT_EQ(window->Session().Transport().State(), psPlaying);
  QTest::keyClick(&list, Qt::Key_F4);
  EXPECT_EQ(window->Session().Transport().State(), psStopped);
  // With a modifier the keys are not the commands.
  QTest::keyClick(&list, Qt::Key_F2, Qt::ControlModifier);
  EXPECT_EQ(window->Session().Transport().State(), psStopped);
}

// Closing while a file plays: the settings are saved, then the engine goes.
TEST_F(TransportTest, ClosingWhilePlayingSavesFirst) {
  const std::string a = Tone("a.wav", 3.0);
  auto window = OpenWith({a});
  Trigger(*window, "miPlay1");
  Pull(0.5);
  steps_.clear();
  Trigger(*window, "miExit");
  EXPECT_EQ(steps_, (std::vector<std::string>{"SaveSettings", "Shutdown"}));
  EXPECT_EQ(window->Session().Player().Channel(), 0u);
  std::vector<std::string> stored;
  TConfiguration(settingsFile_.string()).ReadFileList(stored);
  EXPECT_EQ(stored, std::vector{a});
}

// ---------------------------------------------------------------------------
// Real sound output

// The level of a recording in blocks of 10 ms.
std::vector<double> BlockLevels(const std::vector<float>& samples, std::size_t frames) {
  std::vector<double> levels;
  const std::size_t block = frames * MonitorRecording::kChannels;
  for (std::size_t i = 0; i + block <= samples.size(); i += block)
    levels.push_back(Rms(samples.data() + i, block));
  return levels;
}

// How soon it is heard is a benchmark's question (bench_preamp_latency);
// here: not before the change, and at the new level.
TEST_F(TransportTest, APreampChangeWhilePlayingIsHeardFromThenOnAtItsLevel) {
  if (!ProgramOnPath("parec")) TONMELD_FAIL_OR_SKIP("parec is not installed");
  const std::string tone = Tone("tone.wav", 4.0);
  auto window = Open(TSoundStart::DefaultDevice);
  if (!window->Session().HasSoundOutput()) TONMELD_FAIL_OR_SKIP("no sound device");
  ui_.openFileNamesAnswers.push_back({tone});
  Trigger(*window, "miAddFile");
  MonitorRecording recording(dir_.File("monitor.raw"));
  ASSERT_TRUE(recording.Started());
  ASSERT_TRUE(recording.WaitForMore(0, 0.1)) << "the monitor records nothing";
  const auto atPlay = recording.Bytes();

  Find<QToolButton>(*window, "btnPlay")->click();
  ASSERT_TRUE(window->Session().Player().IsPlaying());
  ASSERT_TRUE(ProcessUntil([&] { return window->Session().Player().GetPosition() >= 1.5; }));
  const double changedAt = window->Session().Player().GetPosition();
  window->findChild<QSlider*>("tbPreamp")->setValue(-6);
  ASSERT_TRUE(ProcessUntil([&] { return window->Session().Player().GetPosition() >= 3.0; }));
  ASSERT_TRUE(recording.WaitForMore(atPlay, 3.0));
  const std::vector<float> samples = recording.Stop();

  // In the sound's own time: where the tone starts, where it drops.
  constexpr std::size_t kBlockFrames = MonitorRecording::kRate / 100;
  const std::vector<double> levels = BlockLevels(samples, kBlockFrames);
  const double half = kToneLevel * std::pow(10.0, -6.0 / 20);
  std::size_t start = 0;
  while (start < levels.size() && levels[start] < kToneLevel / 4) ++start;
  ASSERT_LT(start + 20, levels.size()) << "the tone never reached the sink";
  std::size_t drop = start + 10;
  while (drop < levels.size() && levels[drop] > (kToneLevel + half) / 2) ++drop;
  ASSERT_LT(drop + 10, levels.size()) << "the level never changed";
  const double heardAfter = static_cast<double>(drop - start) / 100 - changedAt;
  EXPECT_GT(heardAfter, -0.02);
  // Before: the tone's level; after: 6 dB less.
  EXPECT_NEAR(levels[drop - 5], kToneLevel, 0.01);
  EXPECT_NEAR(levels[drop + 5] / levels[drop - 5], std::pow(10.0, -6.0 / 20), 0.05);
  RecordProperty("heard_after_ms", static_cast<int>(heardAfter * 1000));
}

}  // namespace
}  // namespace tonmeld::test
