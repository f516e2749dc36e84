/*
 * Builds the converting options dialog, fills it from the stored settings and writes them back on
 * OK. The constructor makes the controls of three tab pages, chains their Tab order, connects them
 * and fixes the size. Each opening runs LoadOptions from showEvent, so edits left by a cancelled
 * dialog are replaced. Until Confirm runs SaveOptions, changes live in the controls alone, those
 * of RestoreDefaults included. The settings object is not kept: Store asks the callback for it
 * each time and throws when there is none.
 */
#include "ui/OptionsUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "conversion/OutputNaming.h"
#include "conversion/PathPattern.h"
#include "settings/ConfigurationUnit.h"
#include "ui/DialogFlags.h"
#include "ui/UiServices.h"

namespace tonmeld {

namespace {

// Shown when the stored level cannot be read, and set again by RestoreDefaults.
constexpr int kDefaultFlacLevel = 5;
// A position in BitRateTable, not a rate. It has to keep pointing at the entry 128, because
// LoadOptions and GetSelectedBitRate fall back to the number 128 and the label is first made with
// "128K".
constexpr int kDefaultBitRateIndex = 8;  // 128 kbit/s

// The name becomes the object name by which the label can be found. Plain text format keeps Qt
// from reading the caption as rich text, so characters such as < appear as typed.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, bool grey = false) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  if (grey) {
    // The palette is changed as a copy and set back, so the grey stays with this one label.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(109, 109, 109));  // the desktop's grey text
    label->setPalette(p);
  }
  return label;
}

// Makes a bar with positions 0 to maximum, so a maximum of 8 gives nine positions. The callers
// turn a position into its meaning themselves.
QSlider* MakeTrackBar(QWidget* parent, const char* name, int maximum) {
  auto* bar = new QSlider(Qt::Horizontal, parent);
  bar->setObjectName(name);
  bar->setRange(0, maximum);
  bar->setSingleStep(1);
  // Qt's default page step is 10, which would carry a short bar like these from one end to the
  // other at a single click beside the thumb.
  bar->setPageStep(1);
  bar->setTickPosition(QSlider::TicksBelow);
  bar->setTickInterval(1);
  return bar;
}

// A group of a caption with its value label, a track bar, and the meanings
// of its two ends under them.
void LayOutTrackBarGroup(QGroupBox* group, QLabel* caption, QLabel* value, QSlider* bar,
                         QLabel* left, QLabel* right) {
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(13, 8, 13, 8);
  column->setSpacing(2);
  auto* top = new QHBoxLayout;
  // With an equal stretch before and after them, the caption and its value stay together in the
  // middle while the value's width changes.
  top->addStretch(1);
  top->addWidget(caption);
  top->addWidget(value);
  top->addStretch(1);
  column->addLayout(top);
  column->addWidget(bar);
  auto* ends = new QHBoxLayout;
  ends->addWidget(left);
  // The stretch pushes the two meanings apart, each under its own end of the bar.
  ends->addStretch(1);
  ends->addWidget(right);
  column->addLayout(ends);
}

// Each item carries the number that goes into the settings as its item data. Texts and their order
// can therefore change without touching stored settings, but the numbers cannot.
QComboBox* MakeChoiceBox(QWidget* parent, const char* name,
                         std::initializer_list<std::pair<const char*, int>> items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  for (const auto& [text, value] : items) box->addItem(text, value);
  return box;
}

// Selects the item holding `value`; the first ("Same as source") when none does.
void SelectValue(QComboBox* box, int value) {
  // findData gives -1 for a value no item holds, and max turns that into index 0. In the sample
  // rate box 48000 selects index 2, while 22050 would select index 0.
  box->setCurrentIndex(std::max(0, box->findData(value)));
}

// The counterpart of SelectValue. With no current item the data is an invalid QVariant, which
// toInt turns into 0.
int SelectedValue(const QComboBox* box) { return box->currentData().toInt(); }

}  // namespace

