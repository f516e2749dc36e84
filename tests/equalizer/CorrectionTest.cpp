// Published corrections: the reader against the configuration format's own
// rules, the target against FFmpeg's filters measured on sines, and the fit
// of the 15 bands against known settings and realistic corrections.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "equalizer/CorrectionFile.h"
#include "equalizer/CorrectionFit.h"
#include "equalizer/EqResponse.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

using T = TCorrectionFilterType;
using W = TCorrectionWidth;

// ---------------------------------------------------------------------------
// Reader

TEST(CorrectionFileTest, ReadsEachFormAndType) {
  const struct {
    const char* what;
    std::string text;
    double preamp;
    std::size_t filters;
    // The last filter read.
    T type;
    double hz;
    double gain;
    W width;
    double widthValue;
  } cases[] = {
      {"peaking with Q", "Filter 1: ON PK Fc 50 Hz Gain -3.0 dB Q 10.00", 0, 1, T::cfPeaking, 50,
       -3, W::cwQ, 10},
      {"PEQ with BW Oct, no number after Filter",
       "Filter: ON PEQ Fc 100 Hz Gain 1.0 dB BW Oct 0.167", 0, 1, T::cfPeaking, 100, 1,
       W::cwBandwidth, 0.167},
      {"Modal reads as peaking, its T60 passed over",
       "Filter: ON Modal Fc 100 Hz Gain 3.0 dB Q 5.41 T60 target 100 ms", 0, 1, T::cfPeaking, 100,
       3, W::cwQ, 5.41},
      {"low shelf without Q: slope 0.9", "Filter 1: ON LS Fc 300 Hz Gain 5.0 dB", 0, 1,
       T::cfLowShelf, 300, 5, W::cwSlope, 0.9},
      {"high shelf without Q: slope 0.9", "Filter: ON HS Fc 1000 Hz Gain -3.0 dB", 0, 1,
       T::cfHighShelf, 1000, -3, W::cwSlope, 0.9},
      {"LSC with Q", "Filter: ON LSC Fc 300 Hz Gain 5.0 dB Q 0.6473", 0, 1, T::cfLowShelf, 300, 5,
       W::cwQ, 0.6473},
      {"HSC with Q", "Filter: ON HSC Fc 100 Hz Gain -6.0 dB Q 0.4272", 0, 1, T::cfHighShelf, 100,
       -6, W::cwQ, 0.4272},
      {"LSC with a slope in dB per octave (12 dB is S = 1)",
       "Filter: ON LSC 10.8 dB Fc 300 Hz Gain 5.0 dB", 0, 1, T::cfLowShelf, 300, 5, W::cwSlope,
       0.9},
      // By its corner: the centre lies 10^(|g| / 80 / S) further in (S = 6/12).
      {"LS 6dB by its corner", "Filter: ON LS 6dB Fc 50 Hz Gain 7.2 dB", 0, 1, T::cfLowShelf,
       50 * std::pow(10.0, 7.2 / 80 / 0.5), 7.2, W::cwSlope, 0.5},
      {"HS 12dB by its corner", "Filter: ON HS 12dB Fc 500 Hz Gain 5.0 dB", 0, 1, T::cfHighShelf,
       500 / std::pow(10.0, 5.0 / 80 / 1.0), 5, W::cwSlope, 1},
      // A cut's centre lies further in from its corner just as a boost's.
      {"LS 6dB cut by its corner", "Filter: ON LS 6dB Fc 50 Hz Gain -7.2 dB", 0, 1, T::cfLowShelf,
       50 * std::pow(10.0, 7.2 / 80 / 0.5), -7.2, W::cwSlope, 0.5},
      {"HS 12dB cut by its corner", "Filter: ON HS 12dB Fc 500 Hz Gain -5.0 dB", 0, 1,
       T::cfHighShelf, 500 / std::pow(10.0, 5.0 / 80 / 1.0), -5, W::cwSlope, 1},
      {"LP: Q 0.7071", "Filter: ON LP Fc 8000 Hz", 0, 1, T::cfLowPass, 8000, 0, W::cwQ,
       0.7071067811865476},
      {"LPQ with Q", "Filter 2: ON LPQ Fc 10000 Hz Q 0.400", 0, 1, T::cfLowPass, 10000, 0, W::cwQ,
       0.4},
      {"HP: Q 0.7071, a gain passed over", "Filter: ON HP Fc 30 Hz Gain 6 dB", 0, 1, T::cfHighPass,
       30, 0, W::cwQ, 0.7071067811865476},
      {"HPQ with Q", "Filter: ON HPQ Fc 20 Hz Q 0.500", 0, 1, T::cfHighPass, 20, 0, W::cwQ, 0.5},
      {"notch: Q 30", "Filter: ON NO Fc 800 Hz", 0, 1, T::cfNotch, 800, 0, W::cwQ, 30},
      {"units written joined to their values", "Filter: ON PK Fc 250Hz Gain -2.5dB Q 0.9", 0, 1,
       T::cfPeaking, 250, -2.5, W::cwQ, 0.9},
      {"decimal commas", "Filter  1: ON  PK       Fc    20,5 Hz  Gain   4,0 dB  Q  1,00", 0, 1,
       T::cfPeaking, 20.5, 4, W::cwQ, 1},
      {"a point before three digits is a thousands point",
       "Filter: ON PK Fc 1.500 Hz Gain 2 dB Q 1", 0, 1, T::cfPeaking, 1500, 2, W::cwQ, 1},
      {"OFF filters, None, all-pass, comments and other commands passed over",
       "# a comment\nDevice: Speakers\nChannel: L\nFilter 1: OFF PK Fc 50 Hz Gain 9 dB Q 1\n"
       "Filter 2: OFF None\nFilter 3: ON AP Fc 900 Hz Q 0.707\nDelay: 10 ms\n"
       "just words\nFilter 4: ON PK Fc 60 Hz Gain -1 dB Q 2",
       0, 1, T::cfPeaking, 60, -1, W::cwQ, 2},
      {"several preamps add up",
       "Preamp: -6 dB\nPreamp: -0.5 dB\nFilter: ON LP Fc 8000 Hz\nPreamp: +2dB", -4.5, 1,
       T::cfLowPass, 8000, 0, W::cwQ, 0.7071067811865476},
      {"CR LF and a byte-order mark",
       "\xEF\xBB\xBFPreamp: -3 dB\r\nFilter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1.41\r\n", -3, 1,
       T::cfPeaking, 1000, 3, W::cwQ, 1.41},
      {"CR alone ends a line too", "Preamp: -1 dB\rFilter: ON HPQ Fc 40 Hz Q 0.6\r", -1, 1,
       T::cfHighPass, 40, 0, W::cwQ, 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TCorrection r = ParseCorrection(c.text);
    EXPECT_DOUBLE_EQ(r.PreampDb, c.preamp);
    ASSERT_EQ(r.Filters.size(), c.filters);
    if (c.filters == 0) continue;
    const TCorrectionFilter& f = r.Filters.back();
    EXPECT_EQ(f.Type, c.type);
    EXPECT_NEAR(f.FrequencyHz, c.hz, 1e-9 * c.hz);
    EXPECT_DOUBLE_EQ(f.GainDb, c.gain);
    EXPECT_EQ(f.WidthKind, c.width);
    EXPECT_NEAR(f.Width, c.widthValue, 1e-12);
  }
}

TEST(CorrectionFileTest, ReadsCurves) {
  const struct {
    const char* what;
    std::string text;
    std::vector<double> hz, db;
  } cases[] = {
      {"GraphicEQ line, points sorted",
       "Preamp: -2 dB\nGraphicEQ: 1000 -1.5; 20 2; 20000 -4.0",
       {20, 1000, 20000},
       {2, -1.5, -4}},
      {"CSV with a header",
       "frequency,raw\n20,1.5\n1000,0\n20000,-3.25\n",
       {20, 1000, 20000},
       {1.5, 0, -3.25}},
      {"tab-separated text without header", "20\t1\n20000\t-1\n", {20, 20000}, {1, -1}},
      {"semicolons with decimal commas, CR LF, comment",
       "\xEF\xBB\xBF# measured\r\nHz;dB\r\n20;1,5\r\n200;-0,5\r\n",
       {20, 200},
       {1.5, -0.5}},
      {"blank-separated", "  20   3\n 40 2.5\n", {20, 40}, {3, 2.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TCorrection r = ParseCorrection(c.text);
    ASSERT_EQ(r.Curves.size(), 1u);
    EXPECT_EQ(r.Curves[0].Hz, c.hz);
    EXPECT_EQ(r.Curves[0].Db, c.db);
  }
  // Between points the curve is straight on a log-frequency axis, flat beyond.
  const TCorrection r = ParseCorrection("20 0\n2000 -10\n");
  EXPECT_NEAR(r.ResponseDb(200), -5, 1e-12);
  EXPECT_DOUBLE_EQ(r.ResponseDb(10), 0);
  EXPECT_DOUBLE_EQ(r.ResponseDb(20000), -10);
  // A GraphicEQ line adds to the preamp and the filters.
  const TCorrection both = ParseCorrection(
      "Preamp: -2 dB\nGraphicEQ: 20 1; 20000 1\nFilter: ON PK Fc 1000 Hz Gain 3 dB Q 1");
  EXPECT_NEAR(both.ResponseDb(1000), -2 + 1 + 3, 1e-9);
}

TEST(CorrectionFileTest, BadInputNamesTheLine) {
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"preamp not a number", "# x\nPreamp: loud dB", "line 2: 'loud' is not a number"},
      {"gain not a number", "Filter 1: ON PK Fc 100 Hz Gain 3x dB Q 1",
       "line 1: '3x' is not a number"},
      {"Q not a number", "\n\nFilter: ON PK Fc 100 Hz Gain 3 dB Q nan",
       "line 3: 'nan' is not a number"},
      {"frequency below 1 Hz", "Filter: ON PK Fc 0.5 Hz Gain 3 dB Q 1",
       "line 1: frequency 0.5 Hz is outside 1 Hz to 100 kHz"},
      {"frequency above 100 kHz", "Preamp: -1 dB\nFilter: ON PK Fc 200000 Hz Gain 3 dB Q 1",
       "line 2: frequency 200000 Hz is outside 1 Hz to 100 kHz"},
      {"graphic point out of range", "GraphicEQ: 20 1; 0 2",
       "line 1: frequency 0 Hz is outside 1 Hz to 100 kHz"},
      {"graphic point not a pair", "GraphicEQ: 20 1; 40",
       "line 1: expected a frequency and a gain"},
      {"curve value not a number", "Hz,dB\n20,1\n40,abc\n", "line 3: 'abc' is not a number"},
      {"curve frequency out of range", "10 1\n150000 2\n",
       "line 2: frequency 150000 Hz is outside 1 Hz to 100 kHz"},
      {"curve with three columns", "20,1,2\n", "line 1: expected a frequency and a gain in dB"},
      {"peaking without width", "Filter: ON PK Fc 100 Hz Gain 3 dB",
       "line 1: peaking filter without Q or BW Oct"},
      {"without a frequency", "Filter: ON LP Q 0.7", "line 1: filter without a frequency (Fc)"},
      {"shelf without a gain", "Filter: ON LS Fc 100 Hz", "line 1: filter without a gain"},
      {"Q of zero", "Filter: ON PK Fc 100 Hz Gain 3 dB Q 0", "line 1: Q 0 is outside 0.01 to 1000"},
      {"bandwidth too wide", "Filter: ON PK Fc 100 Hz Gain 3 dB BW Oct 40",
       "line 1: bandwidth 40 is outside"},
      {"a bandwidth the formula cannot take so close to 22050 Hz",
       "Filter: ON PK Fc 22049 Hz Gain 3 dB BW Oct 10", "line 1: the filter's values give no"},
      {"a shelf slope no filter has", "Filter: ON LSC 24 dB Fc 100 Hz Gain 30 dB",
       "line 1: slope 24 dB is too steep for a gain of 30 dB"},
      {"unknown filter type", "Filter: ON IIR Order 2 Coefficients 1 0 0 1 0 0",
       "line 1: filter type 'IIR' is not supported"},
      {"binary", std::string("Preamp: -1 dB\nab\0cd", 19), "line 2: the file is not text"},
      {"UTF-16", std::string("\xFF\xFEP\0r\0", 6), "line 1: the file is not text"},
      {"empty", "", "no filter found"},
      {"only comments", "# nothing\n\n", "no filter found"},
      {"only a preamp", "Preamp: -3 dB", "no filter found"},
      {"an Include line in text alone", "Preamp: -3 dB\nInclude: headphone.txt",
       "line 2: Include 'headphone.txt': text read on its own has no folder to find it in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ParseCorrection(c.text);
      ADD_FAILURE() << "no error";
    } catch (const ECorrectionFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(CorrectionFileTest, FileLimits) {
  const test::TempDir dir;
  const auto big = dir.File("big.txt");
  std::string text = "Preamp: -1 dB\nFilter: ON PK Fc 100 Hz Gain 1 dB Q 1\n";
  while (text.size() <= kCorrectionFileLimit) text += "# padding padding padding padding\n";
  test::WriteFile(big, text);
  EXPECT_THROW(
      {
        try {
          ReadCorrectionFile(big.string());
        } catch (const ECorrectionFileError& e) {
          EXPECT_STREQ(e.what(), "the file is larger than 1 MiB");
          throw;
        }
      },
      ECorrectionFileError);
  EXPECT_THROW(ReadCorrectionFile(dir.File("missing.txt").string()), ECorrectionFileError);
  EXPECT_THROW(ReadCorrectionFile(dir.Path().string()), ECorrectionFileError);
  // Exactly at the limit is still read.
  text.resize(kCorrectionFileLimit);
  text.back() = '\n';
  test::WriteFile(big, text);
  EXPECT_DOUBLE_EQ(ReadCorrectionFile(big.string()).PreampDb, -1);
}

// ---------------------------------------------------------------------------
// Included files

// Writes each (name, text) under the folder, making sub-folders as needed.
void WriteFiles(const std::filesystem::path& folder,
                const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, text] : files) {
    std::filesystem::create_directories((folder / name).parent_path());
    test::WriteFile(folder / name, text);
  }
}

// A chain of includes is read whole: each name from its own file's folder
// (a Windows backslash separating folders), a preamp in one file adding to
// another's, filters and curves from every level.
TEST(CorrectionIncludeTest, AChainIsReadWhole) {
  const test::TempDir dir;
  WriteFiles(dir.Path(), {
                             {"config.txt",
                              "Preamp: -3 dB\n"
                              "Include: sub/headphone.txt\n"
                              "Filter: ON PK Fc 1000 Hz Gain 2 dB Q 1\n"},
                             {"sub/headphone.txt",
                              "# the headphone's own\n"
                              "Preamp: -1.5 dB\n"
                              "Filter 1: ON PK Fc 100 Hz Gain -4 dB Q 0.7\n"
                              "Include: ..\\shared\\treble.txt\n"},
                             {"shared/treble.txt", "GraphicEQ: 20 0; 8000 0; 20000 -6\n"},
                         });
  const TCorrection c = ReadCorrectionFile(dir.File("config.txt").string());
  EXPECT_DOUBLE_EQ(c.PreampDb, -4.5);
  ASSERT_EQ(c.Filters.size(), 2u);
  EXPECT_DOUBLE_EQ(c.Filters[0].FrequencyHz, 100);  // in the order the lines are read
  EXPECT_DOUBLE_EQ(c.Filters[1].FrequencyHz, 1000);
  ASSERT_EQ(c.Curves.size(), 1u);
  EXPECT_NEAR(c.ResponseDb(20000),
              -4.5 - 6 + c.Filters[0].ResponseDb(20000) + c.Filters[1].ResponseDb(20000), 1e-9);

  // Eight levels below the file given are read; a ninth is refused.
  const test::TempDir deep;
  std::vector<std::pair<std::string, std::string>> chain;
  for (int level = 0; level <= 9; ++level)
    chain.emplace_back("level" + std::to_string(level) + ".txt",
                       "Filter: ON PK Fc " + std::to_string(100 + level) +
                           " Hz Gain 1 dB Q 1\nInclude: level" + std::to_string(level + 1) +
                           ".txt\n");
  chain.back().second = "Filter: ON PK Fc 109 Hz Gain 1 dB Q 1\n";
  WriteFiles(deep.Path(), chain);
  try {
    ReadCorrectionFile(deep.File("level0.txt").string());
    ADD_FAILURE() << "a ninth level was read";
  } catch (const ECorrectionFileError& e) {
    std::string expected;
    for (int level = 1; level <= 8; ++level)
      expected += "line 2: Include 'level" + std::to_string(level) + ".txt': ";
    EXPECT_EQ(std::string(e.what()),
              expected + "line 2: Include 'level9.txt': includes nested deeper than 8 files");
  }
  test::WriteFile(deep.File("level8.txt"), "Filter: ON PK Fc 108 Hz Gain 1 dB Q 1\n");
  EXPECT_EQ(ReadCorrectionFile(deep.File("level0.txt").string()).Filters.size(), 9u);
}

// What cannot be followed is refused, naming the include line; so is a file
// that sets no filter at all, rather than fitted as flat.
TEST(CorrectionIncludeTest, RefusedWithTheIncludeNamed) {
  const test::TempDir dir;
  const std::filesystem::path d = dir.Path();
  std::string big = "Filter: ON PK Fc 100 Hz Gain 1 dB Q 1\n";
  while (big.size() <= 1024 * 1024) big += "# padding padding padding padding padding\n";
  WriteFiles(d,
             {
                 {"a.txt", "Filter: ON PK Fc 100 Hz Gain 1 dB Q 1\nInclude: b.txt\n"},
                 {"b.txt", "Include: a.txt\n"},
                 {"self.txt", "Preamp: -1 dB\nInclude: self.txt\n"},
                 {"twice.txt", "Include: one.txt\nInclude: ./one.txt\n"},
                 {"one.txt", "Filter: ON PK Fc 100 Hz Gain 1 dB Q 1\n"},
                 {"missing.txt", "Preamp: -6 dB\nInclude: headphone.txt\n"},
                 {"bad.txt", "Filter: ON PK Fc 100 Hz Gain 1 dB Q 1\nInclude: wrong.txt\n"},
                 {"wrong.txt", "# measured\n\nFilter: ON PK Fc 1k Hz Gain 1 dB Q 1\n"},
                 {"includes-big.txt", "Include: big.txt\n"},
                 {"big.txt", big},
                 {"includes-folder.txt", "Include: folder\n"},
                 {"folder/x.txt", "# a folder of its own\n"},
                 {"includes-pipe.txt", "Include: pipe\n"},
                 {"comments.txt", "# nothing but a comment\n\n# and another\n"},
                 {"includes-comments.txt", "# the filters are elsewhere\nInclude: comments.txt\n"},
                 {"preamp-only.txt", "Preamp: -4 dB\n"},
                 {"off-only.txt", "Filter 1: OFF PK Fc 100 Hz Gain 3 dB Q 1\n"},
             });
  // A name that reads as a file but could block for ever.
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
  const struct {
    const char* file;
    std::string error;
  } cases[] = {
      {"a.txt",
       "line 2: Include 'b.txt': line 1: Include 'a.txt': the file is already being read (the "
       "includes form a cycle)"},
      {"self.txt", "line 2: Include 'self.txt': the file is already being read"},
      {"twice.txt", "line 2: Include './one.txt': the file is included twice"},
      {"missing.txt", "line 2: Include 'headphone.txt': cannot be opened"},
      {"bad.txt", "line 2: Include 'wrong.txt': line 3: '1k' is not a number"},
      {"includes-big.txt", "line 1: Include 'big.txt': the file is larger than 1 MiB"},
      {"includes-folder.txt", "line 1: Include 'folder': it is a folder, not a file"},
      {"includes-pipe.txt", "line 1: Include 'pipe': it is not a plain file"},
      {"comments.txt", "no filter found in " + (d / "comments.txt").string()},
      {"includes-comments.txt", "no filter found in " + (d / "includes-comments.txt").string()},
      {"preamp-only.txt", "no filter found in " + (d / "preamp-only.txt").string()},
      {"off-only.txt", "no filter found in " + (d / "off-only.txt").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      ReadCorrectionFile((d / c.file).string());
      ADD_FAILURE() << "read";
    } catch (const ECorrectionFileError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------
// The target against FFmpeg's biquad filters, measured on sine tones.

// The amplitude of the component at `frequency` over samples [from, to), by
// a least-squares fit of a sine and a cosine.
double ToneAmplitude(const std::vector<double>& s, double rate, double frequency, std::size_t from,
                     std::size_t to) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
    const double si = std::sin(phase), co = std::cos(phase);
    ss += si * si, cc += co * co, sc += si * co, ys += s[i] * si, yc += s[i] * co;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  return std::hypot(a, b);
}

// Each filter type on its own (so that a failure names it), then all of them
// with a preamp as one file.
TEST(CorrectionTargetTest, MatchesFfmpegFiltersOnSines) {
  if (!test::ProgramOnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // The same filters in FFmpeg's words: shelves by Q or by slope S, the
  // format's defaults (slope 0.9, Q 0.7071) written out. The shelves are
  // FFmpeg's lowshelf and highshelf, the cookbook's; its bass and treble
  // shelves are another design (a smaller beta term).
  //
  // A shelf given by its corner, with a slope of s dB per octave, reaches
  // half its gain G |G| / (2 s) octaves further in, where the cookbook's
  // shelf has its centre: for a cut as for a boost.
  const auto centre = [](double cornerHz, double gainDb, double slopeDb, bool low) {
    const double inward = std::exp2(std::fabs(gainDb) / (2 * slopeDb));
    return std::to_string(low ? cornerHz * inward : cornerHz / inward);
  };
  const struct {
    std::string line;
    std::string ffmpeg;
  } filters[] = {
      {"Filter 1: ON PK Fc 60 Hz Gain 4.5 dB Q 1.2", "equalizer=f=60:t=q:w=1.2:g=4.5"},
      {"Filter 2: ON PEQ Fc 2500 Hz Gain -3.0 dB BW Oct 0.8", "equalizer=f=2500:t=o:w=0.8:g=-3"},
      {"Filter 3: ON LSC Fc 200 Hz Gain 3.0 dB Q 0.8", "lowshelf=f=200:t=q:w=0.8:g=3"},
      {"Filter 4: ON LS Fc 90 Hz Gain -2.0 dB", "lowshelf=f=90:t=s:w=0.9:g=-2"},
      {"Filter 5: ON HSC Fc 9000 Hz Gain -4.0 dB Q 0.6", "highshelf=f=9000:t=q:w=0.6:g=-4"},
      {"Filter 6: ON HS Fc 5000 Hz Gain 2.0 dB", "highshelf=f=5000:t=s:w=0.9:g=2"},
      {"Filter 7: ON HP Fc 25 Hz", "highpass=f=25:p=2:t=q:w=0.7071067811865476"},
      {"Filter 8: ON LPQ Fc 18000 Hz Q 0.9", "lowpass=f=18000:p=2:t=q:w=0.9"},
      {"Filter 9: ON NO Fc 7000 Hz Q 5", "bandreject=f=7000:t=q:w=5"},
      {"Filter 10: ON LS 6dB Fc 50 Hz Gain -7.2 dB",
       "lowshelf=f=" + centre(50, -7.2, 6, true) + ":t=s:w=0.5:g=-7.2"},
      {"Filter 11: ON HS 12dB Fc 500 Hz Gain -5.0 dB",
       "highshelf=f=" + centre(500, -5, 12, false) + ":t=s:w=1:g=-5"},
      {"Filter 12: ON HS 6dB Fc 6000 Hz Gain -6.0 dB",
       "highshelf=f=" + centre(6000, -6, 6, false) + ":t=s:w=0.5:g=-6"},
      // Widths in octaves where a wrong conversion shows: wide at low
      // centres, and near the Nyquist frequency, where the w0/sin(w0) term
      // keeps a band as wide as it is written.
      {"Filter 13: ON PK Fc 40 Hz Gain 5.0 dB BW Oct 2.0", "equalizer=f=40:t=o:w=2:g=5"},
      {"Filter 14: ON PK Fc 150 Hz Gain -4.0 dB BW Oct 1.5", "equalizer=f=150:t=o:w=1.5:g=-4"},
      {"Filter 15: ON PK Fc 14000 Hz Gain -6.0 dB BW Oct 1.0", "equalizer=f=14000:t=o:w=1:g=-6"},
      {"Filter 16: ON PEQ Fc 18000 Hz Gain 4.0 dB BW Oct 0.5", "equalizer=f=18000:t=o:w=0.5:g=4"},
  };
  std::vector<std::pair<std::string, std::string>> cases;
  std::string allText = "Preamp: -3.5 dB\n", allChain = "volume=-3.5dB:precision=double";
  for (const auto& f : filters) {
    cases.emplace_back(f.line, std::string(f.ffmpeg) + ":r=f64");
    allText += std::string(f.line) + "\n";
    allChain += "," + std::string(f.ffmpeg) + ":r=f64";
  }
  cases.emplace_back(allText, allChain);

  const double tones[] = {22,   30,   45,   60,          90,   140,  200,   400,   1000,
                          2500, 4000, 5000, 7000 * 1.03, 8000, 9000, 12000, 16000, 19500};
  constexpr int kRate = 44100;
  constexpr std::size_t kSegment = kRate / 2;  // each tone 0.5 s; the last 0.25 s measured
  test::Signal in;
  in.rate = kRate;
  in.channels = 1;
  for (const double hz : tones)
    for (std::size_t i = 0; i < kSegment; ++i)
      in.samples.push_back(0.2 * std::sin(2 * std::numbers::pi * hz * double(i) / kRate));
  const test::TempDir dir;
  const auto input = dir.File("tones.wav"), output = dir.File("tones.f64");
  test::WriteWav(input, in, test::PcmFormat::F32);
  std::vector<double> source(in.samples.size());
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<float>(in.samples[i]);  // as stored

  for (const auto& [text, chain] : cases) {
    SCOPED_TRACE(text);
    const TCorrection correction = ParseCorrection(text);
    const test::ProcessResult run =
        test::RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-y", "-filter_threads", "1", "-i",
                          input.string(), "-af", "aformat=sample_fmts=dbl," + chain, "-f", "f64le",
                          "-c:a", "pcm_f64le", output.string()});
    ASSERT_TRUE(run.Ok()) << run.err;
    const std::string raw = test::ReadFile(output);
    std::vector<double> out(raw.size() / sizeof(double));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(double));
    ASSERT_EQ(out.size(), source.size());
    for (std::size_t t = 0; t < std::size(tones); ++t) {
      const std::size_t from = t * kSegment + kSegment / 2, to = (t + 1) * kSegment;
      const double measured = 20 * std::log10(ToneAmplitude(out, kRate, tones[t], from, to) /
                                              ToneAmplitude(source, kRate, tones[t], from, to));
      EXPECT_NEAR(correction.ResponseDb(tones[t]), measured, 0.05) << tones[t] << " Hz";
    }
  }
}

// ---------------------------------------------------------------------------
// The fit

std::string SettingText(const TEqGains& gains, int preamp) {
  std::string s;
  for (const int g : gains) s += std::to_string(g) + " ";
  return s + "preamp " + std::to_string(preamp);
}

// A target that is the chain's own curve for whole-dB values is met exactly:
// every gain and the preamp come back, with no error left.
TEST(CorrectionFitTest, RecoversTheChainsOwnCurve) {
  const struct {
    TEqGains gains;
    int preamp;
  } cases[] = {
      {{}, 0},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -7},
      {{3, 5, 4, 2, 0, -2, -3, -1, 1, 2, 4, -2, -4, 1, 3}, -9},
      {{-15, -15, -10, -6, -3, 0, 0, 0, 0, 0, 2, 4, 6, 8, 10}, -15},
      {{6, -6, 6, -6, 6, -6, 6, -6, 6, -6, 6, -6, 6, -6, 6}, -8},
      {{-4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SettingText(c.gains, c.preamp));
    // These settings never rise above 0 dB, so the headroom step leaves them.
    ASSERT_LE(EqResponsePeak(c.gains, c.preamp).Db, kHeadroomToleranceDb);
    const TEqResponse response(c.gains, c.preamp);
    const TCorrectionFit fit = FitToTarget([&](double hz) { return response.Db(hz); });
    EXPECT_EQ(fit.Gains, c.gains) << SettingText(fit.Gains, fit.FittedPreamp);
    EXPECT_EQ(fit.FittedPreamp, c.preamp);
    EXPECT_EQ(fit.Preamp, c.preamp);
    EXPECT_LT(fit.RmsDb, 1e-9);
  }
}

TEST(CorrectionFitTest, GridIsLogarithmicAndFineEnough) {
  const std::vector<double>& grid = CorrectionFitGrid();
  EXPECT_DOUBLE_EQ(grid.front(), 20);
  EXPECT_NEAR(grid.back(), 20000, 1e-9);
  for (std::size_t k = 1; k < grid.size(); ++k)
    EXPECT_LE(std::log2(grid[k] / grid[k - 1]), 1.0 / 24 + 1e-12);
}

// Published-style corrections: the 15 fixed bands follow them within 1.5 dB
// RMS, and the result never rises above 0 dB.
TEST(CorrectionFitTest, RealisticCorrectionsFitWell) {
  const std::filesystem::path folder = TONMELD_CORRECTIONS_DIR;
  for (const char* name : {"headphone-parametric.txt", "bass-shelf.txt", "treble-rolloff.txt"}) {
    SCOPED_TRACE(name);
    const TCorrection correction = ReadCorrectionFile((folder / name).string());
    const TCorrectionFit fit = FitToTarget([&](double hz) { return correction.ResponseDb(hz); });
    std::printf("%-26s RMS %.2f dB, max %.2f dB at %.0f Hz; %s; headroom step %d dB\n", name,
                fit.RmsDb, fit.MaxErrorDb, fit.MaxErrorHz,
                SettingText(fit.Gains, fit.FittedPreamp).c_str(), fit.FittedPreamp - fit.Preamp);
    EXPECT_LT(fit.RmsDb, 1.5);
    EXPECT_LE(EqResponsePeak(fit.Gains, fit.Preamp).Db, kHeadroomToleranceDb);
    EXPECT_LE(fit.PeakDb, kHeadroomToleranceDb);
    // The errors describe the fit itself.
    const TEqResponse response(fit.Gains, fit.FittedPreamp);
    EXPECT_NEAR(std::fabs(response.Db(fit.MaxErrorHz) - correction.ResponseDb(fit.MaxErrorHz)),
                fit.MaxErrorDb, 1e-9);
  }
}

TEST(CorrectionFitTest, HeadroomLowersThePreampByWholeDecibels) {
  TEqGains gains{};
  gains[8] = 6;  // +6 dB at 1.2 kHz
  EXPECT_EQ(HeadroomPreamp(gains, 0), -6);
  EXPECT_EQ(HeadroomPreamp(gains, -6), -6);
  EXPECT_EQ(HeadroomPreamp(gains, -10), -10);
  gains[7] = 6;  // with its neighbour the peak is higher than either band
  const TEqPeak peak = EqResponsePeak(gains, 0);
  EXPECT_GT(peak.Db, 6.5);
  EXPECT_GT(peak.Hz, 760);
  EXPECT_LT(peak.Hz, 1200);
  EXPECT_EQ(HeadroomPreamp(gains, 0), -static_cast<int>(std::ceil(peak.Db)));
  // Not below -15: the rest stays a clipping risk.
  TEqGains loud{};
  loud.fill(15);
  EXPECT_EQ(HeadroomPreamp(loud, 0), -15);
  EXPECT_GT(EqResponsePeak(loud, -15).Db, 0);
}

// ---------------------------------------------------------------------------
// Headroom at every rate the chain runs at

// The chain's response in dB as the published peaking-filter equations give
// it (the audio EQ cookbook, bandwidth in octaves with its w0/sin(w0) term),
// written out here on their own: the preamp, then each band, 2/3 octave wide.
class PublishedChain {
 public:
  PublishedChain(const TEqGains& gains, int preamp, double rate) : preamp_(preamp), rate_(rate) {
    for (int n = 0; n < kEqBandCount; ++n) {
      const double f0 = EqCenterFrequencies[n];
      if (gains[n] == 0 || f0 >= rate / 2) continue;  // not run by the effect
      const double a = std::pow(10.0, gains[n] / 40.0);
      const double w0 = 2 * std::numbers::pi * f0 / rate;
      const double alpha =
          std::sin(w0) * std::sinh(std::log(2.0) / 2 * (2.0 / 3) * w0 / std::sin(w0));
      bands_.push_back({1 + alpha * a, -2 * std::cos(w0), 1 - alpha * a, 1 + alpha / a,
                        -2 * std::cos(w0), 1 - alpha / a});
    }
  }

  double Db(double hz) const {
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / rate_);
    double db = preamp_;
    for (const auto& [b0, b1, b2, a0, a1, a2] : bands_)
      db += 20 * std::log10(std::abs((b0 + z * (b1 + z * b2)) / (a0 + z * (a1 + z * a2))));
    return db;
  }

  // The highest point from 20 Hz to 20 kHz: every 1/480 octave and at each
  // band centre.
  double PeakDb() const {
    double peak = -1e300;
    for (int k = 0; k <= 4800; ++k) peak = std::max(peak, Db(20 * std::exp2(k / 480.0)));
    for (const int centre : EqCenterFrequencies) peak = std::max(peak, Db(centre));
    return peak;
  }

 private:
  struct Band {
    double b0, b1, b2, a0, a1, a2;
  };
  double preamp_;
  double rate_;
  std::vector<Band> bands_;
};

// Every rate a file may have and the chain runs at: the two top bands act
// differently at each (near 44.1 kHz's Nyquist frequency the 19 kHz band is
// far wider than at 96 kHz).
constexpr double kChainRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// The import's preamp and the headroom command's keep the response at or
// below 0 dB (within a thousandth, the single-precision preamp's rounding)
// at every rate, and by no more whole decibels than that needs. Two of the
// corrections lean on the 19 kHz band, whose wide cut at 44.1 kHz their fit
// uses to offset a treble boost.
TEST(HeadroomTest, HoldsAtEveryRateTheChainRunsAt) {
  constexpr double kToleranceDb = 0.001;
  const test::TempDir dir;
  const auto graphic = dir.File("graphic.txt");
  test::WriteFile(graphic,
                  "Preamp: -3 dB\n"
                  "GraphicEQ: 20 0; 8000 0; 10000 3; 12000 5; 14000 2; 16000 -4; 18000 -8; "
                  "20000 -12\n");
  const std::filesystem::path folder = TONMELD_CORRECTIONS_DIR;
  struct Case {
    std::string what;
    TEqGains gains;
    int preamp;  // after the headroom step
    int before;  // before it
  };
  std::vector<Case> cases;
  for (const auto& [file, leansOnTopBand] : std::vector<std::pair<std::filesystem::path, bool>>{
           {folder / "headphone-parametric.txt", false},
           {folder / "bass-shelf.txt", false},
           {folder / "treble-rolloff.txt", false},
           {folder / "treble-peak.txt", true},
           {graphic, true}}) {
    const TCorrectionFit fit = ImportCorrection(file.string()).Fit;
    if (leansOnTopBand) {
      EXPECT_LE(fit.Gains[14], -9) << file << ": " << SettingText(fit.Gains, fit.FittedPreamp);
    }
    cases.push_back({file.filename().string(), fit.Gains, fit.Preamp, fit.FittedPreamp});
  }
  const struct {
    const char* what;
    TEqGains gains;
    int preamp;
  } byHand[] = {
      {"treble lifted, the top band cut", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 6, 12, -15}, 0},
      {"a boost on 12 kHz alone", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 0},
      {"a smile", {6, 5, 4, 2, 0, -2, -3, -4, -3, -2, 0, 2, 4, 5, 6}, 2},
      {"neighbours up", {0, 0, 0, 0, 0, 0, 0, 5, 5, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& h : byHand)
    cases.push_back({h.what, h.gains, HeadroomPreamp(h.gains, h.preamp), h.preamp});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + ": " + SettingText(c.gains, c.preamp));
    ASSERT_LE(c.preamp, c.before);
    double highest = -1e300;
    for (const double rate : kChainRates) {
      const double peak = PublishedChain(c.gains, c.preamp, rate).PeakDb();
      EXPECT_LE(peak, kToleranceDb) << "at " << rate << " Hz";
      highest = std::max(highest, peak);
    }
    // Lowered no further than needed: one decibel more would rise above 0 dB.
    if (c.preamp < c.before && c.preamp > -15) {
      EXPECT_GT(highest + 1, kToleranceDb) << "the preamp could be " << c.preamp + 1;
    }
  }
}

}  // namespace
}  // namespace tonmeld
