// The tone-shaping chain on one channel (15 peaking bands, a preamp and a
// fixed compressor) and the equalizer preset files.
#pragma once

#include <string>
#include <vector>

#include "equalizer/EqBands.h"
#include "platform/AudioLibrary.h"

namespace tonmeld {

// Priorities: the preamp runs first, then the bands, then the compressor.
inline constexpr int kEqPriority = 1;
inline constexpr int kVolumePriority = 2;
inline constexpr int kCompressorPriority = 0;

// The compressor's fixed settings.
inline constexpr BASS_BFX_COMPRESSOR2 kCompressorSettings = {0.0f,  -15.0f, 2.0f,
                                                             10.0f, 200.0f, BASS_BFX_CHANALL};

class TChannelEqManager {
 public:
  TChannelEqManager() = default;

  // Takes the channel (not its ownership) and, when enabled, attaches the chain.
  void SetChannel(DWORD Channel);
  // Attaches the three effects with the stored gains and preamp.
  void ApplyEffects();
  // Stores Gain truncated toward zero; with Apply and an active channel the
  // running band gets the unrounded Gain. Indexes outside 0..14 do nothing.
  void SetBandGain(int Index, bool Apply, float Gain);
  void SetBandGains(const TEqGains& Gains);
  void SetPreamp(float Gain);
  // 10^(Gain/20), rounded to single precision.
  static float PreampToVolume(float Gain);
  // Removes the three effects and forgets the channel; values stay.
  void Detach();
  void SetEnabled(bool Value);

  DWORD Channel() const { return FChannel; }
  HFX EqFx() const { return FEqFx; }
  HFX VolumeFx() const { return FVolumeFx; }
  HFX CompressorFx() const { return FCompressorFx; }
  float Preamp() const { return FPreamp; }
  const TEqGains& Gains() const { return FGains; }
  bool Enabled() const { return FEnabled; }

 private:
  bool ChannelActive() const;
  void UpdateBand(int band, float gain);
  void RemoveEffects();

  DWORD FChannel = 0;
  HFX FEqFx = 0;
  HFX FVolumeFx = 0;
  HFX FCompressorFx = 0;
  float FPreamp = 0.0f;
  TEqGains FGains{};
  bool FEnabled = true;
};

// One equalizer setting.
struct TEqPreset {
  static constexpr int kDefaultIndex = 2147483637;  // after every preset with an index

  int Index = kDefaultIndex;
  std::string Name;
  TEqGains Gains{};
  int Preamp = 0;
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
  // Writes the gains and the preamp, keeping everything else in the file.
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
