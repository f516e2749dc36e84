// The converting options dialog: what it shows at each opening, the live
// example name, the checks on OK, what OK, Cancel, Esc and the title bar's
// close write, and a save that fails.
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>

#include "settings/ConfigurationUnit.h"
#include "tests/support/Permissions.h"
#include "tests/ui/DesktopFixture.h"
#include "ui/OptionsUnit.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The dialog's controls as the tests read them.
struct Controls {
  explicit Controls(TOptionsForm& f)
      : form(f),
        pattern(*f.findChild<QLineEdit*>("edtOutFileName")),
        demo(*f.findChild<QLabel*>("lbDemoFile")),
        tags(*f.findChild<QCheckBox*>("chkCopyMp3Tag")),
        flac(*f.findChild<QSlider*>("tbFlacCompressionLevel")),
        flacLabel(*f.findChild<QLabel*>("lbFlacCompressionLevel")),
        mp3(*f.findChild<QSlider*>("tbMp3Bitrate")),
        mp3Label(*f.findChild<QLabel*>("lbMp3Bitrate")),
        restore(*f.findChild<QPushButton*>("Button3")),
        ok(*f.findChild<QPushButton*>("Button1")),
        cancel(*f.findChild<QPushButton*>("Button2")),
        help(*f.findChild<QPushButton*>("btnFileNameHelp")) {}
  TOptionsForm& form;
  QLineEdit& pattern;
  QLabel& demo;
  QCheckBox& tags;
  QSlider& flac;
  QLabel& flacLabel;
  QSlider& mp3;
  QLabel& mp3Label;
  QPushButton& restore;
  QPushButton& ok;
  QPushButton& cancel;
  QPushButton& help;

  std::string Shown() const {
    return pattern.text().toStdString() + " | " + demo.text().toStdString() + " | " +
           (tags.isChecked() ? "tags" : "no tags") + " | " + std::to_string(flac.value()) + " " +
           flacLabel.text().toStdString() + " | " + std::to_string(mp3.value()) + " " +
           mp3Label.text().toStdString();
  }
};

class OptionsTest : public DesktopTest {
 protected:
  // A window whose options dialog is open (shown, not run modally).
  std::unique_ptr<TMainForm> OpenOptions() {
    auto window = OpenWith(nullptr);
    window->OptionsForm().SetToday([] { return year_month_day{year{2010}, October, day{1}}; });
    window->OptionsForm().show();
    return window;
  }
  std::string Stored() const { return ReadFile(settingsFile_); }
};

TEST_F(OptionsTest, EveryControlWithItsTextAndRange) {
  auto window = OpenOptions();
  TOptionsForm& form = window->OptionsForm();
  EXPECT_EQ(form.windowTitle().toStdString(), "Converting Options");
  EXPECT_GE(form.width(), 349);
  EXPECT_GE(form.height(), 387);
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // not resizable
  const std::pair<const char*, const char*> texts[] = {
      {"GroupBox1", "General Options"},
      {"Label2", "Output File Name:"},
      {"btnFileNameHelp", "?"},
      {"Label1", "e.g. source.mp3 ->"},
      {"Label3", "Tags:"},
      {"chkCopyMp3Tag", "Copy tags (ID3v1 && ID3v2)"},  // shown with one "&"
      {"GroupBox3", "FLAC"},
      {"Label4", "Compression Level:"},
      {"Label9", "Fastest"},
      {"Label10", "Highest Compression"},
      {"GroupBox2", "Mp3"},
      {"Label5", "Sound Quality:"},
      {"Label7", "Smallest file"},
      {"Label8", "Best Quality"},
      {"Button3", "Restore Default"},
      {"Button1", "OK"},
      {"Button2", "Cancel"},
  };
  for (const auto& [name, text] : texts) {
    QObject* control = form.findChild<QObject*>(name);
    ASSERT_NE(control, nullptr) << name;
    const char* property = control->inherits("QGroupBox") ? "title" : "text";
    EXPECT_EQ(control->property(property).toString().toStdString(), text) << name;
  }
  Controls c(form);
  EXPECT_EQ(c.flac.minimum(), 0);
  EXPECT_EQ(c.flac.maximum(), 8);
  EXPECT_EQ(c.mp3.minimum(), 0);
  EXPECT_EQ(c.mp3.maximum(), 14);
  EXPECT_TRUE(c.ok.isDefault());
  EXPECT_TRUE(c.help.isFlat());
  EXPECT_EQ(c.demo.textFormat(), Qt::PlainText);

  c.help.click();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, "information");
  EXPECT_EQ(ui_.boxes[0].title, "File name pattern");
  EXPECT_EQ(ui_.boxes[0].text,
            "%f  original filename (extension excluded)\n%d  month-day-year, e.g. 10-1-2010");
}