// The order of the steps matters: the general group comes before the Folders page, whose builder
// already uses edtOutFileName. All pages come before the Tab order and the connections, which name
// their controls, and FormCreate comes after the connections so that moving the bit rate bar
// updates its label.
TOptionsForm::TOptionsForm(IUiServices& Services, std::function<TConfiguration*()> Settings,
                           QWidget* Parent)
    : QDialog(Parent, kFixedDialogFlags),
      FServices(Services),
      FSettings(std::move(Settings)),
      FToday(LocalDateToday) {
  setObjectName("OptionsForm");
  setWindowTitle("Converting Options");

  generalGroup = new QGroupBox("General Options", this);
  generalGroup->setObjectName("GroupBox1");
  patternCaption = MakeLabel(generalGroup, "Label2", "Output File Name:");
  edtOutFileName = new QLineEdit("%f", generalGroup);
  edtOutFileName->setObjectName("edtOutFileName");
  edtOutFileName->setMinimumWidth(113);
  btnFileNameHelp = new QPushButton("?", generalGroup);
  btnFileNameHelp->setObjectName("btnFileNameHelp");
  btnFileNameHelp->setFlat(true);
  // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would then
  // take the Enter key. Switching it off here and on the other buttons leaves Enter to OK.
  btnFileNameHelp->setAutoDefault(false);
  // At least 17 pixels wide, more where the font needs it: a question mark 12 pixels wide gives 12
  // + 10 = 22.
  btnFileNameHelp->setFixedWidth(
      std::max(17, btnFileNameHelp->fontMetrics().horizontalAdvance("?") + 10));
  demoCaption = MakeLabel(generalGroup, "Label1", "e.g. source.mp3 ->", true);
  lbDemoFile = MakeLabel(generalGroup, "lbDemoFile", "source.mp3", true);
  tagsCaption = MakeLabel(generalGroup, "Label3", "Tags:");
  // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut and
  // disappear from the text.
  chkCopyMp3Tag = new QCheckBox("Copy tags (ID3v1 && ID3v2)", generalGroup);
  chkCopyMp3Tag->setObjectName("chkCopyMp3Tag");
  chkCopyMp3Tag->setChecked(true);
  chkFullTags = new QCheckBox("Full tags and cover art", generalGroup);
  chkFullTags->setObjectName("chkFullTags");
  chkFullTags->setChecked(true);
  // Full tags can be chosen only while tags are copied at all. The signal comes only on a change,
  // so the start state has to agree by itself: the first box is checked and the second enabled.
  // Disabling keeps the second box's tick, and it is still saved.
  connect(chkCopyMp3Tag, &QCheckBox::toggled, chkFullTags, &QWidget::setEnabled);
  {
    auto* grid = new QGridLayout(generalGroup);
    grid->setContentsMargins(9, 8, 9, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    grid->addWidget(patternCaption, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* pattern = new QHBoxLayout;
    pattern->setSpacing(4);
    pattern->addWidget(edtOutFileName, 1);
    pattern->addWidget(btnFileNameHelp);
    grid->addLayout(pattern, 0, 1);
    grid->addWidget(demoCaption, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(lbDemoFile, 1, 1);
    grid->addWidget(tagsCaption, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(chkCopyMp3Tag, 2, 1);
    grid->addWidget(chkFullTags, 3, 1);
    grid->setColumnStretch(1, 1);
  }

  flacGroup = new QGroupBox("FLAC", this);
  flacGroup->setObjectName("GroupBox3");
  flacLevelCaption = MakeLabel(flacGroup, "Label4", "Compression Level:");
  lbFlacCompressionLevel = MakeLabel(flacGroup, "lbFlacCompressionLevel", "0");
  tbFlacCompressionLevel = MakeTrackBar(flacGroup, "tbFlacCompressionLevel", 8);
  fastestCaption = MakeLabel(flacGroup, "Label9", "Fastest");
  highestCompressionCaption = MakeLabel(flacGroup, "Label10", "Highest Compression");
  LayOutTrackBarGroup(flacGroup, flacLevelCaption, lbFlacCompressionLevel, tbFlacCompressionLevel,
                      fastestCaption, highestCompressionCaption);

  mp3Group = new QGroupBox("Mp3", this);
  mp3Group->setObjectName("GroupBox2");
  mp3QualityCaption = MakeLabel(mp3Group, "Label5", "Sound Quality:");
  lbMp3Bitrate = MakeLabel(mp3Group, "lbMp3Bitrate", "128K");
  // The 14 is provisional: FormCreate replaces the range with one taken from the size of
  // BitRateTable.
  tbMp3Bitrate = MakeTrackBar(mp3Group, "tbMp3Bitrate", 14);
  smallestFileCaption = MakeLabel(mp3Group, "Label7", "Smallest file");
  bestQualityCaption = MakeLabel(mp3Group, "Label8", "Best Quality");
  LayOutTrackBarGroup(mp3Group, mp3QualityCaption, lbMp3Bitrate, tbMp3Bitrate, smallestFileCaption,
                      bestQualityCaption);

  lbConvertJobs = MakeLabel(this, "lbConvertJobs", "Files at once:");
  spinConvertJobs = new QSpinBox(this);
  spinConvertJobs->setObjectName("spinConvertJobs");
  spinConvertJobs->setRange(0, kMaxConvertJobs);
  // A spin box shows its special text at the minimum of its range, so the minimum must stay 0 for
  // "Automatic" to stand for 0.
  spinConvertJobs->setSpecialValueText("Automatic");  // 0: one file per processor core
  spinConvertJobs->setToolTip("How many files are converted at the same time");
  // A buddy ties the caption to its field, which lets accessibility tools name the field by it.
  lbConvertJobs->setBuddy(spinConvertJobs);
  lbOnFailedFile = MakeLabel(this, "lbOnFailedFile", "When a file fails:");
  cbOnFailedFile =
      MakeChoiceBox(this, "cbOnFailedFile", {{"Stop the run", 0}, {"Go on with the others", 1}});
  cbOnFailedFile->setToolTip(
      "Going on, the files that failed are listed with their reasons once the run ends");
  lbOnFailedFile->setBuddy(cbOnFailedFile);
  chkVerifyOutputs = new QCheckBox("Verify outputs", this);
  chkVerifyOutputs->setObjectName("chkVerifyOutputs");
  chkVerifyOutputs->setToolTip(
      "Each output is decoded again once written: lossless ones must hold exactly the samples "
      "encoded, lossy ones must decode to their full length");

  restoreDefaultsButton = new QPushButton("Restore Default", this);
  restoreDefaultsButton->setObjectName("Button3");
  restoreDefaultsButton->setMinimumSize(105, 25);
  restoreDefaultsButton->setAutoDefault(false);
  okButton = new QPushButton("OK", this);
  okButton->setObjectName("Button1");
  okButton->setMinimumSize(75, 25);
  // Enter confirms the dialog from a field such as the name pattern.
  okButton->setDefault(true);
  cancelButton = new QPushButton("Cancel", this);
  cancelButton->setObjectName("Button2");
  cancelButton->setMinimumSize(75, 25);
  cancelButton->setAutoDefault(false);

  // The first page holds the options as the dialog has always shown them.
  tabOptions = new QTabWidget(this);
  tabOptions->setObjectName("tabOptions");
  // Made without a parent because addTab hands the page to the tab widget, which then owns it. The
  // groups made above as children of the dialog move into this page when its layout takes them.
  tsGeneral = new QWidget;
  tsGeneral->setObjectName("tsGeneral");
  {
    auto* page = new QVBoxLayout(tsGeneral);
    page->setContentsMargins(8, 8, 8, 8);
    page->setSpacing(6);
    page->addWidget(generalGroup);
    page->addWidget(flacGroup);
    page->addWidget(mp3Group);
    // Besides returning the group, the call sets the member pointers of its five fields, which the
    // Tab order below needs.
    page->addWidget(MakeFormatQualityGroup());
    auto* jobs = new QHBoxLayout;
    jobs->setContentsMargins(9, 4, 9, 0);
    jobs->setSpacing(6);
    jobs->addWidget(lbConvertJobs);
    jobs->addWidget(spinConvertJobs);
    jobs->addSpacing(12);
    jobs->addWidget(lbOnFailedFile);
    jobs->addWidget(cbOnFailedFile);
    jobs->addSpacing(12);
    // On one line with the others: the page must fit a short screen at a
    // large scale.
    jobs->addWidget(chkVerifyOutputs);
    jobs->addStretch(1);
    page->addLayout(jobs);
    page->addStretch(1);
  }
  tabOptions->addTab(tsGeneral, "General");
  tsSound = MakeSoundPage();
  tabOptions->addTab(tsSound, "Sound");
  tsFolders = MakeFoldersPage();
  tabOptions->addTab(tsFolders, "Folders");

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 12);
  column->setSpacing(8);
  // The stretch factor gives spare height to the pages, not to the button row.
  column->addWidget(tabOptions, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  buttons->addWidget(restoreDefaultsButton);
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addWidget(cancelButton);
  column->addLayout(buttons);

  // The Tab key goes down each page, the buttons last.
  setTabOrder(edtOutFileName, btnFileNameHelp);
  // Each call starts from the control the call before ended with, which makes one unbroken chain.
  // A new control has to go in between: split one pair into two, or the chain skips it. Controls
  // of all three pages are in the chain, so every page must be built by now.
  setTabOrder(btnFileNameHelp, chkCopyMp3Tag);
  setTabOrder(chkCopyMp3Tag, chkFullTags);
  setTabOrder(chkFullTags, tbFlacCompressionLevel);
  setTabOrder(tbFlacCompressionLevel, tbMp3Bitrate);
  setTabOrder(tbMp3Bitrate, spinOpusBitRate);
  setTabOrder(spinOpusBitRate, spinVorbisQuality);
  setTabOrder(spinVorbisQuality, spinAacBitRate);
  setTabOrder(spinAacBitRate, cbWavPackLevel);
  setTabOrder(cbWavPackLevel, spinMp3VbrQuality);
  setTabOrder(spinMp3VbrQuality, spinConvertJobs);
  setTabOrder(spinConvertJobs, cbOnFailedFile);
  setTabOrder(cbOnFailedFile, chkVerifyOutputs);
  setTabOrder(chkVerifyOutputs, cbSampleRate);
  setTabOrder(cbSampleRate, cbBitDepth);
  setTabOrder(cbBitDepth, chkDither);
  setTabOrder(chkDither, cbChannels);
  setTabOrder(cbChannels, cbReplayGain);
  setTabOrder(cbReplayGain, chkNormalize);
  setTabOrder(chkNormalize, spinTargetLoudness);
  setTabOrder(spinTargetLoudness, edtPathPattern);
  setTabOrder(edtPathPattern, chkKeepFolderTree);
  setTabOrder(chkKeepFolderTree, cbExistingOutput);
  setTabOrder(cbExistingOutput, chkCopyUnchanged);
  setTabOrder(chkCopyUnchanged, restoreDefaultsButton);
  setTabOrder(restoreDefaultsButton, okButton);
  setTabOrder(okButton, cancelButton);

  // textChanged also reports text set by the program, so loading and restoring defaults refresh
  // the example name just as typing does.
  connect(edtOutFileName, &QLineEdit::textChanged, this,
          [this] { Guarded(FServices, [this] { UpdateDemoName(); }); });
  connect(edtPathPattern, &QLineEdit::textChanged, this,
          [this] { Guarded(FServices, [this] { UpdatePathDemo(); }); });
  connect(btnFileNameHelp, &QPushButton::clicked, this,
          [this] { Guarded(FServices, [this] { btnFileNameHelpClick(); }); });
  // valueChanged comes only when the position really changes, which is why LoadOptions also calls
  // the label methods directly.
  connect(tbFlacCompressionLevel, &QSlider::valueChanged, this,
          [this] { Guarded(FServices, [this] { tbFlacCompressionLevelChange(); }); });
  connect(tbMp3Bitrate, &QSlider::valueChanged, this,
          [this] { Guarded(FServices, [this] { tbMp3BitrateChange(); }); });
  connect(restoreDefaultsButton, &QPushButton::clicked, this,
          [this] { Guarded(FServices, [this] { RestoreDefaults(); }); });
  connect(okButton, &QPushButton::clicked, this,
          [this] { Guarded(FServices, [this] { Confirm(); }); });
  connect(cancelButton, &QPushButton::clicked, this,
          [this] { Guarded(FServices, [this] { Cancel(); }); });

  FormCreate();
  // Sized last, when the layouts know what their contents need. Width and height are each the
  // larger of the two: a hint of 420 by 360 gives 420 by 387. From then on the user cannot resize
  // the dialog.
  setFixedSize(QSize(349, 387).expandedTo(sizeHint()));
}

// Covers both a missing callback and one that returns null, so the callers can use the reference
// without a check. LoadOptions calls it before changing a control and SaveOptions before writing a
// value, so a throw leaves neither half done.
TConfiguration& TOptionsForm::Store() const {
  TConfiguration* settings = FSettings ? FSettings() : nullptr;
  if (!settings) throw std::runtime_error("The settings are not loaded");
  return *settings;
}

// Creates the group with its five fields and returns it for the General page's layout, which takes
// it over from the dialog.
QGroupBox* TOptionsForm::MakeFormatQualityGroup() {
  gbFormatQuality = new QGroupBox("Other Formats", this);
  gbFormatQuality->setObjectName("gbFormatQuality");
  // The helper uses gbFormatQuality as the parent of each box, so the group must be made before
  // the first call. The limits come from the settings constants, which keeps the dialog from
  // offering a value outside them.
  const auto spin = [this](const char* name, int low, int high, const char* suffix,
                           const char* tip) {
    auto* box = new QSpinBox(gbFormatQuality);
    box->setObjectName(name);
    box->setRange(low, high);
    box->setSuffix(suffix);
    box->setToolTip(tip);
    return box;
  };
  spinOpusBitRate = spin("spinOpusBitRate", kMinOpusBitRate, kMaxOpusBitRate, " kbit/s",
                         "Opus bit rate; Opus files are made at 48 kHz");
  spinVorbisQuality = spin("spinVorbisQuality", kMinVorbisQuality, kMaxVorbisQuality, "",
                           "Ogg Vorbis quality: -1 smallest, 10 best");
  spinAacBitRate =
      spin("spinAacBitRate", kMinAacBitRate, kMaxAacBitRate, " kbit/s", "AAC (M4A) bit rate");
  cbWavPackLevel = MakeChoiceBox(gbFormatQuality, "cbWavPackLevel",
                                 {{"Fast", 1}, {"Normal", 2}, {"High", 3}, {"Very high", 4}});
  cbWavPackLevel->setToolTip("WavPack compression: higher is smaller and slower; always lossless");
  spinMp3VbrQuality = spin("spinMp3VbrQuality", kMinMp3VbrQuality, kMaxMp3VbrQuality, "",
                           "Mp3 VBR quality (lame -V): 0 best, 9 smallest");
  // The order here is the order on screen, filling the first column downwards and then the second.
  const std::pair<const char*, QWidget*> rows[] = {{"Opus bit rate:", spinOpusBitRate},
                                                   {"Ogg Vorbis quality:", spinVorbisQuality},
                                                   {"AAC bit rate:", spinAacBitRate},
                                                   {"WavPack:", cbWavPackLevel},
                                                   {"Mp3 VBR quality:", spinMp3VbrQuality}};
  auto* grid = new QGridLayout(gbFormatQuality);
  grid->setContentsMargins(9, 8, 9, 8);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  // Two columns, three rows: the page must fit a short screen at a large
  // scale.
  constexpr int kRowsPerColumn = 3;
  int index = 0;
  for (const auto& [text, field] : rows) {
    auto* label = new QLabel(text, gbFormatQuality);
    label->setBuddy(field);
    // Each block takes three grid columns: label, field and a gap. Index 4 (Mp3 VBR quality) gives
    // 4 / 3 * 3 = 3 in whole numbers and row 4 % 3 = 1, so its label stands at row 1, column 3 and
    // its field in column 4.
    const int column = index / kRowsPerColumn * 3;
    grid->addWidget(label, index % kRowsPerColumn, column, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(field, index % kRowsPerColumn, column + 1);
    ++index;
  }
  // Column 2 is the gap between the two blocks, and the empty column 5 takes up the spare width so
  // that the fields keep their size.
  grid->setColumnMinimumWidth(2, 12);
  grid->setColumnStretch(5, 1);
  return gbFormatQuality;
}

// Builds the page without a parent, as addTab takes it over. The general group must exist already,
// because UpdatePathDemo at the end switches edtOutFileName on or off.
QWidget* TOptionsForm::MakeFoldersPage() {
  auto* page = new QWidget;
  page->setObjectName("tsFolders");
  auto* group = new QGroupBox("Library Mirror", page);
  group->setObjectName("GroupBox6");
  lbPathPattern = MakeLabel(group, "lbPathPattern", "Folders and name from tags:");
  edtPathPattern = new QLineEdit(group);
  edtPathPattern->setObjectName("edtPathPattern");
  // A placeholder is only a hint: text() stays empty while it shows, so it is neither saved nor
  // taken for a pattern.
  edtPathPattern->setPlaceholderText("%albumartist%/%album%/%track% %title%");
  edtPathPattern->setToolTip(
      "Below the output folder: %artist% %albumartist% %album% %title% %track% %disc% %year% "
      "%genre% %composer% %filename%, / between folders. Empty: the output file name of the "
      "General page");
  lbPathPattern->setBuddy(edtPathPattern);
  lbPathDemo = MakeLabel(group, "lbPathDemo", "", true);
  lbPathDemo->setTextFormat(Qt::PlainText);
  // An example path can be longer than the dialog is wide, and the dialog has a fixed size, so the
  // text wraps.
  lbPathDemo->setWordWrap(true);
  chkKeepFolderTree = new QCheckBox("Keep the folder tree of added folders", group);
  chkKeepFolderTree->setObjectName("chkKeepFolderTree");
  chkKeepFolderTree->setToolTip(
      "With an output folder, a file found in an added folder goes below the output folder as "
      "it lay below the added folder");
  lbExistingOutput = MakeLabel(group, "lbExistingOutput", "When the output exists:");
  cbExistingOutput = MakeChoiceBox(
      group, "cbExistingOutput",
      {{"Add a number", 0}, {"Skip the file", 1}, {"Replace it when the source is newer", 2}});
  lbExistingOutput->setBuddy(cbExistingOutput);
  chkCopyUnchanged = new QCheckBox("Copy files already in the output format unchanged", group);
  chkCopyUnchanged->setObjectName("chkCopyUnchanged");
  chkCopyUnchanged->setToolTip(
      "With the equalizer off, an MP3, Ogg Vorbis, Opus or AAC file that is already in the "
      "output format is copied as it is instead of encoded again");
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(9, 8, 9, 8);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  grid->addWidget(lbPathPattern, 0, 0, 1, 2);
  grid->addWidget(edtPathPattern, 1, 0, 1, 2);
  grid->addWidget(lbPathDemo, 2, 0, 1, 2);
  grid->addWidget(chkKeepFolderTree, 3, 0, 1, 2);
  grid->addWidget(lbExistingOutput, 4, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(cbExistingOutput, 5, 0, 1, 2);
  grid->addWidget(chkCopyUnchanged, 6, 0, 1, 2);
  grid->setColumnStretch(1, 1);

  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(8, 8, 8, 8);
  column->addWidget(group);
  column->addStretch(1);
  // The text field is not connected yet at this point, so the first example has to be set by a
  // direct call.
  UpdatePathDemo();
  return page;
}

// Keeps the two ways of naming apart: as long as a path pattern is entered, the name field of the
// General page is disabled, and emptying the pattern enables it again. The example is built from
// sample tags, not from a file in the list.
void TOptionsForm::UpdatePathDemo() {
  const std::string pattern = edtPathPattern->text().toStdString();
  edtOutFileName->setEnabled(pattern.empty());
  if (pattern.empty()) {
    lbPathDemo->setText("e.g. the output file name of the General page");
    return;
  }
  // The pattern goes through CleanPathPattern for the example alone; SaveOptions stores it as
  // typed. The extension is added here, after the expansion.
  lbPathDemo->setText(QString::fromStdString(
      "e.g. " +
      ExpandPathPattern("source.mp3", CleanPathPattern(pattern), SampleNamingTags(), "mp3") +
      ".mp3"));
}

// Builds the page for sample format and loudness without a parent, as addTab takes it over. Its
// fields have to exist before the constructor sets the Tab order.
QWidget* TOptionsForm::MakeSoundPage() {
  auto* page = new QWidget;
  page->setObjectName("tsSound");
  auto* group = new QGroupBox("Samples of the Outputs", page);
  group->setObjectName("GroupBox4");
  lbSampleRate = MakeLabel(group, "lbSampleRate", "Output sample rate:");
  // The item data are the rates in Hz, with 0 for the source's own rate. The bit depth and channel
  // boxes below work the same way with bits and channel counts.
  cbSampleRate = MakeChoiceBox(group, "cbSampleRate",
                               {{"Same as source", 0},
                                {"44.1 kHz", 44100},
                                {"48 kHz", 48000},
                                {"88.2 kHz", 88200},
                                {"96 kHz", 96000},
                                {"176.4 kHz", 176400},
                                {"192 kHz", 192000}});
  cbSampleRate->setToolTip(
      "Sources at another rate are resampled. MP3 files hold at most 48 kHz and AAC files "
      "96 kHz: a higher rate gives the highest they hold. Opus files are always 48 kHz");
  lbBitDepth = MakeLabel(group, "lbBitDepth", "Bit depth:");
  cbBitDepth =
      MakeChoiceBox(group, "cbBitDepth", {{"Same as source", 0}, {"16 bit", 16}, {"24 bit", 24}});
  cbBitDepth->setToolTip(
      "For FLAC, WAV, ALAC and WavPack files; the lossy formats are made from the source's "
      "resolution");
  chkDither = new QCheckBox("Dither", group);
  chkDither->setObjectName("chkDither");
  chkDither->setChecked(true);
  chkDither->setToolTip(
      "Adds triangular dither where samples of FLAC, WAV, ALAC and WavPack files are rounded "
      "to fewer bits than they carry: a lower bit depth, or after resampling or mixing "
      "channels");
  lbChannels = MakeLabel(group, "lbChannels", "Channels:");
  cbChannels =
      MakeChoiceBox(group, "cbChannels", {{"Same as source", 0}, {"Mono", 1}, {"Stereo", 2}});
  cbChannels->setToolTip(
      "Mono mixes every channel into one; Stereo mixes more channels into two and gives mono "
      "sources to both sides");
  lbSampleRate->setBuddy(cbSampleRate);
  lbBitDepth->setBuddy(cbBitDepth);
  lbChannels->setBuddy(cbChannels);
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(9, 8, 9, 8);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  grid->addWidget(lbSampleRate, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(cbSampleRate, 0, 1);
  grid->addWidget(lbBitDepth, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(cbBitDepth, 1, 1);
  grid->addWidget(chkDither, 2, 1);
  grid->addWidget(lbChannels, 3, 0, Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(cbChannels, 3, 1);
  // Column 2 holds nothing and takes the spare width, so the boxes are not stretched.
  grid->setColumnStretch(2, 1);

  auto* loudness = new QGroupBox("Loudness", page);
  loudness->setObjectName("GroupBox5");
  lbReplayGain = MakeLabel(loudness, "lbReplayGain", "ReplayGain:");
  cbReplayGain =
      MakeChoiceBox(loudness, "cbReplayGain", {{"Off", 0}, {"Track", 1}, {"Track and album", 2}});
  cbReplayGain->setToolTip(
      "Measures each output after the equalizer and writes its ReplayGain values into its "
      "tags; with album, also one value for the files of each album");
  lbReplayGain->setBuddy(cbReplayGain);
  chkNormalize = new QCheckBox("Normalise loudness to", loudness);
  chkNormalize->setObjectName("chkNormalize");
  chkNormalize->setToolTip(
      "Measures each file first, then brings it (or its album, with album ReplayGain) to the "
      "target; the gain is lowered where a sample would pass -1 dBFS");
  spinTargetLoudness = new QSpinBox(loudness);
  spinTargetLoudness->setObjectName("spinTargetLoudness");
  // The range has to come before the value: a new spin box runs from 0 to 99 and would turn a
  // negative target into 0.
  spinTargetLoudness->setRange(kMinTargetLoudness, kMaxTargetLoudness);
  spinTargetLoudness->setValue(kDefaultTargetLoudness);
  // Matches the unchecked box above, since toggled is sent only once the box changes. While
  // disabled, the field still keeps its number and can be set by the program.
  spinTargetLoudness->setEnabled(false);
  connect(chkNormalize, &QCheckBox::toggled, spinTargetLoudness, &QWidget::setEnabled);
  lbTargetUnit = MakeLabel(loudness, "lbTargetUnit", "LUFS");
  auto* loudnessGrid = new QGridLayout(loudness);
  loudnessGrid->setContentsMargins(9, 8, 9, 8);
  loudnessGrid->setHorizontalSpacing(6);
  loudnessGrid->setVerticalSpacing(6);
  loudnessGrid->addWidget(lbReplayGain, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  loudnessGrid->addWidget(cbReplayGain, 0, 1, 1, 2);
  loudnessGrid->addWidget(chkNormalize, 1, 0, 1, 1);
  loudnessGrid->addWidget(spinTargetLoudness, 1, 1);
  loudnessGrid->addWidget(lbTargetUnit, 1, 2);
  loudnessGrid->setColumnStretch(3, 1);

  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(8, 8, 8, 8);
  column->addWidget(group);
  column->addWidget(loudness);
  column->addStretch(1);
  return page;
}

// Replaces the source of the date used in the example name. The label is not redrawn here; the new
// date appears at the next UpdateDemoName. The function must not be empty, as calling an empty
// std::function throws.
void TOptionsForm::SetToday(std::function<std::chrono::year_month_day()> Today) {
  FToday = std::move(Today);
}

// Gives the bar one position for each entry of BitRateTable, the last being size - 1. The range is
// set before the value because a slider clamps its value to the range it has at that moment.
void TOptionsForm::FormCreate() {
  tbMp3Bitrate->setRange(0, BitRateTable.size() - 1);
  // The label first reads 128K: the track bar stands there too until the
  // first opening loads it.
  tbMp3Bitrate->setValue(kDefaultBitRateIndex);
}

void TOptionsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;  // shown again after being minimised: no reload
  // LoadOptions reports unreadable values by throwing once the controls are filled, so it runs
  // through Guarded like the button handlers.
  Guarded(FServices, [this] { LoadOptions(); });
  // Starts each opening at OK and not at the control that was used last.
  okButton->setFocus();
}

// Copies the stored settings into the controls. Values that cannot be read are collected along the
// way and reported together at the end, when the dialog already shows a complete set.
void TOptionsForm::LoadOptions() {
  TConfiguration& store = Store();
  // Each value on its own: one that cannot be read shows its default and
  // leaves the others loaded, so that OK writes nothing the user did not see.
  std::string errors;
  // Runs one reader and returns the given default if it throws EConvertError, adding its message
  // to the list. Other exceptions pass through and end the loading. Both returns must have the
  // same type, or the lambda does not compile: an int reader needs an int default, a bool reader a
  // bool. Readers called without this helper have no default here.
  const auto read = [&errors](auto reader, auto otherwise) {
    try {
      return reader();
    } catch (const EConvertError& e) {
      // Puts the line break between messages only, so the text does not begin with an empty line.
      if (!errors.empty()) errors += '\n';
      errors += ErrorBoxText(e.what());
      return otherwise;
    }
  };
  const int rate = read([&] { return store.ReadBitRate(); }, 128);
  // The settings hold the rate itself, so its position has to be searched. 128 is found at
  // position 8; a rate that is not in the table also gives 8, the default.
  const auto at = std::find(BitRateTable.begin(), BitRateTable.end(), rate);
  tbMp3Bitrate->setValue(at == BitRateTable.end() ? kDefaultBitRateIndex
                                                  : static_cast<int>(at - BitRateTable.begin()));
  tbFlacCompressionLevel->setValue(
      read([&] { return store.ReadFlacCompressionLevel(); }, kDefaultFlacLevel));
  edtOutFileName->setText(QString::fromStdString(store.ReadFileNamePattern()));
  // An empty pattern is shown as %f, the source's own name, and OK then stores that.
  if (edtOutFileName->text().isEmpty()) edtOutFileName->setText("%f");
  chkCopyMp3Tag->setChecked(read([&] { return store.ReadCopyMp3Tag(); }, true));
  chkFullTags->setChecked(read([&] { return store.ReadFullTags(); }, true));
  spinConvertJobs->setValue(read([&] { return store.ReadConvertJobs(); }, 0));
  // A number no item holds selects the first item here, so the box is not left without a choice.
  SelectValue(cbOnFailedFile, store.ReadOnFailedFile());
  chkVerifyOutputs->setChecked(store.ReadVerifyOutputs());
  SelectValue(cbSampleRate, read([&] { return store.ReadSampleRate(); }, 0));
  SelectValue(cbBitDepth, read([&] { return store.ReadBitDepth(); }, 0));
  chkDither->setChecked(read([&] { return store.ReadDither(); }, true));
  SelectValue(cbChannels, read([&] { return store.ReadChannels(); }, 0));
  // A spin box clamps what it is given, so a number outside the range shows as the nearest limit.
  spinOpusBitRate->setValue(store.ReadOpusBitRate());
  spinVorbisQuality->setValue(store.ReadVorbisQuality());
  spinAacBitRate->setValue(store.ReadAacBitRate());
  SelectValue(cbWavPackLevel, store.ReadWavPackLevel());
  spinMp3VbrQuality->setValue(store.ReadMp3VbrQuality());
  SelectValue(cbReplayGain, read([&] { return store.ReadReplayGain(); }, 0));
  // Checking or unchecking also enables or disables the target field through the toggled signal;
  // the target below is loaded in either case.
  chkNormalize->setChecked(read([&] { return store.ReadNormalizeLoudness(); }, false));
  spinTargetLoudness->setValue(
      read([&] { return store.ReadTargetLoudness(); }, kDefaultTargetLoudness));
  edtPathPattern->setText(QString::fromStdString(store.ReadPathPattern()));
  chkKeepFolderTree->setChecked(read([&] { return store.ReadKeepFolderTree(); }, false));
  SelectValue(cbExistingOutput, read([&] { return store.ReadExistingOutput(); }, 0));
  chkCopyUnchanged->setChecked(read([&] { return store.ReadCopyUnchanged(); }, false));
  // Setting a text equal to the present one sends no signal, so the example is refreshed directly.
  UpdatePathDemo();
  // A track bar that stays where it was tells nothing: set both labels.
  UpdateDemoName();
  tbFlacCompressionLevelChange();
  tbMp3BitrateChange();
  // Thrown last on purpose: an earlier throw would leave the remaining controls with the values of
  // the previous opening.
  if (!errors.empty()) throw EConvertError(errors);
}

// Expands the pattern for a made-up source.mp3 and today's date. The pattern %f gives "source" and
// with the extension "source.mp3"; as the help text describes %d, %f-%d on 1 October 2010 gives
// "source-10-1-2010.mp3". It runs at every opening too, because the date may have changed since.
void TOptionsForm::UpdateDemoName() {
  lbDemoFile->setText(QString::fromStdString(
      ExpandNamePattern("source.mp3", edtOutFileName->text().toStdString(), FToday()) + ".mp3"));
}

// Turns the bar's position into kbit/s by looking it up in BitRateTable. The bounds check keeps a
// position outside the table from reading past it and answers 128 instead. The label and
// SaveOptions both use this, so what is shown is what is stored.
int TOptionsForm::GetSelectedBitRate() const {
  const int position = tbMp3Bitrate->value();
  if (position < 0 || position >= static_cast<int>(BitRateTable.size())) return 128;
  return BitRateTable[position];
}

void TOptionsForm::btnFileNameHelpClick() {
  // The list is fixed text: a placeholder added to the name pattern has to be added here as well.
  FServices.ShowInformation(
      "File name pattern",
      "%f  original filename (extension excluded)\n%d  month-day-year, e.g. 10-1-2010");
}

void TOptionsForm::tbFlacCompressionLevelChange() {
  lbFlacCompressionLevel->setText(QString::number(tbFlacCompressionLevel->value()));
}

// Shows the rate, not the position: at position 8 the label reads "128K".
void TOptionsForm::tbMp3BitrateChange() {
  lbMp3Bitrate->setText(QString::number(GetSelectedBitRate()) + "K");
}

// Resets the controls only; the settings change when OK is pressed, and Cancel still discards the
// reset. The values should stay equal to the defaults LoadOptions shows for unreadable settings.
// Labels and examples follow through the change signals, and a control that already holds its
// default needs no update.
void TOptionsForm::RestoreDefaults() {
  edtOutFileName->setText("%f");
  tbFlacCompressionLevel->setValue(kDefaultFlacLevel);
  tbMp3Bitrate->setValue(kDefaultBitRateIndex);
  chkCopyMp3Tag->setChecked(true);
  chkFullTags->setChecked(true);
  spinConvertJobs->setValue(0);
  SelectValue(cbOnFailedFile, 0);
  chkVerifyOutputs->setChecked(false);
  SelectValue(cbSampleRate, 0);
  SelectValue(cbBitDepth, 0);
  chkDither->setChecked(true);
  SelectValue(cbChannels, 0);
  spinOpusBitRate->setValue(kDefaultOpusBitRate);
  spinVorbisQuality->setValue(kDefaultVorbisQuality);
  spinAacBitRate->setValue(kDefaultAacBitRate);
  SelectValue(cbWavPackLevel, kDefaultWavPackLevel);
  spinMp3VbrQuality->setValue(kDefaultMp3VbrQuality);
  SelectValue(cbReplayGain, 0);
  chkNormalize->setChecked(false);
  spinTargetLoudness->setValue(kDefaultTargetLoudness);
  // Clearing the pattern also enables the name field on the General page again, through
  // UpdatePathDemo.
  edtPathPattern->clear();
  chkKeepFolderTree->setChecked(false);
  SelectValue(cbExistingOutput, 0);
  chkCopyUnchanged->setChecked(false);
}

// Checks both patterns before the first write, so a refused one leaves the settings as they were.
// Returns false only for a refused pattern; a file that cannot be written still gives true.
bool TOptionsForm::SaveOptions() {
  const std::string pattern = edtOutFileName->text().toStdString();
  // A line break (a pasted one) would not survive the settings file: it is
  // refused like the illegal characters, at the first offending character.
  const std::size_t illegal = pattern.find_first_of(std::string(IllegalFileNameChars) + "\r\n");
  // The first offending character decides the warning. In a name with a colon followed by a line
  // break, the colon is found first and the warning lists the illegal characters.
  if (illegal != std::string::npos) {
    if (pattern[illegal] == '\r' || pattern[illegal] == '\n')
      FServices.ShowWarning("Illegal file name",
                            "File name can not contain a line break (CR or LF).");
    else
      FServices.ShowWarning("Illegal file name",
                            "File name can not contains illegal characters: \\ / : * ? \" < > |");
    // The page has to be in front before its field gets the focus, or the user would not see which
    // field is meant.
    tabOptions->setCurrentWidget(tsGeneral);
    edtOutFileName->setFocus();
    return false;
  }
  const std::string pathPattern = edtPathPattern->text().toStdString();
  // A slash is allowed here because it separates folders, so this warning leaves it out of its
  // list. Unlike above, a line break anywhere in the pattern decides the warning, even when
  // another illegal character stands before it.
  if (PathPatternHasIllegalChars(pathPattern)) {
    if (pathPattern.find_first_of("\r\n") != std::string::npos)
      FServices.ShowWarning("Illegal file name",
                            "File name can not contain a line break (CR or LF).");
    else
      FServices.ShowWarning("Illegal file name",
                            "Folders and name from tags can not contain illegal characters: \\ "
                            ": * ? \" < > |");
    tabOptions->setCurrentWidget(tsFolders);
    edtPathPattern->setFocus();
    return false;
  }
  TConfiguration& store = Store();
  store.WriteFileNamePattern(pattern);
  store.WriteFlacCompressionLevel(tbFlacCompressionLevel->value());
  // Stores the rate in kbit/s and not the bar's position, so a stored setting keeps its meaning if
  // BitRateTable gets other entries.
  store.WriteBitRate(GetSelectedBitRate());
  store.WriteCopyMp3Tag(chkCopyMp3Tag->isChecked());
  store.WriteFullTags(chkFullTags->isChecked());
  store.WriteConvertJobs(spinConvertJobs->value());
  // The choice boxes store the number attached to the selected item, not its index.
  store.WriteOnFailedFile(SelectedValue(cbOnFailedFile));
  store.WriteVerifyOutputs(chkVerifyOutputs->isChecked());
  store.WriteSampleRate(SelectedValue(cbSampleRate));
  store.WriteBitDepth(SelectedValue(cbBitDepth));
  store.WriteDither(chkDither->isChecked());
  store.WriteChannels(SelectedValue(cbChannels));
  store.WriteOpusBitRate(spinOpusBitRate->value());
  store.WriteVorbisQuality(spinVorbisQuality->value());
  store.WriteAacBitRate(spinAacBitRate->value());
  store.WriteWavPackLevel(SelectedValue(cbWavPackLevel));
  store.WriteMp3VbrQuality(spinMp3VbrQuality->value());
  store.WriteReplayGain(SelectedValue(cbReplayGain));
  store.WriteNormalizeLoudness(chkNormalize->isChecked());
  // Written even with normalising off, so the chosen target is still there when it is switched on
  // again.
  store.WriteTargetLoudness(spinTargetLoudness->value());
  store.WritePathPattern(pathPattern);
  store.WriteKeepFolderTree(chkKeepFolderTree->isChecked());
  store.WriteExistingOutput(SelectedValue(cbExistingOutput));
  store.WriteCopyUnchanged(chkCopyUnchanged->isChecked());
  // A read-only settings file is the user's choice and stays silent; any
  // other failure would otherwise look like a save.
  if (!store.Save() && !store.ReadOnly())
    FServices.ShowWarning("Converting Options",
                          "The settings could not be saved to \"" + store.FileName() +
                              "\".\n\nThe options apply until the program closes.");
  // The new values are already in the settings object even when the file could not be written, so
  // the dialog may close.
  return true;
}

// Closes the dialog only after SaveOptions agrees. After a refused pattern, or if saving throws,
// accept is not reached and the dialog stays open with the user's entries.
void TOptionsForm::Confirm() {
  if (SaveOptions()) accept();
}

// Writes nothing and does not reset the controls; the next opening loads the stored settings over
// them.
void TOptionsForm::Cancel() { reject(); }

}  // namespace tonmeld
