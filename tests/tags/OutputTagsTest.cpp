// The entry point routes by output format: the encoder's tag arguments, then
// what the finished output gets, for every format and every tag setting.
#include "tags/OutputTags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "engine/StreamHandle.h"
#include "platform/AudioLibrary.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TTagOptions Opts(bool copy, bool full) {
  TTagOptions options;
  options.Copy = copy;
  options.Full = full;
  return options;
}

void MustRun(const std::vector<std::string>& argv) {
  const test::ProcessResult r = test::RunProgram(argv);
  ASSERT_TRUE(r.Ok()) << argv[0] << ": " << r.startError << r.err;
}

class OutputTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BASS_PluginFree(0);
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    ASSERT_TRUE(BASS_PluginLoad("bassflac.dll", 0));
  }
  void TearDown() override {
    BASS_Free();
    BASS_PluginFree(0);
  }
  test::TempDir dir_{"tonmeld-output-tags"};
};

// Each output as its encoder leaves it (made by the real encoders), the tags
// written by the one call, and the result read by outside tools and by the
// published layouts (ID3v1 block at the end, ID3v2 header at the start).
TEST_F(OutputTagsTest, EachFormatGetsWhatItsRouteWrites) {
  const fs::path wav = dir_.File("tone.wav");
  test::WriteWav(wav, test::MakeTestSignal(11025), test::PcmFormat::S16);
  const fs::path source = dir_.File("source.flac");
  MustRun({"flac", "-s", "-f", Utf8(wav), "-o", Utf8(source)});
  MustRun({"metaflac", "--set-tag=TITLE=The Title", "--set-tag=MOOD=Calm", Utf8(source)});
  const fs::path plainFlac = dir_.File("plain.flac"), plainMp3 = dir_.File("plain.mp3");
  MustRun({"flac", "-s", "-f", Utf8(wav), "-o", Utf8(plainFlac)});
  MustRun({"lame", "--silent", Utf8(wav), Utf8(plainMp3)});

  const TStreamHandle channel(
      BASS_StreamCreateFile(FALSE, Utf8(source).c_str(), 0, 0, BASS_STREAM_DECODE));
  ASSERT_NE(channel.get(), 0u);

  const struct {
    TOutputFormat format;
    TTagOptions options;
    bool arguments;  // the encoder gets -T arguments
    bool changed;    // the finished output is touched
    bool id3v1, id3v2, mood;
  } cases[] = {
      {TOutputFormat::ofFlac, Opts(false, false), false, false, false, false, false},
      {TOutputFormat::ofFlac, Opts(false, true), false, false, false, false, false},
      {TOutputFormat::ofFlac, Opts(true, false), true, false, false, false, false},
      {TOutputFormat::ofFlac, Opts(true, true), true, true, false, false, true},
      {TOutputFormat::ofWav, Opts(true, true), false, false, false, false, false},
      {TOutputFormat::ofMp3, Opts(false, true), false, false, false, false, false},
      {TOutputFormat::ofMp3, Opts(true, false), false, true, true, false, false},
      {TOutputFormat::ofMp3, Opts(true, true), false, true, true, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string extension(OutputFormatInfo(c.format).Extension);
    SCOPED_TRACE(extension + " copy=" + std::to_string(c.options.Copy) +
                 " full=" + std::to_string(c.options.Full));
    const std::string arguments = EncoderTagArguments(channel.get(), c.format, c.options);
    EXPECT_EQ(!arguments.empty(), c.arguments) << arguments;
    if (c.arguments) {
      EXPECT_NE(arguments.find("-T \"Title=The Title\""), std::string::npos) << arguments;
    }

    const fs::path output = dir_.File("out" + std::to_string(n++) + "." + extension);
    fs::copy_file(c.format == TOutputFormat::ofFlac  ? plainFlac
                  : c.format == TOutputFormat::ofMp3 ? plainMp3
                                                     : wav,
                  output);
    const std::string before = ReadBytes(output);
    EXPECT_EQ(WriteOutputTags({channel.get(), Utf8(source)}, Utf8(output), c.format, c.options),
              "");
    const std::string after = ReadBytes(output);
    EXPECT_EQ(after != before, c.changed);
    if (c.format == TOutputFormat::ofMp3) {
      EXPECT_EQ(after.size() >= 128 && after.compare(after.size() - 128, 3, "TAG") == 0, c.id3v1);
      EXPECT_EQ(after.compare(0, 4, std::string("ID3\x04", 4)) == 0, c.id3v2);
    }
    if (c.format != TOutputFormat::ofWav) {
      const test::ProcessResult probe =
          test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags=MOOD,TMOO",
                            "-of", "default=nw=1:nk=1", Utf8(output)});
      ASSERT_TRUE(probe.Ok()) << probe.err;
      EXPECT_EQ(probe.out == "Calm\n", c.mood) << probe.out;
    }
  }
}

// ReplayGain texts as players read them (two decimals with a sign, the
// peak to six), and Opus's R128 gains: Q7.8 integers relative to -23 LUFS,
// 5 dB below the ReplayGain reference.
TEST(GainTexts, FollowTheirPublishedForms) {
  EXPECT_EQ(ReplayGainText(4.994), "+4.99 dB");
  EXPECT_EQ(ReplayGainText(-12.345678), "-12.35 dB");
  EXPECT_EQ(ReplayGainText(-0.001), "+0.00 dB");
  EXPECT_EQ(ReplayGainPeakText(0.0707946), "0.070795");
  EXPECT_EQ(ReplayGainPeakText(1.0), "1.000000");
  EXPECT_EQ(R128GainOf(5.0), 0);        // a file at -23 LUFS
  EXPECT_EQ(R128GainOf(0.0), -1280);    // at -18 LUFS: 5 dB down
  EXPECT_EQ(R128GainOf(-3.37), -2143);  // -8.37 x 256 = -2142.72
  EXPECT_EQ(R128GainOf(200.0), 32767);  // within 16 bits
  for (const char* name : {"REPLAYGAIN_TRACK_GAIN", "replaygain_album_peak", "R128_TRACK_GAIN",
                           "----:com.apple.iTunes:replaygain_track_gain"})
    EXPECT_TRUE(IsLoudnessField(name)) << name;
  for (const char* name : {"REPLAYGAIN", "TITLE", "----:com.apple.iTunes:iTunSMPB"})
    EXPECT_FALSE(IsLoudnessField(name)) << name;
}

}  // namespace
}  // namespace tonmeld
