// The second-order filters of the audio EQ cookbook (R. Bristow-Johnson):
// the coefficients of each kind, and their magnitude response. The peaking
// equalizer runs them; the drawn response, the correction reader and the fit
// evaluate them from here, so that what is shown, fitted and heard agree.
#pragma once

#include <cstdint>

namespace tonmeld::audio {

// Normalised by a0.
struct BiquadCoefficients {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

enum class BiquadKind : std::uint8_t {
  Peaking,
  LowShelf,
  HighShelf,
  LowPass,
  HighPass,
  BandPass,  // 0 dB at the centre
  Notch,
};

// How a filter's width is given.
enum class BiquadWidth : std::uint8_t {
  Q,
  Octaves,  // bandwidth, with the w0/sin(w0) term that keeps it in octaves near Nyquist
  Slope,    // shelf slope S (1 = the steepest without overshoot)
};

// The filter of `kind` at `rate`: `frequency` is the centre (peaking,
// band-pass, notch; a shelf's midpoint) or the cutoff (low- and high-pass);
// `gainDb` is read by the peaking filter and the shelves only. A frequency at
// or above rate / 2, or a width the formulas do not take, gives coefficients
// that are not finite: callers leave such filters out.
BiquadCoefficients CookbookBiquad(BiquadKind kind, double rate, double frequency, double gainDb,
                                  BiquadWidth widthKind, double width);

// The peaking filter with its bandwidth in octaves or, when that is 0, by Q.
BiquadCoefficients PeakingCoefficients(double rate, double centre, double gainDb,
                                       double bandwidthOctaves, double q);

// sin^2(pi f / rate): the variable the magnitude is written in.
double MagnitudeVariable(double frequency, double rate);

// |H|^2 at the frequency whose MagnitudeVariable is `phi`, in the cookbook's
// own form, which stays exact near 0 Hz where a polynomial in cos(w) loses
// its digits. A cascade's is the product of its stages'.
inline double MagnitudeSquared(const BiquadCoefficients& c, double phi) {
  const double b = c.b0 + c.b1 + c.b2, a = 1 + c.a1 + c.a2;
  const double num = b * b - 4 * (c.b0 * c.b1 + 4 * c.b0 * c.b2 + c.b1 * c.b2) * phi +
                     16 * c.b0 * c.b2 * phi * phi;
  const double den = a * a - 4 * (c.a1 + 4 * c.a2 + c.a1 * c.a2) * phi + 16 * c.a2 * phi * phi;
  return num / den;
}

// 20 log10 |H| from |H|^2; a zero of the filter (a notch's centre) gives
// -300 dB, not minus infinity.
double MagnitudeSquaredToDb(double magnitudeSquared);

// 20 log10 |H| of one filter at a frequency.
double MagnitudeDb(const BiquadCoefficients& c, double frequency, double rate);

}  // namespace tonmeld::audio
