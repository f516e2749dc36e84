// Sample rate, bit depth, dither and channels on the command line: the
// options and their errors, and the sound of the outputs measured with numpy
// side by side with sox's very-high-quality rate converter and its dither.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/TestCommand.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using std::numbers::pi;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

// A stereo signal of `seconds` at `rate`, both channels alike.
test::Signal Stereo(int rate, double seconds, double (*sample)(double t)) {
  test::Signal s;
  s.rate = rate;
  s.channels = 2;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  s.samples.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    s.samples[2 * i] = s.samples[2 * i + 1] = sample(static_cast<double>(i) / rate);
  return s;
}

constexpr double kMinus1dB = 0.8912509381337456;  // 10^(-1/20)
constexpr double kSweepSeconds = 4;
constexpr double kSweepFrom = 20, kSweepTo = 47000;
constexpr double kToneLevel = 0.05;
constexpr double kTones[] = {50,    100,   500,   1000,  2000,  5000,
                             10000, 15000, 18000, 19000, 19500, 20000};

double Sine1k(double t) { return kMinus1dB * std::sin(2 * pi * 1000 * t); }
// A linear sweep: the frequency at t is kSweepFrom + (kSweepTo - kSweepFrom) t / kSweepSeconds.
double Sweep(double t) {
  return kMinus1dB *
         std::sin(2 * pi *
                  (kSweepFrom * t + (kSweepTo - kSweepFrom) * t * t / (2 * kSweepSeconds)));
}
double Tones(double t) {
  double x = 0;
  int i = 0;
  for (const double f : kTones) x += kToneLevel * std::sin(2 * pi * f * t + i++);
  return x;
}
double Tiny(double t) { return 1e-5 * std::sin(2 * pi * 1000 * t); }  // -100 dBFS

class CliSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::ProgramOnPath("sox")) TONMELD_FAIL_OR_SKIP("sox is not installed");
    const auto numpy = test::RunProgram({"/usr/bin/python3", "-c", "import numpy"});
    if (!numpy.Ok()) TONMELD_FAIL_OR_SKIP("/usr/bin/python3 has no numpy");
  }

  test::ProcessResult Convert(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Utf8(test::BinDir() / "tonmeld-cli"), "convert", "--settings",
                                     Utf8(dir_.File("options.ini"))};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    options.environment = {"XDG_CONFIG_HOME=" + Utf8(dir_.File("config"))};
    return test::RunProgram(argv, options);
  }

  // Ours, by the command line without the equalizer chain, each into a
  // folder of its own.
  fs::path Ours(const fs::path& source, std::vector<std::string> options) {
    const fs::path out = dir_.File("ours" + std::to_string(++runs_));
    options.insert(options.begin(), {"--no-eq", "-f", "wav", "-o", Utf8(out)});
    options.push_back(Utf8(source));
    const auto r = Convert(options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return out / (source.stem().string() + ".wav");
  }

  // sox's: `sox SOURCE -b BITS OUT EFFECTS...`.
  fs::path Sox(const fs::path& source, int bits, const std::vector<std::string>& effects) {
    const fs::path out = dir_.File("sox-" + source.stem().string() + ".wav");
    std::vector<std::string> argv = {"sox", Utf8(source), "-b", std::to_string(bits), Utf8(out)};
    argv.insert(argv.end(), effects.begin(), effects.end());
    const auto r = test::RunProgram(argv);
    EXPECT_TRUE(r.Ok()) << r.err;
    return out;
  }

  // The figures measure_sound.py prints, in order.
  std::vector<double> Measure(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", TONMELD_MEASURE_SOUND};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = test::RunProgram(argv);
    EXPECT_TRUE(r.Ok()) << r.err;
    std::istringstream in(r.out);
    std::vector<double> figures;
    for (double x; in >> x;) figures.push_back(x);
    return figures;
  }

  fs::path Source(const char* name, const test::Signal& signal, test::PcmFormat format) {
    const fs::path file = dir_.File(std::string("in/") + name + ".wav");
    fs::create_directories(file.parent_path());
    test::WriteWav(file, signal, format);
    return file;
  }

  test::TempDir dir_{"tonmeld-cli-sound"};
  int runs_ = 0;
};

