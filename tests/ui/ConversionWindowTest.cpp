// Converting from the main window with the real encoders on generated files:
// the commands and the rows they take, the questions and messages, Stop,
// errors in the middle of a run, the progress window from run to run, the
// window's input during a run, closing during a run, and the run's progress
// on the desktop's launcher entry (caught on a private session bus).
#include <signal.h>

#include <QComboBox>
#include <QDBusConnection>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "conversion/BatchConversion.h"
#include "conversion/ConversionUnit.h"
#include "equalizer/EqualizerUnit.h"
#include "session/EqModel.h"
#include "tests/support/Process.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestCommand.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/EqFrameUnit.h"
#include "ui/ProgressFormUnit.h"
#include "ui/desktop/Win7TaskbarManagerUnit.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;
using Box = FakeUiServices::Box;

// A session bus of this test program's own, so that no desktop sees the
// launcher signals of the tests, and a bus exists on a machine without one.
class PrivateSessionBus final : public ::testing::Environment {
 public:
  static inline std::string address;

  void SetUp() override {
    const ProcessResult daemon =
        RunProgram({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    if (!daemon.Ok()) return;
    std::istringstream lines(daemon.out);
    std::getline(lines, address);
    lines >> pid_;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = 0;
};
const auto* const gBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Counts the times a widget is shown, however briefly.
class ShowCounter final : public QObject {
 public:
  explicit ShowCounter(QWidget& widget) : widget_(&widget) { widget.installEventFilter(this); }
  ~ShowCounter() override {
    if (widget_) widget_->removeEventFilter(this);
  }
  int shows = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }

 private:
  QPointer<QWidget> widget_;
};

// Calls back when a widget is hidden: the last moment its state can be read
// before the run deletes it.
class HideWatcher final : public QObject {
 public:
  HideWatcher(QWidget& widget, std::function<void()> onHide)
      : widget_(&widget), onHide_(std::move(onHide)) {
    widget.installEventFilter(this);
  }
  ~HideWatcher() override {
    if (widget_) widget_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) onHide_();
    return false;
  }

 private:
  QPointer<QWidget> widget_;
  std::function<void()> onHide_;
};

const Box kCompleted{"information", "Tonmeld", "Converting completed"};
const Box kNoFile{"warning", "No file in list", "No file in list"};

std::string Utf8(const fs::path& path) { return path.string(); }

// Seconds of audio in a file, as ffprobe reads it; -1 when it cannot.
double MediaSeconds(const fs::path& file) {
  const ProcessResult r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                      "-of", "default=nw=1:nk=1", Utf8(file)});
  return r.Ok() && !r.out.empty() ? std::atof(r.out.c_str()) : -1;
}

// A whole, readable file of its format: flac's own test for FLAC, a full
// decode without a single complaint otherwise.
::testing::AssertionResult ValidAudio(const fs::path& file) {
  if (!fs::exists(file)) return ::testing::AssertionFailure() << file << " missing";
  ProcessResult r;
  if (file.extension() == ".flac")
    r = RunProgram({"flac", "-t", "-s", Utf8(file)});
  else
    r = RunProgram({"ffmpeg", "-v", "error", "-xerror", "-i", Utf8(file), "-f", "null", "-"});
  if (!r.Ok() || !r.err.empty())
    return ::testing::AssertionFailure() << file << ": " << r.err << r.startError;
  return ::testing::AssertionSuccess();
}

// PATH replaced for one scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_)
      setenv("PATH", old_->c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

class ConversionWindowTest : public MainFormTest {
 protected:
  // A window with the default settings (no list from an earlier window),
  // converting `jobs` files at once (nullopt: the default, Automatic).
  std::unique_ptr<TMainForm> OpenShown(std::optional<int> jobs = 1) {
    fs::remove(settingsFile_);
    if (jobs) WriteSettings("[Options]\r\nConvertJobs=" + std::to_string(*jobs) + "\r\n");
    auto window = Open();
    window->show();
    QApplication::processEvents();
    return window;
  }

  // Tone files `name`1.wav ... in `folder`, added to the list.
  std::vector<std::string> AddTones(TMainForm& window, const std::string& folder, int count,
                                    double seconds, double growth = 0) {
    fs::create_directories(dir_.File(folder));
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      files.push_back(Tone(folder + "/" + std::to_string(i + 1) + ".wav", seconds + growth * i));
      window.Session().AddFiles({files.back()});
    }
    return files;
  }

  static fs::path Output(const std::string& source, const char* extension) {
    return fs::path(source).replace_extension(extension);
  }

  static void Select(TMainForm& window, const std::vector<int>& rows) { SelectOnly(window, rows); }

  static void SetFormat(TMainForm& window, int format) {
    Find<QComboBox>(window, "cbOutputFormat")->setCurrentIndex(format);
  }

  // Gives a command the way a user does (a click on a button, a menu
  // item's action otherwise) and calls `during` at every pass of the run's
  // event processing until the command returns.
  static void Command(TMainForm& window, const char* name,
                      const std::function<void()>& during = {}) {
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (during && RunGoesOn(window)) during();
    });
    timer.start();
    if (auto* button = window.findChild<QAbstractButton*>(name))
      QTest::mouseClick(button, Qt::LeftButton);
    else
      Trigger(window, name);
    timer.stop();
  }

  // A run goes on (a close may wait for it meanwhile).
  static bool RunGoesOn(const TMainForm& window) {
    const TSessionState state = window.Session().State();
    return state == TSessionState::Converting || state == TSessionState::Closing;
  }

  static bool InputTaken(TMainForm& window) {
    return !window.centralWidget()->isEnabled() && !window.menuBar()->isEnabled() &&
           !Find<QToolBar>(window, "ToolBar1")->isEnabled();
  }
  static bool InputGiven(TMainForm& window) {
    if (!window.centralWidget()->isEnabled() || !window.menuBar()->isEnabled() ||
        !Find<QToolBar>(window, "ToolBar1")->isEnabled())
      return false;
    for (QAction* a : window.findChildren<QAction*>(Qt::FindDirectChildrenOnly))
      if (!a->isEnabled()) return false;
    return true;
  }

  // The files of `folder` with `extension`, by name.
  std::vector<std::string> Made(const std::string& folder, const char* extension) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.File(folder)))
      if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  int StepCount(std::string_view step) const {
    return static_cast<int>(std::count(steps_.begin(), steps_.end(), step));
  }
};

