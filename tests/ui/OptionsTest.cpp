// The converting options dialog: what it shows at each opening, the live
// example name, the checks on OK, what OK, Cancel, Esc and the title bar's
// close write, and a save that fails.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>

#include "settings/ConfigurationUnit.h"
#include "tests/support/Permissions.h"
#include "tests/ui/DesktopFixture.h"
#include "tests/ui/ModalDialog.h"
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
       "FullTags=TRUE\r\nConvertJobs=0\r\nOnFailedFile=0\r\nVerifyOutputs=FALSE\r\nSampleRate="
       "0\r\nBitDepth=0\r\nDither=TRUE\r\n"
       "Channels=0\r\nOpusBitRate=128\r\nVorbisQuality=5\r\nAacBitRate=192\r\n"
       "WavPackLevel=3\r\nMp3VbrQuality=2\r\nReplayGain=0\r\nNormalizeLoudness="
       "FALSE\r\nTargetLoudness=-18\r\nPathPattern=\r\nKeepFolderTree=FALSE\r\n"
       "ExistingOutput=0\r\nCopyUnchanged=FALSE\r\n"},
      {"an empty pattern is saved empty", "", 5, 8, true,
       "FileNamePattern=\r\nFlacCompressionLevel=5\r\nBitRate=128\r\nCopyMp3Tag=TRUE\r\n"
       "FullTags=TRUE\r\nConvertJobs=0\r\nOnFailedFile=0\r\nVerifyOutputs=FALSE\r\nSampleRate="
       "0\r\nBitDepth=0\r\nDither=TRUE\r\n"
       "Channels=0\r\nOpusBitRate=128\r\nVorbisQuality=5\r\nAacBitRate=192\r\n"
       "WavPackLevel=3\r\nMp3VbrQuality=2\r\nReplayGain=0\r\nNormalizeLoudness="
       "FALSE\r\nTargetLoudness=-18\r\nPathPattern=\r\nKeepFolderTree=FALSE\r\n"
       "ExistingOutput=0\r\nCopyUnchanged=FALSE\r\n"},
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