// 96 kHz/24-bit to 44.1 kHz: a 1 kHz sine at -1 dBFS to 16 bits with
// dither has a THD+N within 1 dB of sox's; a sweep up to 47 kHz leaves
// nothing folded back below 20 kHz above -120 dBFS; twelve tones up to
// 20 kHz keep their levels within 0.01 dB. sox's figures for the same
// inputs are printed beside ours.
TEST_F(CliSoundTest, ResamplingMeasuresAsWellAsSoxVeryHighQuality) {
  const fs::path sine = Source("sine", Stereo(96000, 3, Sine1k), test::PcmFormat::S24);
  const std::vector<double> ours =
      Measure({"thdn", Utf8(Ours(sine, {"--rate", "44100", "--bits", "16"})), "1000"});
  const std::vector<double> sox =
      Measure({"thdn", Utf8(Sox(sine, 16, {"rate", "-v", "44100", "dither"})), "1000"});
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_EQ(sox.size(), 1u);
  std::printf("THD+N, 1 kHz at -1 dBFS, 96k/24 to 44.1k/16: ours %.2f dB, sox %.2f dB\n", ours[0],
              sox[0]);
  EXPECT_LE(ours[0], sox[0] + 1.0);
  EXPECT_LT(ours[0], -90.0);  // the 16-bit dither floor, not distortion

  // 24-bit outputs: the 16-bit floor would hide what is measured here.
  const fs::path sweep = Source("sweep", Stereo(96000, kSweepSeconds, Sweep), test::PcmFormat::S24);
  const std::vector<std::string> window = {"20", "47000", "4", "24500", "20000"};
  std::vector<std::string> args = {"aliasing", Utf8(Ours(sweep, {"--rate", "44100"}))};
  args.insert(args.end(), window.begin(), window.end());
  const std::vector<double> folded = Measure(args);
  args[1] = Utf8(Sox(sweep, 24, {"rate", "-v", "44100"}));
  const std::vector<double> soxFolded = Measure(args);
  ASSERT_EQ(folded.size(), 1u);
  ASSERT_EQ(soxFolded.size(), 1u);
  std::printf("Sweep to 47 kHz, loudest fold below 20 kHz: ours %.1f dBFS, sox %.1f dBFS\n",
              folded[0], soxFolded[0]);
  EXPECT_LT(folded[0], -120.0);

  const fs::path tones = Source("tones", Stereo(96000, 2, Tones), test::PcmFormat::S24);
  std::vector<std::string> levels = {"passband", Utf8(Ours(tones, {"--rate", "44100"})),
                                     std::to_string(kToneLevel)};
  for (const double f : kTones) levels.push_back(std::to_string(f));
  const std::vector<double> flat = Measure(levels);
  levels[1] = Utf8(Sox(tones, 24, {"rate", "-v", "44100"}));
  const std::vector<double> soxFlat = Measure(levels);
  ASSERT_FALSE(flat.empty());
  ASSERT_FALSE(soxFlat.empty());
  std::printf("Passband to 20 kHz, largest deviation: ours %.4f dB, sox %.4f dB\n", flat.back(),
              soxFlat.back());
  EXPECT_LE(flat.back(), 0.01);
}

