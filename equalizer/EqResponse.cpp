#include "equalizer/EqResponse.h"

#include <cmath>
#include <complex>
#include <numbers>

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
  const double w = 2 * std::numbers::pi * FrequencyHz / FRate;
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;  // z^-1, z^-2
  double db = FPreampDb;
  for (std::size_t k = 0; k < FBandCount; ++k) {
    const audio::BiquadCoefficients& c = FBands[k];
    const std::complex<double> h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    db += 20 * std::log10(std::abs(h));
  }
  return db;
}

double EqResponseDb(const TEqGains& Gains, int Preamp, double FrequencyHz, double Rate) {
  return TEqResponse(Gains, Preamp, Rate).Db(FrequencyHz);
}

}  // namespace tonmeld
