#include "equalizer/CorrectionFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

#include "common/Paths.h"
#include "common/Text.h"
#include "equalizer/EqResponse.h"
#include "platform/dsp/Biquads.h"

namespace tonmeld {

namespace {

constexpr double kMinHz = 1;
constexpr double kMaxHz = 100000;
// Beyond these a value is a typing error, not a correction; they also keep
// the filter formulas finite.
constexpr double kMaxGainDb = 100;
constexpr double kMinQ = 0.01;
constexpr double kMaxQ = 1000;
constexpr double kMaxBandwidth = 10;  // octaves
constexpr double kMaxSlopeDb = 36;    // per octave

// The format's defaults where a filter gives no width.
constexpr double kPassQ = 0.7071067811865476;  // low-, high- and band-pass: Butterworth
constexpr double kNotchQ = 30;
constexpr double kShelfSlope = 0.9;

[[noreturn]] void Fail(int line, const std::string& what) {
  throw ECorrectionFileError("line " + std::to_string(line) + ": " + what);
}

// "44.1", "48": as few digits as the value needs.
std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return "'" + shown + "'";
}

// A decimal number and nothing else (a leading "+" allowed); finite.
std::optional<double> ParseNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

double Number(std::string_view text, int line) {
  const std::optional<double> value = ParseNumber(text);
  if (!value) Fail(line, Quoted(text) + " is not a number");
  return *value;
}

double Frequency(double hz, int line) {
  if (!(hz >= kMinHz && hz <= kMaxHz)) {
    char text[64];
    std::snprintf(text, sizeof text, "frequency %g Hz is outside 1 Hz to 100 kHz", hz);
    Fail(line, text);
  }
  return hz;
}

double Gain(double db, int line) {
  if (std::fabs(db) > kMaxGainDb) {
    char text[64];
    std::snprintf(text, sizeof text, "gain %g dB is outside -100 to +100 dB", db);
    Fail(line, text);
  }
  return db;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(TrimBlanks(text.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// A frequency as the format reads it: room-measurement programs in some
// locales write thousands with a point ("1.500" for 1500 Hz): four or more
// digits with exactly three after the point and no exponent.
double FilterFrequency(std::string_view text, int line) {
  double hz = Number(text, line);
  if (text.size() >= 5 && text.find_first_of("eE") == std::string_view::npos &&
      text[text.size() - 4] == '.')
    hz *= 1000;
  return Frequency(hz, line);
}

// Parameters of a Filter line after its "ON <type>".
struct FilterWords {
  std::optional<double> fc, gain, q, bandwidth, slopeDb;
};

FilterWords ReadFilterWords(const std::vector<std::string_view>& words, std::size_t i, int line) {
  FilterWords out;
  // A shelf's slope in dB per octave stands first: "LSC 10.8 dB", "LS 6dB".
  if (i < words.size()) {
    std::string_view first = words[i];
    bool unitJoined = false;
    if (first.size() > 2 && SameText(first.substr(first.size() - 2), "dB")) {
      first.remove_suffix(2);
      unitJoined = true;
    }
    if (const std::optional<double> slope = ParseNumber(first)) {
      if (unitJoined) {
        out.slopeDb = slope;
        ++i;
      } else if (i + 1 < words.size() && SameText(words[i + 1], "dB")) {
        out.slopeDb = slope;
        i += 2;
      }
    }
  }
  // A value, with its unit ("1000Hz", "3dB") when it is written joined.
  auto value = [&](std::size_t at, const char* what) {
    if (at >= words.size()) Fail(line, std::string(what) + " without a value");
    std::string_view v = words[at];
    for (const std::string_view unit : {"Hz", "dB"})
      if (v.size() > unit.size() && SameText(v.substr(v.size() - unit.size()), unit))
        v.remove_suffix(unit.size());
    return v;
  };
  while (i < words.size()) {
    const std::string_view word = words[i];
    if (SameText(word, "Fc")) {
      out.fc = FilterFrequency(value(i + 1, "Fc"), line);
      i += 2;
    } else if (SameText(word, "Gain")) {
      out.gain = Gain(Number(value(i + 1, "Gain"), line), line);
      i += 2;
    } else if (SameText(word, "Q")) {
      out.q = Number(value(i + 1, "Q"), line);
      i += 2;
    } else if (SameText(word, "BW") && i + 1 < words.size() && SameText(words[i + 1], "Oct")) {
      out.bandwidth = Number(value(i + 2, "BW Oct"), line);
      i += 3;
    } else {
      ++i;  // units and words the format does not read ("Hz", "dB", "T60 target 100 ms")
    }
  }
  return out;
}

void CheckWidth(double width, double low, double high, const char* what, int line) {
  if (!(width >= low && width <= high) || width <= 0) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %g is outside %g to %g", what, width, low, high);
    Fail(line, text);
  }
}

// One Filter line's parameters (after "Filter[ n]:"). False when the line
// sets no filter (OFF, or the type "None").
bool ParseFilter(std::string parameters, int line, TCorrectionFilter& filter) {
  // The format accepts a decimal comma.
  std::replace(parameters.begin(), parameters.end(), ',', '.');
  const std::vector<std::string_view> words = Words(parameters);
  if (words.empty() || words[0] != "ON") return false;  // OFF, or not a filter
  if (words.size() < 2) Fail(line, "filter without a type");
  const std::string_view type = words[1];
  using T = TCorrectionFilterType;
  bool shelfByCentre = false;
  if (type == "PK" || type == "PEQ" || type == "Modal") {
    filter.Type = T::cfPeaking;
  } else if (type == "LP" || type == "LPQ") {
    filter.Type = T::cfLowPass;
  } else if (type == "HP" || type == "HPQ") {
    filter.Type = T::cfHighPass;
  } else if (type == "BP") {
    filter.Type = T::cfBandPass;
  } else if (type == "NO") {
    filter.Type = T::cfNotch;
  } else if (type == "LS" || type == "LSC") {
    filter.Type = T::cfLowShelf;
    shelfByCentre = type == "LSC";
  } else if (type == "HS" || type == "HSC") {
    filter.Type = T::cfHighShelf;
    shelfByCentre = type == "HSC";
  } else if (type == "AP" || type == "None") {
    return false;  // an all-pass changes no level
  } else {
    Fail(line, "filter type " + Quoted(type) + " is not supported");
  }
  const FilterWords w = ReadFilterWords(words, 2, line);
  if (!w.fc) Fail(line, "filter without a frequency (Fc)");
  filter.FrequencyHz = *w.fc;
  filter.Line = line;
  const bool shelf = filter.Type == T::cfLowShelf || filter.Type == T::cfHighShelf;
  const bool gained = shelf || filter.Type == T::cfPeaking;
  if (gained && !w.gain) Fail(line, "filter without a gain");
  filter.GainDb = gained ? *w.gain : 0;

  if (shelf) {
    if (w.slopeDb) {
      // dB per octave; 12 is the steepest shelf without overshoot (S = 1).
      CheckWidth(*w.slopeDb, 0.01, kMaxSlopeDb, "slope", line);
      filter.WidthKind = TCorrectionWidth::cwSlope;
      filter.Width = *w.slopeDb / 12;
      // Beyond 12 dB per octave a shelf overshoots, and for a large gain
      // the slope has no filter at all.
      const double a = std::pow(10.0, filter.GainDb / 40);
      if ((a + 1 / a) * (1 / filter.Width - 1) + 2 <= 0) {
        char text[96];
        std::snprintf(text, sizeof text, "slope %g dB is too steep for a gain of %g dB", *w.slopeDb,
                      filter.GainDb);
        Fail(line, text);
      }
      // Given by its corner: the shelf's centre lies further in.
      if (!shelfByCentre) {
        const double factor = std::pow(10.0, std::fabs(filter.GainDb) / 80 / filter.Width);
        filter.FrequencyHz = filter.Type == T::cfLowShelf ? filter.FrequencyHz * factor
                                                          : filter.FrequencyHz / factor;
      }
    } else if (w.q) {
      CheckWidth(*w.q, kMinQ, kMaxQ, "Q", line);
      filter.WidthKind = TCorrectionWidth::cwQ;
      filter.Width = *w.q;
    } else {
      filter.WidthKind = TCorrectionWidth::cwSlope;
      filter.Width = kShelfSlope;
    }
    return true;
  }
  if (w.bandwidth) {
    CheckWidth(*w.bandwidth, 0.001, kMaxBandwidth, "bandwidth", line);
    filter.WidthKind = TCorrectionWidth::cwBandwidth;
    filter.Width = *w.bandwidth;
  } else if (w.q) {
    CheckWidth(*w.q, kMinQ, kMaxQ, "Q", line);
    filter.WidthKind = TCorrectionWidth::cwQ;
    filter.Width = *w.q;
  } else if (filter.Type == T::cfPeaking) {
    Fail(line, "peaking filter without Q or BW Oct");
  } else {
    filter.WidthKind = TCorrectionWidth::cwQ;
    filter.Width = filter.Type == T::cfNotch ? kNotchQ : kPassQ;
  }
  return true;
}

// "f g; f g; ..." of a GraphicEQ line.
TCorrectionCurve ParseGraphic(std::string_view parameters, int line) {
  TCorrectionCurve curve;
  std::vector<std::pair<double, double>> points;
  for (const std::string_view pair : Split(parameters, ';')) {
    if (pair.empty()) continue;
    const std::vector<std::string_view> words = Words(pair);
    if (words.size() != 2) Fail(line, "expected a frequency and a gain, not " + Quoted(pair));
    points.emplace_back(Frequency(Number(words[0], line), line),
                        Gain(Number(words[1], line), line));
  }
  if (points.empty()) Fail(line, "GraphicEQ without points");
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [hz, db] : points) {
    curve.Hz.push_back(hz);
    curve.Db.push_back(db);
  }
  return curve;
}

struct Line {
  int number;
  std::string_view text;  // trimmed
};

// Lines ended by LF, CR LF or CR alone; blanks trimmed.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  int number = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back({number++, TrimBlanks(text.substr(start, i - start))});
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return lines;
}

// "Name: parameters" of the configuration format; the name is a word that
// may carry a number ("Filter 1").
bool SplitCommand(std::string_view text, std::string_view& name, std::string_view& parameters) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view head = TrimBlanks(text.substr(0, colon));
  if (head.empty() || !std::isalpha(static_cast<unsigned char>(head.front()))) return false;
  for (const char c : head)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '\t') return false;
  name = head.substr(0, head.find_first_of(" \t"));
  parameters = text.substr(colon + 1);
  return true;
}

