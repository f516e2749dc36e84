#include "equalizer/EqualizerUnit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/Paths.h"
#include "platform/ini/IniFile.h"

namespace tonmeld {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// TChannelEqManager

bool TChannelEqManager::ChannelActive() const {
  return FChannel != 0 && BASS_ChannelIsActive(FChannel) != BASS_ACTIVE_STOPPED;
}

void TChannelEqManager::SetChannel(DWORD Channel) {
  FChannel = Channel;
  if (FEnabled) ApplyEffects();
}

void TChannelEqManager::ApplyEffects() {
  FEqFx = BASS_ChannelSetFX(FChannel, BASS_FX_BFX_PEAKEQ, kEqPriority);
  for (int n = 0; n < kEqBandCount; ++n) {
    const BASS_BFX_PEAKEQ band{n,
                               EqBandwidths[n],
                               0.0f,
                               static_cast<float>(EqCenterFrequencies[n]),
                               static_cast<float>(FGains[n]),
                               BASS_BFX_CHANALL};
    BASS_FXSetParameters(FEqFx, &band);
  }
  FVolumeFx = BASS_ChannelSetFX(FChannel, BASS_FX_BFX_VOLUME, kVolumePriority);
  const BASS_BFX_VOLUME volume{BASS_BFX_CHANALL, PreampToVolume(FPreamp)};
  BASS_FXSetParameters(FVolumeFx, &volume);
  FCompressorFx = BASS_ChannelSetFX(FChannel, BASS_FX_BFX_COMPRESSOR2, kCompressorPriority);
  BASS_FXSetParameters(FCompressorFx, &kCompressorSettings);
}

void TChannelEqManager::UpdateBand(int band, float gain) {
  BASS_BFX_PEAKEQ params{};
  params.lBand = band;
  BASS_FXGetParameters(FEqFx, &params);
  params.fGain = gain;
  BASS_FXSetParameters(FEqFx, &params);
}

void TChannelEqManager::SetBandGain(int Index, bool Apply, float Gain) {
  if (Index < 0 || Index >= kEqBandCount) return;
  // Truncation toward zero; values no int can hold are pinned rather than
  // left undefined.
  const double whole = std::trunc(static_cast<double>(Gain));
  FGains[Index] = std::isnan(whole)        ? 0
                  : whole >= 2147483647.0  ? 2147483647
                  : whole <= -2147483648.0 ? -2147483647 - 1
                                           : static_cast<int>(whole);
  if (Apply && ChannelActive()) UpdateBand(Index, Gain);
}

void TChannelEqManager::SetBandGains(const TEqGains& Gains) {
  FGains = Gains;
  if (!ChannelActive()) return;
  for (int n = 0; n < kEqBandCount; ++n) UpdateBand(n, static_cast<float>(FGains[n]));
}

void TChannelEqManager::SetPreamp(float Gain) {
  FPreamp = Gain;
  if (!ChannelActive()) return;
  const BASS_BFX_VOLUME volume{BASS_BFX_CHANALL, PreampToVolume(Gain)};
  BASS_FXSetParameters(FVolumeFx, &volume);
}

float TChannelEqManager::PreampToVolume(float Gain) {
  return static_cast<float>(std::pow(10.0L, static_cast<long double>(Gain) / 20));
}

void TChannelEqManager::RemoveEffects() {
  BASS_ChannelRemoveFX(FChannel, FEqFx);
  BASS_ChannelRemoveFX(FChannel, FVolumeFx);
  BASS_ChannelRemoveFX(FChannel, FCompressorFx);
  FEqFx = FVolumeFx = FCompressorFx = 0;
}

void TChannelEqManager::Detach() {
  RemoveEffects();
  FChannel = 0;
}

void TChannelEqManager::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  if (Value)
    ApplyEffects();
  else
    RemoveEffects();
  FEnabled = Value;
}

// ---------------------------------------------------------------------------
// TEqPresetManager

namespace {

constexpr const char* kEqSection = "eq";
constexpr const char* kMiscSection = "misc";

int ReadGain(const TProfileIniFile& ini, const std::string& key) {
  const int value = ini.ReadInteger(kEqSection, key, 0);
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
  for (int n = 0; n < kEqBandCount; ++n) Preset.Gains[n] = ReadGain(ini, EqBandKey(n));
  Preset.Preamp = ReadGain(ini, "Preamp");
  Preset.Index = ini.ReadInteger(kMiscSection, "index", TEqPreset::kDefaultIndex);
  Preset.Name = ini.ReadString(kMiscSection, "name", "");
  if (Preset.Name.empty()) Preset.Name = BareName(FileName);
  return true;
}

void TEqPresetManager::LoadPresets(TEqPresetArray& Presets) const {
  Presets.clear();
  std::error_code ec;
  std::vector<fs::path> entries;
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
    for (std::size_t i = Presets.size() - 1; i > 0 && Presets[i - 1].Index > Presets[i].Index; --i)
      std::swap(Presets[i - 1], Presets[i]);
  }
}

bool TEqPresetManager::WritePreset(const std::string& FileName, const TEqPreset& Preset) const {
  TProfileIniFile ini(FileName);
  for (int n = 0; n < kEqBandCount; ++n)
    ini.WriteInteger(kEqSection, EqBandKey(n), Preset.Gains[n]);
  ini.WriteInteger(kEqSection, "Preamp", Preset.Preamp);
  return true;
}

std::string DefaultPresetFolder() { return PathToUtf8(DataFolder("eq")); }

}  // namespace tonmeld
