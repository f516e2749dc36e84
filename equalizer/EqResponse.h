// The equalizer's magnitude response as the chain sounds it: the preamp's
// volume and the 15 peaking bands, computed from the same coefficients the
// effect runs (the compressor, which depends on the level, is left out).
#pragma once

#include <array>
#include <cstddef>

#include "equalizer/EqualizerUnit.h"
#include "platform/dsp/Effects.h"

namespace tonmeld {

// The rate at which the panel shows the response.
inline constexpr double kEqResponseRate = 44100;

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