bool IsConfigurationCommand(std::string_view name) {
  return name == "Preamp" || name == "Filter" || name == "GraphicEQ" || name == "Include";
}

// The fields of one line of a curve file: tab, semicolon or comma
// separated, or by blanks. With tabs or semicolons a comma is a decimal comma.
std::vector<std::string> CurveFields(std::string_view text) {
  std::vector<std::string> fields;
  char separator = 0;
  if (text.find('\t') != std::string_view::npos)
    separator = '\t';
  else if (text.find(';') != std::string_view::npos)
    separator = ';';
  else if (text.find(',') != std::string_view::npos)
    separator = ',';
  if (separator == 0) {
    for (const std::string_view w : Words(text)) fields.emplace_back(w);
    return fields;
  }
  for (const std::string_view part : Split(text, separator)) {
    std::string field(Trim(part, "\"' "));
    if (separator != ',') std::replace(field.begin(), field.end(), ',', '.');
    fields.push_back(std::move(field));
  }
  return fields;
}

// What the files of one correction share while they are read.
struct ReadState {
  const TCorrectionReader* reader = nullptr;  // none: text read on its own
  std::vector<std::string> open;              // the files being read, outermost first
  std::set<std::string> read;                 // every file read so far
};

void ParseText(TCorrection& into, std::string_view text, const std::filesystem::path& file,
               int depth, ReadState& state);

