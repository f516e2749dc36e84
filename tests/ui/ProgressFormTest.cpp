// The progress window on its own: the display arithmetic on a clock the test
// moves, the captions, the shortened path, and the window's buttons, keys
// and close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ui/ProgressFormUnit.h"
#include "ui/desktop/Win7TaskbarManagerUnit.h"

namespace tonmeld::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The taskbar calls as the desktop would receive them.
class RecordingTaskbar final : public ITaskbarProgress {
 public:
  struct Call {
    bool isState;
    std::uint64_t a, b;
  };
  explicit RecordingTaskbar(std::vector<Call>& calls) : FCalls(calls) {}
  bool SetProgressState(TTaskbarState state) override {
    FCalls.push_back({true, static_cast<std::uint64_t>(state), 0});
    return true;
  }
  bool SetProgressValue(std::uint64_t completed, std::uint64_t total) override {
    FCalls.push_back({false, completed, total});
    return true;
  }

 private:
  std::vector<Call>& FCalls;
};

class ProgressFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTaskbarList(std::make_unique<RecordingTaskbar>(taskbar_));
    form_ = std::make_unique<TProgressForm>(&main_, [this] { return now_; });
  }
  void TearDown() override {
    form_.reset();
    ReleaseTaskbarList();
  }

  template <class T>
  T& Get(const char* name) {
    T* found = form_->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }
  int Bar(const char* name) { return Get<QProgressBar>(name).value(); }
  std::string Text(const char* name) { return Get<QLabel>(name).text().toStdString(); }

  QMainWindow main_;
  Clock::time_point now_ = Clock::time_point(1000h);
  std::vector<RecordingTaskbar::Call> taskbar_;
  std::unique_ptr<TProgressForm> form_;
};

// The display after some files and some time: bars in whole percent, cut
// off and capped at full; elapsed time in whole seconds; the estimate from
// the share of bytes done. Expected texts worked out by hand.
TEST_F(ProgressFormTest, UpdateProgressShowsBarsElapsedTimeAndEstimate) {
  struct File {
    std::int64_t length, done;
  };
  struct Case {
    const char* name;
    std::int64_t total;
    std::vector<File> files;  // the last one is the current file
    std::chrono::milliseconds elapsed;
    int fileBar, totalBar;
    const char* time;
  };
  const Case cases[] = {
      {"first tick, nothing decoded yet",
       1000,
       {{1000, 0}},
       300ms,
       0,
       0,
       "Time elapsed: 00:00, estimated: 00:00"},
      {"first tick, the first block in",
       4000,
       {{4000, 100}},
       900ms,
       2,
       2,
       "Time elapsed: 00:00, estimated: 00:00"},
      {"half of the bytes after 90 s",
       1000,
       {{500, 500}, {500, 0}},
       90s,
       0,
       50,
       "Time elapsed: 01:30, estimated: 01:30"},
      {"fractions of seconds and percent are cut off",
       1000,
       {{1000, 999}},
       90999ms,
       99,
       99,
       "Time elapsed: 01:30, estimated: 00:00"},
      {"a third of a file",
       3000,
       {{3000, 1000}},
       10s,
       33,
       33,
       "Time elapsed: 00:10, estimated: 00:20"},
      {"just under an hour",
       1000,
       {{1000, 800}},
       3599999ms,
       80,
       80,
       "Time elapsed: 59:59, estimated: 14:59"},
      {"an hour", 1000, {{1000, 800}}, 3600s, 80, 80, "Time elapsed: 01:00:00, estimated: 15:00"},
      {"beyond the stored total",
       1000,
       {{600, 600}, {400, 700}},
       60s,
       100,
       100,
       "Time elapsed: 01:00, estimated: 00:00"},
      {"total 0: the file bar still moves",
       0,
       {{1000, 400}},
       20s,
       40,
       0,
       "Time elapsed: 00:20, estimated: 00:00"},
      {"a file of unknown length",
       1000,
       {{0, 400}},
       20s,
       0,
       40,
       "Time elapsed: 00:20, estimated: 00:30"},
      {"an estimate beyond the duration range stays at its largest",
       1000000000000000,
       {{1000000000000000, 1}},
       100s,
       0,
       0,
       "Time elapsed: 01:40, estimated: 596523:14:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form_ = std::make_unique<TProgressForm>(&main_, [this] { return now_; });
    taskbar_.clear();
    form_->StartProgress(TOutputFormat::ofFlac, c.total);
    for (const File& f : c.files) {
      form_->BeginFile("/music/a.flac", f.length);
      // Added in blocks, as the run adds them.
      for (std::int64_t left = f.done; left > 0; left -= 524288)
        form_->AddProgress(std::min<std::int64_t>(left, 524288));
    }
    const Clock::time_point start = now_;
    now_ += c.elapsed;
    form_->UpdateProgress();
    now_ = start;
    EXPECT_EQ(Bar("ProgressCurrentFile"), c.fileBar);
    EXPECT_EQ(Bar("ProgressTotal"), c.totalBar);
    EXPECT_EQ(Text("lbTime"), c.time);
    // The taskbar shows the run's bar.
    ASSERT_EQ(taskbar_.size(), 1u);
    EXPECT_FALSE(taskbar_[0].isState);
    EXPECT_EQ(taskbar_[0].a, static_cast<std::uint64_t>(c.totalBar));
    EXPECT_EQ(taskbar_[0].b, 100u);
  }
}

TEST_F(ProgressFormTest, BeforeTheFirstTickTheTimeLabelKeepsItsInitialText) {
  form_->StartProgress(TOutputFormat::ofMp3, 1000);
  form_->BeginFile("/music/a.mp3", 1000);
  form_->AddProgress(500);
  now_ += 10s;
  EXPECT_EQ(Text("lbTime"), "Time elapsed: 00:00, estimated: 00:00");
  EXPECT_EQ(Bar("ProgressTotal"), 0);  // drawn on the tick only
}

TEST_F(ProgressFormTest, CaptionPerOutputFormatAndAFreshStart) {
  struct Case {
    TOutputFormat format;
    const char* caption;
  };
  const Case cases[] = {{TOutputFormat::ofFlac, "Converting to FLAC"},
                        {TOutputFormat::ofWav, "Converting to Wav"},
                        {TOutputFormat::ofMp3, "Converting to Mp3"}};
  EXPECT_EQ(form_->windowTitle().toStdString(), "Converting");
  EXPECT_EQ(Text("lbCurrentFile"), "Current File");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    form_->BeginFile("/music/old.wav", 100);
    form_->AddProgress(100);
    form_->UpdateProgress();
    form_->StartProgress(c.format, 1000);
    EXPECT_EQ(form_->windowTitle().toStdString(), c.caption);
    EXPECT_EQ(Text("lbCaption"), c.caption);  // the caption the window draws
    EXPECT_EQ(Text("lbCurrentFile"), "");
    EXPECT_EQ(Bar("ProgressCurrentFile"), 0);
    EXPECT_EQ(Bar("ProgressTotal"), 0);
  }
}

