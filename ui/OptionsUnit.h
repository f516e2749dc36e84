// The "Converting Options" dialog: on its first page the output name pattern
// with a live example, tag copying, the FLAC compression level, the MP3 bit
// rate, the quality of the other formats, how many files are converted at
// once, what a run does after a failed file and whether outputs are
// verified; on "Sound" the outputs' sample rate, bit depth, dither and
// channels, and their loudness (ReplayGain values and normalising); on
// "Folders" the library mirror's folders and names from tags, the kept
// folder tree, what is done with outputs that exist and copies of files
// nothing would change. Loaded
// from the settings at every opening, written and saved on OK.
#pragma once

#include <QDialog>
#include <chrono>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;

namespace tonmeld {

class IUiServices;
class TConfiguration;

class TOptionsForm final : public QDialog {
  Q_OBJECT

 public:
  // Settings: the store the options are read from and written to (null
  // while there is none).
  TOptionsForm(IUiServices& Services, std::function<TConfiguration*()> Settings,
               QWidget* Parent = nullptr);

  // The date the example name is made with (the local date unless set).
  void SetToday(std::function<std::chrono::year_month_day()> Today);

  // The controls from the settings store, both track-bar labels set. A
  // value that cannot be read shows its default; the others load all the
  // same, and then an EConvertError names every value that could not.
  void LoadOptions();
  // False when the pattern holds an illegal character or a line break
  // (after the warning, with its page shown and the field focused);
  // otherwise every setting of the dialog is written and the file is saved. A save that fails is
  // reported unless the settings file is read-only.
  bool SaveOptions();
  void UpdateDemoName();
  // The bit rate of the MP3 track bar's position; 128 outside the table.
  int GetSelectedBitRate() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void btnFileNameHelpClick();
  void tbFlacCompressionLevelChange();
  void tbMp3BitrateChange();
  void RestoreDefaults();
  void Confirm();
  void Cancel();

  TConfiguration& Store() const;

  // The Sound page's controls.
  QWidget* MakeSoundPage();
  // The Folders page: output folders and names from tags, the source tree,
  // outputs that exist, copies of unchanged files.
  QWidget* MakeFoldersPage();
  // The example of the path pattern, and the name pattern greyed out while
  // the path pattern names the outputs.
  void UpdatePathDemo();
  // The quality of each format that has one besides FLAC and MP3.
  QGroupBox* MakeFormatQualityGroup();

  IUiServices& FServices;
  std::function<TConfiguration*()> FSettings;
  std::function<std::chrono::year_month_day()> FToday;

  QGroupBox* generalGroup = nullptr;
  QLabel* patternCaption = nullptr;
  QLineEdit* edtOutFileName = nullptr;
  QPushButton* btnFileNameHelp = nullptr;
  QLabel* demoCaption = nullptr;
  QLabel* lbDemoFile = nullptr;
  QLabel* tagsCaption = nullptr;
  QCheckBox* chkCopyMp3Tag = nullptr;
  QCheckBox* chkFullTags = nullptr;  // only while tags are copied
  QGroupBox* flacGroup = nullptr;
  QLabel* flacLevelCaption = nullptr;
  QLabel* lbFlacCompressionLevel = nullptr;
  QSlider* tbFlacCompressionLevel = nullptr;
  QLabel* fastestCaption = nullptr;
  QLabel* highestCompressionCaption = nullptr;
  QGroupBox* mp3Group = nullptr;
  QLabel* mp3QualityCaption = nullptr;
  QLabel* lbMp3Bitrate = nullptr;
  QSlider* tbMp3Bitrate = nullptr;
  QLabel* smallestFileCaption = nullptr;
  QLabel* bestQualityCaption = nullptr;
  QGroupBox* gbFormatQuality = nullptr;
  QSpinBox* spinOpusBitRate = nullptr;    // kbit/s
  QSpinBox* spinVorbisQuality = nullptr;  // -1 to 10
  QSpinBox* spinAacBitRate = nullptr;     // kbit/s
  QComboBox* cbWavPackLevel = nullptr;    // item data: 1 fast to 4 very high
  QSpinBox* spinMp3VbrQuality = nullptr;  // lame -V
  QLabel* lbConvertJobs = nullptr;
  QSpinBox* spinConvertJobs = nullptr;  // files at once; 0 reads "Automatic"
  QLabel* lbOnFailedFile = nullptr;
  QComboBox* cbOnFailedFile = nullptr;  // item data: 0 stop the run, 1 go on
  QCheckBox* chkVerifyOutputs = nullptr;
  QTabWidget* tabOptions = nullptr;
  QWidget* tsGeneral = nullptr;  // the options above, as the dialog always had them
  QWidget* tsSound = nullptr;
  QLabel* lbSampleRate = nullptr;
  QComboBox* cbSampleRate = nullptr;  // item data: Hz, 0 for the source's
  QLabel* lbBitDepth = nullptr;
  QComboBox* cbBitDepth = nullptr;  // item data: bits, 0 for the source's
  QCheckBox* chkDither = nullptr;
  QLabel* lbChannels = nullptr;
  QComboBox* cbChannels = nullptr;  // item data: 1, 2, 0 for the source's
  QLabel* lbReplayGain = nullptr;
  QComboBox* cbReplayGain = nullptr;  // item data: 0 off, 1 track, 2 track and album
  QCheckBox* chkNormalize = nullptr;
  QSpinBox* spinTargetLoudness = nullptr;  // LUFS; only while normalising
  QLabel* lbTargetUnit = nullptr;
  QWidget* tsFolders = nullptr;
  QLabel* lbPathPattern = nullptr;
  QLineEdit* edtPathPattern = nullptr;  // empty: the name pattern alone
  QLabel* lbPathDemo = nullptr;
  QCheckBox* chkKeepFolderTree = nullptr;
  QLabel* lbExistingOutput = nullptr;
  QComboBox* cbExistingOutput = nullptr;  // item data: 0 number, 1 skip, 2 update
  QCheckBox* chkCopyUnchanged = nullptr;
  QPushButton* restoreDefaultsButton = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
};

}  // namespace tonmeld
