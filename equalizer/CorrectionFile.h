// Published headphone and room corrections: the EqualizerAPO configuration
// text (Preamp, Filter and GraphicEQ lines) and two-column frequency/gain
// curves (text or CSV), read into a magnitude response in dB.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tonmeld {

// Files larger than this are refused before they are read, and so is each
// file a correction includes.
inline constexpr std::size_t kCorrectionFileLimit = 1024 * 1024;
// How deep Include lines may nest: the file given includes files at depth 1,
// which include files at depth 2, and so on.
inline constexpr int kCorrectionIncludeDepth = 8;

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
  // Whether it has a filter at all: a Filter line that is on (also one left
  // out above the Nyquist frequency), a GraphicEQ line or a curve. A preamp
  // alone is none.
  bool HasFilter() const;
};

// Reads a correction from text alone. An Include line is refused (there is
// no file to find it beside), and so is a text with no filter ("no filter
// found"). Throws ECorrectionFileError.
TCorrection ParseCorrection(std::string_view Text);

// Reads a correction file (at most kCorrectionFileLimit bytes) and the files
// its Include lines name: a relative name from the including file's folder,
// at most kCorrectionIncludeDepth deep, no file twice, each within the size
// limit and a plain file (a name written in a file could otherwise point at a
// pipe or a device that never ends). A correction with no filter is refused
// ("no filter found in FILE"). Throws ECorrectionFileError; an error in an
// included file names the Include line ("line 3: Include 'hp.txt': ...").
TCorrection ReadCorrectionFile(const std::string& FileName);

// One file of a correction, as read from where it is kept.
struct TCorrectionSource {
  std::string Identity;  // the same for every path that names this file
  std::string Text;      // at most kCorrectionFileLimit + 1 bytes of it
};
// Reads the file a path names: the given one, or (Included) one an Include
// line names. Throws ECorrectionFileError with the reason.
using TCorrectionReader =
    std::function<TCorrectionSource(const std::filesystem::path& File, bool Included)>;
// ReadCorrectionFile with the files read through Reader.
TCorrection ReadCorrection(const std::filesystem::path& File, const TCorrectionReader& Reader);

}  // namespace tonmeld