TEST_F(OptionsTest, EachOpeningShowsTheStoredOptions) {
  const struct {
    const char* name;
    const char* options;  // the [Options] section; nullptr: no settings file
    const char* shown;
  } cases[] = {
      {"first opening without a settings file", nullptr, "%f | source.mp3 | tags | 5 5 | 8 128K"},
      {"stored 32 kbit/s: the left end", "BitRate=32\r\n", "%f | source.mp3 | tags | 5 5 | 0 32K"},
      {"every option stored",
       "BitRate=320\r\nFlacCompressionLevel=0\r\nCopyMp3Tag=FALSE\r\nFileNamePattern=%f-live\r\n",
       "%f-live | source-live.mp3 | no tags | 0 0 | 14 320K"},
      {"a stored empty pattern shows %f", "FileNamePattern=\r\nFlacCompressionLevel=8\r\n",
       "%f | source.mp3 | tags | 8 8 | 8 128K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);
    if (c.options) WriteSettings(std::string("[Options]\r\n") + c.options);
    auto window = OpenOptions();
    Controls controls(window->OptionsForm());
    EXPECT_EQ(controls.Shown(), c.shown);
    EXPECT_EQ(window->OptionsForm().focusWidget(), &controls.ok);
    EXPECT_TRUE(ui_.boxes.empty());

    // Values typed and then cancelled give way to the stored ones.
    controls.pattern.setText("typed");
    controls.flac.setValue(1);
    controls.cancel.click();
    window->OptionsForm().show();
    EXPECT_EQ(controls.Shown(), c.shown);
  }
}

TEST_F(OptionsTest, TheExampleFollowsEveryKeystroke) {
  auto window = OpenOptions();
  Controls c(window->OptionsForm());
  c.pattern.clear();
  EXPECT_EQ(c.demo.text().toStdString(), "source.mp3");  // empty means %f
  const char* after[] = {"%.mp3", "source.mp3", "source_.mp3", "source_%.mp3",
                         "source_10-1-2010.mp3"};
  const std::string typed = "%f_%d";
  for (std::size_t i = 0; i < typed.size(); ++i) {
    QTest::keyClicks(&c.pattern, QString(QChar(typed[i])));
    EXPECT_EQ(c.demo.text().toStdString(), after[i]) << typed.substr(0, i + 1);
  }
  // Not checked while typing: what is typed is shown expanded.
  c.pattern.setText("%F<%D>");
  EXPECT_EQ(c.demo.text().toStdString(), "source<10-1-2010>.mp3");
}

TEST_F(OptionsTest, TheBitRateLabelFollowsTheTrackBar) {
  auto window = OpenOptions();
  Controls c(window->OptionsForm());
  const char* labels[] = {"32K",  "40K",  "48K",  "56K",  "64K",  "80K",  "96K", "112K",
                          "128K", "144K", "160K", "192K", "224K", "256K", "320K"};
  for (int position = 0; position < 15; ++position) {
    c.mp3.setValue(position);
    EXPECT_EQ(c.mp3Label.text().toStdString(), labels[position]);
  }
  for (int level = 0; level <= 8; ++level) {
    c.flac.setValue(level);
    EXPECT_EQ(c.flacLabel.text().toStdString(), std::to_string(level));
  }
}

TEST_F(OptionsTest, OkWritesAndSavesTheFourOptions) {
  const struct {
    const char* name;
    const char* pattern;
    int level;
    int position;
    bool tags;
    const char* stored;  // the [Options] lines written
  } cases[] = {
      {"every option changed", "%f_%d", 3, 11, false,
       "FileNamePattern=%f_%d\r\nFlacCompressionLevel=3\r\nBitRate=192\r\nCopyMp3Tag=FALSE\r\n"
       "ConvertJobs=0\r\n"},
      {"an empty pattern is saved empty", "", 5, 8, true,
       "FileNamePattern=\r\nFlacCompressionLevel=5\r\nBitRate=128\r\nCopyMp3Tag=TRUE\r\n"
       "ConvertJobs=0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);
    auto window = OpenOptions();
    Controls controls(window->OptionsForm());
    controls.pattern.setText(c.pattern);
    controls.flac.setValue(c.level);
    controls.mp3.setValue(c.position);
    controls.tags.setChecked(c.tags);
    controls.ok.click();
    EXPECT_FALSE(window->OptionsForm().isVisible());
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(Stored(), std::string("[Options]\r\n") + c.stored + "\r\n");
    // The next opening reads what was written; an empty pattern shows %f.
    window->OptionsForm().show();
    EXPECT_EQ(controls.pattern.text().toStdString(), *c.pattern ? c.pattern : "%f");
    EXPECT_EQ(controls.flac.value(), c.level);
    EXPECT_EQ(controls.mp3.value(), c.position);
    EXPECT_EQ(controls.tags.isChecked(), c.tags);
  }
}

// Files at once: 0 reads "Automatic" (the lowest entry), stored values come
// back at each opening, OK writes the box's value and Restore Default sets
// Automatic.
TEST_F(OptionsTest, FilesAtOnceShowsAutomaticForZeroAndIsWrittenOnOk) {
  const struct {
    const char* name;
    const char* options;  // the [Options] section; nullptr: no settings file
    const char* shown;    // the box's text at the opening
    int typed;            // set before OK
    const char* stored;   // ConvertJobs written on OK
  } cases[] = {
      {"no settings file", nullptr, "Automatic", 1, "1"},
      {"one after the other", "ConvertJobs=1\r\n", "1", 0, "0"},
      {"the limit", "ConvertJobs=64\r\n", "64", 64, "64"},
      {"beyond the limit reads as Automatic", "ConvertJobs=65\r\n", "Automatic", 3, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);
    if (c.options) WriteSettings(std::string("[Options]\r\n") + c.options);
    auto window = OpenOptions();
    TOptionsForm& form = window->OptionsForm();
    auto* spin = form.findChild<QSpinBox*>("spinConvertJobs");
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(form.findChild<QLabel*>("lbConvertJobs")->text().toStdString(), "Files at once:");
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 64);
    EXPECT_EQ(spin->text().toStdString(), c.shown);

    Controls controls(form);
    controls.restore.click();
    EXPECT_EQ(spin->text().toStdString(), "Automatic");
    spin->setValue(c.typed);
    controls.ok.click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_NE(Stored().find(std::string("ConvertJobs=") + c.stored + "\r\n"), std::string::npos)
        << Stored();
    EXPECT_EQ(TConfiguration(settingsFile_.string()).ReadConvertJobs(), c.typed);
    form.show();
    EXPECT_EQ(spin->value(), c.typed);
    EXPECT_TRUE(ui_.boxes.empty());
  }
}

TEST_F(OptionsTest, APatternWithAnIllegalCharacterIsRefused) {
  for (const char illegal : std::string("\\/:*?\"<>|")) {
    SCOPED_TRACE(std::string(1, illegal));
    fs::remove(settingsFile_);
    ui_.boxes.clear();
    auto window = OpenOptions();
    Controls controls(window->OptionsForm());
    controls.pattern.setText(QString("a") + QChar(illegal) + "b");
    controls.ok.click();
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].kind, "warning");
    EXPECT_EQ(ui_.boxes[0].title, "Illegal file name");
    EXPECT_EQ(ui_.boxes[0].text,
              "File name can not contains illegal characters: \\ / : * ? \" < > |");
    // Nothing written; the dialog stays open with the user's entries.
    EXPECT_FALSE(fs::exists(settingsFile_));
    EXPECT_TRUE(window->OptionsForm().isVisible());
    EXPECT_EQ(controls.pattern.text().toStdString(), std::string("a") + illegal + "b");

    controls.pattern.setText("ab");
    controls.ok.click();
    EXPECT_FALSE(window->OptionsForm().isVisible());
    EXPECT_EQ(ui_.boxes.size(), 1u);
    std::string pattern = TConfiguration(settingsFile_.string()).ReadFileNamePattern();
    EXPECT_EQ(pattern, "ab");
  }
}

