// The equalizer panel driven through its real widgets, offscreen: controls
// found by name, dialogs and boxes answered by the scripted desktop.
#include "ui/EqFrameUnit.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "equalizer/CorrectionFit.h"
#include "equalizer/EqualizerUnit.h"
#include "session/EqModel.h"
#include "tests/support/Fixtures.h"
#include "tests/ui/FakeUiServices.h"
#include "ui/EqCurveViewUnit.h"

namespace tonmeld {
namespace {

using test::FakeUiServices;
using test::TempDir;

// Drives an equalizer panel through its child widgets, found by object name, and checks sliders,
// labels, the shared model and the recorded boxes and dialogs against expected values. The fixture
// writes three preset files, hooks the model's Changed signal to the events_ log, then builds the
// panel on the fake services and that model. Most tests then follow one pattern: set a starting
// state, clear events_, act, and compare the log with a list built from the same input. Answers
// for a file dialog have to be queued before the action that opens it, because an empty queue
// counts as a cancel.
constexpr TEqGains kBass = {6, 5, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Non-zero only in bands 10 to 14, where kBass is zero, while kBass uses bands 0 to 3. Going from
// one preset to the other therefore has to clear bands as well as raise them, and a leftover gain
// shows up in the comparison.
constexpr TEqGains kTreble = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 5, 7, 9};

// An .eqc file as the desktop program writes it.
std::string EqcText(const TEqGains& gains, int preamp, const std::string& misc) {
  // Line ends are written out as CRLF, so the bytes are the same on each platform that runs the
  // test.
  std::string text = "[eq]\r\n";
  // Keys are built from the centre frequency, not the band number: band 0 of kBass becomes "f30=6"
  // and the last band "f19000=0".
  for (int n = 0; n < kEqBandCount; ++n)
    text += "f" + std::to_string(EqCenterFrequencies[n]) + "=" + std::to_string(gains[n]) + "\r\n";
  // Preamp has to come before the optional [misc] header, or it would land in that section instead
  // of [eq].
  text += "Preamp=" + std::to_string(preamp) + "\r\n";
  // An empty misc leaves out the whole section, which gives a file with gains but no index or
  // name, as the first load case uses.
  if (!misc.empty()) text += "[misc]\r\n" + misc;
  return text;
}

// What changed in the panel's setting, part by part, bands first.
struct Event {
  // Events are compared field by field, so the fields a kind doesn't need must be 0 on both sides:
  // the preamp going to -3 is {'p', 0, -3} and switching on is {'s', 1, 0}.
  char kind;  // 'b' band, 'p' preamp, 's' switch
  int index;  // band; for the switch 1 = on
  int gain;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it in failure messages;
// band 8 at +15 prints as "b(8, 15)" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << e.kind << "(" << e.index << ", " << e.gain << ")";
}

// GoogleTest builds a fresh fixture for each test, so model, folders and log start anew. Helpers
// that use ASSERT macros return void, as those macros need; a failed ASSERT in a helper ends the
// helper but not the test that called it.
class EqFrameTest : public ::testing::Test {
 protected:
  // The preset files must exist before the panel is built over their folder. The index values run
  // against the file names on purpose, so a list sorted by file name would put Treble before Bass
  // and fail.
  void SetUp() override {
    // Folder order (by file name) differs from index order.
    test::WriteFile(presets_.File("a-treble.eqc"),
                    EqcText(kTreble, 2, "index=2\r\nname=Treble\r\n"));
    test::WriteFile(presets_.File("b-bass.eqc"), EqcText(kBass, -3, "index=1\r\nname=Bass\r\n"));
    // Written on a Latin-1 desktop.
    test::WriteFile(presets_.File("c-cafe.eqc"), EqcText({}, 0, "index=3\r\nname=Caf\xe9\r\n"));
    // Connected once here rather than in MakeFrame, which a test calls again: a second connection
    // would log each change twice.
    SetUpModel();
    frame_ = MakeFrame(presets_.Path().string());
  }

  void SetUpModel() {
    // Compares the settings before and after, so one signal can add several events and a signal
    // without a difference adds none. From all zeros to kBass with preamp -3 in a single change,
    // the log gets b(0, 6), b(1, 5), b(2, 4), b(3, 2), p(0, -3). Within one signal the order comes
    // from this code: bands rising, then preamp, then switch.
    QObject::connect(&model_, &TEqModel::Changed,
                     [this](const TEqSetting& before, const TEqSetting& now) {
                       for (int n = 0; n < kEqBandCount; ++n)
                         if (now.Gains[n] != before.Gains[n])
                           events_.push_back({'b', n, now.Gains[n]});
                       if (now.Preamp != before.Preamp) events_.push_back({'p', 0, now.Preamp});
                       if (now.Enabled != before.Enabled)
                         events_.push_back({'s', now.Enabled ? 1 : 0, 0});
                     });
  }

