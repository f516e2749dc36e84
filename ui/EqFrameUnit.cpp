#include "ui/EqFrameUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "common/Text.h"
#include "equalizer/CorrectionFit.h"
#include "session/EqModel.h"
#include "ui/EqCurveViewUnit.h"
#include "ui/UiServices.h"

namespace tonmeld {

namespace {

const char* const kConfigFilter = "Eq config(*.eqc)";
const char* const kConfigSuffix = "eqc";
const char* const kCorrectionTitle = "Import Correction";
const char* const kCorrectionFilter =
    "Corrections (*.txt *.csv);;EqualizerAPO configuration (*.txt);;"
    "Frequency and gain curves (*.csv *.txt);;All files (*)";

// The panel's first sizes, kept as minimums: a larger font may need more.
constexpr int kButtonWidth = 121;
constexpr int kButtonHeight = 25;
constexpr int kTrackBarWidth = 24;
constexpr int kTrackBarHeight = 110;
constexpr int kLabelHeight = 14;
constexpr int kBandPitch = 30;
constexpr int kPreampBlockWidth = 52;
constexpr int kScaleWidth = 36;

// Grid of the slider area: a padding row above and below the three rows of
// the blocks, so that the preamp's frame encloses its block, then the curve.
enum Row { kTopPad, kValueRow, kSliderRow, kCaptionRow, kBottomPad, kCurveRow, kFitRow };
constexpr int kPreampColumn = 0;
constexpr int kFirstBandColumn = 1;
constexpr int kScaleColumn = kFirstBandColumn + kEqBandCount;

// "+g" above 0, the plain number otherwise.
QString GainText(int gain) {
  return gain > 0 ? QStringLiteral("+%1").arg(gain) : QString::number(gain);
}

// 30, 120, 1.2k, 3k, 19k: tenths of a kHz only when there are some.
QString FrequencyCaption(int hz) {
  if (hz < 1000) return QString::number(hz);
  QString text = QString::number(hz / 1000);
  if (hz % 1000 >= 100) text += QStringLiteral(".%1").arg(hz % 1000 / 100);
  return text + QStringLiteral("k");
}

// Preset files come from anywhere: a name that is not UTF-8 is taken as
// Latin-1 rather than shown as replacement characters.
QString NameText(const std::string& name) {
  return QString::fromStdString(IsValidUtf8(name) ? name : Latin1ToUtf8(name));
}

}  // namespace

TEqFrame::TEqFrame(IUiServices& Services, TEqModel& Model, QWidget* Parent)
    : QWidget(Parent), FServices(Services), FModel(Model), FPresetFolder(DefaultPresetFolder()) {
  auto button = [this](const char* name, const char* caption, void (TEqFrame::*command)()) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumSize(kButtonWidth, kButtonHeight);
    connect(b, &QPushButton::clicked, this,
            [this, command] { Guarded(FServices, [&] { (this->*command)(); }); });
    return b;
  };
  btnZeroAll = button("btnZeroAll", "Zero All", &TEqFrame::ZeroAll);
  btnSave = button("btnSave", "Save", &TEqFrame::SaveConfig);
  btnLoad = button("btnLoad", "Load", &TEqFrame::LoadConfig);

  presetsCaption = new QLabel(QStringLiteral("Presets:"), this);
  presetsCaption->setObjectName(QStringLiteral("Label1"));

  cbPresets = new QComboBox(this);
  cbPresets->setObjectName(QStringLiteral("cbPresets"));
  cbPresets->setMinimumWidth(kButtonWidth);
  // Only the user's choice applies a preset; selecting from code does not.
  connect(cbPresets, &QComboBox::activated, this,
          [this](int index) { Guarded(FServices, [&] { cbPresetsChange(index); }); });

  cbEqualizerSwitch = new QCheckBox(QStringLiteral("Enable Equalizer"), this);
  cbEqualizerSwitch->setObjectName(QStringLiteral("cbEqualizerSwitch"));
  cbEqualizerSwitch->setChecked(FModel.Value().Enabled);
  QFont bold = cbEqualizerSwitch->font();
  bold.setBold(true);
  cbEqualizerSwitch->setFont(bold);
  cbEqualizerSwitch->setMinimumWidth(std::max(kButtonWidth, cbEqualizerSwitch->sizeHint().width()));
  connect(cbEqualizerSwitch, &QCheckBox::toggled, this, [this](bool checked) {
    if (!FShowing) Guarded(FServices, [&] { cbEqualizerSwitchClick(checked); });
  });
  // Whoever changes the setting, the panel shows it.
  connect(&FModel, &TEqModel::Changed, this,
          [this](const TEqSetting& before, const TEqSetting& now) { ShowSetting(before, now); });