// Restore Default changes only the controls; Cancel, Esc and the title
// bar's close write nothing.
TEST_F(OptionsTest, RestoreDefaultThenLeavingWithoutOkKeepsTheFile) {
  const std::string stored =
      "[Options]\r\nBitRate=256\r\nFlacCompressionLevel=1\r\nCopyMp3Tag=FALSE\r\n"
      "FileNamePattern=%f (live)\r\n\r\n";
  const std::pair<const char*, std::function<void(Controls&)>> ways[] = {
      {"Cancel", [](Controls& c) { c.cancel.click(); }},
      {"Esc",
       [](Controls& c) {
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&c.form, &esc);
       }},
      {"the title bar's close", [](Controls& c) { c.form.close(); }},
  };
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    WriteSettings(stored);
    auto window = OpenOptions();
    Controls controls(window->OptionsForm());
    EXPECT_EQ(controls.Shown(), "%f (live) | source (live).mp3 | no tags | 1 1 | 13 256K");
    controls.restore.click();
    EXPECT_EQ(controls.Shown(), "%f | source.mp3 | tags | 5 5 | 8 128K");
    leave(controls);
    EXPECT_FALSE(window->OptionsForm().isVisible());
    EXPECT_EQ(Stored(), stored);
    window->OptionsForm().show();
    EXPECT_EQ(controls.Shown(), "%f (live) | source (live).mp3 | no tags | 1 1 | 13 256K");
    window->OptionsForm().hide();
    EXPECT_TRUE(ui_.boxes.empty());
  }
}

