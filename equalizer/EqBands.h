// The equalizer's bands: where they sit, how wide they are, and the keys that
// name them in the settings and preset files. Nothing here plays sound, so
// that the settings store can use it alone.
#pragma once

#include <array>
#include <string>

namespace tonmeld {

inline constexpr int kEqBandCount = 15;
// Band centres in Hz, band 0 first; they also name the f30..f19000 keys.
inline constexpr std::array<int, kEqBandCount> EqCenterFrequencies = {
    30, 50, 75, 120, 190, 300, 480, 760, 1200, 1900, 3000, 4800, 7600, 12000, 19000};
// Every band is 2/3 octave wide.
inline constexpr std::array<float, kEqBandCount> EqBandwidths = {
    2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3,
    2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3};

using TEqGains = std::array<int, kEqBandCount>;

// "f" + the band's centre frequency.
inline std::string EqBandKey(int band) { return "f" + std::to_string(EqCenterFrequencies[band]); }

}  // namespace tonmeld