  // The buttons, presets and switch form a column right of the sliders;
  // more width goes to the right of everything, so that the buttons stay
  // beside the sliders they act on.
  auto* side = new QVBoxLayout;
  side->setSpacing(0);
  side->addWidget(btnZeroAll);
  side->addWidget(btnSave);
  side->addWidget(btnLoad);
  side->addSpacing(5);
  side->addWidget(presetsCaption);
  side->addSpacing(3);
  side->addWidget(cbPresets);
  side->addSpacing(7);
  side->addWidget(cbEqualizerSwitch);
  side->addStretch(1);

  FBandGrid = new QGridLayout;
  FBandGrid->setContentsMargins(0, 0, 0, 0);
  FBandGrid->setHorizontalSpacing(kBandPitch - kTrackBarWidth);
  FBandGrid->setVerticalSpacing(0);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(8, 4, 3, 4);
  outer->setSpacing(12);
  outer->addLayout(FBandGrid);
  outer->addLayout(side);
  outer->addStretch(1);
}

TEqFrame::~TEqFrame() = default;

void TEqFrame::SetPresetFolder(std::string Folder) { FPresetFolder = std::move(Folder); }

void TEqFrame::Initialize() {
  CreateControls();
  LoadPresetList();
}

QSlider* TEqFrame::CreateTrackBar(const QString& Name) {
  auto* t = new QSlider(Qt::Vertical, this);
  t->setObjectName(Name);
  // The value is the gain itself: the top is +15 dB and the Up key raises it.
  t->setRange(kMinEqGain, kMaxEqGain);
  t->setSingleStep(1);
  t->setPageStep(1);
  t->setTickPosition(QSlider::NoTicks);
  t->setValue(0);
  t->setMinimumSize(kTrackBarWidth, kTrackBarHeight);
  return t;
}

QLabel* TEqFrame::CreateLabel(const QString& Name, const QString& Text, Qt::Alignment Alignment) {
  auto* l = new QLabel(Text, this);
  l->setObjectName(Name);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Alignment | Qt::AlignVCenter);
  l->setMinimumHeight(kLabelHeight);
  return l;
}