// An Include line: the named file's correction added to this one's.
void Include(TCorrection& into, std::string_view name, int line, const std::filesystem::path& from,
             int depth, ReadState& state) {
  if (name.empty()) Fail(line, "Include without a file name");
  const std::string prefix = "Include '" + std::string(name) + "': ";
  if (!state.reader) Fail(line, prefix + "text read on its own has no folder to find it in");
  if (depth >= kCorrectionIncludeDepth)
    Fail(line, prefix + "includes nested deeper than " + std::to_string(kCorrectionIncludeDepth) +
                   " files");
  // The format comes from Windows: a backslash separates folders.
  std::string written(name);
  std::replace(written.begin(), written.end(), '\\', '/');
  std::filesystem::path path = PathFromUtf8(written);
  if (path.is_relative()) path = from.parent_path() / path;
  TCorrectionSource source;
  try {
    source = (*state.reader)(path, true);
  } catch (const ECorrectionFileError& e) {
    Fail(line, prefix + e.what());
  }
  if (std::find(state.open.begin(), state.open.end(), source.Identity) != state.open.end())
    Fail(line, prefix + "the file is already being read (the includes form a cycle)");
  if (state.read.count(source.Identity) > 0) Fail(line, prefix + "the file is included twice");
  state.open.push_back(source.Identity);
  state.read.insert(source.Identity);
  try {
    ParseText(into, source.Text, path, depth + 1, state);
  } catch (const ECorrectionFileError& e) {
    Fail(line, prefix + e.what());
  }
  state.open.pop_back();
}