// Each command with the rows it converts: all, or the selected rows in list
// order with a total of their lengths only; an empty list warns, a
// selection command without a selection does nothing at all.
TEST_F(ConversionWindowTest, CommandsConvertAllRowsOrTheSelectedOnes) {
  struct Case {
    const char* name;
    const char* command;
    int rows;
    std::vector<int> selected;
    std::vector<std::string> made;
    std::vector<Box> boxes;
  };
  const Case cases[] = {
      {"Convert button, empty list", "btnConvert", 0, {}, {}, {kNoFile}},
      {"File > Convert, empty list", "Convert1", 0, {}, {}, {kNoFile}},
      {"Convert All Files, empty list", "pmiConvertall1", 0, {}, {}, {kNoFile}},
      {"Convert Selected Files, empty list", "pmiConvertselectedfiles1", 0, {}, {}, {kNoFile}},
      {"Convert Selected Files, nothing selected", "pmiConvertselectedfiles1", 3, {}, {}, {}},
      {"Convert Selected Files, rows 2 and 4",
       "pmiConvertselectedfiles1",
       5,
       {3, 1},
       {"2.flac", "4.flac"},
       {kCompleted}},
      {"Convert button, all rows",
       "btnConvert",
       3,
       {1},
       {"1.flac", "2.flac", "3.flac"},
       {kCompleted}},
      {"File > Convert, all rows", "Convert1", 2, {}, {"1.flac", "2.flac"}, {kCompleted}},
      {"Convert All Files", "pmiConvertall1", 2, {0}, {"1.flac", "2.flac"}, {kCompleted}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(n++);
    fs::create_directories(dir_.File(folder));
    ui_.boxes.clear();
    auto window = OpenShown();
    // Row k lasts k seconds.
    const auto files = AddTones(*window, folder, c.rows, 1, 1);
    Select(*window, c.selected);
    const QPointer<TProgressForm> before = window->ProgressForm();

    std::vector<std::string> seen;  // the files in the order the run took them
    int totalBar = -1, totalBarAfterFirst = -1;
    Command(*window, c.command, [&] {
      TProgressForm* form = window->ProgressForm();
      form->UpdateProgress();
      const std::string current = form->CurrentFile().toStdString();
      if (seen.empty() || seen.back() != current) {
        if (seen.size() == 1) totalBarAfterFirst = totalBar;
        seen.push_back(current);
      }
      totalBar = form->findChild<QProgressBar*>("ProgressTotal")->value();
    });

    EXPECT_EQ(ui_.boxes, c.boxes);
    EXPECT_EQ(Made(folder, ".flac"), c.made);
    if (c.made.empty()) {
      EXPECT_TRUE(before) << "no run: the progress window was never used";
      EXPECT_FALSE(window->ProgressForm()->isVisible());
      continue;
    }
    std::vector<std::string> expected;
    for (const std::string& made : c.made)
      expected.push_back(Utf8(dir_.File(folder + "/" + made.substr(0, made.find('.')) + ".wav")));
    EXPECT_EQ(seen, expected);
    for (const std::string& made : c.made) EXPECT_TRUE(ValidAudio(dir_.File(folder + "/" + made)));
    // The total holds the converted rows only: all of it done at the end.
    EXPECT_EQ(totalBar, 100);
    if (c.selected == std::vector<int>{3, 1}) {
      EXPECT_EQ(totalBarAfterFirst, 33);  // 2 s of 2 + 4 s
    }
  }
}

// The gain at `frequency` of a peaking band (the audio EQ cookbook's peaking
// filter, bandwidth in octaves), in dB.
double PeakingGainDb(double centre, double gainDb, double octaves, double rate, double frequency) {
  const double a = std::pow(10.0, gainDb / 40);
  const double w0 = 2 * M_PI * centre / rate;
  const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
  const std::complex<double> z = std::polar(1.0, -2 * M_PI * frequency / rate);
  const std::complex<double> num = (1 + alpha * a) - 2 * std::cos(w0) * z + (1 - alpha * a) * z * z;
  const std::complex<double> den = (1 + alpha / a) - 2 * std::cos(w0) * z + (1 - alpha / a) * z * z;
  return 20 * std::log10(std::abs(num / den));
}

// The run takes the equalizer panel as it stands: its band gains, its
// preamp and its switch. A 1 kHz sine at 0.1 has a mean level of -23 dBFS.
TEST_F(ConversionWindowTest, ThePanelsValuesAndSwitchReachTheOutput) {
  // The 1.2 kHz band (2/3 octave) at -15 dB takes about 8.9 dB off the tone;
  // a cut of the 760 Hz or 1.9 kHz band instead would take 6.4 or 2.1 dB.
  const double band1200 = -23.0 + PeakingGainDb(1200, -15, 2.0 / 3, 44100, 1000);
  struct Case {
    const char* name;
    int preamp;
    int band1200;  // the band nearest the tone
    bool on;
    double low, high;  // mean level of the output, dBFS
  };
  const Case cases[] = {
      {"flat", 0, 0, true, -23.6, -22.4},
      {"preamp -12", -12, 0, true, -36.0, -34.0},
      {"band 1.2k at -15", 0, -15, true, band1200 - 1.0, band1200 + 1.0},
      {"switched off: nothing applied", -12, -15, false, -23.6, -22.4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = OpenShown();
    const std::string folder = "eq" + std::to_string(n++);
    const auto files = AddTones(*window, folder, 1, 2);
    TEqGains gains{};
    gains[8] = c.band1200;
    window->Session().Eq().SetLevels(TEqSetting{gains, c.preamp});
    auto* sw = Find<QAbstractButton>(*window, "cbEqualizerSwitch");
    if (sw->isChecked() != c.on) sw->click();
    Command(*window, "btnConvert");
    const ProcessResult r =
        RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-i", Utf8(Output(files[0], ".flac")),
                    "-af", "volumedetect", "-f", "null", "-"});
    ASSERT_TRUE(r.Ok()) << r.err;
    const std::size_t at = r.err.find("mean_volume:");
    ASSERT_NE(at, std::string::npos) << r.err;
    const double mean = std::atof(r.err.c_str() + at + 12);
    EXPECT_GE(mean, c.low);
    EXPECT_LE(mean, c.high);
  }
}

// After "Converting completed" the status bar names the run's worst file:
// the one that clipped (samples past full scale after the equalizer), or the
// loudest when none did.
TEST_F(ConversionWindowTest, TheStatusBarShowsTheRunsWorstFile) {
  auto window = OpenShown();
  EXPECT_EQ(RunLevelsText(*window), "");
  const auto files = AddTones(*window, "levels", 2, 0.5);
  Command(*window, "btnConvert");
  EXPECT_EQ(ui_.boxes.back(), kCompleted);
  EXPECT_EQ(RunLevelsText(*window).rfind("No samples clipped; highest peak -20.", 0), 0u)
      << RunLevelsText(*window);

  // +30 dB at the tone: the compressor catches up only after its attack.
  TEqGains gains{};
  gains[8] = 15;
  window->Session().Eq().SetLevels(TEqSetting{gains, 15});
  Command(*window, "btnConvert");
  const std::string text = RunLevelsText(*window);
  EXPECT_EQ(text.rfind(fs::path(files[0]).filename().string() + ": clipped ", 0), 0u) << text;
  EXPECT_NE(text.find(" samples, peak +"), std::string::npos) << text;
  EXPECT_NE(text.find(" dBFS (1 more file clipped)"), std::string::npos) << text;
}

// With ReplayGain on, the status bar also names the run's loudest and
// quietest outputs with their loudness, once the completion box is
// answered; without it, nothing is measured and nothing shown.
TEST_F(ConversionWindowTest, TheStatusBarShowsTheRunsLoudestAndQuietestFile) {
  fs::create_directories(dir_.File("loudness"));
  std::vector<std::string> files;
  for (const auto& [name, amplitude] : std::vector<std::pair<const char*, double>>{
           {"middle", 0.1}, {"loud", 0.3}, {"soft", 0.01}}) {
    files.push_back(dir_.File(std::string("loudness/") + name + ".wav").string());
    WriteTone(files.back(), 2, amplitude, 44100, 2);
  }
  const auto run = [&](const char* options) {
    fs::remove(settingsFile_);
    WriteSettings(std::string("[Options]\r\nConvertJobs=2\r\n") + options);
    auto window = Open();
    window->show();
    QApplication::processEvents();
    for (const std::string& file : files) window->Session().AddFiles({file});
    Command(*window, "btnConvert");
    EXPECT_EQ(ui_.boxes.back(), kCompleted);
    const auto* panel = window->findChild<QLabel*>("StatusPanelLoudness");
    return panel ? panel->text().toStdString() : std::string();
  };
  EXPECT_EQ(run(""), "");
  const std::string text = run("ReplayGain=1\r\n");
  double loudest = 0, quietest = 0;
  char loudName[32] = {}, softName[32] = {};
  ASSERT_EQ(std::sscanf(text.c_str(), "Loudest %lf LUFS (%31[^)]), quietest %lf LUFS (%31[^)])",
                        &loudest, loudName, &quietest, softName),
            4)
      << text;
  EXPECT_STREQ(loudName, "loud.wav");
  EXPECT_STREQ(softName, "soft.wav");
  // Thirty times the amplitude: near 30 dB louder (the compressor may take a
  // little off the loud one).
  EXPECT_GT(loudest - quietest, 25);
  EXPECT_LT(loudest - quietest, 30);
}