void TEqFrame::CreateControls() {
  if (FPreampTrackBar) return;  // built once
  QGridLayout& grid = *FBandGrid;
  const int pad = 3;
  grid.setRowMinimumHeight(kTopPad, pad);
  grid.setRowMinimumHeight(kBottomPad, pad + 2);
  grid.setRowStretch(kSliderRow, 1);

  // Preamp block in a lowered frame.
  auto* bevel = new QFrame(this);
  bevel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  grid.addWidget(bevel, kTopPad, kPreampColumn, kBottomPad - kTopPad + 1, 1);
  FPreampLabel = CreateLabel(QStringLiteral("lbPreamp"), GainText(0), Qt::AlignHCenter);
  FPreampTrackBar = CreateTrackBar(QStringLiteral("tbPreamp"));
  auto* preampCaption =
      CreateLabel(QStringLiteral("lbPreamp2"), QStringLiteral("PREAMP"), Qt::AlignHCenter);
  grid.addWidget(FPreampLabel, kValueRow, kPreampColumn);
  grid.addWidget(FPreampTrackBar, kSliderRow, kPreampColumn, Qt::AlignHCenter);
  grid.addWidget(preampCaption, kCaptionRow, kPreampColumn);
  grid.setColumnMinimumWidth(kPreampColumn,
                             std::max(kPreampBlockWidth, preampCaption->sizeHint().width() + 10));
  // The frame stands behind its block.
  bevel->lower();

  // All band columns as wide as the widest caption, so that the sliders
  // stand evenly like the bands on the curve's axis.
  int bandWidth = kTrackBarWidth;
  for (int n = 0; n < kEqBandCount; ++n) {
    const int column = kFirstBandColumn + n;
    FBandLabels[n] =
        CreateLabel(QStringLiteral("labelGain%1").arg(n), GainText(0), Qt::AlignHCenter);
    FBandSliders[n] = CreateTrackBar(QStringLiteral("trackGain%1").arg(n));
    auto* caption = CreateLabel(QStringLiteral("labelHz%1").arg(n),
                                FrequencyCaption(EqCenterFrequencies[n]), Qt::AlignHCenter);
    grid.addWidget(FBandLabels[n], kValueRow, column);
    grid.addWidget(FBandSliders[n], kSliderRow, column, Qt::AlignHCenter);
    grid.addWidget(caption, kCaptionRow, column);
    bandWidth = std::max(bandWidth, caption->sizeHint().width());
  }
  for (int n = 0; n < kEqBandCount; ++n)
    grid.setColumnMinimumWidth(kFirstBandColumn + n, bandWidth);
  // A slider every 30 pixels where the captions allow it: close enough to
  // read the curve under them as one line.
  grid.setHorizontalSpacing(std::max(4, kBandPitch - bandWidth));

  // The gain scale beside the last band: its three labels stand level with
  // the handle's centre at +15, 0 and -15 dB.
  auto* maxGain =
      CreateLabel(QStringLiteral("labelMaxGain"), QStringLiteral("+15db"), Qt::AlignLeft);
  auto* zeroGain =
      CreateLabel(QStringLiteral("labelZeroGain"), QStringLiteral("+0db"), Qt::AlignLeft);
  auto* minGain =
      CreateLabel(QStringLiteral("labelMinGain"), QStringLiteral("-15db"), Qt::AlignLeft);
  auto* hz = CreateLabel(QStringLiteral("labelTitleHz"), QStringLiteral("Hz"), Qt::AlignLeft);
  QStyleOptionSlider option;
  option.initFrom(FPreampTrackBar);
  option.orientation = Qt::Vertical;
  const int handle = style()->pixelMetric(QStyle::PM_SliderLength, &option, FPreampTrackBar);
  const int inset = std::max(0, (handle - maxGain->sizeHint().height()) / 2);
  auto* scale = new QVBoxLayout;
  scale->setContentsMargins(0, inset, 0, inset);
  scale->setSpacing(0);
  scale->addWidget(maxGain);
  scale->addStretch(1);
  scale->addWidget(zeroGain);
  scale->addStretch(1);
  scale->addWidget(minGain);
  grid.addLayout(scale, kSliderRow, kScaleColumn);
  grid.addWidget(hz, kCaptionRow, kScaleColumn);
  grid.setColumnMinimumWidth(kScaleColumn, kScaleWidth);

  // The response curve, under the sliders so that each band's bump lies
  // under its slider.
  FCurve = new TEqCurveView(this);
  FCurve->setObjectName(QStringLiteral("pbEqCurve"));
  FCurve->SetBandAnchors(FBandSliders.front(), FBandSliders.back());
  grid.addWidget(FCurve, kCurveRow, kPreampColumn, 1, kScaleColumn + 1);
  lbFit = CreateLabel(QStringLiteral("lbFit"), QString(), Qt::AlignLeft);
  lbFit->hide();
  grid.addWidget(lbFit, kFitRow, kPreampColumn, 1, kScaleColumn + 1);

  // The model's setting from the start, the controls disabled while it is
  // off; then the handlers: building changes nothing.
  ShowSetting(TEqSetting{}, FModel.Value());
  for (int n = 0; n < kEqBandCount; ++n) {
    connect(FBandSliders[n], &QSlider::valueChanged, this, [this, n](int gain) {
      if (!FShowing) Guarded(FServices, [&] { BandTrackBarChange(n, gain); });
    });
  }
  connect(FPreampTrackBar, &QSlider::valueChanged, this, [this](int gain) {
    if (!FShowing) Guarded(FServices, [&] { PreampTrackBarChange(gain); });
  });
}

void TEqFrame::LoadPresetList() {
  cbPresets->clear();
  cbPresets->addItem(QString());
  cbPresets->setCurrentIndex(0);
  TEqPresetManager(FPresetFolder).LoadPresets(FPresets);
  for (const TEqPreset& preset : FPresets) cbPresets->addItem(NameText(preset.Name));
}

void TEqFrame::ZeroAll() {
  FModel.SetLevels(TEqSetting{});
  cbPresets->setCurrentIndex(0);
  ClearCorrection();
}

