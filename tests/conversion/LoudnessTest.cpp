// The loudness meter on its own (what it measures of the samples an encoder
// stores), the normalising gain and its ceiling, and album values in a run
// that is stopped: one file at a time and several at once.
#include "conversion/Loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "conversion/BatchConversion.h"
#include "engine/AudioEngineUnit.h"
#include "settings/ConfigurationUnit.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using std::numbers::pi;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

// Measures interleaved stereo samples as an encoder of `bits` would store
// them.
void Measure(TLoudnessMeter& meter, const std::vector<float>& samples, int bits, int rate = 48000) {
  TOutputSamples format;
  format.Rate = rate;
  format.Channels = 2;
  format.Bits = bits;
  meter.BeginSamples(format);
  meter.Samples(samples.data(), samples.size() / 2);
  meter.EndSamples();
}

std::vector<float> StereoSine(double seconds, double peak, double hz = 1000, int rate = 48000) {
  std::vector<float> samples;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto x = static_cast<float>(peak * std::sin(2 * pi * hz * static_cast<double>(i) / rate));
    samples.push_back(x);
    samples.push_back(x);
  }
  return samples;
}

// The peak is that of the integers written: samples past full scale are
// clamped as the encoder clamps them (32767 / 32768 at 16 bits), and others
// rounded to their step; unquantised, the floats count as they are.
TEST(LoudnessMeter, MeasuresThePeakOfTheIntegersTheEncoderStores) {
  std::vector<float> samples = StereoSine(1, 0.5);
  samples[1000] = 1.4f;
  samples[1001] = -1.4f;
  const struct {
    bool quantised;
    int bits;
    double peak;
  } cases[] = {
      {true, 16, 1.0},  // -32768 is the largest magnitude stored
      {true, 24, 1.0},
      {false, 16, 1.4f},
  };
  for (const auto& c : cases) {
    TLoudnessMeter meter(c.quantised);
    Measure(meter, samples, c.bits);
    EXPECT_DOUBLE_EQ(meter.Peak(), c.peak) << c.bits << (c.quantised ? " quantised" : "");
  }
  // A sample between steps is stored as the nearest step.
  TLoudnessMeter meter(true);
  Measure(meter, {0.30001f, -0.1f}, 8);
  EXPECT_DOUBLE_EQ(meter.Peak(), 38.0 / 128);  // round(0.30001 x 128) = 38
}

// A sine driven 6 dB past full scale is stored clipped: its loudness is
// that of the clipped wave, as a measurement of the stored file gives it.
TEST(LoudnessMeter, MeasuresClippedSamplesAsTheyAreStored) {
  std::vector<float> over = StereoSine(5, 2.0);
  std::vector<float> clipped = over;
  for (float& x : clipped) x = std::clamp(x, -1.0f, 1.0f);
  TLoudnessMeter written(true), plain(false), reference(false);
  Measure(written, over, 24);
  Measure(plain, over, 24);
  Measure(reference, clipped, 24);
  EXPECT_NEAR(written.Loudness(), reference.Loudness(), 0.001);
  EXPECT_GT(plain.Loudness(), reference.Loudness() + 1);
}

// Silence and nothing at all measure the floor, whose gain is finite.
TEST(LoudnessMeter, SilenceMeasuresTheAbsoluteGate) {
  TLoudnessMeter silent(true);
  Measure(silent, std::vector<float>(96000, 0.0f), 16);
  EXPECT_EQ(silent.Loudness(), kLoudnessFloor);
  TLoudnessMeter unused(true);
  EXPECT_EQ(unused.Loudness(), kLoudnessFloor);
  TFileLoudness file;
  file.Loudness = silent.Loudness();
  EXPECT_DOUBLE_EQ(file.ReplayGain(), 52);
}