// A save that fails is reported with the file's name; a read-only settings
// file is the user's choice and stays silent.
TEST_F(OptionsTest, ASaveThatFailsIsReportedUnlessTheFileIsReadOnly) {
  const struct {
    const char* name;
    std::function<void(const fs::path& file)> before;  // before the window opens
    bool asUser;                                       // OK with the permission bits binding
    bool warned;
  } cases[] = {
      {"the settings folder cannot be made (a file is in its way)",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path().parent_path());
         WriteFile(file.parent_path(), "in the way");
       },
       false, true},
      {"a read-only settings file",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         WriteFile(file, "[Options]\r\nBitRate=64\r\n");
         fs::permissions(file, fs::perms::owner_read);
       },
       false, false},
      // (last: it is skipped where the permission bits do not bind)
      {"the settings folder is not writable",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         WriteFile(file, "[Options]\r\nBitRate=64\r\n");
         fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place("tonmeld-options");
    settingsFile_ = place.File("config/Tonmeld/options.ini");
    c.before(settingsFile_);
    const std::string before = ReadFile(settingsFile_);
    ui_.boxes.clear();
    auto window = OpenOptions();
    Controls controls(window->OptionsForm());
    controls.mp3.setValue(14);
    {
      std::optional<PermissionBitsApply> asUser;
      if (c.asUser) {
        asUser.emplace();
        const fs::path probe = settingsFile_.parent_path() / "probe";
        if (std::ofstream(probe)) {
          asUser.reset();
          fs::remove(probe);
          fs::permissions(settingsFile_.parent_path(), fs::perms::owner_all);
          GTEST_SKIP() << "permission bits do not bind here";
        }
      }
      controls.ok.click();
    }
    EXPECT_FALSE(window->OptionsForm().isVisible());
    if (c.warned) {
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].kind, "warning");
      EXPECT_NE(ui_.boxes[0].text.find(settingsFile_.string()), std::string::npos)
          << ui_.boxes[0].text;
    } else {
      EXPECT_TRUE(ui_.boxes.empty());
    }
    EXPECT_EQ(ReadFile(settingsFile_), before);
    // The options apply to this session all the same.
    EXPECT_EQ(Configuration->ReadBitRate(), c.warned ? 320 : 64);
    if (c.asUser) fs::permissions(settingsFile_.parent_path(), fs::perms::owner_all);
    window->close();
  }
}

// The Options button runs the dialog modally and reloads it each time.
TEST_F(OptionsTest, TheOptionsButtonRunsTheDialog) {
  WriteSettings("[Options]\r\nBitRate=96\r\n");
  auto window = OpenWith(nullptr);
  std::string seen;
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != &window->OptionsForm()) return;
    Controls c(window->OptionsForm());
    seen = c.Shown();
    c.mp3.setValue(0);
    c.ok.click();
  });
  Find<QPushButton>(*window, "btnOptions")->click();
  EXPECT_EQ(seen, "%f | source.mp3 | tags | 5 5 | 6 96K");
  EXPECT_EQ(TConfiguration(settingsFile_.string()).ReadBitRate(), 32);
}

}  // namespace
}  // namespace tonmeld::test
