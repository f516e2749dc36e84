// The equalizer panel: preamp and 15 band sliders with their value and
// frequency labels, the gain scale, the response curve, presets, Zero All,
// Save, Load, a correction's import and the switch. It shows one equalizer
// setting, held by the model it is bound to: the user's moves change the
// model, and every change of the model (whoever made it) moves the panel.
#pragma once

#include <QWidget>
#include <array>
#include <string>

#include "equalizer/EqualizerUnit.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;

namespace tonmeld {

class IUiServices;
class TEqCurveView;
class TEqModel;

class TEqFrame : public QWidget {
  Q_OBJECT

 public:
  // The fixed parts (buttons, preset box, switch) exist after
  // construction; the sliders and labels come with Initialize.
  TEqFrame(IUiServices& Services, TEqModel& Model, QWidget* Parent = nullptr);
  ~TEqFrame() override;

  // The preset folder LoadPresetList reads; DefaultPresetFolder() unless
  // set before Initialize.
  void SetPresetFolder(std::string Folder);

  // CreateControls showing the model's setting, then LoadPresetList.
  void Initialize();
  void LoadPresetList();

  // Bands and preamp to 0 dB, the preset box to its empty entry.
  void ZeroAll();
  // The Load and Save commands (dialogs through the services). SaveConfig
  // lets "Unable to write to <file>" pass to the caller's guard.
  void LoadConfig();
  void SaveConfig();
  // Import Correction: a published correction file (dialog through the
  // services) fitted to the bands, which move as a user's would; its curve
  // is drawn on the strip and the fit's error shown under it until a slider
  // moves otherwise. A file the reader refuses is named in a warning and
  // changes nothing.
  void ImportCorrection();
  // Lowers the preamp by the whole dB that keep the response at or below 0 dB.
  void SetPreampForHeadroom();

 private:
  void CreateControls();
  QSlider* CreateTrackBar(const QString& Name);
  QLabel* CreateLabel(const QString& Name, const QString& Text, Qt::Alignment Alignment);
  // The handlers of the controls: the user's moves go to the model.
  void BandTrackBarChange(int Band, int Gain);
  void PreampTrackBarChange(int Gain);
  void cbPresetsChange(int Index);
  void cbEqualizerSwitchClick(bool Checked);
  // The model's setting on every control.
  void ShowSetting(const TEqSetting& Before, const TEqSetting& Now);
  // A new setting replaces the whole panel: the correction's curve goes too.
  void ClearCorrection();

  IUiServices& FServices;
  TEqModel& FModel;
  std::string FPresetFolder;
  TEqPresetArray FPresets;
  std::array<QSlider*, kEqBandCount> FBandSliders{};
  std::array<QLabel*, kEqBandCount> FBandLabels{};
  QLabel* FPreampLabel = nullptr;
  QSlider* FPreampTrackBar = nullptr;
  QPushButton* btnZeroAll = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnLoad = nullptr;
  QLabel* presetsCaption = nullptr;
  QComboBox* cbPresets = nullptr;
  QCheckBox* cbEqualizerSwitch = nullptr;
  QGridLayout* FBandGrid = nullptr;  // preamp, bands, scale and the curve below them
  TEqCurveView* FCurve = nullptr;
  QLabel* lbFit = nullptr;    // the imported fit's error, under the curve
  bool FApplyingFit = false;  // sliders moved by an import
  bool FShowing = false;      // the controls follow the model, not the user
};

}  // namespace tonmeld