// A missing output folder is asked about: Yes makes the whole tree and runs,
// No does nothing; an empty folder text cannot be made.
TEST_F(ConversionWindowTest, MissingOutputFolderIsAskedFor) {
  struct Case {
    const char* name;
    std::string folder;
    bool yes;
    std::vector<Box> extraBoxes;  // after the question
    bool runs;
  };
  const std::string missing = Utf8(dir_.File("made/on/request"));
  const std::string refused = Utf8(dir_.File("refused/folder"));
  const Case cases[] = {
      {"Yes creates it", missing, true, {kCompleted}, true},
      {"No does nothing", refused, false, {}, false},
      {"empty text, Yes", "", true, {{"error", "", "Unable to create directory."}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.boxes.clear();
    ui_.yesNoAnswers = {c.yes};
    auto window = OpenShown();
    const auto files = AddTones(*window, "in", 1, 1);
    Find<QRadioButton>(*window, "radioToNew")->click();
    Find<QLineEdit>(*window, "edtOutFolder")->setText(QString::fromStdString(c.folder));
    const QPointer<TProgressForm> before = window->ProgressForm();

    Command(*window, "btnConvert");

    std::vector<Box> expected{
        {"question", "Output folder does not exists",
         "Folder \"" + c.folder + "\" does not exists, do you want to create automatically?"}};
    expected.insert(expected.end(), c.extraBoxes.begin(), c.extraBoxes.end());
    EXPECT_EQ(ui_.boxes, expected);
    if (c.runs) {
      EXPECT_TRUE(ValidAudio(fs::path(c.folder) / "1.flac"));
    } else {
      EXPECT_TRUE(before);
      if (!c.folder.empty()) {
        EXPECT_FALSE(fs::exists(fs::path(c.folder).parent_path()));
      }
    }
    EXPECT_FALSE(fs::exists(Output(files[0], ".flac")));
    EXPECT_TRUE(InputGiven(*window));
    fs::remove_all(dir_.File("in"));
  }
}

// Without the encoder the format needs: the error box, no progress window,
// and the window works as before (the next run goes through).
TEST_F(ConversionWindowTest, MissingEncoderShowsTheErrorAndLeavesTheWindowUsable) {
  struct Case {
    int format;
    const char* extension;
    std::string text;
  };
  const Case cases[] = {
      {0, ".flac",
       "Flac encoder(flac) not found. It should be placed at:" + Utf8(BinDir() / "flac") + "."},
      {2, ".mp3",
       "Mp3 encoder(lame) not found. It should be placed at:" + Utf8(BinDir() / "lame") + "."},
  };
  const fs::path empty = dir_.File("no-programs");
  fs::create_directories(empty);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    ui_.boxes.clear();
    auto window = OpenShown();
    const auto files = AddTones(*window, "in", 2, 1);
    SetFormat(*window, c.format);
    const QPointer<TProgressForm> before = window->ProgressForm();
    const ShowCounter progressShown(*before);
    {
      const ScopedPath path(Utf8(empty));
      Command(*window, "btnConvert");
    }
    EXPECT_EQ(ui_.boxes, (std::vector<Box>{{"error", "", c.text}}));
    EXPECT_EQ(progressShown.shows, 0);  // not even for a moment
    EXPECT_FALSE(window->ProgressForm()->isVisible());
    EXPECT_TRUE(before);
    EXPECT_FALSE(RunGoesOn(*window));
    EXPECT_TRUE(InputGiven(*window));
    EXPECT_FALSE(fs::exists(Output(files[0], c.extension)));

    ui_.boxes.clear();
    Command(*window, "btnConvert");
    EXPECT_EQ(ui_.boxes, std::vector<Box>{kCompleted});
    EXPECT_TRUE(ValidAudio(Output(files[1], c.extension)));
    fs::remove_all(dir_.File("in"));
  }
}

// Stop pressed in the second of five files: the first whole, the second
// shorter and valid, the rest not made, and the completion box.
TEST_F(ConversionWindowTest, StopInTheSecondOfFiveFiles) {
  struct Case {
    int format;
    const char* extension;
  };
  for (const Case& c : {Case{0, ".flac"}, Case{2, ".mp3"}}) {
    SCOPED_TRACE(c.extension);
    ui_.boxes.clear();
    auto window = OpenShown();
    const std::string folder = std::string("stop") + c.extension;
    const auto files = AddTones(*window, folder, 5, 6);
    SetFormat(*window, c.format);
    bool pressed = false;
    bool stopReachable = false;
    Command(*window, "btnConvert", [&] {
      TProgressForm* form = window->ProgressForm();
      if (pressed || form->CurrentFile().toStdString() != files[1]) return;
      auto* stop = form->findChild<QPushButton*>("Button1");
      stopReachable = form->isVisible() && stop->isEnabled() && InputTaken(*window);
      QTest::mouseClick(stop, Qt::LeftButton);
      pressed = true;
    });
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(stopReachable);
    EXPECT_EQ(ui_.boxes, std::vector<Box>{kCompleted});
    EXPECT_TRUE(ValidAudio(Output(files[0], c.extension)));
    EXPECT_NEAR(MediaSeconds(Output(files[0], c.extension)), 6.0, 0.1);
    EXPECT_TRUE(ValidAudio(Output(files[1], c.extension)));
    const double second = MediaSeconds(Output(files[1], c.extension));
    EXPECT_GT(second, 0.5);
    EXPECT_LT(second, 3.0);  // about one block of 1.49 s
    for (int i = 2; i < 5; ++i) EXPECT_FALSE(fs::exists(Output(files[i], c.extension))) << i;
    EXPECT_TRUE(InputGiven(*window));
    EXPECT_FALSE(window->ProgressForm()->isVisible());
  }
}

// A source gone before its turn: the opener's error after the clean-up, the
// files before it kept whole, no completion box.
TEST_F(ConversionWindowTest, ASourceDeletedBeforeItsTurnEndsTheRunWithTheOpenersError) {
  auto window = OpenShown();
  const auto files = AddTones(*window, "in", 3, 2);
  const QPointer<TProgressForm> runForm = window->ProgressForm();
  bool cleanedUpFirst = false;
  ui_.onBox = [&](const Box&) {
    cleanedUpFirst = !RunGoesOn(*window) && !runForm && !window->ProgressForm()->isVisible() &&
                     InputGiven(*window);
  };
  Command(*window, "btnConvert", [&] {
    if (fs::exists(files[2])) fs::remove(files[2]);
  });
  ui_.onBox = nullptr;
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, "error");
  EXPECT_EQ(ui_.boxes[0].text, "Can't open file.(2)");
  EXPECT_TRUE(cleanedUpFirst);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(ValidAudio(Output(files[i], ".flac"))) << i;
    EXPECT_NEAR(MediaSeconds(Output(files[i], ".flac")), 2.0, 0.01) << i;
  }
  EXPECT_FALSE(fs::exists(Output(files[2], ".flac")));
  // After the box, the failed file's row is the one selected.
  EXPECT_EQ(SelectedRowsOf(*window), std::vector<int>{2});
}