  // Builds a shown panel over a model with default settings. The caller stores the result in
  // frame_, which the finders below read.
  std::unique_ptr<TEqFrame> MakeFrame(const std::string& presetFolder) {
    // The old panel goes first, so it is no longer there to react when the model is reset.
    frame_.reset();
    model_.Set(TEqSetting{});
    // Cleared after the reset, which may itself be logged, and before the panel is built, so
    // anything in the log afterwards was caused by building or showing the panel.
    events_.clear();
    auto frame = std::make_unique<TEqFrame>(ui_, model_);
    frame->SetPresetFolder(presetFolder);
    frame->Initialize();
    // The sliders are created by Initialize, so the size hint is taken after it. The mouse tests
    // need real geometry, hence the resize and show even offscreen.
    frame->resize(frame->sizeHint());
    frame->show();
    return frame;
  }

  // The setting changed from outside the panel (the settings, a run's
  // request): the panel follows.
  void SetBandGains(const TEqGains& gains) {
    // Works on a copy of the whole setting and replaces the gains alone, so preamp and switch keep
    // their values.
    TEqSetting s = model_.Value();
    s.Gains = gains;
    model_.Set(s);
  }
  void SetPreamp(int gain) { model_.SetPreamp(gain); }
  // What the preamp slider shows.
  int ShownPreamp() const { return Preamp()->value(); }

  template <class T>
  T* Find(const QString& name) const {
    // Gives null when the name is missing or belongs to a widget of another class. EXPECT is used
    // because ASSERT can't stand in a function that returns a value; the name in the message tells
    // which control was not found.
    T* w = frame_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QSlider* Band(int n) const { return Find<QSlider>(QStringLiteral("trackGain%1").arg(n)); }
  QSlider* Preamp() const { return Find<QSlider>(QStringLiteral("tbPreamp")); }
  std::string Text(const QString& labelName) const {
    return Find<QLabel>(labelName)->text().toStdString();
  }
  std::string BandText(int n) const { return Text(QStringLiteral("labelGain%1").arg(n)); }
  QComboBox* Presets() const { return Find<QComboBox>(QStringLiteral("cbPresets")); }
  QCheckBox* Switch() const { return Find<QCheckBox>(QStringLiteral("cbEqualizerSwitch")); }
  void Click(const char* button) { Find<QPushButton>(QString::fromLatin1(button))->click(); }

  // What the band sliders show.
  TEqGains Gains() const {
    // Read from the sliders rather than from the model, so a comparison also proves that the panel
    // followed the model.
    TEqGains gains{};
    for (int n = 0; n < kEqBandCount; ++n) gains[n] = Band(n)->value();
    return gains;
  }

  // The user picks entry k from the open list.
  void ChoosePreset(int k) {
    // Goes through the popup with a real click, because QComboBox emits its activated signal for a
    // user's pick, even of the entry already current, but not for setCurrentIndex.
    QComboBox* box = Presets();
    box->showPopup();
    QAbstractItemView* view = box->view();
    // visualRect answers in viewport coordinates, so the click below has to go to the viewport and
    // not to the view itself.
    const QRect item = view->visualRect(view->model()->index(k, 0));
    ASSERT_TRUE(item.isValid()) << k;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    // A popup that is still open means the click did not pick an entry.
    ASSERT_FALSE(view->isVisible());
  }

  // Where the slider draws its handle now.
  static QPoint HandleCentre(QSlider* s) {
    // QSlider's own function for filling this option is protected, so the fields the style needs
    // are copied by hand.
    QStyleOptionSlider o;
    o.initFrom(s);
    o.orientation = s->orientation();
    o.minimum = s->minimum();
    o.maximum = s->maximum();
    o.sliderPosition = s->sliderPosition();
    o.sliderValue = s->value();
    o.singleStep = s->singleStep();
    o.pageStep = s->pageStep();
    // A vertical slider has its maximum at the top unless its appearance is inverted, and the
    // style draws it so when upsideDown is set; hence the negation for vertical ones. Without it
    // the handle would be looked for mirrored: with a range of -15 to 15, value 5 would be sought
    // where -5 is drawn.
    o.upsideDown =
        s->orientation() == Qt::Vertical ? !s->invertedAppearance() : s->invertedAppearance();
    o.tickPosition = s->tickPosition();
    o.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return s->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, s).center();
  }