void ParseConfiguration(TCorrection& correction, const std::vector<Line>& lines,
                        const std::filesystem::path& file, int depth, ReadState& state) {
  for (const Line& line : lines) {
    std::string_view name, parameters;
    if (line.text.empty() || line.text.front() == '#' ||
        !SplitCommand(line.text, name, parameters)) {
      if (!line.text.empty() && line.text.front() != '#') ++correction.LinesPassedOver;
      continue;
    }
    if (name == "Preamp") {
      std::string value(TrimBlanks(parameters));
      std::replace(value.begin(), value.end(), ',', '.');
      const std::vector<std::string_view> words = Words(value);
      std::string_view number = words.empty() ? std::string_view() : words[0];
      if (number.size() > 2 && SameText(number.substr(number.size() - 2), "dB"))
        number.remove_suffix(2);
      correction.PreampDb += Gain(Number(number, line.number), line.number);
    } else if (name == "Filter") {
      TCorrectionFilter filter;
      if (!ParseFilter(std::string(parameters), line.number, filter)) {
        ++correction.LinesPassedOver;
        continue;
      }
      if (filter.FrequencyHz >= kEqResponseRate / 2) {
        ++correction.FiltersAboveNyquist;
        continue;
      }
      // Extreme widths close to the Nyquist frequency leave the formulas.
      if (!std::isfinite(filter.ResponseDb(1000)))
        Fail(line.number, "the filter's values give no usable filter at " +
                              FormatNumber(kEqResponseRate / 1000) + " kHz");
      correction.Filters.push_back(filter);
    } else if (name == "GraphicEQ") {
      correction.Curves.push_back(ParseGraphic(parameters, line.number));
    } else if (name == "Include") {
      Include(correction, TrimBlanks(parameters), line.number, file, depth, state);
    } else {
      ++correction.LinesPassedOver;  // devices, channels, delays...
    }
  }
}

void ParseCurveFile(TCorrection& correction, const std::vector<Line>& lines) {
  std::vector<std::pair<double, double>> points;
  bool first = true;
  for (const Line& line : lines) {
    if (line.text.empty() || line.text.front() == '#') continue;
    const std::vector<std::string> fields = CurveFields(line.text);
    // A header line is allowed before the first point.
    const bool header = first && !fields.empty() && !ParseNumber(fields[0]);
    first = false;
    if (header) continue;
    if (fields.size() != 2)
      Fail(line.number, "expected a frequency and a gain in dB, not " + Quoted(line.text));
    const double hz = Frequency(Number(fields[0], line.number), line.number);
    points.emplace_back(hz, Gain(Number(fields[1], line.number), line.number));
  }
  if (points.empty()) return;  // no filter: the caller says so
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  TCorrectionCurve& curve = correction.Curves.emplace_back();
  for (const auto& [hz, db] : points) {
    curve.Hz.push_back(hz);
    curve.Db.push_back(db);
  }
}

// Text, not a binary file (nor UTF-16): no NUL and no other control
// character but tab, line ends and form feed.
void CheckText(std::string_view text) {
  int line = 1;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') ++line;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
      Fail(line, "the file is not text");
  }
}

// One file's text added to `into`; `file` is where it was read from.
void ParseText(TCorrection& into, std::string_view text, const std::filesystem::path& file,
               int depth, ReadState& state) {
  if (text.size() > kCorrectionFileLimit)
    throw ECorrectionFileError("the file is larger than 1 MiB");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  CheckText(text);
  const std::vector<Line> lines = SplitLines(text);
  // A configuration file names its commands; anything else is a curve.
  for (const Line& line : lines) {
    std::string_view name, parameters;
    if (!line.text.empty() && line.text.front() != '#' &&
        SplitCommand(line.text, name, parameters) && IsConfigurationCommand(name)) {
      ParseConfiguration(into, lines, file, depth, state);
      return;
    }
  }
  ParseCurveFile(into, lines);
}