// "When a file fails:" and "Verify outputs": what is stored comes back at
// the opening (anything but 1 stops the run, a value that is no yes or no
// verifies nothing), OK writes the choices, Restore Default stops the run
// and verifies nothing.
TEST_F(OptionsTest, TheFailedFileChoiceAndVerificationAreShownWrittenAndRestored) {
  const struct {
    const char* name;
    const char* options;  // the [Options] section; nullptr: no settings file
    const char* shown;    // the choice at the opening
    bool verifyShown;
  } cases[] = {
      {"no settings file", nullptr, "Stop the run", false},
      {"go on and verify", "OnFailedFile=1\r\nVerifyOutputs=TRUE\r\n", "Go on with the others",
       true},
      {"stop, verify as a number", "OnFailedFile=0\r\nVerifyOutputs=1\r\n", "Stop the run", true},
      {"out of range", "OnFailedFile=2\r\nVerifyOutputs=FALSE\r\n", "Stop the run", false},
      {"no numbers", "OnFailedFile=on\r\nVerifyOutputs=maybe\r\n", "Stop the run", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);
    if (c.options) WriteSettings(std::string("[Options]\r\n") + c.options);
    auto window = OpenOptions();
    TOptionsForm& form = window->OptionsForm();
    auto* choice = form.findChild<QComboBox*>("cbOnFailedFile");
    auto* verify = form.findChild<QCheckBox*>("chkVerifyOutputs");
    ASSERT_NE(choice, nullptr);
    ASSERT_NE(verify, nullptr);
    EXPECT_EQ(form.findChild<QLabel*>("lbOnFailedFile")->text().toStdString(),
              "When a file fails:");
    ASSERT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->itemText(0).toStdString(), "Stop the run");
    EXPECT_EQ(choice->itemText(1).toStdString(), "Go on with the others");
    EXPECT_EQ(verify->text().toStdString(), "Verify outputs");
    EXPECT_EQ(choice->currentText().toStdString(), c.shown);
    EXPECT_EQ(verify->isChecked(), c.verifyShown);

    // The other way round, written on OK and read back by the settings.
    const bool goOn = choice->currentIndex() == 0;
    choice->setCurrentIndex(goOn ? 1 : 0);
    verify->setChecked(!c.verifyShown);
    Controls controls(form);
    controls.ok.click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_NE(Stored().find(std::string("OnFailedFile=") + (goOn ? "1" : "0") + "\r\n"),
              std::string::npos)
        << Stored();
    EXPECT_NE(
        Stored().find(std::string("VerifyOutputs=") + (c.verifyShown ? "FALSE" : "TRUE") + "\r\n"),
        std::string::npos)
        << Stored();
    const TConfiguration stored(settingsFile_.string());
    EXPECT_EQ(stored.ReadOnFailedFile(), goOn ? 1 : 0);
    EXPECT_EQ(stored.ReadVerifyOutputs(), !c.verifyShown);

    form.show();
    EXPECT_EQ(choice->currentIndex(), goOn ? 1 : 0);
    controls.restore.click();
    EXPECT_EQ(choice->currentText().toStdString(), "Stop the run");
    EXPECT_FALSE(verify->isChecked());
    controls.cancel.click();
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

// A stored value that cannot be read: the error is shown, that control shows
// its default and the others their stored values; OK then writes what the
// dialog shows and nothing else.
TEST_F(OptionsTest, AnUnreadableValueShowsItsDefaultAndLeavesTheOthers) {
  const struct {
    const char* name;
    const char* bitRate;
    const char* level;
    const char* tags;
    const char* shown;
    const char* error;
    const char* written;  // BitRate, FlacCompressionLevel, CopyMp3Tag, pattern after OK
  } cases[] = {
      {"bit rate", "abc", "1", "FALSE", "%f (live) | source (live).mp3 | no tags | 1 1 | 8 128K",
       "'abc' is not a valid integer value for BitRate.", "128 1 0 %f (live)"},
      {"compression level", "256", "x9", "FALSE",
       "%f (live) | source (live).mp3 | no tags | 5 5 | 13 256K",
       "'x9' is not a valid integer value for FlacCompressionLevel.", "256 5 0 %f (live)"},
      {"tag copying", "256", "1", "maybe", "%f (live) | source (live).mp3 | tags | 1 1 | 13 256K",
       "'maybe' is not a valid yes/no value for CopyMp3Tag.", "256 1 1 %f (live)"},
      {"bit rate and tag copying", "1 2 8", "1", "?",
       "%f (live) | source (live).mp3 | tags | 1 1 | 8 128K",
       "'1 2 8' is not a valid integer value for BitRate.\n"
       "'?' is not a valid yes/no value for CopyMp3Tag.",
       "128 1 1 %f (live)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.boxes.clear();
    WriteSettings(std::string("[Options]\r\nBitRate=") + c.bitRate + "\r\nFlacCompressionLevel=" +
                  c.level + "\r\nCopyMp3Tag=" + c.tags + "\r\nFileNamePattern=%f (live)\r\n\r\n");
    auto window = OpenOptions();
    Controls controls(window->OptionsForm());
    EXPECT_EQ(ui_.boxes, (std::vector<FakeUiServices::Box>{{"error", "", c.error}}));
    EXPECT_EQ(controls.Shown(), c.shown);

    controls.ok.click();
    EXPECT_FALSE(window->OptionsForm().isVisible());
    const TConfiguration stored(settingsFile_.string());
    const std::string written = std::to_string(stored.ReadBitRate()) + " " +
                                std::to_string(stored.ReadFlacCompressionLevel()) + " " +
                                std::to_string(stored.ReadCopyMp3Tag()) + " " +
                                stored.ReadFileNamePattern();
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(controls.mp3Label.text().toStdString(), std::to_string(stored.ReadBitRate()) + "K");
    EXPECT_EQ(ui_.boxes.size(), 1u);
    window->close();
  }
}

// A line break pasted into the name pattern or the output folder is refused
// where it is entered, with a warning; nothing keeps a value the user did
// not see.
TEST_F(OptionsTest, ALineBreakInThePatternOrTheFolderIsRefusedWithAWarning) {
  const std::pair<const char*, const char*> breaks[] = {
      {"a line feed inside", "out\nput"},
      {"a trailing CR LF", "output\r\n"},
  };
  const std::string oldFolder = dir_.File("old").string();
  const std::string stored =
      "[Options]\r\nFileNamePattern=%f (live)\r\nDirAsSource=FALSE\r\nDir=" + oldFolder +
      "\r\n\r\n";
  for (const auto& [name, text] : breaks) {
    SCOPED_TRACE(name);
    {
      SCOPED_TRACE("the name pattern, pasted");
      WriteSettings(stored);
      ui_.boxes.clear();
      auto window = OpenOptions();
      Controls controls(window->OptionsForm());
      controls.pattern.selectAll();
      controls.pattern.insert(QString("%f_") + text);
      controls.ok.click();
      EXPECT_EQ(ui_.boxes, (std::vector<FakeUiServices::Box>{
                               {"warning", "Illegal file name",
                                "File name can not contain a line break (CR or LF)."}}));
      // Nothing written; the dialog stays open with the user's entry.
      EXPECT_TRUE(window->OptionsForm().isVisible());
      EXPECT_EQ(Stored(), stored);
      EXPECT_EQ(controls.pattern.text().toStdString(), std::string("%f_") + text);
      window->OptionsForm().hide();
    }
    const std::pair<const char*, std::function<void(TMainForm&, const std::string&)>> ways[] = {
        {"the output folder, pasted",
         [](TMainForm& window, const std::string& folder) {
           QLineEdit* edit = Find<QLineEdit>(window, "edtOutFolder");
           edit->selectAll();
           edit->insert(QString::fromStdString(folder));
         }},
        {"the output folder, chosen",
         [this](TMainForm& window, const std::string& folder) {
           ui_.folderAnswers = {folder};
           Find<QPushButton>(window, "btnChooseOutFolder")->click();
         }},
    };
    for (const auto& [way, enter] : ways) {
      SCOPED_TRACE(way);
      WriteSettings(stored);
      ui_.boxes.clear();
      auto window = OpenWith(nullptr);
      const std::string folder = dir_.File(text).string();
      enter(*window, folder);
      EXPECT_EQ(ui_.boxes, (std::vector<FakeUiServices::Box>{
                               {"warning", "Illegal folder name",
                                "The output folder can not contain a line break (CR or LF)."}}));
      EXPECT_EQ(Find<QLineEdit>(*window, "edtOutFolder")->text().toStdString(), oldFolder);
      // The folder the user sees is the one kept.
      window->close();
      EXPECT_EQ(TConfiguration(settingsFile_.string()).ReadDir(), oldFolder);
    }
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

// "Full tags and cover art" sits under the tags box, can be changed only
// while tags are copied, is read and written under FullTags and is turned
// on by Restore Default.
TEST_F(OptionsTest, TheFullTagsBoxFollowsTheTagsBoxAndItsSetting) {
  WriteSettings("[Options]\r\nCopyMp3Tag=FALSE\r\nFullTags=FALSE\r\n\r\n");
  auto window = OpenOptions();
  Controls controls(window->OptionsForm());
  auto* full = window->OptionsForm().findChild<QCheckBox*>("chkFullTags");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->text().toStdString(), "Full tags and cover art");
  EXPECT_EQ(full->parentWidget(), controls.tags.parentWidget());
  EXPECT_GT(full->geometry().top(), controls.tags.geometry().top());
  EXPECT_FALSE(full->isChecked());
  EXPECT_FALSE(full->isEnabled());
  controls.tags.setChecked(true);
  EXPECT_TRUE(full->isEnabled());
  controls.tags.setChecked(false);
  EXPECT_FALSE(full->isEnabled());

  controls.restore.click();
  EXPECT_TRUE(full->isChecked());
  EXPECT_TRUE(full->isEnabled());
  full->setChecked(false);
  controls.ok.click();
  const TConfiguration stored(settingsFile_.string());
  EXPECT_FALSE(stored.ReadFullTags());
  EXPECT_TRUE(stored.ReadCopyMp3Tag());

  // Absent, the setting is on.
  fs::remove(settingsFile_);
  auto fresh = OpenOptions();
  auto* freshFull = fresh->OptionsForm().findChild<QCheckBox*>("chkFullTags");
  EXPECT_TRUE(freshFull->isChecked());
  EXPECT_TRUE(freshFull->isEnabled());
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
    EXPECT_EQ(window->Session().Settings()->ReadBitRate(), c.warned ? 320 : 64);
    if (c.asUser) fs::permissions(settingsFile_.parent_path(), fs::perms::owner_all);
    window->close();
  }
}

// The Options button runs the dialog modally and reloads it each time.
TEST_F(OptionsTest, TheOptionsButtonRunsTheDialog) {
  WriteSettings("[Options]\r\nBitRate=96\r\n");
  auto window = OpenWith(nullptr);
  std::string seen;
  const ModalAnswer answer([&](QWidget& modal) {
    if (&modal != &window->OptionsForm()) return;
    Controls c(window->OptionsForm());
    seen = c.Shown();
    c.mp3.setValue(0);
    c.ok.click();
  });
  Find<QPushButton>(*window, "btnOptions")->click();
  EXPECT_EQ(seen, "%f | source.mp3 | tags | 5 5 | 6 96K");
  EXPECT_EQ(TConfiguration(settingsFile_.string()).ReadBitRate(), 32);
}

// The Sound page: its controls with their texts and choices, the stored
// choices at each opening (an unreadable one shows its default and is
// named), what OK writes, and Restore Default. The first page is the one
// shown at first.
TEST_F(OptionsTest, TheSoundPageShowsWritesAndRestoresTheOutputsSound) {
  auto window = OpenOptions();
  TOptionsForm& form = window->OptionsForm();
  auto* tabs = form.findChild<QTabWidget*>("tabOptions");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0).toStdString(), "General");
  EXPECT_EQ(tabs->tabText(1).toStdString(), "Sound");
  EXPECT_EQ(tabs->tabText(2).toStdString(), "Folders");
  EXPECT_EQ(tabs->currentIndex(), 0);
  // The existing controls stay on the first page.
  for (const char* name : {"GroupBox1", "GroupBox3", "GroupBox2", "spinConvertJobs"})
    EXPECT_TRUE(tabs->widget(0)->isAncestorOf(form.findChild<QWidget*>(name))) << name;
  auto* rate = form.findChild<QComboBox*>("cbSampleRate");
  auto* depth = form.findChild<QComboBox*>("cbBitDepth");
  auto* dither = form.findChild<QCheckBox*>("chkDither");
  auto* channels = form.findChild<QComboBox*>("cbChannels");
  ASSERT_TRUE(rate && depth && dither && channels);
  for (QWidget* control : std::initializer_list<QWidget*>{rate, depth, dither, channels})
    EXPECT_TRUE(tabs->widget(1)->isAncestorOf(control)) << control->objectName().toStdString();
  const auto items = [](const QComboBox* box) {
    std::string text;
    for (int i = 0; i < box->count(); ++i)
      text += box->itemText(i).toStdString() + "=" + std::to_string(box->itemData(i).toInt()) + ";";
    return text;
  };
  EXPECT_EQ(items(rate),
            "Same as source=0;44.1 kHz=44100;48 kHz=48000;88.2 kHz=88200;96 kHz=96000;"
            "176.4 kHz=176400;192 kHz=192000;");
  EXPECT_EQ(items(depth), "Same as source=0;16 bit=16;24 bit=24;");
  EXPECT_EQ(items(channels), "Same as source=0;Mono=1;Stereo=2;");
  EXPECT_EQ(dither->text().toStdString(), "Dither");
  const std::pair<const char*, const char*> labels[] = {{"lbSampleRate", "Output sample rate:"},
                                                        {"lbBitDepth", "Bit depth:"},
                                                        {"lbChannels", "Channels:"}};
  for (const auto& [name, text] : labels) {
    auto* label = form.findChild<QLabel*>(name);
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(label->text().toStdString(), text);
  }
  form.hide();
  window->close();

  const auto shown = [&] {
    return std::to_string(rate->currentData().toInt()) + " " +
           std::to_string(depth->currentData().toInt()) + " " +
           (dither->isChecked() ? "dither" : "no dither") + " " +
           std::to_string(channels->currentData().toInt());
  };
  const struct {
    const char* name;
    const char* stored;  // the [Options] lines
    const char* shown;
    const char* error;  // nullptr: none
  } cases[] = {
      {"nothing stored", "", "0 0 dither 0", nullptr},
      {"every choice stored", "SampleRate=96000\r\nBitDepth=24\r\nDither=FALSE\r\nChannels=1\r\n",
       "96000 24 no dither 1", nullptr},
      {"values not offered", "SampleRate=22050\r\nBitDepth=20\r\nChannels=6\r\n", "0 0 dither 0",
       nullptr},
      {"an unreadable rate", "SampleRate=fast\r\nBitDepth=16\r\n", "0 16 dither 0",
       "'fast' is not a valid integer value for SampleRate."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.boxes.clear();
    WriteSettings(std::string("[Options]\r\n") + c.stored + "\r\n");
    auto opened = OpenOptions();
    TOptionsForm& f = opened->OptionsForm();
    rate = f.findChild<QComboBox*>("cbSampleRate");
    depth = f.findChild<QComboBox*>("cbBitDepth");
    dither = f.findChild<QCheckBox*>("chkDither");
    channels = f.findChild<QComboBox*>("cbChannels");
    EXPECT_EQ(shown(), c.shown);
    if (c.error)
      EXPECT_EQ(ui_.boxes, (std::vector<FakeUiServices::Box>{{"error", "", c.error}}));
    else
      EXPECT_TRUE(ui_.boxes.empty());
    ui_.boxes.clear();

    // OK writes what the page shows after a change.
    rate->setCurrentIndex(rate->findData(48000));
    depth->setCurrentIndex(depth->findData(16));
    dither->setChecked(!dither->isChecked());
    channels->setCurrentIndex(channels->findData(2));
    const bool ditherAfter = dither->isChecked();
    Controls(f).ok.click();
    EXPECT_FALSE(f.isVisible());
    const TConfiguration written(settingsFile_.string());
    EXPECT_EQ(written.ReadSampleRate(), 48000);
    EXPECT_EQ(written.ReadBitDepth(), 16);
    EXPECT_EQ(written.ReadDither(), ditherAfter);
    EXPECT_EQ(written.ReadChannels(), 2);

    // Restore Default brings each source's own back, dither on.
    f.show();
    Controls(f).restore.click();
    EXPECT_EQ(shown(), "0 0 dither 0");
    Controls(f).ok.click();
    const TConfiguration restored(settingsFile_.string());
    EXPECT_EQ(restored.ReadSampleRate(), 0);
    EXPECT_EQ(restored.ReadBitDepth(), 0);
    EXPECT_TRUE(restored.ReadDither());
    EXPECT_EQ(restored.ReadChannels(), 0);
    opened->close();
  }
}

// A pattern refused on OK while another page is open: the first page comes
// up with the pattern field focused.
TEST_F(OptionsTest, ARefusedPatternShowsItsPageWithTheFieldFocused) {
  auto window = OpenOptions();
  TOptionsForm& form = window->OptionsForm();
  form.activateWindow();
  auto* tabs = form.findChild<QTabWidget*>("tabOptions");
  Controls controls(form);
  controls.pattern.setText("a?b");
  tabs->setCurrentIndex(1);
  controls.ok.click();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].title, "Illegal file name");
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(form.focusWidget(), &controls.pattern);
}

