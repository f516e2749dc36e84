#include "equalizer/EqResponse.h"

#include <cmath>

#include "equalizer/EqualizerUnit.h"

namespace tonmeld {

TEqResponse::TEqResponse(const TEqGains& Gains, int Preamp, double Rate)
    : FRate(Rate),
      // The volume effect runs the single-precision factor, not the exact one.
      FPreampDb(20 * std::log10(static_cast<double>(
                         TChannelEqManager::PreampToVolume(static_cast<float>(Preamp))))) {
  for (int n = 0; n < kEqBandCount; ++n) {
    // The effect receives centre and gain as floats.
    const double centre = static_cast<float>(EqCenterFrequencies[n]);
    const double gain = static_cast<float>(Gains[n]);
    if (gain == 0 || centre >= Rate / 2) continue;
    FBands[FBandCount++] = audio::PeakingCoefficients(Rate, centre, gain, EqBandwidths[n], 0);
  }
}

double TEqResponse::Db(double FrequencyHz) const {
  const double phi = audio::MagnitudeVariable(FrequencyHz, FRate);
  double squared = 1;
  for (std::size_t k = 0; k < FBandCount; ++k) squared *= audio::MagnitudeSquared(FBands[k], phi);
  return FPreampDb + audio::MagnitudeSquaredToDb(squared);
}

double EqResponseDb(const TEqGains& Gains, int Preamp, double FrequencyHz, double Rate) {
  return TEqResponse(Gains, Preamp, Rate).Db(FrequencyHz);
}

}  // namespace tonmeld
