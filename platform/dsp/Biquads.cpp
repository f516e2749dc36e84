/*
 * Turns a filter's kind, frequency, gain and width into five biquad coefficients, and reads a
 * filter's level back in dB. The width is first reduced to one alpha, whichever unit it came in,
 * and each kind's formulas then build on it. Nothing here keeps state or checks its arguments, so
 * bad input shows up as NaN or infinity in the result.
 */
#include "platform/dsp/Biquads.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonmeld::audio {

BiquadCoefficients CookbookBiquad(BiquadKind kind, double rate, double frequency, double gainDb,
                                  BiquadWidth widthKind, double width) {
  // Divided by 40, not 20: the peaking ratio at the centre is a squared, so +6 dB gives a = 1.41
  // and a centre gain of about 2.
  const double a = std::pow(10.0, gainDb / 40);
  const double w0 = 2 * std::numbers::pi * frequency / rate;
  const double sn = std::sin(w0), cs = std::cos(w0);
  double alpha = 0;
  switch (widthKind) {
    case BiquadWidth::Q:
      alpha = sn / (2 * width);
      break;
    case BiquadWidth::Octaves:
      alpha = sn * std::sinh(std::numbers::ln2 / 2 * width * w0 / sn);
      break;
    case BiquadWidth::Slope:
      // A slope of 1 leaves sqrt(2) whatever the gain; a steeper one with enough gain makes the
      // root's argument negative, hence NaN.
      alpha = sn / 2 * std::sqrt((a + 1 / a) * (1 / width - 1) + 2);
      break;
  }
  const double beta = 2 * std::sqrt(a) * alpha;  // the shelves'
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (kind) {
    case BiquadKind::Peaking:
      b0 = 1 + alpha * a, b1 = -2 * cs, b2 = 1 - alpha * a;
      a0 = 1 + alpha / a, a1 = -2 * cs, a2 = 1 - alpha / a;
      break;
    case BiquadKind::LowShelf:
      b0 = a * ((a + 1) - (a - 1) * cs + beta);
      b1 = 2 * a * ((a - 1) - (a + 1) * cs);
      b2 = a * ((a + 1) - (a - 1) * cs - beta);
      a0 = (a + 1) + (a - 1) * cs + beta;
      a1 = -2 * ((a - 1) + (a + 1) * cs);
      a2 = (a + 1) + (a - 1) * cs - beta;
      break;
    case BiquadKind::HighShelf:
      b0 = a * ((a + 1) + (a - 1) * cs + beta);
      b1 = -2 * a * ((a - 1) + (a + 1) * cs);
      b2 = a * ((a + 1) + (a - 1) * cs - beta);
      a0 = (a + 1) - (a - 1) * cs + beta;
      a1 = 2 * ((a - 1) - (a + 1) * cs);
      a2 = (a + 1) - (a - 1) * cs - beta;
      break;
    case BiquadKind::LowPass:
      b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    case BiquadKind::HighPass:
      b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    case BiquadKind::BandPass:
      b0 = alpha, b1 = 0, b2 = -alpha;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    case BiquadKind::Notch:
      b0 = 1, b1 = -2 * cs, b2 = 1;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
  }
  // Positional, so the order must match the struct's fields; a0 becomes an implied 1, which
  // MagnitudeSquared relies on.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

BiquadCoefficients PeakingCoefficients(double rate, double centre, double gainDb,
                                       double bandwidthOctaves, double q) {
  // A positive bandwidth wins even when q is also set.
  return bandwidthOctaves > 0
             ? CookbookBiquad(BiquadKind::Peaking, rate, centre, gainDb, BiquadWidth::Octaves,
                              bandwidthOctaves)
             : CookbookBiquad(BiquadKind::Peaking, rate, centre, gainDb, BiquadWidth::Q, q);
}

double MagnitudeVariable(double frequency, double rate) {
  // Runs from 0 at 0 Hz through 0.5 at rate / 4 to 1 at rate / 2.
  const double s = std::sin(std::numbers::pi * frequency / rate);
  return s * s;
}

double MagnitudeSquaredToDb(double magnitudeSquared) {
  // The argument order lets a NaN through instead of turning it into the floor.
  return 10 * std::log10(std::max(magnitudeSquared, 1e-30));
}

double MagnitudeDb(const BiquadCoefficients& c, double frequency, double rate) {
  return MagnitudeSquaredToDb(MagnitudeSquared(c, MagnitudeVariable(frequency, rate)));
}

}  // namespace tonmeld::audio
