/*
 * Keeps three effects on one audio channel in step with an equalizer setting, and reads and writes
 * such settings as ini preset files. The channel side holds its setting even with no channel; a
 * change sends just the differing values to the running effects, and the switch attaches or
 * removes all three. The effect handles belong to the channel they were made on, so they have to
 * be removed before the channel is forgotten. The preset side shares no state with this; the two
 * meet only in the setting type.
 */
#include "equalizer/EqualizerUnit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/Paths.h"
#include "platform/EffectParameters.h"
#include "platform/ini/IniFile.h"

namespace tonmeld {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// TChannelEqManager

bool TChannelEqManager::ChannelActive() const {
  // A decode channel counts as active while it still has data, a playable one by its own activity
  // state; paused is not stopped.
  return FChannel != 0 && BASS_ChannelIsActive(FChannel) != BASS_ACTIVE_STOPPED;
}

void TChannelEqManager::SetChannel(DWORD Channel) {
  FChannel = Channel;
  if (FSetting.Enabled) ApplyEffects();
}

// Each effect is attached before its parameters are sent, because the update methods address it by
// the handle just stored. All 15 bands go out, those at 0 dB too.
void TChannelEqManager::ApplyEffects() {
  FEqFx = BASS_ChannelSetFX(FChannel, BASS_FX_BFX_PEAKEQ, kEqPriority);
  for (int n = 0; n < kEqBandCount; ++n) UpdateBand(n, FSetting.Gains[n]);
  FVolumeFx = BASS_ChannelSetFX(FChannel, BASS_FX_BFX_VOLUME, kVolumePriority);
  UpdatePreamp(FSetting.Preamp);
  FCompressorFx = BASS_ChannelSetFX(FChannel, BASS_FX_BFX_COMPRESSOR2, kCompressorPriority);
  TonmeldLayer_FXSetParameters(FCompressorFx, kCompressorSettings);
}

void TChannelEqManager::UpdateBand(int band, int gain) {
  TonmeldLayer_FXSetParameters(FEqFx,
                               audio::PeakEqBand{band, EqBandwidths[band], 0.0f,
                                                 static_cast<float>(EqCenterFrequencies[band]),
                                                 static_cast<float>(gain), audio::kAllChannels});
}

void TChannelEqManager::UpdatePreamp(int gain) {
  TonmeldLayer_FXSetParameters(
      FVolumeFx,
      audio::VolumeSetting{audio::kAllChannels, PreampToVolume(static_cast<float>(gain))});
}

void TChannelEqManager::Set(const TEqSetting& Setting) {
  // The new setting is stored first, as ApplyEffects reads it from FSetting; the old one is kept
  // to find what differs.
  const TEqSetting before = std::exchange(FSetting, Setting);
  // With the chain off there are no effects to update, so the new values just wait in FSetting.
  if (before.Enabled && ChannelActive()) {
    for (int n = 0; n < kEqBandCount; ++n)
      if (FSetting.Gains[n] != before.Gains[n]) UpdateBand(n, FSetting.Gains[n]);
    if (FSetting.Preamp != before.Preamp) UpdatePreamp(FSetting.Preamp);
  }
  if (FSetting.Enabled == before.Enabled) return;
  // Switched on, the chain comes with everything set meanwhile.
  if (FSetting.Enabled)
    ApplyEffects();
  else
    RemoveEffects();
}

float TChannelEqManager::PreampToVolume(float Gain) {
  // Examples: 0 dB gives 1, 6 dB about 1.995 and -20 dB 0.1.
  return static_cast<float>(std::pow(10.0L, static_cast<long double>(Gain) / 20));
}

void TChannelEqManager::RemoveEffects() {
  BASS_ChannelRemoveFX(FChannel, FEqFx);
  BASS_ChannelRemoveFX(FChannel, FVolumeFx);
  BASS_ChannelRemoveFX(FChannel, FCompressorFx);
  FEqFx = FVolumeFx = FCompressorFx = 0;
}

void TChannelEqManager::Detach() {
  // Has to come before the channel is cleared: the layer removes an effect only when given the
  // channel it sits on.
  RemoveEffects();
  FChannel = 0;
}

// ---------------------------------------------------------------------------
// TEqPresetManager

namespace {

constexpr const char* kEqSection = "eq";
constexpr const char* kMiscSection = "misc";

int ReadGain(const TProfileIniFile& ini, const std::string& key) {
  const int value = ini.ReadInteger(kEqSection, key, 0);
  // A value out of range counts as missing and is not clamped: 16 reads as 0, not as 15.
  return value < -15 || value > 15 ? 0 : value;
}

// The file name without folder and without its last extension.
std::string BareName(const std::string& fileName) {
  return std::string(WithoutExtension(FileNamePart(fileName)));
}

}  // namespace

TEqPresetManager::TEqPresetManager(std::string Folder) : FFolder(std::move(Folder)) {}

bool TEqPresetManager::ReadPreset(const std::string& FileName, TEqPreset& Preset) const {
  const TProfileIniFile ini(FileName);
  if (!ini.Exists()) return false;
  for (int n = 0; n < kEqBandCount; ++n) Preset.Setting.Gains[n] = ReadGain(ini, EqBandKey(n));
  Preset.Setting.Preamp = ReadGain(ini, "Preamp");
  Preset.Index = ini.ReadInteger(kMiscSection, "index", TEqPreset::kDefaultIndex);
  Preset.Name = ini.ReadString(kMiscSection, "name", "");
  if (Preset.Name.empty()) Preset.Name = BareName(FileName);
  return true;
}

void TEqPresetManager::LoadPresets(TEqPresetArray& Presets) const {
  Presets.clear();
  std::error_code ec;
  std::vector<fs::path> entries;
  // A folder that cannot be opened yields the end iterator at once, so the list stays empty and
  // nothing is thrown; an error on the way ends the listing with what was found so far.
  for (fs::directory_iterator it(PathFromUtf8(FFolder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = PathToUtf8(it->path().filename());
    // The extension must be exactly ".eqc": ".EQC" is not a preset.
    if (FileNamePart(name) != name || FileExtension(name) != ".eqc") continue;
    std::error_code dirError;
    if (it->is_directory(dirError)) continue;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    TEqPreset preset;
    if (!ReadPreset(PathToUtf8(entry), preset)) continue;  // gone meanwhile
    Presets.push_back(preset);
    // Insertion from the end. The strict comparison stops at an equal index, which keeps the name
    // order: a, b and c with indexes 2, 1 and 2 become b, a, c.
    for (std::size_t i = Presets.size() - 1; i > 0 && Presets[i - 1].Index > Presets[i].Index; --i)
      std::swap(Presets[i - 1], Presets[i]);
  }
}

bool TEqPresetManager::WritePreset(const std::string& FileName, const TEqPreset& Preset) const {
  TProfileIniFile ini(FileName);
  for (int n = 0; n < kEqBandCount; ++n)
    ini.WriteInteger(kEqSection, EqBandKey(n), Preset.Setting.Gains[n]);
  ini.WriteInteger(kEqSection, "Preamp", Preset.Setting.Preamp);
  return true;
}

std::string DefaultPresetFolder() { return PathToUtf8(DataFolder("eq")); }

}  // namespace tonmeld