// After the error box the failed file's row is the selected, focused row
// and in view, in a list longer than the window shows; its path is the
// failed file's even when another row holds the same path.
TEST_F(ConversionWindowTest, TheFailedFilesRowIsShownAfterTheErrorBox) {
  auto window = OpenShown();
  const auto files = AddTones(*window, "in", 3, 1);
  for (int i = 0; i < 40; ++i) window->Session().AddFiles({files[0]});
  window->Session().AddFiles({files[2]});  // row 43, below the visible rows
  Select(*window, {0, 1, 43});
  int selectedAtBox = -2;
  ui_.onBox = [&](const Box&) { selectedAtBox = CurrentRow(*window); };
  Command(*window, "pmiConvertselectedfiles1", [&] {
    if (fs::exists(files[2])) fs::remove(files[2]);
  });
  ui_.onBox = nullptr;
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Can't open file.(2)");
  EXPECT_NE(selectedAtBox, 43);  // the box comes first
  EXPECT_EQ(CurrentRow(*window), 43);
  EXPECT_EQ(SelectedRowsOf(*window), std::vector<int>{43});
  QTreeView& list = List(*window);
  EXPECT_TRUE(
      list.viewport()->rect().contains(list.visualRect(list.model()->index(43, 1)).center()));
}

// "Go on with the others": a failed file no longer ends the run and no box
// interrupts it; at its end one report gives the counts and each failed file
// with its reason, and the failed files' rows are the selected ones (the
// first of them current). One file after the other and two at once.
TEST_F(ConversionWindowTest, GoingOnPastFailedFilesReportsThemAtTheEnd) {
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(std::to_string(jobs) + " at once");
    ui_.boxes.clear();
    ui_.reportDetails.clear();
    fs::remove_all(dir_.File("goon"));
    fs::remove(settingsFile_);
    WriteSettings("[Options]\r\nConvertJobs=" + std::to_string(jobs) + "\r\nOnFailedFile=1\r\n");
    auto window = Open();
    window->show();
    QApplication::processEvents();
    const auto files = AddTones(*window, "goon", 5, 1);
    // Listed, then no longer audio.
    for (const int i : {1, 3}) WriteFile(files[i], "not audio any more");
    // Files at the names of a converted and a failed file's output: theirs
    // stay as they are, the new output takes a numbered name.
    const std::string theirs = "a file that was here before the run\n";
    for (const int i : {0, 1}) WriteFile(Output(files[i], ".flac"), theirs);
    // The report comes once the progress window is gone and the input back.
    const QPointer<TProgressForm> runForm = window->ProgressForm();
    bool cleanedUpFirst = false;
    ui_.onBox = [&](const Box&) { cleanedUpFirst = !runForm && InputGiven(*window); };
    Command(*window, "btnConvert");
    ui_.onBox = nullptr;

    ASSERT_EQ(ui_.boxes.size(), 1u) << testing::PrintToString(ui_.boxes);
    const Box& report = ui_.boxes[0];
    EXPECT_EQ(report.kind, "report");
    EXPECT_EQ(report.title, "Tonmeld");
    EXPECT_EQ(report.text, "Converting completed: 3 converted, 2 failed");
    // Each failed file on its line, in list order, its reason indented below.
    std::vector<std::string> lines;
    ASSERT_EQ(ui_.reportDetails.size(), 1u);
    std::istringstream details(ui_.reportDetails[0]);
    for (std::string line; std::getline(details, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << ui_.reportDetails[0];
    EXPECT_EQ(lines[0], files[1]);
    EXPECT_EQ(lines[1].rfind("    Can't open file.", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], files[3]);
    EXPECT_EQ(lines[3], lines[1]);
    EXPECT_TRUE(cleanedUpFirst);

    for (const int i : {2, 4}) EXPECT_TRUE(ValidAudio(Output(files[i], ".flac"))) << i;
    EXPECT_TRUE(ValidAudio(dir_.File("goon/1(1).flac")));
    EXPECT_FALSE(fs::exists(Output(files[3], ".flac")));
    EXPECT_FALSE(fs::exists(dir_.File("goon/2(1).flac")));
    for (const int i : {0, 1}) EXPECT_EQ(ReadFile(Output(files[i], ".flac")), theirs) << i;
    EXPECT_EQ(SelectedRowsOf(*window), (std::vector<int>{1, 3}));
    EXPECT_EQ(CurrentRow(*window), 1);
    EXPECT_TRUE(InputGiven(*window));
  }
}

// A disk that fills up during a run: the file being written fails with the
// system's words and its partial output is removed, and no later file starts
// whatever "When a file fails:" says. At the close the list and the settings
// are saved whole: complete once the partial output has freed its room, and
// the file as it was while the disk stays full. Settings and outputs share a
// tmpfs of 3 MB when the test may mount one, else every file's size is
// limited to 3 MB (the settings file then stays small enough to be saved).
TEST_F(ConversionWindowTest, AFullDiskEndsTheRunAndTheSettingsAreSavedWhole) {
  const fs::path in = dir_.File("full-in");
  fs::create_directories(in);
  // 1.4 MB, 7 MB and 0.2 MB as WAV.
  const std::vector<std::string> files = {Tone("full-in/1.wav", 8), Tone("full-in/2.wav", 40),
                                          Tone("full-in/3.wav", 1)};
  const fs::path disk = dir_.File("disk");
  for (const bool goOn : {false, true}) {
    for (const bool fullAtClose : {false, true}) {
      SCOPED_TRACE(std::string(goOn ? "go on" : "stop") +
                   (fullAtClose ? ", full at the close" : ""));
      ui_.boxes.clear();
      ui_.reportDetails.clear();
      test::SmallDisk small(disk, 3 * 1024 * 1024);
      ASSERT_TRUE(small.Usable());
      settingsFile_ = disk / "Tonmeld/options.ini";
      const fs::path out = disk / "out";
      fs::create_directories(out);
      WriteSettings(std::string("[Options]\r\nConvertJobs=1\r\nOnFailedFile=") +
                    (goOn ? "1" : "0") + "\r\nDirAsSource=0\r\nDir=" + Utf8(out) + "\r\n");
      auto window = Open();
      window->show();
      QApplication::processEvents();
      window->Session().AddFiles(files);
      SetFormat(*window, 1);  // WAV
      Command(*window, "btnConvert");

      const fs::path failed = out / "2.wav";
      ASSERT_EQ(ui_.boxes.size(), 1u) << testing::PrintToString(ui_.boxes);
      const Box& box = ui_.boxes[0];
      std::string reason;
      if (goOn) {
        EXPECT_EQ(box.kind, "report");
        EXPECT_EQ(box.text, "Converting stopped: 1 converted, 1 failed");
        ASSERT_EQ(ui_.reportDetails.size(), 1u);
        reason = ui_.reportDetails[0];
        ASSERT_EQ(reason.rfind(files[1] + "\n    ", 0), 0u) << reason;
      } else {
        EXPECT_EQ(box.kind, "error");
        reason = box.text;
      }
      EXPECT_NE(reason.find("Unable to encode \"" + Utf8(failed) + "\": "), std::string::npos)
          << reason;
      EXPECT_NE(reason.find(small.Mounted() ? "No space left on device" : "File too large"),
                std::string::npos)
          << reason;
      EXPECT_NE(reason.find("(the incomplete output was removed)"), std::string::npos) << reason;
      std::vector<std::string> made;
      for (const auto& entry : fs::directory_iterator(out))
        made.push_back(entry.path().filename().string());
      EXPECT_EQ(made, std::vector<std::string>{"1.wav"});
      EXPECT_EQ(SelectedRowsOf(*window), std::vector<int>{1});
      EXPECT_TRUE(InputGiven(*window));

      const std::string before = ReadFile(settingsFile_);
      if (fullAtClose) small.Fill();
      window->close();
      window.reset();
      const std::string after = ReadFile(settingsFile_);
      if (fullAtClose) {
        EXPECT_EQ(after, before);
      } else {
        EXPECT_NE(after.find("Item0=" + files[0] + "\r\nItem1=" + files[1] +
                             "\r\nItem2=" + files[2] + "\r\nCount=3\r\n"),
                  std::string::npos)
            << after;
        EXPECT_NE(after.find(std::string("OnFailedFile=") + (goOn ? "1" : "0") + "\r\n"),
                  std::string::npos)
            << after;
        EXPECT_NE(after.find("OutputFormat=1\r\n"), std::string::npos) << after;
      }
      // Nothing but the settings and the one output: no temporary file left.
      std::vector<std::string> left;
      for (const auto& entry : fs::recursive_directory_iterator(disk))
        if (entry.is_regular_file() && entry.path().filename() != "filler")
          left.push_back(fs::relative(entry.path(), disk).string());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"Tonmeld/options.ini", "out/1.wav"}));
      fs::remove_all(out);
    }
  }
}

