// The equalizer's magnitude response as the chain sounds it: the preamp's
// volume and the 15 peaking bands, computed from the same coefficients the
// effect runs (the compressor, which depends on the level, is left out).
#pragma once

#include <array>
#include <cstddef>

#include "equalizer/EqBands.h"
#include "platform/dsp/Biquads.h"

namespace tonmeld {

// The one rate at which responses are shown and compared: the panel draws
// the chain's curve at it, a correction's filters are evaluated at it, and
// the fit matches the two there.
inline constexpr double kEqResponseRate = 44100;

// The rates the chain runs at (each file at its own). The top bands differ
// between them: at 44.1 kHz the 19 kHz band lies close to the Nyquist
// frequency and reaches far lower than at 96 kHz. Headroom is made to hold
// at every one of them.
inline constexpr std::array<double, 6> kEqChainRates = {44100, 48000, 88200, 96000, 176400, 192000};

class TEqResponse {
 public:
  // Bands at 0 dB and bands at or above the Nyquist frequency of Rate are
  // left out, as the effect leaves them out.
  TEqResponse(const TEqGains& Gains, int Preamp, double Rate = kEqResponseRate);

  // The gain in dB at FrequencyHz.
  double Db(double FrequencyHz) const;

 private:
  double FRate;
  double FPreampDb;
  std::array<audio::BiquadCoefficients, kEqBandCount> FBands{};
  std::size_t FBandCount = 0;
};

// One value of the response; TEqResponse for many.
double EqResponseDb(const TEqGains& Gains, int Preamp, double FrequencyHz,
                    double Rate = kEqResponseRate);

}  // namespace tonmeld
