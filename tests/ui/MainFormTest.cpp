// The main window's start-up, shutdown, settings, source list and output
// controls, driven through its real widgets with a scripted desktop.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <optional>

#include "equalizer/EqualizerUnit.h"
#include "settings/ConfigurationUnit.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/EqFrameUnit.h"

namespace tonmeld::test {
namespace {

// The trailing "(8)" belongs to the text: the no-sound test compares the whole message with this
// string, so a change in wording or number fails there.
constexpr const char* kSoundCardText =
    "Initialization failed. Please check whether the sound card works normally.(8)";

// The band sliders and the preamp slider, as the panel names them.
int SliderGain(QWidget& window, const std::string& name) {
  // The search goes by object name and by type, so a renamed control, or one that is no longer a
  // QSlider, yields null. The check is EXPECT rather than ASSERT because a gtest ASSERT returns
  // without a value, which a function returning int cannot do.
  QSlider* slider = window.findChild<QSlider*>(QString::fromStdString(name));
  EXPECT_NE(slider, nullptr) << name;
  // -99 stands for a missing slider. No test here expects that gain, so the caller's comparison
  // fails as well instead of dereferencing null.
  return slider ? slider->value() : -99;
}

// Collects the band sliders in band order, trackGain0 upwards, so that a test can compare the
// whole panel with one TEqGains value. The preamp has its own slider, tbPreamp, and is checked
// separately.
TEqGains BandSliders(QWidget& window) {
  TEqGains gains{};
  for (int n = 0; n < kEqBandCount; ++n)
    gains[n] = SliderGain(window, "trackGain" + std::to_string(n));
  return gains;
}

// Every control and command of the window: its name and its text.
TEST_F(MainFormTest, ControlsCarryTheirNamesTextsHintsAndKeys) {
  auto window = Open();
  struct Control {
    const char* name;
    const char* text;
    const char* hint;  // tool tip and status tip; nullptr: none checked
  };
  // An empty text means that the caption is not compared, as for the three transport buttons.
  // btnPlay and btnPause carry the same hint because they take turns: in the stopped look btnPause
  // is hidden while btnPlay is not.
  const Control buttons[] = {
      {"btnAddFile", "Add Files", "Add Files"},
      {"btnAddFolder", "Add Folder", "Add Folder"},
      {"btnRemove", "Remove", "Remove selected file"},
      {"btnClear", "Clear", "Remove all files from list below"},
      {"btnPlay", "", "Play/Pause"},
      {"btnPause", "", "Play/Pause"},
      {"btnStop", "", "Stop"},
      {"btnConvert", "Convert", nullptr},
      {"btnOptions", "Options", nullptr},
      {"radioOutAsSource", "Same as source", nullptr},
      {"radioToNew", "To:", nullptr},
      {"btnChooseOutFolder", "Choose", nullptr},
      {"btnOpenOutFolder", "Open", nullptr},
  };
  for (const Control& c : buttons) {
    SCOPED_TRACE(c.name);
    // QAbstractButton is the common base of tool, push and radio buttons, which lets one table
    // cover them all.
    auto* button = Find<QAbstractButton>(*window, c.name);
    ASSERT_NE(button, nullptr);
    if (*c.text) {
      EXPECT_EQ(button->text().toStdString(), c.text);
    }
    if (c.hint) {
      EXPECT_EQ(button->toolTip().toStdString(), c.hint);
      EXPECT_EQ(button->statusTip().toStdString(), c.hint);
    }
  }
  EXPECT_EQ(Find<QGroupBox>(*window, "gBoxEq")->title().toStdString(), "Equalizer");
  EXPECT_EQ(Find<QGroupBox>(*window, "gBoxPlayback")->title().toStdString(), "Play");
  // The equalizer panel is searched for below gBoxEq and not below the window, so the check also
  // fails if the panel exists but sits under another parent.
  EXPECT_NE(Find<QGroupBox>(*window, "gBoxEq")->findChild<TEqFrame*>("EqFrame1"), nullptr);
  EXPECT_EQ(Find<QLabel>(*window, "lbSlash")->text().toStdString(), "/");
  QSlider* bar = Find<QSlider>(*window, "trackbarPosition");
  EXPECT_EQ(bar->orientation(), Qt::Horizontal);
  EXPECT_EQ(bar->pageStep(), 5);
  EXPECT_EQ(bar->tickPosition(), QSlider::NoTicks);
  EXPECT_NE(Find<QStatusBar>(*window, "StatusBar1"), nullptr);
  // QTimer counts in milliseconds, so the timer fires about five times a second.
  EXPECT_EQ(Find<QTimer>(*window, "Timer1")->interval(), 200);

  QTreeView& list = List(*window);
  for (int column = 0; column < 3; ++column)
    EXPECT_EQ(list.model()->headerData(column, Qt::Horizontal).toString().toStdString(),
              (std::vector<std::string>{"", "File", "Duration"}[column]));
  EXPECT_EQ(list.selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(list.columnWidth(1), 400);
  EXPECT_EQ(list.columnWidth(2), 70);

  // Menus: titles, items in order (separators as "-"), shortcuts and hints.
  struct Item {
    const char* name;
    const char* text;
    const char* key;
    const char* hint;
  };
  struct Menu {
    const char* title;
    std::vector<Item> items;
  };
  // Texts are compared exactly, including the "&" that marks the keyboard mnemonic and the blank
  // at the end of "&Save ". An empty key asserts that the item has no shortcut, whereas a null
  // hint means that the status tip is not looked at.
  const Menu menus[] = {
      {"&File",
       {{"miAddFile", "&Add Files", "", nullptr},
        {"AddFolder1", "Add &Folder", "", nullptr},
        {"N3", "&Remove", "", nullptr},
        {"ClearC1", "&Clear", "", nullptr},
        {"", "-", "", nullptr},
        {"Convert1", "Conver&t", "", nullptr},
        {"", "-", "", nullptr},
        {"miExit", "E&xit", "", nullptr}}},
      {"&Equalizer",
       {{"Zeroall1", "&Zero all", "", nullptr},
        {"", "-", "", nullptr},
        {"Load1", "&Load", "", nullptr},
        {"Save1", "&Save ", "", nullptr},
        {"", "-", "", nullptr},
        {"ImportCorrection1", "&Import Correction...", "",
         "Fit a published headphone or room correction to the equalizer"},
        {"SetPreampHeadroom1", "Set Preamp for &Headroom", "",
         "Lower the preamp until the equalizer no longer rises above 0 dB"}}},
      {"&Playback",
       {{"miPlay1", "&Play", "F2", nullptr},
        {"miPause1", "P&ause", "F3", nullptr},
        {"miStop1", "&Stop", "F4", nullptr},
        {"", "-", "", nullptr},
        {"miRewind1", "Rewind", "F5", "Rewind 5 seconds"},
        {"miForward1", "Forward", "F6", "Forward 5 seconds"}}},
      {"&Help",
       {{"miOnlineManual1", "&Online Manual", "F1", nullptr},
        {"", "-", "", nullptr},
        {"miAbout", "&About", "", nullptr}}},
  };
  const QList<QAction*> bar0 = window->menuBar()->actions();
  // The count must hold before the loop below indexes bar0 by the table's position, so a mismatch
  // ends the test here.
  ASSERT_EQ(bar0.size(), 4);
  for (std::size_t m = 0; m < std::size(menus); ++m) {
    SCOPED_TRACE(menus[m].title);
    EXPECT_EQ(bar0[m]->text().toStdString(), menus[m].title);
    const QList<QAction*> items = bar0[m]->menu()->actions();
    // Both sides count separators, so an added or lost separator fails here before the items are
    // indexed side by side.
    ASSERT_EQ(items.size(), static_cast<qsizetype>(menus[m].items.size()));
    for (std::size_t i = 0; i < menus[m].items.size(); ++i) {
      const Item& want = menus[m].items[i];
      const QAction* a = items[i];
      // A separator is represented by "-" on both sides. The loop then moves on, because name,
      // shortcut and hint are left blank in the table for separators.
      EXPECT_EQ(a->isSeparator() ? "-" : a->text().toStdString(), want.text);
      if (a->isSeparator()) continue;
      EXPECT_EQ(a->objectName().toStdString(), want.name);
      EXPECT_EQ(a->shortcut().toString().toStdString(), want.key) << want.name;
      if (want.hint) {
        // Only the status tip is compared. A QAction without a tool tip of its own derives one
        // from its text, so that property would not show whether a hint was set.
        EXPECT_EQ(a->statusTip().toStdString(), want.hint);
      }
    }
  }
  // The list's popup menu.
  QMenu* popup = Find<QMenu>(*window, "PopupMenu1");
  std::vector<std::string> popupItems;
  // Flattening each action to "name text" lets one vector comparison check names, captions, order,
  // separators and the number of items together.
  for (const QAction* a : popup->actions())
    popupItems.push_back(
        a->isSeparator() ? "-" : a->objectName().toStdString() + " " + a->text().toStdString());
  EXPECT_EQ(popupItems,
            (std::vector<std::string>{"pmiPlay1 Play", "-", "pmiRemove1 Remove", "pmiClear1 Clear",
                                      "-", "pmiConvertselectedfiles1 Convert Selected Files",
                                      "pmiConvertall1 Convert All Files"}));
}

// Opens the window with no settings written beforehand and checks the defaults of the transport,
// the equalizer, the output choices and the list. Later tests rely on several of these, such as
// format index 0 and output to the source folder.
TEST_F(MainFormTest, FirstStartWithoutSettings) {
  // Presets in the folder: the box still starts on its empty entry.
  std::filesystem::create_directories(presetFolder_);
  // The preset raises f30, which is band 0, to 4 dB. If start-up applied a preset it found in the
  // folder, the comparison of the band sliders with all zeros below would fail.
  WriteFile(presetFolder_ / "warm.eqc", "[misc]\r\nindex=1\r\nname=Warm\r\n[eq]\r\nf30=4\r\n");
  auto window = Open();
  window->show();
  EXPECT_EQ(window->windowTitle().toStdString(), "Tonmeld");
  EXPECT_TRUE(ui_.boxes.empty());

  // The stopped look.
  EXPECT_EQ(window->Session().Transport().State(), psStopped);
  // isHidden reports the widget's own hidden state, so it tells which button of the Play and Pause
  // pair has been swapped out. Play is the one on view here, but disabled, as the list is empty.
  EXPECT_FALSE(Find<QToolButton>(*window, "btnPlay")->isHidden());
  EXPECT_FALSE(Find<QToolButton>(*window, "btnPlay")->isEnabled());
  EXPECT_TRUE(Find<QToolButton>(*window, "btnPause")->isHidden());
  EXPECT_FALSE(Find<QToolButton>(*window, "btnStop")->isEnabled());
  EXPECT_FALSE(Find<QSlider>(*window, "trackbarPosition")->isEnabled());
  EXPECT_EQ(Find<QSlider>(*window, "trackbarPosition")->value(), 0);
  for (const char* label : {"lbPlayTimeCurrent", "lbPlayTimeTotal"}) {
    EXPECT_EQ(Find<QLabel>(*window, label)->text().toStdString(), "00:00");
    EXPECT_FALSE(Find<QLabel>(*window, label)->isEnabled());
  }
  EXPECT_EQ(Find<QLabel>(*window, "StatusPanel1")->text().toStdString(), "");
  EXPECT_TRUE(Find<QTimer>(*window, "Timer1")->isActive());

  // The panel at 0 dB, on the empty preset entry, switched on.
  EXPECT_EQ(BandSliders(*window), TEqGains{});
  EXPECT_EQ(SliderGain(*window, "tbPreamp"), 0);
  QComboBox* presets = Find<QComboBox>(*window, "cbPresets");
  // Two entries are the empty one at index 0 and the preset written above. The count proves that
  // the preset was found, and the index proves that it was not chosen.
  EXPECT_EQ(presets->count(), 2);
  EXPECT_EQ(presets->currentIndex(), 0);
  EXPECT_TRUE(Find<QCheckBox>(*window, "cbEqualizerSwitch")->isChecked());
  // The player's setting is checked next to the sliders because the two are separate copies of the
  // gains and could drift apart.
  EXPECT_EQ(window->Session().Player().EqManager().Setting().Gains, TEqGains{});
  EXPECT_EQ(window->Session().Player().EqManager().Setting().Preamp, 0.0f);
  EXPECT_TRUE(window->Session().Player().EqManager().Setting().Enabled);

  // Output choices and an empty list.
  QComboBox* format = Find<QComboBox>(*window, "cbOutputFormat");
  const std::vector<std::string> formats = {"FLAC(lossless quality)",
                                            "Wav(lossless quality)",
                                            "Mp3",
                                            "Opus",
                                            "Ogg Vorbis",
                                            "AAC (M4A)",
                                            "ALAC (M4A, lossless)",
                                            "WavPack (lossless)",
                                            "Mp3 VBR"};
  // The order matters as much as the wording: the box's index is the output format that the
  // session reports and the settings file stores, so moving an entry would change the meaning of
  // stored settings.
  ASSERT_EQ(format->count(), static_cast<int>(formats.size()));
  for (int i = 0; i < format->count(); ++i)
    EXPECT_EQ(format->itemText(i).toStdString(), formats[static_cast<std::size_t>(i)]);
  EXPECT_EQ(window->Session().OutputFormat(), 0);
  EXPECT_TRUE(Find<QRadioButton>(*window, "radioOutAsSource")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>(*window, "radioToNew")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(*window, "edtOutFolder")->text().toStdString(), "");
  for (const char* name : {"edtOutFolder", "btnChooseOutFolder", "btnOpenOutFolder"})
    EXPECT_FALSE(Find<QWidget>(*window, name)->isEnabled()) << name;
  EXPECT_EQ(RowCount(*window), 0);
  EXPECT_TRUE(window->Session().HasSoundOutput());
}

// The start-up runs in its fixed order (the session's engine and player
// before the window's parts, the stored settings last), and the stored
// equalizer reaches the player's equalizer as one change: the bands that
// move away from 0 dB, then the preamp.
TEST_F(MainFormTest, StartUpOrderAndStoredEqualizerReachThePlayer) {
  const std::string tone = Tone("a.wav", 0.5);
  // Bands that are not listed stay at 0 dB. The values cover an ordinary gain, one beyond the
  // range (f50=20) and a gain of -15 that is still accepted. f30, f1200 and f19000 are bands 0, 8
  // and 14.
  WriteSettings(
      "[Eq]\r\nf30=3\r\nf50=20\r\nf1200=-7\r\nf19000=-15\r\nPreamp=-4\r\n[Files]\r\n"
      "Count=1\r\nItem0=" +
      tone + "\r\n");
  auto window = Open();
  // The whole trace is compared, so an extra step fails as well as a missing or misplaced one. A
  // second SetEqGain for the same band, or a call for a band that stays at 0, would show up here.
  const std::vector<std::string> expected = {
      "InitAudioEngine",
      "FPlayer",
      "InitTaskbarProgress",
      "EqFrame1.Initialize",
      "SetPlayState psStopped",
      "LoadSettings",
      "Configuration",
      "ReadEqualizer",
      "SetEqGain 0 3",  // f50=20 is out of range: 0 dB, no change
      "SetEqGain 8 -7",
      "SetEqGain 14 -15",
      "SetPreamp -4",
      "ReadOutputFormat",
      "ReadFileList",
      "ReadDirAsSource",
      "ReadDir",
  };
  EXPECT_EQ(steps_, expected);
  // The same gains are expected in the player and on the sliders. Band 1 stays 0 in both, which
  // shows that the value of 20 is dropped and not cut down to the nearest limit.
  TEqGains gains{};
  gains[0] = 3;
  gains[8] = -7;
  gains[14] = -15;
  EXPECT_EQ(window->Session().Player().EqManager().Setting().Gains, gains);
  EXPECT_EQ(window->Session().Player().EqManager().Setting().Preamp, -4.0f);
  EXPECT_EQ(BandSliders(*window), gains);
  // The band label writes a plus sign in front of a positive gain, so 3 reads "+3".
  EXPECT_EQ(Find<QLabel>(*window, "labelGain0")->text().toStdString(), "+3");
  EXPECT_EQ(Find<QLabel>(*window, "lbPreamp")->text().toStdString(), "-4");
  EXPECT_EQ(Files(*window), std::vector<std::string>{tone});

  // Shutdown once, settings first; a second close and the destructor add
  // nothing.
  steps_.clear();
  // The three calls are three chances to shut down: two closes and the destructor. Settings saved
  // after the shutdown, or saved twice, would change the recorded steps.
  window->close();
  window->close();
  window.reset();
  EXPECT_EQ(steps_, (std::vector<std::string>{"SaveSettings", "Shutdown"}));
}

// One value that cannot be read is shown in the standard error box, and
// every other step still runs: the list survives the next close, also when
// its own count is what cannot be read.
TEST_F(MainFormTest, ABadStoredValueIsShownAndTheOtherStepsStillRun) {
  const std::string a = Tone("a.wav", 0.5);
  const std::string b = Tone("b.wav", 0.5);
  // Each case spoils one value and leaves the others readable, so a lost setting can be traced to
  // that value. The bad list count is the one case without a box: the rows are still read from
  // Item0 and Item1.
  const struct {
    const char* name;
    const char* options;  // [Options] lines
    const char* eq;       // [Eq] lines
    const char* files;    // [Files] Count line
    const char* box;      // the error box's text, or none
  } cases[] = {
      {"band value", "", "f30=abc\r\n", "Count=2\r\n",
       "'abc' is not a valid integer value for f30."},
      {"preamp", "", "Preamp=x1\r\n", "Count=2\r\n",
       "'x1' is not a valid integer value for Preamp."},
      {"output format", "OutputFormat=mp3\r\n", "", "Count=2\r\n",
       "'mp3' is not a valid integer value for OutputFormat."},
      {"same as source", "DirAsSource=perhaps\r\n", "", "Count=2\r\n",
       "'perhaps' is not a valid yes/no value for DirAsSource."},
      {"list count", "", "", "Count=two\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives for the whole test, so boxes from the previous case would otherwise be
    // counted in this one.
    ui_.boxes.clear();
    const bool eqBad = std::string(c.eq).size() > 0;
    const bool formatBad = std::string(c.options).find("OutputFormat") != std::string::npos;
    const bool dirAsSourceBad = std::string(c.options).find("DirAsSource") != std::string::npos;
    // OutputFormat and DirAsSource get a good value unless the case supplies its own line, which
    // keeps a key from appearing twice. f760=5 comes after the bad equalizer line and serves as
    // the probe for how much of that section is applied.
    WriteSettings(
        std::string("[Options]\r\n") + c.options + (formatBad ? "" : "OutputFormat=2\r\n") +
        (dirAsSourceBad ? "" : "DirAsSource=FALSE\r\n") + "Dir=/music/out\r\n[Eq]\r\n" + c.eq +
        "f760=5\r\n[Files]\r\n" + c.files + "Item0=" + a + "\r\nItem1=" + b + "\r\n");
    auto window = Open();
    if (c.box) {
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].kind, "error");
      EXPECT_EQ(ui_.boxes[0].text, c.box);
    } else {
      EXPECT_TRUE(ui_.boxes.empty());
    }
    // Every other step has done its part.
    EXPECT_EQ(SliderGain(*window, "trackGain7"), eqBad ? 0 : 5);
    // An unreadable format leaves index 0, the same as a first start; otherwise the stored 2
    // arrives.
    EXPECT_EQ(window->Session().OutputFormat(), formatBad ? 0 : 2);
    EXPECT_EQ(Files(*window), (std::vector{a, b}));
    // An unreadable DirAsSource falls back to the source folder, which also keeps the folder edit
    // disabled. The folder itself is still read, because it is a separate step.
    EXPECT_EQ(window->Session().ToSourceFolder(), dirAsSourceBad);
    EXPECT_EQ(window->Session().OutputFolder(), "/music/out");
    EXPECT_EQ(Find<QLineEdit>(*window, "edtOutFolder")->isEnabled(), !dirAsSourceBad);
    window->close();
    // The list is written back whole.
    std::vector<std::string> stored;
    // A fresh TConfiguration reads the file from disk, so this checks what the close wrote and not
    // what the window still holds in memory. In the last case it also shows that the count "two"
    // has been replaced by a readable one.
    TConfiguration(settingsFile_.string()).ReadFileList(stored);
    EXPECT_EQ(stored, (std::vector{a, b}));
  }
}

// Without a sound output the list, the probe and the equalizer still work;
// Play shows the sound-card error and the stopped look.
TEST_F(MainFormTest, WithoutSoundTheListSurvivesAndPlayReportsTheSoundCard) {
  const std::string a = Tone("a.wav", 0.5);
  const std::string b = Tone("b.wav", 0.5);
  // The two cases reach the same state by different routes: the first asks for no sound, the
  // second asks for the default output while the sound server's address points at a socket that
  // does not exist.
  const struct {
    const char* name;
    TSoundStart sound;
    const char* pulseServer;  // nullptr: unchanged
  } cases[] = {
      {"no sound asked for", TSoundStart::NoSound, nullptr},
      {"default output missing", TSoundStart::DefaultDevice,
       "unix:/nonexistent/tonmeld/pulse/native"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.boxes.clear();
    WriteSettings("[Files]\r\nCount=2\r\nItem0=" + a + "\r\nItem1=" + b + "\r\n");
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. The optional keeps "not set" apart from "set to an empty string", so that the
    // environment can be put back exactly.
    std::optional<std::string> oldServer;
    if (const char* s = std::getenv("PULSE_SERVER")) oldServer = s;
    if (c.pulseServer) setenv("PULSE_SERVER", c.pulseServer, 1);
    // The changed address has to be in place while the window opens, since that is when the sound
    // output is started. It is put back straight afterwards so that later code and later cases see
    // the original environment.
    auto window = Open(c.sound);
    if (oldServer)
      setenv("PULSE_SERVER", oldServer->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
    EXPECT_FALSE(window->Session().HasSoundOutput());
    EXPECT_EQ(Files(*window), (std::vector{a, b}));
    EXPECT_TRUE(ui_.boxes.empty());

    // QAbstractButton::click does nothing on a disabled button, so Play is enabled by hand to make
    // sure that the click reaches its handler.
    Find<QToolButton>(*window, "btnPlay")->setEnabled(true);
    Find<QToolButton>(*window, "btnPlay")->click();
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].kind, "error");
    EXPECT_EQ(ui_.boxes[0].text, kSoundCardText);
    EXPECT_EQ(window->Session().Transport().State(), psStopped);
    EXPECT_TRUE(Find<QToolButton>(*window, "btnPause")->isHidden());
    EXPECT_FALSE(Find<QSlider>(*window, "trackbarPosition")->isEnabled());
    EXPECT_EQ(Find<QLabel>(*window, "StatusPanel1")->text().toStdString(), "");

    // A file added later is probed as well.
    ui_.openFileNamesAnswers.push_back({a});
    Find<QToolButton>(*window, "btnAddFile")->click();
    EXPECT_EQ(Files(*window).size(), 3u);
    window->close();
    std::vector<std::string> stored;
    TConfiguration(settingsFile_.string()).ReadFileList(stored);
    EXPECT_EQ(stored, (std::vector{a, b, a}));
  }
}

// Settings written at File > Exit come back at the next start.
TEST_F(MainFormTest, SettingsRoundTripThroughExitAndANewStart) {
  const std::string a = Tone("a.wav", 0.5);
  const std::string b = Tone("b b.wav", 1.0);
  const std::string out = dir_.File("out folder ").string();  // a trailing blank is dropped
  {
    // The block ends the first window's life before the second one opens, so the second can know
    // the values only from the settings file.
    auto window = Open();
    // Repeating b and putting it first makes the order and the duplicate visible after the
    // restart; a sorted or deduplicated list would differ from b, a, b.
    ui_.openFileNamesAnswers.push_back({b, a, b});
    Find<QToolButton>(*window, "btnAddFile")->click();
    window->findChild<QSlider*>("tbPreamp")->setValue(5);
    window->findChild<QSlider*>("trackGain3")->setValue(-7);
    window->findChild<QSlider*>("trackGain14")->setValue(15);
    Find<QComboBox>(*window, "cbOutputFormat")->setCurrentIndex(2);
    Find<QRadioButton>(*window, "radioToNew")->click();
    Find<QLineEdit>(*window, "edtOutFolder")->setText(QString::fromStdString(out));
    Trigger(*window, "miExit");
    // Shutdown as the last step shows that Exit has run the whole closing sequence by the time the
    // trigger returns.
    EXPECT_EQ(steps_.back(), "Shutdown");
  }
  {
    auto window = Open();
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(Files(*window), (std::vector{b, a, b}));
    EXPECT_EQ(Column(*window, 0), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(SliderGain(*window, "tbPreamp"), 5);
    TEqGains gains{};
    gains[3] = -7;
    gains[14] = 15;
    EXPECT_EQ(BandSliders(*window), gains);
    EXPECT_EQ(window->Session().Player().EqManager().Setting().Gains, gains);
    EXPECT_EQ(window->Session().Player().EqManager().Setting().Preamp, 5.0f);
    EXPECT_EQ(window->Session().OutputFormat(), 2);
    EXPECT_TRUE(Find<QRadioButton>(*window, "radioToNew")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>(*window, "radioOutAsSource")->isChecked());
    // The folder was typed with one blank at its end, so the expected path is the typed text less
    // its last character.
    EXPECT_EQ(window->Session().OutputFolder(), out.substr(0, out.size() - 1));
    EXPECT_TRUE(Find<QLineEdit>(*window, "edtOutFolder")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(*window, "btnChooseOutFolder")->isEnabled());
  }
  // The file in the settings form: the list in order, the equalizer keys.
  const std::string text = ReadFile(settingsFile_);
  // The search string spans line ends, so it also fixes the order in the file: the items come
  // first and the count after them. The reader takes the count from either place, as other tests
  // here write it before the items.
  EXPECT_NE(text.find("Item0=" + b + "\r\nItem1=" + a + "\r\nItem2=" + b + "\r\nCount=3\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("f120=-7\r\n"), std::string::npos);
  // f19000 is the last band, and the preamp line follows it directly. With f120 above for band 3,
  // this ties the slider numbers to the keys in the file.
  EXPECT_NE(text.find("f19000=15\r\nPreamp=5\r\n"), std::string::npos);
  EXPECT_NE(text.find("OutputFormat=2\r\n"), std::string::npos);
  EXPECT_NE(text.find("DirAsSource=FALSE\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Source list

TEST_F(MainFormTest, AddFilesProbesNamesAndKeepsPathAndLength) {
  auto window = Open();
  const std::string one = Tone("one.wav", 1.5);
  // 59.9 seconds shows that lengths are cut down to whole seconds: the list must read 00:59, where
  // rounding would give 01:00. It is also the one mono file at 8000 Hz, so the byte lengths below
  // cannot pass with a fixed rate or channel count.
  const std::string almost = Tone("almost a minute.wav", 59.9, 8000, 1);
  // The name holds a tag and an entity, which would vanish or change if it were shown as markup.
  // The name column and the tool tip must both show it as it is.
  const std::string markup = Tone("<b>bold &amp; co.wav", 0.25);
  ui_.openFileNamesAnswers.push_back({one, almost, one, markup});
  Find<QToolButton>(*window, "btnAddFile")->click();

  // The dialog, with Qt's form of the filter.
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(ui_.dialogs[0].filter,
            "All supported files (*.mp3 *.mp2 *.mp1 *.wma *.ogg *.ape *.flac *.wav *.aac *.m4a "
            "*.wv *.aiff *.aif *.opus *.mpc *.tta *.spx *.tak *.shn *.dsf *.caf);;"
            "MPEG Audio files (*.mp3,*.mp2,*.mp1) (*.mp3 *.mp2 *.mp1);;"
            "Windows Media Audio (*.wma) (*.wma);;"
            "Ogg (*.ogg) (*.ogg);;"
            "Monkey's Audio (*.ape) (*.ape);;"
            "FLAC (*.flac) (*.flac);;"
            "WAV (*.wav) (*.wav);;"
            "WavPack (*.wv) (*.wv);;"
            "AAC (*.aac, *.m4a) (*.aac *.m4a);;"
            "Aiff (*.aiff,*.aif) (*.aiff *.aif);;"
            "Opus (*.opus) (*.opus);;"
            "Musepack (*.mpc) (*.mpc);;"
            "TTA (*.tta) (*.tta);;"
            "Speex (*.spx) (*.spx);;"
            "TAK (*.tak) (*.tak);;"
            "Shorten (*.shn) (*.shn);;"
            "DSD (*.dsf) (*.dsf);;"
            "CAF (*.caf) (*.caf);;"
            "All files (*.*) (*)");
  EXPECT_TRUE(ui_.boxes.empty());

  EXPECT_EQ(Column(*window, 0), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(Column(*window, 1), (std::vector<std::string>{"one.wav", "almost a minute.wav",
                                                          "one.wav", "<b>bold &amp; co.wav"}));
  EXPECT_EQ(Column(*window, 2), (std::vector<std::string>{"00:01", "00:59", "00:01", "00:00"}));
  EXPECT_EQ(Files(*window), (std::vector{one, almost, one, markup}));
  // The stream's length in bytes: the file's frames x its channels x the
  // size of a sample as the engine opens streams.
  const std::int64_t sampleBytes =
      window->Session().SampleFormatFlag() == BASS_SAMPLE_FLOAT ? 4 : 2;
  const auto almostFrames = static_cast<std::int64_t>(59.9 * 8000);
  EXPECT_EQ(window->Session().Rows().List().ByteLengths(),
            (std::vector<std::int64_t>{66150 * 2 * sampleBytes, almostFrames * sampleBytes,
                                       66150 * 2 * sampleBytes, 11025 * 2 * sampleBytes}));

  // The tip of a row is its full path, literally.
  for (int column = 0; column < 3; ++column) {
    // The tip must be rich text whose visible text equals the raw path. Rendering it through a
    // QTextDocument undoes the escaping. The mightBeRichText check is needed because Qt would show
    // a tip it takes for plain text with its escape codes visible.
    const QString tip = QString::fromStdString(Text(*window, 3, column, Qt::ToolTipRole));
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText().toStdString(), markup);
    EXPECT_TRUE(Qt::mightBeRichText(tip));
  }
}

TEST_F(MainFormTest, AddFilesFocusRules) {
  const std::string a = Tone("a.wav", 0.25);
  const std::string b = Tone("b.wav", 0.25);
  auto window = Open();
  window->show();
  QTreeView& list = List(*window);
  QToolButton* play = Find<QToolButton>(*window, "btnPlay");

  // Cancelled: nothing at all.
  Find<QToolButton>(*window, "btnAddFile")->click();
  EXPECT_EQ(RowCount(*window), 0);
  EXPECT_FALSE(play->isEnabled());

  // Into an empty list: row 0 selected, focused, and the list has the focus.
  ui_.openFileNamesAnswers.push_back({a, b});
  Trigger(*window, "miAddFile");
  ASSERT_EQ(RowCount(*window), 2);
  EXPECT_EQ(CurrentRow(*window), 0);
  EXPECT_EQ(SelectedRowsOf(*window), std::vector<int>{0});
  EXPECT_EQ(window->focusWidget(), &list);
  // Play was disabled with the empty list and becomes enabled through the new selection, without a
  // separate click on a row.
  EXPECT_TRUE(play->isEnabled());  // a selection change

  // With a focused row, selection and focus stay where they are.
  SetCurrentRow(*window, 1);
  ui_.openFileNamesAnswers.push_back({a});
  Trigger(*window, "miAddFile");
  EXPECT_EQ(RowCount(*window), 3);
  EXPECT_EQ(CurrentRow(*window), 1);
  EXPECT_EQ(SelectedRowsOf(*window), std::vector<int>{1});
}

// Files that cannot be opened: one warning each from the dialog, nothing at
// all at start-up.
TEST_F(MainFormTest, UnopenableFilesWarnFromTheDialogAndAreSkippedSilentlyAtStart) {
  const std::string good = Tone("good.wav", 0.25);
  const std::string missing = dir_.File("gone.mp3").string();
  const std::string text = dir_.File("notes.mp3").string();
  // The extension is a supported one but the content is not audio, so this file fails on its
  // format, while the missing one fails on opening. The two give different messages and numbers.
  WriteFile(text, "just some words, no sound at all\n");
  // Count=4 with Item2 left out makes the reader meet a gap in the middle. The good file comes
  // before the gap, so the list must end up with that one row and no box.
  WriteSettings("[Files]\r\nCount=4\r\nItem0=" + missing + "\r\nItem1=" + good +
                "\r\nItem3=" + text + "\r\n");  // Item2 absent: an empty path
  {
    auto window = Open();
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(Files(*window), std::vector{good});
  }
  auto window = Open();  // the missing files were dropped at the close
  EXPECT_EQ(Files(*window), std::vector{good});
  // The good file stands between the two bad ones, which shows that a failure does not stop the
  // rest of the batch. The boxes come in the order of the files.
  ui_.openFileNamesAnswers.push_back({missing, good, text});
  Trigger(*window, "miAddFile");
  EXPECT_EQ(Files(*window), (std::vector{good, good}));
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].kind, "warning");
  EXPECT_EQ(ui_.boxes[0].title, "Error occur while open file");
  EXPECT_EQ(ui_.boxes[0].text,
            "Error occur while open file:\n\n" + missing + "\n\nCan't open file.(2)");
  EXPECT_EQ(ui_.boxes[1].text, "Error occur while open file:\n\n" + text +
                                   "\n\nCan't open file. Unsupported format.(41)");
}

TEST_F(MainFormTest, RemoveRenumbersAndClearEmpties) {
  std::vector<std::string> files;
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"})
    files.push_back(Tone(name, 0.1));
  const struct {
    const char* control;  // button or action
    bool isAction;
  } removers[] = {{"btnRemove", false}, {"N3", true}, {"pmiRemove1", true}};
  auto window = Open();
  QTreeView& list = List(*window);
  // Clears before adding, so that each check starts from five rows whatever the last removal left.
  // Filling an empty list also selects and focuses row 0, which is why the cases below set both
  // anew. The ASSERT inside leaves the lambda alone and not the test.
  auto refill = [&] {
    Trigger(*window, "ClearC1");
    ui_.openFileNamesAnswers.push_back(files);
    Trigger(*window, "miAddFile");
    ASSERT_EQ(RowCount(*window), 5);
  };
  auto remove = [&](const auto& r) {
    if (r.isAction)
      Trigger(*window, r.control);
    else
      Find<QToolButton>(*window, r.control)->click();
  };
  for (const auto& r : removers) {
    SCOPED_TRACE(r.control);
    // Rows 2 and 3 selected.
    refill();
    // Row numbers count from 0, so {1, 2} are the rows numbered 2 and 3. Files 0, 3 and 4 stay and
    // are renumbered 1 to 3 without a gap.
    SelectOnly(*window, {1, 2});
    remove(r);
    EXPECT_EQ(Column(*window, 0), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Files(*window), (std::vector{files[0], files[3], files[4]}));

    // No selection: the focused row goes.
    refill();
    // NoUpdate moves the focus without selecting the row, and clearSelection then drops the
    // selection of row 0 that the refill made. What remains is a focused row 3 with nothing
    // selected.
    SetCurrentRow(*window, 3, QItemSelectionModel::NoUpdate);
    list.clearSelection();
    remove(r);
    EXPECT_EQ(Files(*window), (std::vector{files[0], files[1], files[2], files[4]}));
    EXPECT_EQ(Column(*window, 0), (std::vector<std::string>{"1", "2", "3", "4"}));

    // Neither: nothing happens.
    refill();
    // Row -1 leaves the view without a current row. Together with the empty selection, the removal
    // then has no row to act on.
    SetCurrentRow(*window, -1);
    list.clearSelection();
    remove(r);
    EXPECT_EQ(Files(*window), files);

    // The focused row stays on its file, or the next one takes the focus;
    // when the focused row was the last, the new last row has it: a row
    // stays current, so that Play and the keys go on from there.
    const struct {
      const char* name;
      int focused;
      std::vector<int> selected;
      int focusedAfter;
    } focusCases[] = {
        {"the focused last row alone", 4, {}, 3},
        {"the focused last row among the selected", 4, {2, 4}, 2},
        {"the focused row before the selected", 0, {3, 4}, 0},
        {"the focused row among the selected", 1, {1, 2}, 1},
    };
    for (const auto& f : focusCases) {
      SCOPED_TRACE(f.name);
      refill();
      SetCurrentRow(*window, f.focused, QItemSelectionModel::NoUpdate);
      SelectOnly(*window, f.selected);
      remove(r);
      EXPECT_EQ(CurrentRow(*window), f.focusedAfter);
      // The session has its own idea of the current row, and it must agree with the view after the
      // removal.
      EXPECT_EQ(window->Session().Rows().CurrentRow(), f.focusedAfter);
    }
  }
  // Clear from each of its controls.
  for (const char* clear : {"btnClear", "ClearC1", "pmiClear1"}) {
    SCOPED_TRACE(clear);
    refill();
    if (std::string(clear) == "btnClear")
      Find<QToolButton>(*window, clear)->click();
    else
      Trigger(*window, clear);
    EXPECT_EQ(RowCount(*window), 0);
  }
  // The Delete key removes nothing.
  refill();
  SetCurrentRow(*window, 0);
  // sendEvent delivers the event before it returns and does not take ownership, so the event can
  // live on the stack.
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(&list, &del);
  EXPECT_EQ(RowCount(*window), 5);
  EXPECT_TRUE(ui_.boxes.empty());
}

// The rows the window's selection names, in list order; what a run takes of
// them is the session's (its own tests).
TEST_F(MainFormTest, TheSelectedRowsComeInListOrder) {
  const std::string a = Tone("a.wav", 0.1);
  const std::string b = Tone("b.wav", 0.2);
  const std::string c = Tone("c.wav", 0.3);
  auto window = Open();
  ui_.openFileNamesAnswers.push_back({a, b, c, a});
  Trigger(*window, "miAddFile");
  // The rows are selected in reverse, 3 before 1, so a result in the order of selection would be
  // a, b. Files gives all rows when its second argument is true and the selected ones when it is
  // false.
  SelectOnly(*window, {3, 1});
  EXPECT_EQ(Files(*window, true), (std::vector{a, b, c, a}));
  EXPECT_EQ(Files(*window, false), (std::vector{b, a}));  // list order
  EXPECT_EQ(window->Session().Rows().PathAt(2), c);
}

// ---------------------------------------------------------------------------
// Output folder controls

TEST_F(MainFormTest, OutputFolderControlsFollowTheRadioButtons) {
  auto window = Open();
  QLineEdit* edit = Find<QLineEdit>(*window, "edtOutFolder");
  // setText works on a disabled edit. The text set here must survive each switch of the radio
  // buttons: they turn the controls on and off but do not clear the folder.
  edit->setText("/kept/as/is");
  const struct {
    const char* click;
    // The last case goes back to radioToNew on purpose, because the Choose button clicked below
    // has to be enabled for the click to have any effect.
    bool enabled;
  } cases[] = {{"radioToNew", true}, {"radioOutAsSource", false}, {"radioToNew", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.click);
    Find<QRadioButton>(*window, c.click)->click();
    for (const char* name : {"edtOutFolder", "btnChooseOutFolder", "btnOpenOutFolder"})
      EXPECT_EQ(Find<QWidget>(*window, name)->isEnabled(), c.enabled) << name;
    EXPECT_EQ(edit->text().toStdString(), "/kept/as/is");
    EXPECT_EQ(window->Session().ToSourceFolder(), !c.enabled);
  }
  // Choose: the chosen folder lands in the edit; a cancel keeps it.
  ui_.folderAnswers.push_back(dir_.Path().string());
  Find<QPushButton>(*window, "btnChooseOutFolder")->click();
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(ui_.dialogs[0].title, "Choose a folder to place new file");
  EXPECT_EQ(window->Session().OutputFolder(), dir_.Path().string());
  Find<QPushButton>(*window, "btnChooseOutFolder")->click();
  EXPECT_EQ(window->Session().OutputFolder(), dir_.Path().string());
  // The format box's index is the output format.
  for (int i : {2, 1, 0}) {
    Find<QComboBox>(*window, "cbOutputFormat")->setCurrentIndex(i);
    EXPECT_EQ(window->Session().OutputFormat(), i);
  }
}

// Hints of the control under the mouse go to the first status panel; the
// second keeps naming the file that plays.
TEST_F(MainFormTest, HintsGoToTheFirstStatusPanel) {
  auto window = Open();
  QToolButton* clear = Find<QToolButton>(*window, "btnClear");
  // The event is sent to the button as Qt does when the mouse enters it. A status tip event
  // travels up through the parents, which is how the window gets to show it.
  QStatusTipEvent tip(clear->statusTip());
  QApplication::sendEvent(clear, &tip);
  EXPECT_EQ(Find<QLabel>(*window, "StatusPanel0")->text().toStdString(),
            "Remove all files from list below");
  // Braces are needed here: with round brackets the line would declare a function. An empty tip is
  // what Qt sends when the mouse leaves, and it must clear the panel.
  QStatusTipEvent none{QString()};
  QApplication::sendEvent(clear, &none);
  EXPECT_EQ(Find<QLabel>(*window, "StatusPanel0")->text().toStdString(), "");
  // With the default automatic format, a QLabel would interpret a text that looks like markup.
  // Plain text keeps a file name such as "<b>bold &amp; co.wav" readable as it is.
  EXPECT_EQ(Find<QLabel>(*window, "StatusPanel0")->textFormat(), Qt::PlainText);
  EXPECT_EQ(Find<QLabel>(*window, "StatusPanel1")->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace tonmeld::test