// Every run has a window of its own: the second starts with empty bars, the
// design-time texts and its own caption.
TEST_F(ConversionWindowTest, TwoRunsInARowEachWithAFreshWindow) {
  auto window = OpenShown();
  const auto files = AddTones(*window, "in", 2, 3);
  QPointer<TProgressForm> first;
  int firstBar = 0;
  Command(*window, "btnConvert", [&] {
    first = window->ProgressForm();
    first->UpdateProgress();
    firstBar = first->findChild<QProgressBar*>("ProgressTotal")->value();
  });
  EXPECT_EQ(firstBar, 100);
  EXPECT_FALSE(first) << "the first run's window is gone";
  ASSERT_NE(window->ProgressForm(), nullptr);
  EXPECT_FALSE(window->ProgressForm()->isVisible());

  SetFormat(*window, 2);
  struct Look {
    std::string caption, file, time;
    int fileBar = -1, totalBar = -1;
    bool visible = false, timer = false;
  };
  std::optional<Look> look;
  Command(*window, "btnConvert", [&] {
    if (look) return;
    TProgressForm* form = window->ProgressForm();
    look = Look{form->windowTitle().toStdString(),
                form->CurrentFile().toStdString(),
                form->findChild<QLabel*>("lbTime")->text().toStdString(),
                form->findChild<QProgressBar*>("ProgressCurrentFile")->value(),
                form->findChild<QProgressBar*>("ProgressTotal")->value(),
                form->isVisible(),
                form->findChild<QTimer*>("Timer1")->isActive()};
  });
  ASSERT_TRUE(look);
  EXPECT_EQ(look->caption, "Converting to Mp3");
  EXPECT_EQ(look->file, files[0]);
  EXPECT_EQ(look->time, "Time elapsed: 00:00, estimated: 00:00");
  EXPECT_EQ(look->fileBar, 0);
  EXPECT_EQ(look->totalBar, 0);
  EXPECT_TRUE(look->visible);
  EXPECT_TRUE(look->timer);
  EXPECT_EQ(ui_.boxes, (std::vector<Box>{kCompleted, kCompleted}));
}

// Esc and a close leave the progress window up during a run; Minimize Window
// takes both windows down and the run goes on.
TEST_F(ConversionWindowTest, ProgressWindowIgnoresEscAndCloseAndMinimizesWithTheRunGoingOn) {
  auto window = OpenShown();
  const auto files = AddTones(*window, "in", 3, 2);
  bool done = false, stillUp = false, minimized = false;
  Command(*window, "btnConvert", [&] {
    if (done) return;
    done = true;
    TProgressForm* form = window->ProgressForm();
    QTest::keyClick(form, Qt::Key_Escape);
    const bool closed = form->close();
    QApplication::processEvents();
    stillUp = !closed && form->isVisible() && form->findChild<QTimer*>("Timer1")->isActive();
    QTest::mouseClick(form->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QApplication::processEvents();
    minimized = window->isMinimized() && form->isMinimized();
  });
  EXPECT_TRUE(stillUp);
  EXPECT_TRUE(minimized);
  EXPECT_EQ(ui_.boxes, std::vector<Box>{kCompleted});
  for (const std::string& f : files) EXPECT_TRUE(ValidAudio(Output(f, ".flac"))) << f;
}

// While a run goes on nothing else of the window starts: its keys, buttons,
// menus and popup commands are out of reach, the progress window is not.
// Afterwards all of it works again and what was disabled before stays so.
TEST_F(ConversionWindowTest, NothingElseStartsDuringARun) {
  auto window = OpenShown();
  const auto files = AddTones(*window, "in", 3, 2);
  Select(*window, {0});
  QTreeView& list = List(*window);
  list.setFocus();
  ui_.openFileNamesAnswers = {{files[0]}};
  bool tried = false, taken = false, progressUsable = false;
  Command(*window, "btnConvert", [&] {
    if (tried) return;
    tried = true;
    taken = InputTaken(*window);
    TProgressForm* form = window->ProgressForm();
    progressUsable = form->isEnabled() && form->findChild<QPushButton*>("Button1")->isEnabled();
    QTest::keyClick(&list, Qt::Key_F2);
    QTest::keyClick(window.get(), Qt::Key_F2);
    QTest::keyClick(&list, Qt::Key_Return);
    for (const char* button :
         {"btnAddFile", "btnRemove", "btnClear", "btnOptions", "btnConvert", "btnPlay"})
      QTest::mouseClick(Find<QAbstractButton>(*window, button), Qt::LeftButton);
    for (const char* action : {"miAddFile", "N3", "ClearC1", "Convert1", "miPlay1", "pmiPlay1",
                               "pmiRemove1", "pmiClear1", "pmiConvertall1", "Zeroall1", "miExit"})
      Trigger(*window, action);
    QApplication::processEvents();
  });
  EXPECT_TRUE(tried);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(progressUsable);
  EXPECT_TRUE(ui_.dialogs.empty());
  EXPECT_EQ(Files(*window).size(), 3u);
  EXPECT_FALSE(window->Session().Player().IsPlaying());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(ui_.boxes, std::vector<Box>{kCompleted});  // one run only
  for (const std::string& f : files) EXPECT_TRUE(ValidAudio(Output(f, ".flac"))) << f;

  EXPECT_TRUE(InputGiven(*window));
  EXPECT_FALSE(Find<QLineEdit>(*window, "edtOutFolder")->isEnabled());
  EXPECT_FALSE(Find<QAbstractButton>(*window, "btnStop")->isEnabled());
  // The keys work again.
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), &list);
  QTest::keyClick(&list, Qt::Key_F2);
  EXPECT_TRUE(window->Session().Player().IsPlaying());
}