// Two files measured as one: the album loudness lies between the files'
// and is nearer the louder one (energies add), and a meter that saw
// nothing does not change it.
TEST(LoudnessMeter, SeveralMetersGateTheirBlocksTogether) {
  TLoudnessMeter a(true), b(true), none(true);
  Measure(a, StereoSine(10, std::pow(10.0, -20.0 / 20)), 24);
  Measure(b, StereoSine(10, std::pow(10.0, -26.0 / 20)), 24);
  const TLoudnessMeter* both[] = {&a, &b};
  const TLoudnessMeter* withNone[] = {&a, &none, &b};
  const double album = TLoudnessMeter::LoudnessOf(both);
  // Equal lengths: 10 log10 of the mean of the two energies.
  const double expected =
      10 * std::log10((std::pow(10.0, a.Loudness() / 10) + std::pow(10.0, b.Loudness() / 10)) / 2);
  EXPECT_NEAR(album, expected, 0.01);
  EXPECT_DOUBLE_EQ(TLoudnessMeter::LoudnessOf(withNone), album);
}

TEST(NormalizingGain, ReachesTheTargetUnlessThePeakCeilingComesFirst) {
  const double ceiling = std::pow(10.0, -1.0 / 20);
  const struct {
    double loudness, peak, target;
    int bits;
    double gain;
    bool lowered;
  } cases[] = {
      {-30, 0.1, -18, 24, 12, false},  // 0.1 x 4 stays low
      {-30, 0.5, -18, 24, 20 * std::log10((ceiling - 2 * std::ldexp(1.0, -23)) / 0.5), true},
      {-10, 0.9, -18, 16, -8, false},  // quieter: peaks fall
      {-20, 0.2, -5, 16, 20 * std::log10((ceiling - 2 * std::ldexp(1.0, -15)) / 0.2), true},
      {kLoudnessFloor, 0.0, -18, 16, 0, false},  // silence
  };
  for (const auto& c : cases) {
    bool lowered = !c.lowered;
    EXPECT_NEAR(NormalizingGain(c.loudness, c.peak, c.bits, c.target, lowered), c.gain, 1e-9)
        << c.loudness << " " << c.peak;
    EXPECT_EQ(lowered, c.lowered);
  }
}

// Counts what a run reports and stops it once the host says so.
class StoppingHost final : public IConversionHost {
 public:
  std::function<bool(const StoppingHost&)> stopWhen;
  TBatchConverter* batch = nullptr;
  int finished = 0;
  int starting = 0;
  int loudness = 0;
  int stopped = 0;  // files whose output ended early
  std::uint64_t progress = 0;

  bool AskCreateFolder(const std::string&, const std::string&) override { return true; }
  void ShowWarning(const std::string&, const std::string&) override {}
  void ShowError(const std::string&) override {}
  void ShowInformation(const std::string&, const std::string&) override {}
  void StartProgress(TOutputFormat, std::int64_t) override {}
  void BeginFile(const std::string&, QWORD) override {}
  void AddProgress(DWORD bytes) override { progress += bytes; }
  void ProcessMessages() override {
    if (stopWhen && stopWhen(*this)) batch->RequestStop();
  }
  void FileStarting(std::size_t, const std::string&, const std::string&) override { ++starting; }
  void FileLoudness(std::size_t, const std::string&, const std::string&,
                    const TFileLoudness& l) override {
    ++loudness;
    stopped += l.Stopped;
  }
  void FileFinished(std::size_t, const std::string&, const std::string&) override {
    ++finished;
  }
};

class LoudnessRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.InitAudioEngine(kNoSoundDevice);
    settings_.WriteReplayGain(static_cast<int>(TReplayGainMode::rgAlbum));
  }
  void TearDown() override {
    engine_.Shutdown();
    BASS_PluginFree(0);
  }

  // A FLAC file of the test signal in an album.
  fs::path AlbumFile(const std::string& name, double seconds, const std::string& album) {
    const fs::path wav = dir_.File(name + ".wav");
    test::WriteWav(wav, test::MakeTestSignal(static_cast<std::size_t>(seconds * 44100)),
                   test::PcmFormat::S16);
    const fs::path flac = dir_.File("in/" + name + ".flac");
    fs::create_directories(flac.parent_path());
    const auto made = test::RunProgram({"flac", "-s", "-f", "-T", "ALBUM=" + album, "-T",
                                        "ARTIST=Someone", "-o", Utf8(flac), Utf8(wav)});
    EXPECT_TRUE(made.Ok()) << made.err;
    return flac;
  }

  TConversionRequest Request(const std::vector<fs::path>& files, const fs::path& out) {
    TConversionRequest r;
    for (const auto& f : files) {
      r.Files.push_back(Utf8(f));
      r.ByteLengths.push_back(static_cast<std::int64_t>(fs::file_size(f)));
    }
    r.OutputFormat = OutputFormatNumber(TOutputFormat::ofFlac);
    r.ToSourceFolder = false;
    r.OutputFolder = Utf8(out);
    r.Eq.Preamp = 3;
    return r;
  }

  // The output's tags as metaflac reads them.
  static std::string Tags(const fs::path& file) {
    const auto r = test::RunProgram({"metaflac", "--export-tags-to=-", Utf8(file)});
    EXPECT_TRUE(r.Ok()) << r.err;
    return r.out;
  }

  test::TempDir dir_{"tonmeld-loudness"};
  TAudioEngine engine_;
  TConfiguration settings_{Utf8(dir_.File("options.ini"))};
};

// An album whose files were all done before the stop gets its values; the
// album the stop cut short gets none, in its finished files neither: only
// their track values.
TEST_F(LoudnessRunTest, AStoppedRunLeavesNoHalfWrittenAlbumValues) {
  const std::vector<fs::path> sources = {
      AlbumFile("a1", 0.5, "Long"),
      AlbumFile("b1", 0.5, "Short"),
      AlbumFile("a2", 12, "Long"),
      AlbumFile("a3", 12, "Long"),
  };
  for (const unsigned jobs : {1u, 2u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const fs::path out = dir_.File("out" + std::to_string(jobs));
    StoppingHost host;
    // Once both short files are done: the long files in flight end early.
    host.stopWhen = [](const StoppingHost& h) { return h.finished >= 2; };
    TBatchConverter batch(host, engine_.SampleFormatFlag(), jobs);
    host.batch = &batch;
    batch.ConvertFiles(Request(sources, out), settings_);

    const std::string b1 = Tags(out / "b1.flac");
    EXPECT_NE(b1.find("REPLAYGAIN_ALBUM_GAIN="), std::string::npos) << b1;
    EXPECT_NE(b1.find("REPLAYGAIN_TRACK_GAIN="), std::string::npos) << b1;
    for (const char* name : {"a1.flac", "a2.flac", "a3.flac"}) {
      if (!fs::exists(out / name)) continue;
      const std::string tags = Tags(out / name);
      EXPECT_NE(tags.find("REPLAYGAIN_TRACK_GAIN="), std::string::npos) << name << tags;
      EXPECT_EQ(tags.find("REPLAYGAIN_ALBUM"), std::string::npos) << name << tags;
    }
    EXPECT_TRUE(fs::exists(out / "a1.flac"));
    EXPECT_GE(host.stopped, 1);
    EXPECT_EQ(host.loudness, host.finished);
  }
}

// Normalising measures every file before it writes any: a stop while
// measuring leaves no output at all.
TEST_F(LoudnessRunTest, AStopWhileMeasuringWritesNothing) {
  settings_.WriteNormalizeLoudness(true);
  const std::vector<fs::path> sources = {AlbumFile("m1", 3, "One"), AlbumFile("m2", 3, "One")};
  for (const unsigned jobs : {1u, 2u}) {
    const fs::path out = dir_.File("measured" + std::to_string(jobs));
    StoppingHost host;
    host.stopWhen = [](const StoppingHost& h) { return h.progress > 100000; };
    TBatchConverter batch(host, engine_.SampleFormatFlag(), jobs);
    host.batch = &batch;
    batch.ConvertFiles(Request(sources, out), settings_);
    EXPECT_EQ(host.starting, 0) << jobs;
    EXPECT_FALSE(fs::exists(out / "m1.flac")) << jobs;
    EXPECT_FALSE(fs::exists(out / "m2.flac")) << jobs;
  }
}

}  // namespace
}  // namespace tonmeld