TEST_F(ProgressFormTest, ALongPathIsShortenedInTheMiddleAsPlainText) {
  const std::string shortPath = "/music/<b>short</b>.flac";
  form_->BeginFile(shortPath, 100);
  EXPECT_EQ(Text("lbCurrentFile"), shortPath);
  EXPECT_EQ(Get<QLabel>("lbCurrentFile").textFormat(), Qt::PlainText);

  std::string longPath = "/home/listener/Music";
  for (int i = 0; i < 20; ++i) longPath += "/a rather long folder name " + std::to_string(i);
  longPath += "/Final Track Name.flac";
  form_->BeginFile(longPath, 100);
  QLabel& label = Get<QLabel>("lbCurrentFile");
  const QString shown = label.text();
  EXPECT_TRUE(shown.startsWith("/home/listener/Music")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("Final Track Name.flac")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width());
  EXPECT_EQ(form_->CurrentFile().toStdString(), longPath);
}

// Several files at once: the oldest file in flight is the current file with
// its bar, the line under it counts the others, and the total holds every
// byte passed on (finished files and the progress of each in flight). The
// line only takes room in a run that needs it.
TEST_F(ProgressFormTest, FilesInFlightShowTheOldestAndHowManyMore) {
  const int oneByOneHeight = form_->height();
  EXPECT_FALSE(Get<QLabel>("lbMoreFiles").isVisibleTo(form_.get()));
  form_->ShowMoreFilesLine(true);
  EXPECT_GT(form_->height(), oneByOneHeight);
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
  form_->StartProgress(TOutputFormat::ofMp3, 1000);

  struct Step {
    std::vector<TFileInFlight> files;
    std::int64_t added;  // the AddProgress after it
    std::string current, more;
    int fileBar, totalBar;
  };
  const Step steps[] = {
      {{{"/m/1.flac", 200, 50}, {"/m/2.flac", 0, 0}}, 50, "/m/1.flac", "and 1 more file", 25, 5},
      {{{"/m/1.flac", 200, 100}, {"/m/2.flac", 400, 100}, {"/m/3.flac", 100, 0}},
       150,
       "/m/1.flac",
       "and 2 more files",
       50,
       20},
      // 1 ended whole (100 more bytes), 2 is the oldest now.
      {{{"/m/2.flac", 400, 300}, {"/m/3.flac", 100, 100}},
       400,
       "/m/2.flac",
       "and 1 more file",
       75,
       60},
      {{{"/m/4.flac", 300, 30}}, 130, "/m/4.flac", "", 10, 73},
      // Nothing in flight for a moment: the display stays as it was.
      {{}, 0, "/m/4.flac", "", 10, 73},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.current + " " + step.more);
    form_->ShowFilesInFlight(step.files);
    form_->AddProgress(step.added);
    form_->UpdateProgress();
    EXPECT_EQ(form_->CurrentFile().toStdString(), step.current);
    EXPECT_EQ(Text("lbCurrentFile"), step.current);
    EXPECT_EQ(Text("lbMoreFiles"), step.more);
    EXPECT_EQ(form_->MoreFilesText().toStdString(), step.more);
    EXPECT_EQ(Bar("ProgressCurrentFile"), step.fileBar);
    EXPECT_EQ(Bar("ProgressTotal"), step.totalBar);
    EXPECT_EQ(taskbar_.back().a, static_cast<std::uint64_t>(step.totalBar));
  }

  // The next run one file at a time counts the file's blocks again.
  form_->ShowMoreFilesLine(false);
  EXPECT_EQ(form_->height(), oneByOneHeight);
  form_->StartProgress(TOutputFormat::ofFlac, 100);
  EXPECT_EQ(Text("lbMoreFiles"), "");
  form_->BeginFile("/m/5.flac", 100);
  form_->AddProgress(40);
  form_->UpdateProgress();
  EXPECT_EQ(Bar("ProgressCurrentFile"), 40);
  EXPECT_EQ(Bar("ProgressTotal"), 40);
}