// 24 to 16 bits: a -100 dBFS tone (a third of a 16-bit step) stays at its
// level within 1 dB over a noise floor of triangular dither's level within
// 0.5 dB, per channel; without dither the output is the source plainly
// rounded, sample for sample.
TEST_F(CliSoundTest, DitherKeepsATinyToneAtItsLevelOverTheTriangularFloor) {
  // A step of 2^-15: rounding leaves step^2/12, the dither (two uniform
  // values of one step each) step^2/6 more.
  const double step = std::ldexp(1.0, -15);
  const double floorDb = 10 * std::log10(step * step / 12 + step * step / 6);
  const fs::path tiny = Source("tiny", Stereo(44100, 5, Tiny), test::PcmFormat::S24);
  const std::vector<double> ours = Measure({"tone", Utf8(Ours(tiny, {"--bits", "16"})), "1000"});
  const std::vector<double> sox = Measure({"tone", Utf8(Sox(tiny, 16, {"dither"})), "1000"});
  ASSERT_EQ(ours.size(), 4u);  // level and floor of each channel
  ASSERT_EQ(sox.size(), 4u);
  std::printf(
      "-100 dBFS tone to 16 bits: ours %.2f dBFS over %.2f dBFS, sox %.2f over %.2f; "
      "triangular dither's floor %.2f dBFS\n",
      ours[0], ours[1], sox[0], sox[1], floorDb);
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    EXPECT_NEAR(ours[2 * channel], -100.0, 1.0);
    EXPECT_NEAR(ours[2 * channel + 1], floorDb, 0.5);
  }

  // Without dither the tone is rounded away, and a richer 24-bit signal
  // (about one sample in 256 lies exactly halfway between two 16-bit
  // steps) comes out as numpy rounds it, to the even step on a tie.
  const std::vector<double> plain =
      Measure({"tone", Utf8(Ours(tiny, {"--bits", "16", "--no-dither"})), "1000"});
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_LT(plain[0], -200.0);
  const fs::path rich =
      Source("rich", test::MakeTestSignal(2 * 44100, 44100, 2), test::PcmFormat::S24);
  const std::vector<double> differ =
      Measure({"rounding", Utf8(Ours(rich, {"--bits", "16", "--no-dither"})), Utf8(rich), "16"});
  ASSERT_EQ(differ.size(), 3u);
  EXPECT_EQ(differ[0], 0) << "samples that differ from plain rounding";
  EXPECT_EQ(differ[1], 2.0 * 2 * 44100);
  // With dither, on the same signal, they do differ.
  const std::vector<double> dithered =
      Measure({"rounding", Utf8(Ours(rich, {"--bits", "16"})), Utf8(rich), "16"});
  ASSERT_EQ(dithered.size(), 3u);
  EXPECT_GT(dithered[0], 0.1 * dithered[1]);
}

// The four options take the offered values (0 for each source's own, which
// also overrides the settings file) and refuse others with exit status 2,
// naming the value, before anything is converted.
TEST_F(CliSoundTest, TheOptionsTakeTheOfferedValuesAndRefuseOthers) {
  const fs::path source =
      Source("short", test::MakeTestSignal(4410, 44100, 2), test::PcmFormat::S16);
  const struct {
    std::vector<std::string> options;
    const char* error;  // nullptr: converted
  } cases[] = {
      {{"--rate", "22050"}, "sample rate '22050' is not one of"},
      {{"--rate", "fast"}, "sample rate 'fast' is not one of"},
      {{"--rate", "-44100"}, "sample rate '-44100' is not one of"},
      {{"--bits", "20"}, "bit depth must be 16 or 24 (or 0), not '20'"},
      {{"--bits", "32"}, "bit depth must be 16 or 24 (or 0), not '32'"},
      {{"--channels", "6"}, "channels must be 1 or 2 (or 0), not '6'"},
      {{"--channels", "stereo"}, "channels must be 1 or 2 (or 0), not 'stereo'"},
      {{"--rate"}, "--rate"},
      {{"--rate", "192000", "--bits", "24", "--channels", "1", "--no-dither"}, nullptr},
      {{"--rate", "0", "--bits", "0", "--channels", "0", "--dither"}, nullptr},
  };
  // A stored choice that "0" undoes for the run.
  test::WriteFile(dir_.File("options.ini"),
                  "[Options]\r\nSampleRate=48000\r\nBitDepth=24\r\nChannels=1\r\n");
  for (const auto& c : cases) {
    std::string name;
    for (const auto& o : c.options) name += o + " ";
    SCOPED_TRACE(name);
    const fs::path out = dir_.File("options-out");
    fs::remove_all(out);
    std::vector<std::string> args = {"-f", "flac", "-o", Utf8(out), Utf8(source)};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    if (c.options.size() == 1) args = {c.options[0]};  // the value is missing
    const auto r = Convert(args);
    if (c.error) {
      EXPECT_EQ(r.exitStatus, 2) << r.err;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto info = test::RunProgram({"metaflac", "--show-sample-rate", "--show-channels",
                                        "--show-bps", Utf8(out / "short.flac")});
    EXPECT_EQ(info.out, c.options[1] == "0" ? "44100\n2\n16\n" : "192000\n1\n24\n");
  }
  // Help names them.
  const auto help = Convert({"--help"});
  for (const char* option : {"--rate HZ", "--bits 16|24", "--channels 1|2", "--no-dither"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace tonmeld
