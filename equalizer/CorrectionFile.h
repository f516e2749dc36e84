// Published headphone and room corrections: the EqualizerAPO configuration
// text (Preamp, Filter and GraphicEQ lines) and two-column frequency/gain
// curves (text or CSV), read into a magnitude response in dB.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tonmeld {

// Files larger than this are refused before they are read.
inline constexpr std::size_t kCorrectionFileLimit = 1024 * 1024;

// A file that cannot be read as a correction. The text names the line
// ("line 7: ...") where one is at fault.
class ECorrectionFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TCorrectionFilterType {
  cfPeaking,
  cfLowShelf,
  cfHighShelf,
  cfLowPass,
  cfHighPass,
  cfBandPass,
  cfNotch,
};

// How a filter's width is given.
enum class TCorrectionWidth {
  cwQ,          // Q
  cwBandwidth,  // octaves
  cwSlope,      // shelf slope S (1 = the steepest without overshoot)
};

struct TCorrectionFilter {
  TCorrectionFilterType Type = TCorrectionFilterType::cfPeaking;
  // Centre (peaking, notch, band-pass, shelves) or cutoff (low- and
  // high-pass) as the biquad takes it: a shelf given by its corner is
  // already moved to its centre.
  double FrequencyHz = 1000;
  double GainDb = 0;
  TCorrectionWidth WidthKind = TCorrectionWidth::cwQ;
  double Width = 0.7071067811865476;
  int Line = 0;

  // The filter's gain in dB at Hz, at kEqResponseRate (the panel's rate).
  double ResponseDb(double Hz) const;
};

// A frequency/gain curve: a GraphicEQ line or a curve file, sorted by
// frequency.
struct TCorrectionCurve {
  std::vector<double> Hz;
  std::vector<double> Db;

  // Linear in dB over log frequency between points; the end values beyond.
  double ResponseDb(double Frequency) const;
};

struct TCorrection {
  double PreampDb = 0;  // all Preamp lines added up
  std::vector<TCorrectionFilter> Filters;
  std::vector<TCorrectionCurve> Curves;  // applied one after the other: their dB add
  // Filters left out of the response: at or above half of kEqResponseRate.
  int FiltersAboveNyquist = 0;
  // Lines passed over: OFF filters and commands that set no response.
  int LinesPassedOver = 0;

  // The whole correction's gain in dB at Hz.
  double ResponseDb(double Hz) const;
};

// Reads a correction from text. Throws ECorrectionFileError.
TCorrection ParseCorrection(std::string_view Text);
// Reads a correction file (at most kCorrectionFileLimit bytes). Throws
// ECorrectionFileError, also when the file cannot be read.
TCorrection ReadCorrectionFile(const std::string& FileName);

}  // namespace tonmeld
