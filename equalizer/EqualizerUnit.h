// The tone-shaping chain on one channel (15 peaking bands, a preamp and a
// fixed compressor) and the equalizer preset files.
#pragma once

#include <string>
#include <vector>

#include "equalizer/EqSetting.h"
#include "platform/AudioLibrary.h"
#include "platform/dsp/Effects.h"

namespace tonmeld {

// Priorities: the preamp runs first, then the bands, then the compressor.
inline constexpr int kEqPriority = 1;
inline constexpr int kVolumePriority = 2;
inline constexpr int kCompressorPriority = 0;

// The compressor's fixed settings.
inline constexpr audio::CompressorSetting kCompressorSettings = {
    0.0f, -15.0f, 2.0f, 10.0f, 200.0f, audio::kAllChannels};

class TChannelEqManager {
 public:
  TChannelEqManager() = default;

  // Takes the channel (not its ownership) and, when the setting is on,
  // attaches the chain with it.
  void SetChannel(DWORD Channel);
  // The setting. An active channel hears at once what changed (each band
  // whose gain changed, the preamp); the switch attaches the chain to the
  // channel held or removes it.
  void Set(const TEqSetting& Setting);
  const TEqSetting& Setting() const { return FSetting; }
  // 10^(Gain/20), rounded to single precision.
  static float PreampToVolume(float Gain);
  // Removes the three effects and forgets the channel; the setting stays.
  void Detach();

  DWORD Channel() const { return FChannel; }
  HFX EqFx() const { return FEqFx; }
  HFX VolumeFx() const { return FVolumeFx; }
  HFX CompressorFx() const { return FCompressorFx; }

 private:
  // Attaches the three effects with the setting's gains and preamp.
  void ApplyEffects();
  bool ChannelActive() const;
  void UpdateBand(int band, int gain);
  void UpdatePreamp(int gain);
  void RemoveEffects();

  DWORD FChannel = 0;
  HFX FEqFx = 0;
  HFX FVolumeFx = 0;
  HFX FCompressorFx = 0;
  TEqSetting FSetting;
};

// A named equalizer setting (its switch is always on: files keep no switch).
struct TEqPreset {
  static constexpr int kDefaultIndex = 2147483637;  // after every preset with an index

  int Index = kDefaultIndex;
  std::string Name;
  TEqSetting Setting;
};

using TEqPresetArray = std::vector<TEqPreset>;

// Reads and writes .eqc files: section "eq" with f30..f19000 and Preamp,
// section "misc" with index and name.
class TEqPresetManager {
 public:
  explicit TEqPresetManager(std::string Folder);

  const std::string& Folder() const { return FFolder; }
  // False only when the file does not exist (Preset is then left as it was).
  bool ReadPreset(const std::string& FileName, TEqPreset& Preset) const;
  // Every *.eqc file of the folder (case-sensitive extension, no folders),
  // sorted by index; equal indexes keep the order of the folder listing,
  // which is by name.
  void LoadPresets(TEqPresetArray& Presets) const;
  // Writes the setting's gains and preamp, keeping everything else in the file.
  // Throws EIniFileException ("Unable to write to %s") when it cannot write,
  // and when the file is there but cannot be read (it then stays as it was).
  bool WritePreset(const std::string& FileName, const TEqPreset& Preset) const;

 private:
  std::string FFolder;
};

// The preset folder: "eq" beside the program, or share/tonmeld/eq in an
// installed layout.
std::string DefaultPresetFolder();

}  // namespace tonmeld