// Closing the main window during a run stops it, waits for its clean-up and
// then shuts down once; every output there is whole and valid. Exit cannot
// be reached meanwhile.
TEST_F(ConversionWindowTest, ClosingTheWindowDuringARunStopsItAndClosesAfterwards) {
  struct Case {
    const char* name;
    std::function<void(TMainForm&)> close;
    bool closes;
  };
  const Case cases[] = {
      {"window-manager close", [](TMainForm& w) { EXPECT_FALSE(w.close()); }, true},
      {"File > Exit", [](TMainForm& w) { Trigger(w, "miExit"); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.boxes.clear();
    auto window = OpenShown();
    const std::string folder = "close" + std::to_string(n++);
    const auto files = AddTones(*window, folder, 5, 4);
    bool closed = false, stillRunning = false;
    Command(*window, "btnConvert", [&] {
      if (closed || window->ProgressForm()->CurrentFile().toStdString() != files[1]) return;
      closed = true;
      c.close(*window);
      // The run goes on, the close waits for it.
      stillRunning = RunGoesOn(*window) && window->isVisible() && StepCount("SaveSettings") == 0;
    });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(stillRunning);
    EXPECT_EQ(window->isVisible(), !c.closes);
    EXPECT_EQ(StepCount("SaveSettings"), c.closes ? 1 : 0);
    EXPECT_EQ(StepCount("Shutdown"), c.closes ? 1 : 0);
    EXPECT_EQ(ui_.boxes, c.closes ? std::vector<Box>{} : std::vector<Box>{kCompleted});
    const auto made = Made(folder, ".flac");
    EXPECT_EQ(made.size(), c.closes ? 2u : 5u);
    for (const std::string& m : made) EXPECT_TRUE(ValidAudio(dir_.File(folder + "/" + m))) << m;
    if (c.closes) {
      EXPECT_NEAR(MediaSeconds(Output(files[0], ".flac")), 4.0, 0.01);
      EXPECT_LT(MediaSeconds(Output(files[1], ".flac")), 4.0);
      // The list was saved whole.
      EXPECT_NE(ReadFile(settingsFile_).find(files[4]), std::string::npos);
    }
    window.reset();
    EXPECT_EQ(StepCount("Shutdown"), 1) << "once, also when the window goes";
  }
}

// ---------------------------------------------------------------------------
// Several files at once

// The encoders of a run behind a gate: each waits, without reading its
// input, until the gate is opened, then runs the real program. A run's
// workers fill the encoders' input and wait there, so the files that
// started are still in flight whatever the machine's speed.
class GatedEncoders {
 public:
  explicit GatedEncoders(const fs::path& folder) : gate_(folder / "open") {
    fs::create_directories(folder);
    for (const char* name : {"flac", "lame"}) {
      const std::string real = FindEncoderProgram("", name);
      EXPECT_FALSE(real.empty()) << name;
      const fs::path script = folder / name;
      WriteFile(script, "#!/bin/sh\nwhile [ ! -e '" + Utf8(gate_) +
                            "' ]; do sleep 0.01; done\nexec '" + real + "' \"$@\"\n");
      fs::permissions(script, fs::perms::owner_all);
    }
    const char* old = std::getenv("PATH");
    path_.emplace(Utf8(folder) + (old ? std::string(":") + old : std::string()));
  }
  void Open() { WriteFile(gate_, ""); }

 private:
  fs::path gate_;
  std::optional<ScopedPath> path_;
};

// What the progress window shows at one pass of the run's event handling.
struct ProgressLook {
  std::string current, more;
  int fileBar = 0, totalBar = 0;
  bool operator==(const ProgressLook&) const = default;
};

ProgressLook LookAt(TProgressForm& form) {
  form.UpdateProgress();
  return {form.CurrentFile().toStdString(), form.MoreFilesText().toStdString(),
          form.findChild<QProgressBar*>("ProgressCurrentFile")->value(),
          form.findChild<QProgressBar*>("ProgressTotal")->value()};
}

// One after the other, two at once and Automatic make the same files under
// the same names with the same tags, byte for byte: sources with tags, two
// of them with the same name, all into one folder.
TEST_F(ConversionWindowTest, FilesAtOnceMakeTheSameOutputsAsOneAfterTheOther) {
  const fs::path in = dir_.File("same-in");
  fs::create_directories(in / "other");
  std::vector<std::string> sources;
  for (const auto& [name, seconds] : std::vector<std::pair<std::string, double>>{
           {"a", 3}, {"b", 1}, {"c", 2}, {"other/a", 1.5}}) {
    const std::string wav = Tone("same-in/" + name + "-tone.wav", seconds);
    const fs::path flac = in / (name + ".flac");
    const auto made =
        RunProgram({"flac", "-s", "-f", "-T", "TITLE=" + fs::path(name).filename().string(), "-T",
                    "ARTIST=Tonmeld", "-o", Utf8(flac), wav});
    ASSERT_TRUE(made.Ok()) << made.err;
    sources.push_back(Utf8(flac));
  }
  const struct {
    const char* name;
    std::optional<int> jobs;
  } runs[] = {{"one after the other", 1}, {"two at once", 2}, {"Automatic", std::nullopt}};
  for (const auto& [format, extension] : {std::pair{0, ".flac"}, std::pair{2, ".mp3"}}) {
    SCOPED_TRACE(extension);
    std::map<std::string, std::string> first;  // name -> content of the first run
    for (const auto& run : runs) {
      SCOPED_TRACE(run.name);
      ui_.boxes.clear();
      auto window = OpenShown(run.jobs);
      for (const std::string& source : sources) window->Session().AddFiles({source});
      SetFormat(*window, format);
      const std::string folder = std::string("same-out-") + run.name + extension;
      Find<QRadioButton>(*window, "radioToNew")->click();
      Find<QLineEdit>(*window, "edtOutFolder")
          ->setText(QString::fromStdString(Utf8(dir_.File(folder))));
      fs::create_directories(dir_.File(folder));
      std::size_t mostInFlight = 0;
      Command(*window, "btnConvert", [&] {
        const std::string more = window->ProgressForm()->MoreFilesText().toStdString();
        mostInFlight = std::max<std::size_t>(mostInFlight, more.empty() ? 1 : 2);
      });
      EXPECT_EQ(ui_.boxes, std::vector<Box>{kCompleted});
      EXPECT_EQ(mostInFlight, run.jobs == 1 ? 1u : std::min<std::size_t>(2, ProcessorCount()));
      const std::vector<std::string> names = Made(folder, extension);
      EXPECT_EQ(names, (std::vector<std::string>{
                           std::string("a(1)") + extension, std::string("a") + extension,
                           std::string("b") + extension, std::string("c") + extension}));
      for (const std::string& name : names) {
        const fs::path file = dir_.File(folder + "/" + name);
        EXPECT_TRUE(ValidAudio(file)) << name;
        const std::string content = ReadFile(file);
        if (first.count(name) == 0)
          first[name] = content;
        else
          EXPECT_TRUE(content == first[name]) << name << " differs from the first run's";
      }
      // The tags came along (read by ffprobe, not by this program).
      const ProcessResult title =
          RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist", "-of",
                      "default=nw=1:nk=1", Utf8(dir_.File(folder + "/c" + extension))});
      EXPECT_NE(title.out.find("c\n"), std::string::npos) << title.out;
      EXPECT_NE(title.out.find("Tonmeld"), std::string::npos) << title.out;
    }
  }
}