  // Drags the handle with the mouse to the slider's top or bottom edge.
  static void Drag(QSlider* s, bool toTop) {
    const QPoint from = HandleCentre(s);
    // The edge lies beyond the handle's centre at either end of its travel, so the drag overshoots
    // and the slider stops at its limit whatever its height.
    const QPoint to(from.x(), toTop ? 0 : s->height() - 1);
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    // In a move event the button that caused it is NoButton, while the held buttons must include
    // the left one for the slider to take it as a drag.
    QMouseEvent move(QEvent::MouseMove, to, s->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(s, &move);
    QTest::mouseRelease(s, Qt::LeftButton, {}, to);
  }

  FakeUiServices ui_;
  TEqModel model_;
  TempDir presets_{"tonmeld-presets"};
  // Kept apart from presets_, so files written by the load and save tests are not in the folder
  // the preset list is read from.
  TempDir files_{"tonmeld-eqc"};
  // Declared after the services and the model it is built on, so it is destroyed before them.
  std::unique_ptr<TEqFrame> frame_;
  std::vector<Event> events_;
};

// ---------------------------------------------------------------------------
// Controls and first start.

TEST_F(EqFrameTest, EveryControlCarriesItsNameAndText) {
  const struct {
    const char* name;
    const char* text;
  } labels[] = {
      {"lbPreamp", "0"},         {"lbPreamp2", "PREAMP"},   {"Label1", "Presets:"},
      {"labelMaxGain", "+15db"}, {"labelZeroGain", "+0db"}, {"labelMinGain", "-15db"},
      {"labelTitleHz", "Hz"},
  };
  for (const auto& l : labels) EXPECT_EQ(Text(QString::fromLatin1(l.name)), l.text) << l.name;
  // Indexed by band, so the order must match EqCenterFrequencies.
  const char* const captions[] = {"30",   "50",   "75", "120",  "190",  "300", "480", "760",
                                  "1.2k", "1.9k", "3k", "4.8k", "7.6k", "12k", "19k"};
  for (int n = 0; n < kEqBandCount; ++n) {
    EXPECT_EQ(Text(QStringLiteral("labelHz%1").arg(n)), captions[n]) << n;
    EXPECT_EQ(BandText(n), "0") << n;
  }
  const struct {
    const char* name;
    const char* text;
  } buttons[] = {{"btnZeroAll", "Zero All"}, {"btnSave", "Save"}, {"btnLoad", "Load"}};
  for (const auto& b : buttons)
    EXPECT_EQ(Find<QPushButton>(QString::fromLatin1(b.name))->text().toStdString(), b.text);

  EXPECT_EQ(Switch()->text().toStdString(), "Enable Equalizer");
  EXPECT_TRUE(Switch()->isChecked());
  EXPECT_TRUE(Switch()->font().bold());
  EXPECT_TRUE(model_.Value().Enabled);
  EXPECT_FALSE(Presets()->isEditable());
  EXPECT_EQ(Presets()->currentIndex(), 0);
  EXPECT_EQ(Presets()->currentText().toStdString(), "");
  EXPECT_EQ(Gains(), TEqGains{});
  EXPECT_EQ(ShownPreamp(), 0);
  // MakeFrame cleared the log before building the panel, so this proves that creating and showing
  // the controls reports no change by itself.
  EXPECT_TRUE(events_.empty());
}

// The preamp and the fifteen bands share one range and step. A page step of 1 makes Page Up and
// Page Down move as far as the arrow keys, which the key test relies on.
TEST_F(EqFrameTest, SixteenVerticalSlidersOneDecibelPerStep) {
  std::vector<QSlider*> sliders{Preamp()};
  for (int n = 0; n < kEqBandCount; ++n) sliders.push_back(Band(n));
  for (QSlider* s : sliders) {
    const std::string name = s->objectName().toStdString();
    EXPECT_EQ(s->orientation(), Qt::Vertical) << name;
    EXPECT_EQ(s->minimum(), -15) << name;
    EXPECT_EQ(s->maximum(), 15) << name;
    EXPECT_EQ(s->value(), 0) << name;
    EXPECT_EQ(s->singleStep(), 1) << name;
    EXPECT_EQ(s->pageStep(), 1) << name;
    EXPECT_EQ(s->tickPosition(), QSlider::NoTicks) << name;
    EXPECT_GE(s->width(), 24) << name;
    EXPECT_GE(s->height(), 110) << name;
  }
}

// Four entries: the empty one, then the three files by their index value. The last name holds the
// single byte E9, which is not valid UTF-8 on its own and has to come out as the Latin-1 letter.
TEST_F(EqFrameTest, PresetBoxListsTheFolderInIndexOrder) {
  QComboBox* box = Presets();
  ASSERT_EQ(box->count(), 4);
  EXPECT_EQ(box->itemText(0).toStdString(), "");
  EXPECT_EQ(box->itemText(1).toStdString(), "Bass");
  EXPECT_EQ(box->itemText(2).toStdString(), "Treble");
  EXPECT_EQ(box->itemText(3), QString::fromUtf8("Caf\u00e9"));
}

// Tries a folder that exists but holds nothing and one that does not exist; neither may raise an
// error, and picking the empty entry must not touch the setting.
TEST_F(EqFrameTest, EmptyOrMissingPresetFolderLeavesOnlyTheEmptyEntry) {
  TempDir empty("tonmeld-nopresets");
  for (const std::string& folder : {empty.Path().string(), empty.File("missing").string()}) {
    frame_ = MakeFrame(folder);
    ASSERT_EQ(Presets()->count(), 1) << folder;
    ChoosePreset(0);
    EXPECT_TRUE(events_.empty()) << folder;
    EXPECT_EQ(Presets()->currentIndex(), 0);
  }
}

// Uses a model and panel of its own, because the fixture's panel is already initialized. Searching
// for a slider without a name matches any slider, so null means there are none yet.
TEST_F(EqFrameTest, BeforeInitializeOnlyTheDesignedPartsExist) {
  TEqModel model;
  TEqFrame frame(ui_, model);
  EXPECT_NE(frame.findChild<QPushButton*>("btnZeroAll"), nullptr);
  EXPECT_NE(frame.findChild<QComboBox*>("cbPresets"), nullptr);
  EXPECT_NE(frame.findChild<QCheckBox*>("cbEqualizerSwitch"), nullptr);
  EXPECT_EQ(frame.findChild<QSlider*>(), nullptr);
  // A setting that comes before the sliders is shown once they are there.
  TEqSetting setting;
  setting.Gains = kBass;
  setting.Preamp = 7;
  model.Set(setting);
  EXPECT_EQ(frame.findChild<QSlider*>(), nullptr);
  frame.SetPresetFolder(presets_.Path().string());
  frame.Initialize();
  EXPECT_EQ(frame.findChild<QSlider*>("tbPreamp")->value(), 7);
  EXPECT_EQ(frame.findChild<QSlider*>("trackGain0")->value(), kBass[0]);
  EXPECT_EQ(frame.findChild<QLabel*>("labelGain0")->text().toStdString(), "+6");
}

// ---------------------------------------------------------------------------
// Moving sliders.

TEST_F(EqFrameTest, DraggingABandSliderShowsAndReportsTheGain) {
  // The second drag starts from the +15 the first one left, so it crosses the whole range.
  const struct {
    bool toTop;
    const char* text;
    int gain;
  } cases[] = {{true, "+15", 15}, {false, "-15", -15}};
  for (const auto& c : cases) {
    events_.clear();
    Drag(Band(8), c.toTop);
    EXPECT_EQ(BandText(8), c.text);
    ASSERT_FALSE(events_.empty()) << c.text;
    // A drag may report values on its way, so the last event alone must hold the final gain; the
    // loop below checks that no other band moved.
    EXPECT_EQ(events_.back(), (Event{'b', 8, c.gain}));
    for (const Event& e : events_) EXPECT_EQ(e.index, 8);
  }
}

TEST_F(EqFrameTest, KeysStepTheGainUpAndDown) {
  const struct {
    const char* slider;
    int from;
    Qt::Key key;
    int to;
    const char* text;
  } cases[] = {
      {"trackGain3", 0, Qt::Key_Up, 1, "+1"},     {"trackGain3", 0, Qt::Key_Down, -1, "-1"},
      {"trackGain3", 5, Qt::Key_PageUp, 6, "+6"}, {"trackGain3", -5, Qt::Key_PageDown, -6, "-6"},
      {"trackGain3", 15, Qt::Key_Up, 15, "+15"},  {"trackGain3", -15, Qt::Key_Down, -15, "-15"},
      {"tbPreamp", 0, Qt::Key_Up, 1, "+1"},       {"tbPreamp", -1, Qt::Key_Up, 0, "0"},
  };
  for (const auto& c : cases) {
    QSlider* s = Find<QSlider>(QString::fromLatin1(c.slider));
    const bool isPreamp = s == Preamp();
    // The starting value is set before the log is cleared, so what remains in it comes from the
    // key press.
    s->setValue(c.from);
    events_.clear();
    QTest::keyClick(s, c.key);
    const std::string where = std::string(c.slider) + " from " + std::to_string(c.from);
    EXPECT_EQ(Text(isPreamp ? QStringLiteral("lbPreamp") : QStringLiteral("labelGain3")), c.text)
        << where;
    // At a limit the key has no effect: from 15, Up stays at 15, the label still reads "+15" and
    // nothing is logged.
    if (c.to == c.from) {
      EXPECT_TRUE(events_.empty()) << where;
    } else {
      ASSERT_EQ(events_.size(), 1u) << where;
      EXPECT_EQ(events_[0], isPreamp ? (Event{'p', 0, c.to}) : (Event{'b', 3, c.to})) << where;
    }
  }
}

// Values outside -15 to 15 are brought to the nearest limit: 20 shows as 15 and -20 as -15.
// Loading a file treats such values differently; see the load cases.
TEST_F(EqFrameTest, GainsFromCodeAreClampedAndReportedOnlyWhereASliderMoves) {
  Band(2)->setValue(7);  // already where it is asked to be
  events_.clear();
  const TEqGains asked = {20, -20, 7, 0, -4, 15, -15, 16, -16, 1, 0, 0, 0, 0, 100};
  const TEqGains shown = {15, -15, 7, 0, -4, 15, -15, 15, -15, 1, 0, 0, 0, 0, 15};
  const char* const texts[] = {"+15", "-15", "+7", "0", "-4", "+15", "-15", "+15",
                               "-15", "+1",  "0",  "0", "0",  "0",   "+15"};
  SetBandGains(asked);
  EXPECT_EQ(Gains(), shown);
  std::vector<Event> expected;
  for (int n = 0; n < kEqBandCount; ++n) {
    EXPECT_EQ(BandText(n), texts[n]) << n;
    // All bands but band 2 start at 0, so one is expected to report just when its shown value is
    // not 0. Band 0 asked for 20 gives b(0, 15), band 3 asked for 0 gives nothing, and band 2
    // already stood at 7.
    if (n != 2 && shown[n] != 0) expected.push_back({'b', n, shown[n]});
  }
  EXPECT_EQ(events_, expected);

  const struct {
    int asked;
    int shown;
    const char* text;
  } preamps[] = {{20, 15, "+15"}, {-20, -15, "-15"}, {-15, -15, "-15"}, {3, 3, "+3"}, {0, 0, "0"}};
  for (const auto& p : preamps) {
    // The rows build on each other: 0 to 15, to -15, -15 again without an event, to 3, to 0. That
    // is why the value is read before each step.
    const int before = ShownPreamp();
    events_.clear();
    SetPreamp(p.asked);
    EXPECT_EQ(ShownPreamp(), p.shown) << p.asked;
    EXPECT_EQ(Text("lbPreamp"), p.text) << p.asked;
    if (p.shown == before)
      EXPECT_TRUE(events_.empty()) << p.asked;
    else
      EXPECT_EQ(events_, (std::vector<Event>{{'p', 0, p.shown}})) << p.asked;
  }
}

// ---------------------------------------------------------------------------
// Zero All and presets.

TEST_F(EqFrameTest, ZeroAllMovesBandsThenPreampAndSelectsTheEmptyEntry) {
  const struct {
    const char* what;
    TEqGains gains;
    int preamp;
  } cases[] = {
      {"already at 0 dB", {}, 0},
      {"bands and preamp set", {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2, 0}, 5},
  };
  for (const auto& c : cases) {
    SetBandGains(c.gains);
    SetPreamp(c.preamp);
    // Selecting from code must leave the sliders alone, since the expected events are worked out
    // from the case's gains and not from Treble's.
    Presets()->setCurrentIndex(2);
    events_.clear();
    Click("btnZeroAll");
    // For the second case this gives b(1, 0), b(13, 0), p(0, 0); for the first it stays empty, yet
    // the box must still go back to the empty entry.
    std::vector<Event> expected;
    for (int n = 0; n < kEqBandCount; ++n)
      if (c.gains[n] != 0) expected.push_back({'b', n, 0});
    if (c.preamp != 0) expected.push_back({'p', 0, 0});
    EXPECT_EQ(events_, expected) << c.what;
    EXPECT_EQ(Gains(), TEqGains{}) << c.what;
    EXPECT_EQ(Text("lbPreamp"), "0") << c.what;
    EXPECT_EQ(BandText(1), "0") << c.what;
    EXPECT_EQ(Presets()->currentIndex(), 0) << c.what;
  }
}

// Expects b(0, 6), b(1, 5), b(2, 4), b(3, 2) and then p(0, -3), each once. The later steps build
// on this state, so their order matters.
TEST_F(EqFrameTest, ChoosingAPresetAppliesBandsThenPreampOnce) {
  ChoosePreset(1);  // Bass
  std::vector<Event> expected;
  for (int n = 0; n < kEqBandCount; ++n)
    if (kBass[n] != 0) expected.push_back({'b', n, kBass[n]});
  expected.push_back({'p', 0, -3});
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(Gains(), kBass);
  EXPECT_EQ(Text("lbPreamp"), "-3");
  EXPECT_EQ(BandText(0), "+6");

  events_.clear();
  ChoosePreset(1);  // the same again: no slider moves
  EXPECT_TRUE(events_.empty());

  ChoosePreset(0);  // the empty entry changes nothing
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(Gains(), kBass);

  ChoosePreset(2);  // Treble
  EXPECT_EQ(Gains(), kTreble);
  EXPECT_EQ(ShownPreamp(), 2);
  // The box keeps the name after the user moves a slider.
  QTest::keyClick(Band(0), Qt::Key_Up);
  EXPECT_EQ(Presets()->currentIndex(), 2);
  EXPECT_EQ(Presets()->currentText().toStdString(), "Treble");
}

// ---------------------------------------------------------------------------
// Load and Save.

TEST_F(EqFrameTest, LoadAppliesTheFileAndSelectsTheEmptyEntry) {
  // In the third case 16, -16, "abc" and the preamp's 99 all load as 0 instead of being clamped,
  // and bands without a key load as 0 too. The limits -15 and 15 are accepted, so are spaces
  // around the 4, and the section name matches in capitals.
  const struct {
    const char* what;
    std::string content;  // empty: no file
    TEqGains gains;
    int preamp;
    bool fails;
  } cases[] = {
      {"a saved setting", EqcText(kTreble, -7, ""), kTreble, -7, false},
      {"equal to a listed preset", EqcText(kBass, -3, "index=1\r\nname=Bass\r\n"), kBass, -3,
       false},
      {"values out of range or not numbers",
       "[EQ]\r\nf30=16\r\nf50=-16\r\nf75=abc\r\nf120=-15\r\nf190=15\r\nf19000= 4 \r\nPreamp=99\r\n",
       {0, 0, 0, -15, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
       0,
       false},
      {"a missing file", "", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, true},
  };
  int k = 0;
  for (const auto& c : cases) {
    const std::string file = files_.File("load" + std::to_string(k++) + ".eqc").string();
    if (!c.content.empty()) test::WriteFile(file, c.content);
    // Start from a chosen preset and sliders away from what the file holds.
    ChoosePreset(1);
    // Ones differ from nearly all the loaded values, so a load that did nothing is noticed. For
    // the missing file they are also the values that must remain, with Bass still selected.
    SetBandGains({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    SetPreamp(1);
    events_.clear();
    ui_.boxes.clear();
    ui_.dialogs.clear();
    ui_.fileNameAnswers = {file};
    Click("btnLoad");
    ASSERT_EQ(ui_.dialogs.size(), 1u) << c.what;
    EXPECT_EQ(ui_.dialogs[0].title, "Load equalizer config");
    EXPECT_EQ(ui_.dialogs[0].filter, "Eq config(*.eqc)");
    EXPECT_EQ(Gains(), c.gains) << c.what;
    EXPECT_EQ(ShownPreamp(), c.preamp) << c.what;
    if (c.fails) {
      ASSERT_EQ(ui_.boxes.size(), 1u) << c.what;
      EXPECT_EQ(ui_.boxes[0].kind, "message");
      EXPECT_EQ(ui_.boxes[0].text, "Load equalizer config failed.");
      EXPECT_TRUE(events_.empty()) << c.what;
      EXPECT_EQ(Presets()->currentIndex(), 1) << c.what;
    } else {
      EXPECT_TRUE(ui_.boxes.empty()) << c.what;
      EXPECT_EQ(Presets()->currentIndex(), 0) << c.what;
      // Events for exactly the sliders that moved.
      int moved = ShownPreamp() != 1;
      // The start was 1 everywhere, so a loaded 1 is no move. For kTreble band 10 stays put, the
      // other 14 bands and the preamp move, and 15 events are expected.
      for (int n = 0; n < kEqBandCount; ++n) moved += c.gains[n] != 1;
      EXPECT_EQ(events_.size(), static_cast<std::size_t>(moved)) << c.what;
    }
  }
}

TEST_F(EqFrameTest, LoadCancelledChangesNothing) {
  ChoosePreset(2);
  events_.clear();
  Click("btnLoad");  // no answer: cancelled
  EXPECT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(Presets()->currentIndex(), 2);
}

TEST_F(EqFrameTest, SaveWritesWhatLoadReadsBack) {
  // Both limits, zero and pairs of opposite sign are covered, so a lost sign or swapped bands
  // would not survive the round trip.
  const TEqGains gains = {15, -15, 0, 3, -3, 7, -7, 1, -1, 12, -12, 5, -5, 9, -9};
  SetBandGains(gains);
  SetPreamp(-11);
  ChoosePreset(0);
  const std::string file = files_.File("saved.eqc").string();
  ui_.fileNameAnswers = {file};
  Click("btnSave");
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(ui_.dialogs[0].title, "Save equalizer config");
  EXPECT_EQ(ui_.dialogs[0].filter, "Eq config(*.eqc)");
  EXPECT_TRUE(ui_.boxes.empty());
  // The file holds the keys a desktop program reads.
  const std::string text = test::ReadFile(file);
  EXPECT_NE(text.find("f30=15\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("f19000=-9\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Preamp=-11\r\n"), std::string::npos) << text;
  EXPECT_EQ(Presets()->count(), 4);  // the list does not change

  // Moves the sliders away from the saved values; otherwise a load that did nothing would pass.
  frame_->ZeroAll();
  ui_.fileNameAnswers = {file};
  Click("btnLoad");
  EXPECT_EQ(Gains(), gains);
  EXPECT_EQ(ShownPreamp(), -11);
}

TEST_F(EqFrameTest, SaveToAPlaceThatCannotBeWrittenPassesTheError) {
  const std::string file = files_.File("no-such-folder/x.eqc").string();
  ui_.fileNameAnswers = {file};
  try {
    frame_->SaveConfig();
    // Records a failure without throwing, so the handler below does not catch it.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + file);
  }
  // Through the button the panel's guard shows it.
  ui_.fileNameAnswers = {file};
  // The direct call used up the first answer. Without the second one the dialog would count as
  // cancelled and no box would appear. The box text ends in a full stop that the exception's text
  // lacks.
  Click("btnSave");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, "error");
  EXPECT_EQ(ui_.boxes[0].text, "Unable to write to " + file + ".");
}

// ---------------------------------------------------------------------------
// The switch.

TEST_F(EqFrameTest, SwitchDisablesEverythingElseAndReports) {
  // Every control on the panel but the switch: the designed and run-time
  // ones by name, the preamp's frame and the curve.
  std::vector<QWidget*> others;
  for (const char* name :
       {"btnZeroAll", "btnSave", "btnLoad", "Label1", "cbPresets", "lbPreamp", "tbPreamp",
        "lbPreamp2", "labelMaxGain", "labelZeroGain", "labelMinGain", "labelTitleHz", "pbEqCurve"})
    others.push_back(Find<QWidget>(QString::fromLatin1(name)));
  for (int n = 0; n < kEqBandCount; ++n)
    for (const char* prefix : {"labelGain", "trackGain", "labelHz"})
      others.push_back(Find<QWidget>(QString::fromLatin1(prefix) + QString::number(n)));
  others.push_back(frame_->findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly));
  ASSERT_NE(others.back(), nullptr);
  // A widget also counts as disabled when its parent is. With the panel itself as parent, and the
  // switch on the same panel still enabled, the disabled state has to be the widget's own.
  for (QWidget* w : others)
    ASSERT_EQ(w->parentWidget(), frame_.get()) << w->objectName().toStdString();

  // Ends switched off, which the last part of the test needs.
  const struct { bool on; } steps[] = {{false}, {true}, {false}};
  for (const auto& s : steps) {
    events_.clear();
    // QCheckBox answers clicks on its box and text alone, and the middle of a wide widget can lie
    // past both, so the click goes near the left edge.
    QTest::mouseClick(Switch(), Qt::LeftButton, {}, QPoint(6, Switch()->height() / 2));
    EXPECT_EQ(Switch()->isChecked(), s.on);
    EXPECT_EQ(model_.Value().Enabled, s.on);
    EXPECT_EQ(events_, (std::vector<Event>{{'s', s.on ? 1 : 0, 0}}));
    EXPECT_TRUE(Switch()->isEnabled());
    for (QWidget* w : others)
      EXPECT_EQ(w->isEnabled(), s.on)
          << w->metaObject()->className() << " " << w->objectName().toStdString();
  }

  // Off: the menu's commands still move the disabled sliders.
  events_.clear();
  SetBandGains(kBass);
  EXPECT_EQ(Gains(), kBass);
  EXPECT_EQ(BandText(0), "+6");
  frame_->ZeroAll();
  EXPECT_EQ(Gains(), TEqGains{});
  int bands = 0;
  // kBass has four bands that are not 0, so eight events: four up and four back to 0. The preamp
  // stays at 0 and adds none.
  for (const int g : kBass) bands += g != 0;
  EXPECT_EQ(events_.size(), 2u * bands);
}

// ---------------------------------------------------------------------------
// The response curve.

TEST_F(EqFrameTest, CurveFollowsTheSlidersAndEachBandLiesUnderItsSlider) {
  auto* curve = Find<TEqCurveView>(QStringLiteral("pbEqCurve"));
  QTest::keyClick(Band(8), Qt::Key_PageUp);
  Preamp()->setValue(-3);
  TEqGains expected{};
  expected[8] = 1;
  EXPECT_EQ(curve->Setting().Gains, expected);
  EXPECT_EQ(curve->Setting().Preamp, -3);
  ChoosePreset(2);
  EXPECT_EQ(curve->Setting().Gains, kTreble);
  EXPECT_EQ(curve->Setting().Preamp, 2);

  // Each band's centre frequency falls within its slider's column.
  for (int n = 0; n < kEqBandCount; ++n) {
    QSlider* s = Band(n);
    const double x =
        curve->mapTo(frame_.get(), QPoint(0, 0)).x() + curve->XOf(EqCenterFrequencies[n]);
    const QRect column = s->geometry();
    // Neighbouring sliders are one pitch apart, so half a pitch either way keeps a band's point
    // nearer to its own slider than to the next.
    const double pitch = Band(1)->geometry().center().x() - Band(0)->geometry().center().x();
    EXPECT_NEAR(x, column.center().x(), pitch / 2) << n;
  }
  // The axis spans 20 Hz to 20 kHz inside the strip, under the sliders.
  EXPECT_GE(curve->XOf(20), 0);
  EXPECT_LE(curve->XOf(20000), curve->width());
  EXPECT_LT(curve->y(), Band(0)->y() + Band(0)->height() + 40);
  EXPECT_GT(curve->y(), Band(0)->y() + Band(0)->height());
}

// ---------------------------------------------------------------------------
// Imported corrections and headroom.

TEST_F(EqFrameTest, ImportCorrectionAppliesTheFitDrawsTheTargetAndShowsItsError) {
  const std::string file = std::string(TONMELD_CORRECTIONS_DIR) + "/headphone-parametric.txt";
  // The expected values come from the same import function, so this test checks what the panel
  // does with a fit and not how good the fit is.
  const TImportedCorrection expected = ImportCorrection(file);
  ChoosePreset(2);  // its preamp differs from the fit's
  events_.clear();
  ui_.fileNameAnswers.push_back(file);
  frame_->ImportCorrection();

  ASSERT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(ui_.dialogs[0].title, "Import Correction");
  EXPECT_NE(ui_.dialogs[0].filter.find("*.txt"), std::string::npos);
  EXPECT_NE(ui_.dialogs[0].filter.find("*.csv"), std::string::npos);
  EXPECT_TRUE(ui_.boxes.empty());
  // The sliders move as a user's would: each change is reported, the preset
  // box shows no preset.
  EXPECT_EQ(Gains(), expected.Fit.Gains);
  EXPECT_EQ(ShownPreamp(), expected.Fit.Preamp);
  EXPECT_FALSE(events_.empty());
  EXPECT_EQ(events_.back(), (Event{'p', 0, expected.Fit.Preamp}));
  EXPECT_EQ(Presets()->currentIndex(), 0);

  auto* curve = Find<TEqCurveView>(QStringLiteral("pbEqCurve"));
  ASSERT_TRUE(curve->HasTarget());
  // Drawn level with the chain: lowered by the headroom step.
  const double shift = expected.Fit.Preamp - expected.Fit.FittedPreamp;
  for (const auto& [hz, db] : curve->Target())
    EXPECT_NEAR(db, expected.Correction.ResponseDb(hz) + shift, 1e-9) << hz;
  EXPECT_EQ(curve->ClipRiskDb(), 0);
  EXPECT_TRUE(curve->toolTip().isEmpty());

  auto* fit = Find<QLabel>(QStringLiteral("lbFit"));
  EXPECT_FALSE(fit->isHidden());
  EXPECT_EQ(fit->text().toStdString(), FitText(expected.Fit));
  EXPECT_EQ(fit->text().left(9), QStringLiteral("Fit: RMS "));

  // A slider moved by hand: the error is no longer the setting's; the target
  // stays to work against.
  QTest::keyClick(Band(8), Qt::Key_Up);
  EXPECT_TRUE(fit->isHidden());
  EXPECT_TRUE(curve->HasTarget());
  // A whole new setting takes the target away.
  Click("btnZeroAll");
  EXPECT_FALSE(curve->HasTarget());
}

TEST_F(EqFrameTest, ImportOfABadFileNamesTheLineAndChangesNothing) {
  const auto bad = files_.File("bad.txt");
  test::WriteFile(bad, "Preamp: -3 dB\nFilter: ON PK Fc 1000 Hz Gain x dB Q 1\n");
  SetBandGains(kBass);
  events_.clear();
  ui_.fileNameAnswers.push_back(bad.string());
  frame_->ImportCorrection();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, "warning");
  EXPECT_EQ(ui_.boxes[0].title, "Import Correction");
  EXPECT_EQ(ui_.boxes[0].text, bad.string() + ": line 2: 'x' is not a number");
  EXPECT_EQ(Gains(), kBass);
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(Find<TEqCurveView>(QStringLiteral("pbEqCurve"))->HasTarget());
  // Cancelled: nothing at all.
  frame_->ImportCorrection();
  // The only answer was taken by the first import, so this call sees a cancelled dialog; the count
  // of 1 is the earlier warning.
  EXPECT_EQ(ui_.boxes.size(), 1u);
}

TEST_F(EqFrameTest, ClippingRiskIsMarkedAndTheHeadroomCommandRemovesIt) {
  auto* curve = Find<TEqCurveView>(QStringLiteral("pbEqCurve"));
  TEqGains gains{};
  gains[8] = 5;  // +5 dB at 1.2 kHz, with the preamp at +1: +6 dB
  SetBandGains(gains);
  SetPreamp(1);
  EXPECT_NEAR(curve->ClipRiskDb(), 6, 1e-3);
  EXPECT_EQ(curve->toolTip(), QStringLiteral("Clipping risk: +6.0 dB"));
  EXPECT_EQ(curve->statusTip(), curve->toolTip());
  events_.clear();
  frame_->SetPreampForHeadroom();
  // The peak is 6 dB with the preamp at 1, so the preamp drops by 6 to -5 and the peak lands on 0.
  EXPECT_EQ(ShownPreamp(), -5);
  EXPECT_EQ(events_, (std::vector<Event>{{'p', 0, -5}}));
  EXPECT_EQ(curve->ClipRiskDb(), 0);
  EXPECT_TRUE(curve->toolTip().isEmpty());
  // Nothing to do: nothing moves.
  events_.clear();
  frame_->SetPreampForHeadroom();
  EXPECT_TRUE(events_.empty());
  // Two neighbours add up between their centres: rounded up, never +0.0.
  gains[7] = 5;
  SetBandGains(gains);
  SetPreamp(0);
  // Taken at preamp 0, so the peak is that of the bands alone. The tip rounds up to a tenth: 0.02
  // becomes ceil(0.2) / 10, shown as 0.1.
  const TEqPeak peak = EqResponsePeak(gains, 0);
  EXPECT_EQ(curve->toolTip(),
            QStringLiteral("Clipping risk: +%1 dB").arg(std::ceil(peak.Db * 10) / 10, 0, 'f', 1));
  frame_->SetPreampForHeadroom();
  // The preamp moves in whole decibels, so the peak is rounded up before it is negated: 6.3 dB
  // would need -7, as -6 would still leave 0.3 dB above zero.
  EXPECT_EQ(ShownPreamp(), -static_cast<int>(std::ceil(peak.Db)));
}

}  // namespace
}  // namespace tonmeld