void TEqFrame::LoadConfig() {
  const std::string file =
      FServices.GetOpenFileName("Load equalizer config", kConfigFilter, kConfigSuffix);
  if (file.empty()) return;
  TEqPreset preset;
  if (!TEqPresetManager(FPresetFolder).ReadPreset(file, preset)) {
    FServices.ShowMessage("Load equalizer config failed.");
    return;
  }
  FModel.SetLevels(preset.Setting);
  cbPresets->setCurrentIndex(0);
  ClearCorrection();
}

void TEqFrame::SaveConfig() {
  const std::string file =
      FServices.GetSaveFileName("Save equalizer config", kConfigFilter, kConfigSuffix);
  if (file.empty()) return;
  TEqPreset preset;
  preset.Setting = FModel.Value();
  TEqPresetManager(FPresetFolder).WritePreset(file, preset);  // "Unable to write to ..." passes
}

void TEqFrame::ImportCorrection() {
  const std::string file = FServices.GetOpenFileName(kCorrectionTitle, kCorrectionFilter, "");
  if (file.empty()) return;
  TImportedCorrection imported;
  try {
    imported = ::tonmeld::ImportCorrection(file);
  } catch (const ECorrectionFileError& e) {
    FServices.ShowWarning(kCorrectionTitle, file + ": " + e.what());
    return;
  }
  const TCorrectionFit& fit = imported.Fit;
  {
    FApplyingFit = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{FApplyingFit};
    TEqSetting levels;
    levels.Gains = fit.Gains;
    levels.Preamp = fit.Preamp;
    FModel.SetLevels(levels);
  }
  cbPresets->setCurrentIndex(0);
  if (FCurve) {
    // Drawn at the level the chain plays it: lowered as the preamp was for
    // headroom, so that the gap between the curves is the fit's error.
    const double shift = fit.Preamp - fit.FittedPreamp;
    const TCorrection& correction = imported.Correction;
    FCurve->SetTarget([&](double hz) { return correction.ResponseDb(hz) + shift; });
  }
  if (lbFit) {
    lbFit->setText(QString::fromStdString(FitText(fit)));
    lbFit->show();
  }
}

void TEqFrame::SetPreampForHeadroom() {
  if (!FPreampTrackBar) return;
  const TEqSetting& now = FModel.Value();
  FModel.SetPreamp(HeadroomPreamp(now.Gains, now.Preamp));
}

void TEqFrame::ClearCorrection() {
  if (FCurve) FCurve->SetTarget({});
  if (lbFit) lbFit->hide();
}

void TEqFrame::BandTrackBarChange(int Band, int Gain) { FModel.SetBandGain(Band, Gain); }

void TEqFrame::PreampTrackBarChange(int Gain) { FModel.SetPreamp(Gain); }

void TEqFrame::cbPresetsChange(int Index) {
  if (Index <= 0 || static_cast<std::size_t>(Index - 1) >= FPresets.size()) return;
  // A copy: a change's handler may reload the list meanwhile.
  const TEqPreset preset = FPresets[Index - 1];
  FModel.SetLevels(preset.Setting);
  ClearCorrection();
}

void TEqFrame::cbEqualizerSwitchClick(bool Checked) { FModel.SetEnabled(Checked); }

void TEqFrame::ShowSetting(const TEqSetting& Before, const TEqSetting& Now) {
  {
    FShowing = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{FShowing};
    for (int n = 0; n < kEqBandCount; ++n) {
      if (!FBandSliders[n]) continue;
      FBandSliders[n]->setValue(Now.Gains[n]);
      FBandLabels[n]->setText(GainText(Now.Gains[n]));
    }
    if (FPreampTrackBar) {
      FPreampTrackBar->setValue(Now.Preamp);
      FPreampLabel->setText(GainText(Now.Preamp));
    }
    cbEqualizerSwitch->setChecked(Now.Enabled);
  }
  // Off, every control but the switch rests; the menu still reaches them.
  if (Now.Enabled != Before.Enabled)
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child != cbEqualizerSwitch) child->setEnabled(Now.Enabled);
  if (FCurve) FCurve->SetSetting(Now);
  // The setting no longer is the imported fit: its error goes.
  if (!Now.SameLevels(Before) && !FApplyingFit && lbFit) lbFit->hide();
}

}  // namespace tonmeld