audio::BiquadKind KindOf(TCorrectionFilterType type) {
  using T = TCorrectionFilterType;
  switch (type) {
    case T::cfPeaking:
      return audio::BiquadKind::Peaking;
    case T::cfLowShelf:
      return audio::BiquadKind::LowShelf;
    case T::cfHighShelf:
      return audio::BiquadKind::HighShelf;
    case T::cfLowPass:
      return audio::BiquadKind::LowPass;
    case T::cfHighPass:
      return audio::BiquadKind::HighPass;
    case T::cfBandPass:
      return audio::BiquadKind::BandPass;
    case T::cfNotch:
      return audio::BiquadKind::Notch;
  }
  return audio::BiquadKind::Peaking;
}

audio::BiquadWidth WidthOf(TCorrectionWidth width) {
  switch (width) {
    case TCorrectionWidth::cwQ:
      return audio::BiquadWidth::Q;
    case TCorrectionWidth::cwBandwidth:
      return audio::BiquadWidth::Octaves;
    case TCorrectionWidth::cwSlope:
      return audio::BiquadWidth::Slope;
  }
  return audio::BiquadWidth::Q;
}

// The files of the file system: only plain files are included.
TCorrectionSource ReadFromDisk(const std::filesystem::path& path, bool included) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) throw ECorrectionFileError("it is a folder, not a file");
  if (included && fs::exists(status) && !fs::is_regular_file(status))
    throw ECorrectionFileError("it is not a plain file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ECorrectionFileError("cannot be opened");
  TCorrectionSource source;
  source.Text.assign(kCorrectionFileLimit + 1, '\0');
  in.read(source.Text.data(), static_cast<std::streamsize>(source.Text.size()));
  if (in.bad()) throw ECorrectionFileError("cannot be read");
  source.Text.resize(static_cast<std::size_t>(in.gcount()));
  // Links resolved, so that two names of one file are seen as one.
  fs::path identity = fs::canonical(path, ec);
  if (ec) identity = fs::absolute(path, ec).lexically_normal();
  source.Identity = PathToUtf8(identity);
  return source;
}

}  // namespace

double TCorrectionFilter::ResponseDb(double Hz) const {
  const audio::BiquadCoefficients c = audio::CookbookBiquad(
      KindOf(Type), kEqResponseRate, FrequencyHz, GainDb, WidthOf(WidthKind), Width);
  return audio::MagnitudeDb(c, Hz, kEqResponseRate);
}

double TCorrectionCurve::ResponseDb(double Frequency) const {
  if (Hz.empty()) return 0;
  if (Frequency <= Hz.front()) return Db.front();
  if (Frequency >= Hz.back()) return Db.back();
  const std::size_t i = static_cast<std::size_t>(std::upper_bound(Hz.begin(), Hz.end(), Frequency) -
                                                 Hz.begin());  // 1..size-1
  const double f0 = Hz[i - 1], f1 = Hz[i];
  if (f1 <= f0) return Db[i];
  const double t = std::log(Frequency / f0) / std::log(f1 / f0);
  return Db[i - 1] + t * (Db[i] - Db[i - 1]);
}

double TCorrection::ResponseDb(double Hz) const {
  double db = PreampDb;
  for (const TCorrectionFilter& f : Filters) db += f.ResponseDb(Hz);
  for (const TCorrectionCurve& c : Curves) db += c.ResponseDb(Hz);
  return db;
}

bool TCorrection::HasFilter() const {
  return !Filters.empty() || !Curves.empty() || FiltersAboveNyquist > 0;
}

TCorrection ParseCorrection(std::string_view Text) {
  ReadState state;
  TCorrection correction;
  ParseText(correction, Text, {}, 0, state);
  if (!correction.HasFilter()) throw ECorrectionFileError("no filter found");
  return correction;
}

TCorrection ReadCorrection(const std::filesystem::path& File, const TCorrectionReader& Reader) {
  ReadState state;
  state.reader = &Reader;
  const TCorrectionSource source = Reader(File, false);
  state.open.push_back(source.Identity);
  state.read.insert(source.Identity);
  TCorrection correction;
  ParseText(correction, source.Text, File, 0, state);
  if (!correction.HasFilter()) throw ECorrectionFileError("no filter found in " + PathToUtf8(File));
  return correction;
}

TCorrection ReadCorrectionFile(const std::string& FileName) {
  return ReadCorrection(PathFromUtf8(FileName), ReadFromDisk);
}

}  // namespace tonmeld