// The Sound page's loudness controls: their texts and choices, the stored
// values at opening (out of range ones show their defaults), the target
// usable only while normalising, what OK writes and Restore Default.
TEST_F(OptionsTest, TheLoudnessControlsShowWriteAndRestoreTheirSettings) {
  const struct {
    const char* name;
    const char* stored;
    const char* shown;
  } cases[] = {
      {"nothing stored", "", "0 off -18"},
      {"every choice stored", "ReplayGain=2\r\nNormalizeLoudness=TRUE\r\nTargetLoudness=-14\r\n",
       "2 on -14"},
      {"values outside", "ReplayGain=3\r\nTargetLoudness=-40\r\n", "0 off -18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(std::string("[Options]\r\n") + c.stored + "\r\n");
    auto window = OpenOptions();
    TOptionsForm& form = window->OptionsForm();
    auto* tabs = form.findChild<QTabWidget*>("tabOptions");
    auto* replayGain = form.findChild<QComboBox*>("cbReplayGain");
    auto* normalize = form.findChild<QCheckBox*>("chkNormalize");
    auto* target = form.findChild<QSpinBox*>("spinTargetLoudness");
    ASSERT_TRUE(tabs && replayGain && normalize && target);
    for (QWidget* control : std::initializer_list<QWidget*>{replayGain, normalize, target})
      EXPECT_TRUE(tabs->widget(1)->isAncestorOf(control)) << control->objectName().toStdString();
    std::string items;
    for (int i = 0; i < replayGain->count(); ++i)
      items += replayGain->itemText(i).toStdString() + "=" +
               std::to_string(replayGain->itemData(i).toInt()) + ";";
    EXPECT_EQ(items, "Off=0;Track=1;Track and album=2;");
    EXPECT_EQ(form.findChild<QLabel*>("lbReplayGain")->text().toStdString(), "ReplayGain:");
    EXPECT_EQ(normalize->text().toStdString(), "Normalise loudness to");
    EXPECT_EQ(target->minimum(), -30);
    EXPECT_EQ(target->maximum(), -5);
    const auto shown = [&] {
      return std::to_string(replayGain->currentData().toInt()) + " " +
             (normalize->isChecked() ? "on" : "off") + " " + std::to_string(target->value());
    };
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(target->isEnabled(), normalize->isChecked());

    replayGain->setCurrentIndex(replayGain->findData(1));
    normalize->setChecked(true);
    EXPECT_TRUE(target->isEnabled());
    target->setValue(-23);
    Controls(form).ok.click();
    const TConfiguration written(settingsFile_.string());
    EXPECT_EQ(written.ReadReplayGain(), 1);
    EXPECT_TRUE(written.ReadNormalizeLoudness());
    EXPECT_EQ(written.ReadTargetLoudness(), -23);

    form.show();
    Controls(form).restore.click();
    EXPECT_EQ(shown(), "0 off -18");
    EXPECT_FALSE(target->isEnabled());
    Controls(form).ok.click();
    const TConfiguration restored(settingsFile_.string());
    EXPECT_EQ(restored.ReadReplayGain(), 0);
    EXPECT_FALSE(restored.ReadNormalizeLoudness());
    EXPECT_EQ(restored.ReadTargetLoudness(), -18);
    window->close();
  }
}

// The Folders page: its controls and choices, the example from a sample tag
// set, the name pattern greyed out while the path pattern is in use, what
// OK writes, the refusal of an illegal character, Restore Default.
TEST_F(OptionsTest, TheFoldersPageShowsWritesAndRestoresTheMirrorSettings) {
  const struct {
    const char* name;
    const char* stored;
    const char* shown;  // pattern | example | tree | existing | copy
  } cases[] = {
      {"nothing stored", "",
       " | e.g. the output file name of the General page | flat | 0 | convert"},
      {"every setting stored",
       "PathPattern=%albumartist%/%album%/%track% %title%\r\nKeepFolderTree=TRUE\r\n"
       "ExistingOutput=2\r\nCopyUnchanged=TRUE\r\n",
       "%albumartist%/%album%/%track% %title% | e.g. Nina Simone/Pastel Blues/07 Sinnerman.mp3 | "
       "tree | 2 | copy"},
      {"a choice outside", "ExistingOutput=7\r\n",
       " | e.g. the output file name of the General page | flat | 0 | convert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(std::string("[Options]\r\n") + c.stored + "\r\n");
    auto window = OpenOptions();
    TOptionsForm& form = window->OptionsForm();
    auto* tabs = form.findChild<QTabWidget*>("tabOptions");
    auto* pattern = form.findChild<QLineEdit*>("edtPathPattern");
    auto* demo = form.findChild<QLabel*>("lbPathDemo");
    auto* tree = form.findChild<QCheckBox*>("chkKeepFolderTree");
    auto* existing = form.findChild<QComboBox*>("cbExistingOutput");
    auto* copy = form.findChild<QCheckBox*>("chkCopyUnchanged");
    ASSERT_TRUE(tabs && pattern && demo && tree && existing && copy);
    EXPECT_EQ(tabs->tabText(2).toStdString(), "Folders");
    for (QWidget* control : std::initializer_list<QWidget*>{pattern, tree, existing, copy})
      EXPECT_TRUE(tabs->widget(2)->isAncestorOf(control)) << control->objectName().toStdString();
    EXPECT_EQ(form.findChild<QLabel*>("lbPathPattern")->text().toStdString(),
              "Folders and name from tags:");
    EXPECT_EQ(form.findChild<QLabel*>("lbExistingOutput")->text().toStdString(),
              "When the output exists:");
    EXPECT_EQ(tree->text().toStdString(), "Keep the folder tree of added folders");
    EXPECT_EQ(copy->text().toStdString(), "Copy files already in the output format unchanged");
    std::string items;
    for (int i = 0; i < existing->count(); ++i)
      items += existing->itemText(i).toStdString() + "=" +
               std::to_string(existing->itemData(i).toInt()) + ";";
    EXPECT_EQ(items, "Add a number=0;Skip the file=1;Replace it when the source is newer=2;");
    const auto shown = [&] {
      return pattern->text().toStdString() + " | " + demo->text().toStdString() + " | " +
             (tree->isChecked() ? "tree" : "flat") + " | " +
             std::to_string(existing->currentData().toInt()) + " | " +
             (copy->isChecked() ? "copy" : "convert");
    };
    EXPECT_EQ(shown(), c.shown);
    Controls controls(form);
    EXPECT_EQ(controls.pattern.isEnabled(), pattern->text().isEmpty());

    // The example follows the field, tag text made safe; the name pattern
    // is greyed out while it is in use.
    pattern->setText("%genre%/%artist% - %title% (%year%)");
    EXPECT_EQ(demo->text().toStdString(), "e.g. Jazz/Nina Simone - Sinnerman (1965).mp3");
    EXPECT_FALSE(controls.pattern.isEnabled());

    // Illegal characters other than "/" are refused with the warning.
    ui_.boxes.clear();
    pattern->setText("%artist%:%album%");
    tabs->setCurrentIndex(0);
    controls.ok.click();
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].title, "Illegal file name");
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_TRUE(form.isVisible());

    ui_.boxes.clear();
    pattern->setText("%artist%/%album%");
    tree->setChecked(true);
    existing->setCurrentIndex(existing->findData(1));
    copy->setChecked(true);
    controls.ok.click();
    EXPECT_TRUE(ui_.boxes.empty());
    const TConfiguration written(settingsFile_.string());
    EXPECT_EQ(written.ReadPathPattern(), "%artist%/%album%");
    EXPECT_TRUE(written.ReadKeepFolderTree());
    EXPECT_EQ(written.ReadExistingOutput(), 1);
    EXPECT_TRUE(written.ReadCopyUnchanged());

    form.show();
    controls.restore.click();
    EXPECT_EQ(shown(), " | e.g. the output file name of the General page | flat | 0 | convert");
    EXPECT_TRUE(controls.pattern.isEnabled());
    window->close();
  }
}

}  // namespace
}  // namespace tonmeld::test
