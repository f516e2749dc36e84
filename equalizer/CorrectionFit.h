// Fitting the 15 fixed bands and the preamp to a target response (a
// correction's curve), and the headroom of a setting: how far the chain's
// own response rises above 0 dB.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "equalizer/CorrectionFile.h"
#include "equalizer/EqBands.h"

namespace tonmeld {

// The frequencies the fit compares at: 20 Hz to 20 kHz, evenly spaced on a
// log axis, 1/48 octave apart (or a little closer).
const std::vector<double>& CorrectionFitGrid();

struct TCorrectionFit {
  TEqGains Gains{};
  int Preamp = 0;        // after the headroom step
  int FittedPreamp = 0;  // the preamp of the best fit, before it
  // The fit (Gains with FittedPreamp) against the target on the grid.
  double RmsDb = 0;
  double MaxErrorDb = 0;  // the largest difference, as a magnitude
  double MaxErrorHz = 0;  // where it lies
  // The chain's highest point with Preamp at any rate of kEqChainRates;
  // above 0 dB only when even a preamp of -15 dB could not bring it down.
  double PeakDb = 0;
};

// Whole-dB band gains (-15..15) and preamp (-15..15) with the least RMS
// difference between the chain's response (TEqResponse, at kEqResponseRate)
// and TargetDb on the grid; then the preamp lowered by the whole dB that
// keep the response at or below 0 dB everywhere, at every rate of
// kEqChainRates.
TCorrectionFit FitToTarget(const std::vector<double>& TargetDb);
TCorrectionFit FitToTarget(const std::function<double(double)>& TargetDb);

// "Fit: RMS 0.6 dB, max 2.0 dB at 5460 Hz (at 44.1 kHz)": the fit and the
// panel's curves are computed at kEqResponseRate.
std::string FitText(const TCorrectionFit& Fit);

// A correction file read and the bands fitted to it. Throws
// ECorrectionFileError.
struct TImportedCorrection {
  TCorrection Correction;
  TCorrectionFit Fit;
};
TImportedCorrection ImportCorrection(const std::string& FileName);

// The highest point of the chain's response between 20 Hz and 20 kHz.
struct TEqPeak {
  double Db = 0;
  double Hz = 0;
  double Rate = 0;  // the sample rate it is found at
};
// At any of kEqChainRates: a setting rises above 0 dB when it does so at
// any rate a file may have.
TEqPeak EqResponsePeak(const TEqGains& Gains, int Preamp);
// At one rate.
TEqPeak EqResponsePeak(const TEqGains& Gains, int Preamp, double Rate);

// A peak this little above 0 dB is within the single-precision preamp's
// rounding, not a boost.
inline constexpr double kHeadroomToleranceDb = 0.001;

// The preamp (clamped to -15) that keeps the response at or below 0 dB at
// every rate of kEqChainRates: the given one when it already does, else
// lowered by the whole dB needed.
int HeadroomPreamp(const TEqGains& Gains, int Preamp);

}  // namespace tonmeld
