// The equalizer panel: preamp and 15 band sliders with their value and
// frequency labels, the gain scale, presets, Zero All, Save, Load and the
// switch. It owns no audio: every change leaves through its three events.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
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

using TNotifyEqChange = std::function<void(QObject* Sender, int Index, int Gain)>;
using TNotifyEqStatusChanged = std::function<void(QObject* Sender, bool EqEnabled)>;
using TNotifyGainChanged = std::function<void(QObject* Sender, int Gain)>;

class TEqFrame : public QWidget {
  Q_OBJECT

 public:
  // The designed parts (buttons, preset box, switch) exist after
  // construction; the sliders and labels come with Initialize.
  explicit TEqFrame(IUiServices& Services, QWidget* Parent = nullptr);
  ~TEqFrame() override;

  // The preset folder LoadPresetList reads; DefaultPresetFolder() unless
  // set before Initialize.
  void SetPresetFolder(std::string Folder);

  // CreateControls, then LoadPresetList. Raises no events.
  void Initialize();
  void LoadPresetList();

  // Each gain clamped to -15..15; a slider that moves raises OnEqChange.
  void SetBandGains(const TEqGains& Gains);
  void GetBandGains(TEqGains& Gains) const;
  // Clamped to -15..15; does nothing before Initialize.
  void SetPreamp(int Gain);
  // 0 before Initialize.
  int GetPreamp() const;
  bool IsEqEnabled() const;
  // Bands and preamp to 0 dB, the preset box to its empty entry.
  void ZeroAll();
  // The Load and Save commands (dialogs through the services). SaveConfig
  // lets "Unable to write to <file>" pass to the caller's guard.
  void LoadConfig();
  void SaveConfig();
  // Import Correction: a published correction file (dialog through the
  // services) fitted to the sliders, which move as a user's would; its curve
  // is drawn on the strip and the fit's error shown under it until a slider
  // moves otherwise. A file the reader refuses is named in a warning and
  // changes nothing.
  void ImportCorrection();
  // Lowers the preamp by the whole dB that keep the response at or below 0 dB.
  void SetPreampForHeadroom();

  TNotifyEqChange OnEqChange;
  TNotifyEqStatusChanged OnEqStatusChanged;
  TNotifyGainChanged OnPreampChanged;

 private:
  void CreateControls();
  QSlider* CreateTrackBar(const QString& Name);
  QLabel* CreateLabel(const QString& Name, const QString& Text, Qt::Alignment Alignment);
  // The handlers of the controls.
  void BandTrackBarChange(QSlider* Sender, int Band, int Gain);
  void PreampTrackBarChange(int Gain);
  void cbPresetsChange(int Index);
  void cbEqualizerSwitchClick(bool Checked);
  void UpdateCurve();
  // The setting no longer is the imported fit: its error goes.
  void SettingChanged();
  // A new setting replaces the whole panel: the correction's curve goes too.
  void ClearCorrection();

  IUiServices& FServices;
  std::string FPresetFolder;
  TEqPresetArray FPresets;
  std::array<QSlider*, kEqBandCount> FBandSliders{};
  std::array<QLabel*, kEqBandCount> FBandLabels{};
  QLabel* FPreampLabel = nullptr;
  QSlider* FPreampTrackBar = nullptr;
  QPushButton* btnZeroAll = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnLoad = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* cbPresets = nullptr;
  QCheckBox* cbEqualizerSwitch = nullptr;
  QGridLayout* FBandGrid = nullptr;  // preamp, bands, scale and the curve below them
  TEqCurveView* FCurve = nullptr;
  QLabel* lbFit = nullptr;    // the imported fit's error, under the curve
  bool FApplyingFit = false;  // sliders moved by an import
};

}  // namespace tonmeld
