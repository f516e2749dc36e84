// One equalizer setting: the 15 band gains and the preamp in whole decibels
// and the switch. The panel shows it, the preview plays it, a run converts
// with it, presets and the settings file keep its gains and preamp (the
// switch is not stored).
#pragma once

#include <algorithm>

#include "equalizer/EqBands.h"

namespace tonmeld {

inline constexpr int kMinEqGain = -15;
inline constexpr int kMaxEqGain = 15;

struct TEqSetting {
  TEqGains Gains{};  // band 0 first
  int Preamp = 0;
  bool Enabled = true;  // off: no bands, preamp or compressor at all

  // Every gain and the preamp within -15..15.
  TEqSetting Clamped() const {
    TEqSetting s = *this;
    for (int& gain : s.Gains) gain = std::clamp(gain, kMinEqGain, kMaxEqGain);
    s.Preamp = std::clamp(s.Preamp, kMinEqGain, kMaxEqGain);
    return s;
  }
  // The gains and preamp of Levels with this setting's switch.
  TEqSetting WithLevels(const TEqSetting& Levels) const {
    TEqSetting s = Levels;
    s.Enabled = Enabled;
    return s;
  }
  bool SameLevels(const TEqSetting& Other) const {
    return Gains == Other.Gains && Preamp == Other.Preamp;
  }

  bool operator==(const TEqSetting&) const = default;
};

}  // namespace tonmeld