TEST_F(ProgressFormTest, WindowShapeButtonsAndTimer) {
  EXPECT_GE(form_->width(), 564);
  EXPECT_GE(form_->height(), 134);
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());  // a fixed size
  const Qt::WindowFlags flags = form_->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
  // No title bar from the window manager (some put all three buttons on any
  // they draw): the window shows its caption itself.
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_FALSE(flags & Qt::WindowTitleHint);
  EXPECT_EQ(Get<QLabel>("lbCaption").text().toStdString(), "Converting");
  EXPECT_EQ(Get<QPushButton>("Button1").text().toStdString(), "Stop");
  EXPECT_EQ(Get<QPushButton>("Button2").text().toStdString(), "Minimize Window");

  auto& timer = Get<QTimer>("Timer1");
  EXPECT_EQ(timer.interval(), 500);
  EXPECT_FALSE(timer.isActive());
  main_.setGeometry(60, 50, 680, 400);  // inside the 800 x 600 offscreen screen
  main_.show();
  form_->show();
  EXPECT_TRUE(timer.isActive());

  // Centred on the main window (give or take the frame, unknown before the
  // window is first shown).
  const QPoint offset = form_->frameGeometry().center() - main_.frameGeometry().center();
  EXPECT_LE(std::abs(offset.x()), 8);
  EXPECT_LE(std::abs(offset.y()), 8);

  // Neither Esc nor a close ends it.
  QTest::keyClick(form_.get(), Qt::Key_Escape);
  EXPECT_FALSE(form_->close());
  QApplication::processEvents();
  EXPECT_TRUE(form_->isVisible());
  EXPECT_TRUE(timer.isActive());

  // Stop asks the run to stop, each time it is pressed; the window stays.
  int stops = 0;
  form_->OnStop = [&] { ++stops; };
  QTest::mouseClick(&Get<QPushButton>("Button1"), Qt::LeftButton);
  QTest::mouseClick(&Get<QPushButton>("Button1"), Qt::LeftButton);
  EXPECT_EQ(stops, 2);
  EXPECT_TRUE(form_->isVisible());

  // Minimize Window takes the main window and this one down; the display
  // goes on for the taskbar.
  QTest::mouseClick(&Get<QPushButton>("Button2"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(main_.isMinimized());
  EXPECT_TRUE(form_->isMinimized());
  EXPECT_TRUE(timer.isActive());

  form_->hide();
  EXPECT_FALSE(timer.isActive());
}

}  // namespace
}  // namespace tonmeld::test