// Stop with two files in flight, pressed when the progress window shows
// both: each ends after its current block, valid and shorter, no other
// file starts, and the completion box follows.
TEST_F(ConversionWindowTest, StopWithTwoFilesInFlightEndsBothValidAndShorter) {
  for (const auto& [format, extension] : {std::pair{0, ".flac"}, std::pair{2, ".mp3"}}) {
    SCOPED_TRACE(extension);
    ui_.boxes.clear();
    GatedEncoders encoders(dir_.File(std::string("gate-stop") + extension));
    auto window = OpenShown(2);
    const std::string folder = std::string("stop2") + extension;
    const auto files = AddTones(*window, folder, 4, 30);
    SetFormat(*window, format);
    bool pressed = false;
    std::optional<ProgressLook> atStop;
    Command(*window, "btnConvert", [&] {
      TProgressForm* form = window->ProgressForm();
      if (pressed || form->MoreFilesText() != "and 1 more file") return;
      atStop = LookAt(*form);
      QTest::mouseClick(form->findChild<QPushButton*>("Button1"), Qt::LeftButton);
      pressed = true;
      encoders.Open();
    });
    ASSERT_TRUE(pressed);
    EXPECT_EQ(atStop->current, files[0]);
    EXPECT_EQ(ui_.boxes, std::vector<Box>{kCompleted});
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(ValidAudio(Output(files[i], extension))) << i;
      const double seconds = MediaSeconds(Output(files[i], extension));
      EXPECT_GT(seconds, 0.5) << i;
      EXPECT_LT(seconds, 29.0) << i;
    }
    for (int i = 2; i < 4; ++i) EXPECT_FALSE(fs::exists(Output(files[i], extension))) << i;
    EXPECT_TRUE(InputGiven(*window));
    EXPECT_FALSE(window->ProgressForm()->isVisible());
  }
}

// A file that fails while another is in flight: no new file starts, the one
// in flight is finished whole, then the error box, and the failed row is
// selected and in view.
TEST_F(ConversionWindowTest, AFailedFileWithAnotherInFlight) {
  GatedEncoders encoders(dir_.File("gate-fail"));
  auto window = OpenShown(2);
  const auto files = AddTones(*window, "fail", 4, 8);
  // The second source becomes unreadable after it was listed.
  WriteFile(files[1], "not audio any more");
  bool sawBoth = false, opened = false;
  const QPointer<TProgressForm> runForm = window->ProgressForm();
  bool cleanedUpFirst = false;
  ui_.onBox = [&](const Box&) {
    cleanedUpFirst = !RunGoesOn(*window) && !runForm && InputGiven(*window);
  };
  Command(*window, "btnConvert", [&] {
    TProgressForm* form = window->ProgressForm();
    if (form->MoreFilesText() == "and 1 more file") sawBoth = true;
    // The second has ended: the first is alone in flight and goes on.
    if (sawBoth && !opened && form->MoreFilesText().isEmpty()) {
      EXPECT_EQ(form->CurrentFile().toStdString(), files[0]);
      opened = true;
      encoders.Open();
    }
  });
  ui_.onBox = nullptr;
  EXPECT_TRUE(sawBoth);
  EXPECT_TRUE(opened);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, "error");
  EXPECT_EQ(ui_.boxes[0].text.rfind("Can't open file.", 0), 0u) << ui_.boxes[0].text;
  EXPECT_TRUE(cleanedUpFirst);
  EXPECT_TRUE(ValidAudio(Output(files[0], ".flac")));
  EXPECT_NEAR(MediaSeconds(Output(files[0], ".flac")), 8.0, 0.01);
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(fs::exists(Output(files[i], ".flac"))) << i;
  EXPECT_EQ(SelectedRowsOf(*window), std::vector<int>{1});
  EXPECT_EQ(CurrentRow(*window), 1);
  EXPECT_TRUE(InputGiven(*window));
}

// Closing the main window with two files in flight: both stop, valid and
// shorter; the close completes after the clean-up and shuts down once.
TEST_F(ConversionWindowTest, ClosingTheWindowWithTwoFilesInFlight) {
  GatedEncoders encoders(dir_.File("gate-close"));
  ui_.boxes.clear();
  auto window = OpenShown(2);
  const auto files = AddTones(*window, "close2", 4, 30);
  bool closed = false, stillRunning = false;
  Command(*window, "btnConvert", [&] {
    if (closed || window->ProgressForm()->MoreFilesText() != "and 1 more file") return;
    closed = true;
    EXPECT_FALSE(window->close());
    // The run goes on, the close waits for it.
    stillRunning = window->Session().State() == TSessionState::Closing && window->isVisible() &&
                   StepCount("SaveSettings") == 0;
    encoders.Open();
  });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(stillRunning);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(StepCount("SaveSettings"), 1);
  EXPECT_EQ(StepCount("Shutdown"), 1);
  EXPECT_TRUE(ui_.boxes.empty());
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(ValidAudio(Output(files[i], ".flac"))) << i;
    EXPECT_LT(MediaSeconds(Output(files[i], ".flac")), 29.0) << i;
  }
  for (int i = 2; i < 4; ++i) EXPECT_FALSE(fs::exists(Output(files[i], ".flac"))) << i;
  window.reset();
  EXPECT_EQ(StepCount("Shutdown"), 1) << "once, also when the window goes";
}

// The progress window through a run of two at once: the oldest file in
// flight on the current line, "and 1 more file" under it while two are in
// flight, the files in list order, and a total bar that only rises, to full.
TEST_F(ConversionWindowTest, ProgressOfTwoAtOnceShowsTheOldestAndHowManyMore) {
  auto window = OpenShown(2);
  // Lengths that make the files end out of list order: 6, 1, 4, 1, 2 s.
  std::vector<std::string> files;
  fs::create_directories(dir_.File("texts"));
  for (const double seconds : {6.0, 1.0, 4.0, 1.0, 2.0}) {
    files.push_back(Tone("texts/" + std::to_string(files.size() + 1) + ".wav", seconds));
    window->Session().AddFiles({files.back()});
  }
  std::vector<ProgressLook> looks;
  std::optional<ProgressLook> atEnd;
  std::unique_ptr<HideWatcher> endWatcher;
  Command(*window, "btnConvert", [&] {
    TProgressForm* form = window->ProgressForm();
    if (!endWatcher) {
      EXPECT_TRUE(form->findChild<QLabel*>("lbMoreFiles")->isVisible());
      // The bar as the run leaves it, read as the window goes away: a tick of
      // the sampling timer need not fall after the last file's progress.
      endWatcher = std::make_unique<HideWatcher>(*form, [&, form] { atEnd = LookAt(*form); });
    }
    looks.push_back(LookAt(*form));
  });
  EXPECT_EQ(ui_.boxes, std::vector<Box>{kCompleted});
  ASSERT_FALSE(looks.empty());
  std::vector<std::string> currents;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    const ProgressLook& look = looks[i];
    EXPECT_TRUE(look.more.empty() || look.more == "and 1 more file") << look.more;
    if (currents.empty() || currents.back() != look.current) currents.push_back(look.current);
    if (i > 0) {
      EXPECT_GE(look.totalBar, looks[i - 1].totalBar) << i;
    }
  }
  // Each current file comes after the one before it in list order.
  for (std::size_t i = 1; i < currents.size(); ++i) {
    const auto at = [&](const std::string& f) { return std::find(files.begin(), files.end(), f); };
    EXPECT_LT(at(currents[i - 1]), at(currents[i])) << currents[i];
  }
  EXPECT_EQ(currents.front(), files[0]);
  ASSERT_TRUE(atEnd);
  EXPECT_GE(atEnd->totalBar, looks.back().totalBar);
  EXPECT_EQ(atEnd->totalBar, 100);
  for (const std::string& f : files) EXPECT_TRUE(ValidAudio(Output(f, ".flac"))) << f;
}

// The launcher entry, as a dock listening on the session bus sees it during
// a real run: shown from the start, progress that never goes back, and
// hidden at the end.
class LauncherListener final : public QObject {
  Q_OBJECT

 public:
  struct Update {
    std::string app;
    bool hasProgress, hasVisible;
    double progress;
    bool visible;
  };
  std::vector<Update> updates;

 public slots:
  void OnUpdate(const QString& app, const QVariantMap& properties) {
    updates.push_back({app.toStdString(), properties.contains("progress"),
                       properties.contains("progress-visible"),
                       properties.value("progress").toDouble(),
                       properties.value("progress-visible").toBool()});
  }
};

TEST_F(ConversionWindowTest, LauncherEntryFollowsTheRun) {
  if (PrivateSessionBus::address.empty())
    TONMELD_FAIL_OR_SKIP("no session bus: dbus-daemon did not start");
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromStdString(PrivateSessionBus::address), "listener");
  ASSERT_TRUE(bus.isConnected());
  LauncherListener listener;
  ASSERT_TRUE(bus.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update",
                          &listener, SLOT(OnUpdate(QString, QVariantMap))));

  auto window = OpenShown();
  ASSERT_TRUE(TaskbarAvailable());
  const auto files = AddTones(*window, "in", 4, 10);
  // Each block takes a while, so that the display's timer ticks a few times.
  Command(*window, "btnConvert",
          [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  EXPECT_EQ(ui_.boxes, std::vector<Box>{kCompleted});
  ASSERT_TRUE(
      ProcessUntil([&] { return !listener.updates.empty() && !listener.updates.back().visible; }));

  const auto& u = listener.updates;
  ASSERT_GE(u.size(), 4u) << "shown, at least two values, hidden";
  for (const auto& update : u) {
    EXPECT_EQ(update.app, "application://tonmeld.desktop");
    EXPECT_TRUE(update.hasProgress && update.hasVisible);
  }
  EXPECT_TRUE(u.front().visible);
  EXPECT_EQ(u.front().progress, 0.0);
  for (std::size_t i = 0; i + 1 < u.size(); ++i) {
    EXPECT_TRUE(u[i].visible) << i;
    if (i > 0) {
      EXPECT_GE(u[i].progress, u[i - 1].progress) << i;
    }
  }
  EXPECT_GT(u[u.size() - 2].progress, 0.0);
  EXPECT_LE(u[u.size() - 2].progress, 1.0);
  EXPECT_FALSE(u.back().visible);
  QDBusConnection::disconnectFromBus("listener");
}

// A run that fails and a stopped run leave the launcher entry as a finished
// one does: hidden, and back at 0 for the next run.
TEST_F(ConversionWindowTest, LauncherEntryIsHiddenAndResetAfterAFailedOrStoppedRun) {
  if (PrivateSessionBus::address.empty())
    TONMELD_FAIL_OR_SKIP("no session bus: dbus-daemon did not start");
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromStdString(PrivateSessionBus::address), "listener");
  ASSERT_TRUE(bus.isConnected());
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "failed");
    LauncherListener listener;
    ASSERT_TRUE(bus.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update",
                            &listener, SLOT(OnUpdate(QString, QVariantMap))));
    ui_.boxes.clear();
    auto window = OpenShown();
    ASSERT_TRUE(TaskbarAvailable());
    const auto files = AddTones(*window, stop ? "stop" : "fail", 4, 10);
    if (!stop) fs::remove(files[3]);  // gone by its turn: the run fails there
    bool pressed = false;
    // Each block takes a while, so that the display's timer ticks before the
    // last file.
    Command(*window, "btnConvert", [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      TProgressForm* form = window->ProgressForm();
      if (!stop || pressed || form->CurrentFile().toStdString() != files[3]) return;
      QTest::mouseClick(form->findChild<QPushButton*>("Button1"), Qt::LeftButton);
      pressed = true;
    });
    EXPECT_EQ(pressed, stop);
    EXPECT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes.back().kind, stop ? "information" : "error");
    ASSERT_TRUE(ProcessUntil(
        [&] { return !listener.updates.empty() && !listener.updates.back().visible; }));
    const auto& u = listener.updates;
    EXPECT_TRUE(u.front().visible);
    const bool advanced =
        std::any_of(u.begin(), u.end(), [](const auto& x) { return x.visible && x.progress > 0; });
    EXPECT_TRUE(advanced) << "the entry never showed progress";
    EXPECT_FALSE(u.back().visible);
    EXPECT_EQ(u.back().progress, 0.0);
    bus.disconnect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", &listener,
                   SLOT(OnUpdate(QString, QVariantMap)));
  }
  QDBusConnection::disconnectFromBus("listener");
}

// A mirror run from the window: the progress window names each output with
// its folders, counts the files skipped as their outputs exist, and the
// completion box says how many; a run with the mirror's settings off shows
// neither line.
TEST_F(ConversionWindowTest, AMirrorRunNamesEachOutputAndCountsTheSkippedFiles) {
  const struct {
    const char* what;
    const char* options;
    std::vector<std::string> outputs;  // below the sources' folder, as the run names them
    std::string skipped;
    Box box;
  } cases[] = {
      {"folders from names, one output there already",
       "PathPattern=%filename%/take\r\nExistingOutput=1\r\n",
       {"1/take.wav", "3/take.wav"},
       "1 file(s) skipped: the output exists",
       {"information", "Tonmeld", "Converting completed\n\n1 file(s) skipped: the output exists"}},
      {"the mirror's settings off", "", {}, "", kCompleted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.boxes.clear();
    fs::remove(settingsFile_);
    WriteSettings(std::string("[Options]\r\nConvertJobs=1\r\nOutputFormat=1\r\n") + c.options);
    auto window = Open();
    window->show();
    QApplication::processEvents();
    const std::string folder = std::string("mirror-") + (*c.options ? "on" : "off");
    const auto files = AddTones(*window, folder, 3, 0.2);
    fs::create_directories(dir_.File(folder + "/2"));
    WriteFile(dir_.File(folder + "/2/take.wav"), "made before");
    std::vector<std::string> shown;
    std::string skipped;
    Command(*window, "btnConvert", [&] {
      TProgressForm* form = window->ProgressForm();
      const std::string text = form->OutputText().toStdString();
      if (!text.empty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
      skipped = form->SkippedText().toStdString();
    });
    std::vector<std::string> expected;
    for (const std::string& output : c.outputs)
      expected.push_back("To: " + Utf8(dir_.File(folder + "/" + output)));
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(ui_.boxes, std::vector<Box>{c.box});
    EXPECT_EQ(ReadFile(dir_.File(folder + "/2/take.wav")), "made before");
  }
}

}  // namespace
}  // namespace tonmeld::test

#include "ConversionWindowTest.moc"
