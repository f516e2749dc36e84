// The encoders behind BASS_Encode_Start, driven directly: what a failing
// external encoder's message says, how float samples become the integers
// they are given, and what the WAV writer leaves behind when its file cannot
// be written.
#include "platform/encode/Encoder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld::audio {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Float stereo at 44.1 kHz, given to the encoder as 16-bit.
EncoderSetup ToneSetup(std::uint64_t declaredFrames) {
  EncoderSetup setup;
  setup.source.rate = 44100;
  setup.source.channels = 2;
  setup.source.isFloat = true;
  setup.bits = 16;
  setup.declaredFrames = declaredFrames;
  return setup;
}

// Feeds `seconds` of a quiet tone in blocks of a tenth of a second.
void FeedTone(Encoder& encoder, double seconds) {
  constexpr std::size_t kBlock = 4410;
  std::vector<float> block(kBlock * 2);
  const auto blocks = static_cast<std::size_t>(seconds * 10);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      const float x = 0.25f * static_cast<float>(std::sin(0.0627 * double(b * kBlock + i)));
      block[2 * i] = block[2 * i + 1] = x;
    }
    encoder.Feed(block.data(), kBlock);
  }
}

// Each float becomes the integer nearest to it in steps of the depth (a tie
// to the even one), clamped to the depth's range; a NaN becomes silence.
// The values sit where roundings part: halves, both ends, and (24-bit) past
// 2^22 steps, where a float no longer holds every half step's neighbour.
TEST(PcmSamples, FloatsGoToTheNearestStepTiesToEvenWithinTheRange) {
  const auto steps = [](double n, int bits) {
    return static_cast<float>(n / std::ldexp(1.0, bits - 1));
  };
  const struct {
    int bits;
    float in;
    std::int32_t out;  // as stored (8-bit: offset by 128)
  } cases[] = {
      {16, steps(0.5, 16), 0},
      {16, steps(1.5, 16), 2},
      {16, steps(2.5, 16), 2},
      {16, steps(-0.5, 16), 0},
      {16, steps(-1.5, 16), -2},
      {16, steps(-2.5, 16), -2},
      {16, steps(1000.49, 16), 1000},
      {16, 1.0f, 32767},
      {16, -1.0f, -32768},
      {16, 3.0f, 32767},
      {16, -3.0f, -32768},
      {16, NAN, 0},
      {24, steps(0.5, 24), 0},
      {24, steps(1.5, 24), 2},
      {24, steps(4194304.5, 24), 4194304},
      {24, steps(4194305.5, 24), 4194306},
      {24, steps(-4194305.5, 24), -4194306},
      {24, steps(8388606.5, 24), 8388606},
      {24, steps(8388607.5, 24), 8388607},
      {24, -1.0f, -8388608},
      {24, 2.0f, 8388607},
      {24, NAN, 0},
      {8, steps(0.5, 8), 128},
      {8, steps(1.5, 8), 130},
      {8, 1.0f, 255},
      {8, -1.0f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.in));
    // The same value in every place of a block long enough for vector code.
    std::vector<float> in(37, c.in);
    std::vector<std::uint8_t> out(in.size() * 4);
    const std::size_t bytes = static_cast<std::size_t>(c.bits / 8);
    ASSERT_EQ(ConvertFloatToPcm(in.data(), in.size(), c.bits, out.data()), in.size() * bytes);
    for (std::size_t i = 0; i < in.size(); ++i) {
      std::int32_t v = 0;
      for (std::size_t b = 0; b < bytes; ++b)
        v |= static_cast<std::int32_t>(out[i * bytes + b]) << (8 * b);
      if (c.bits > 8 && (v >> (c.bits - 1)) & 1) v -= 1 << c.bits;  // sign
      ASSERT_EQ(v, c.out) << "at " << i;
    }
  }
}

TEST(EncoderMessage, KeepsTheErrorLinesNotTheStartUpLines) {
  // lame 3.100 writing to a full device, as its standard error shows it.
  const std::string lameBanner =
      "LAME 3.100 64bits (http://lame.sf.net)\n"
      "Using polyphase lowpass filter, transition band: 16538 Hz - 17071 Hz\n"
      "Encoding <stdin> to /dev/full\n"
      "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III (11x) 128 kbps qval=3\n";
  const struct {
    std::string output;
    std::string message;
  } cases[] = {
      {lameBanner + "Error writing mp3 output \n", "Error writing mp3 output"},
      {lameBanner, ""},
      {"Can't init outfile 'x.mp3'\r\n", "Can't init outfile 'x.mp3'"},
      {"\n\n  \n", ""},
      {"one\ntwo\r\nthree\rfour\n\n", "two\nthree\nfour"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncoderMessage(c.output), c.message) << c.output;
}

TEST(PipeEncoder, AFailureIsToldInTheEncodersOwnErrorWords) {
  if (!test::ProgramOnPath("lame") || !test::ProgramOnPath("flac"))
    GTEST_SKIP() << "lame and flac are needed";
  test::TempDir dir("tonmeld-encoder");
  const fs::path existing = dir.File("there.flac");
  test::WriteFile(existing, "not ours");
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::uint64_t declaredFrames;
    std::string message;
  } cases[] = {
      {"lame cannot write its output",
       {"lame", "--alt-preset", "cbr", "128", "-", "/dev/full"},
       44100,
       "Error writing mp3 output"},
      {"lame takes less than it is given",
       {"lame", "--alt-preset", "cbr", "128", "-", Utf8(dir.File("short.mp3"))},
       4410,
       "the encoder stopped reading its input"},
      {"flac finds its output taken",
       {"flac", "-5", "-s", "-o", Utf8(existing), "-"},
       44100,
       "ERROR: output file " + Utf8(existing) + " already exists, use -f to override"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto encoder = StartPipeEncoder(c.argv, ToneSetup(c.declaredFrames), &error);
    ASSERT_TRUE(encoder) << error;
    FeedTone(*encoder, 5);
    EXPECT_FALSE(encoder->Stop());
    EXPECT_EQ(encoder->ErrorText(), c.message);
    EXPECT_FALSE(Contains(encoder->ErrorText(), "LAME 3.100"));
  }
  EXPECT_EQ(test::ReadFile(existing), "not ours");
}

// A WAV file whose data passes the plain-RIFF limit (4 GiB; here, through
// the writer's own limit, 1000 bytes) is RF64 with a ds64 chunk, and other
// tools read all of it; below the limit it stays plain RIFF.
TEST(WavFileEncoder, DataBeyondThePlainLimitMakesAnRf64FileOtherToolsRead) {
  test::TempDir dir("tonmeld-rf64");
  const struct {
    const char* name;
    std::uint64_t declaredFrames;  // what the header is first made for
    std::uint64_t limit;
    const char* riff;
  } cases[] = {
      {"foreseen.wav", 66150, 1000, "RF64"},
      {"unforeseen.wav", 0, 1000, "RF64"},  // the data is moved up for the ds64 chunk
      {"plain.wav", 66150, kMaxPlainWavData, "RIFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.File(c.name);
    EncoderSetup setup = ToneSetup(c.declaredFrames);
    setup.plainWavLimit = c.limit;
    std::string error;
    const auto encoder = StartWavFileEncoder(Utf8(file), setup, &error);
    ASSERT_TRUE(encoder) << error;
    FeedTone(*encoder, 1.5);
    ASSERT_TRUE(encoder->Stop()) << encoder->ErrorText();
    const std::string bytes = test::ReadFile(file);
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(0, 4), c.riff);
    // RF64 (EBU Tech 3306): the ds64 chunk comes first and holds the sizes.
    if (c.limit != kMaxPlainWavData) {
      EXPECT_EQ(bytes.substr(12, 4), "ds64");
    }
    // ffprobe and sox: the whole 1.5 s, 16-bit stereo at 44.1 kHz.
    const auto probed = test::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                          "stream=codec_name,sample_rate,channels,duration_ts",
                                          "-of", "default=nw=1", Utf8(file)});
    ASSERT_TRUE(probed.Ok()) << probed.err;
    EXPECT_EQ(probed.out,
              "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\nduration_ts=66150\n");
    const auto soxed = test::RunProgram({"soxi", "-s", Utf8(file)});
    ASSERT_TRUE(soxed.Ok()) << soxed.err;
    EXPECT_EQ(soxed.out, "66150\n");
  }
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++count;
    ::closedir(d);
  }
  return count;
}

// A process that may write no byte to any file: the WAV writer can create
// its file but not write the header. Run in a child, so that the limit
// touches nothing else.
TEST(WavFileEncoderDeathTest, AFileWhoseHeaderCannotBeWrittenIsClosedAndRemoved) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir("tonmeld-wav-writer");
  const fs::path file = dir.File("out.wav");
  const auto check = [&] {
    ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 10;
    const int before = OpenDescriptors();
    std::string error;
    const auto encoder = StartWavFileEncoder(Utf8(file), ToneSetup(44100), &error);
    if (encoder) return 11;  // the failure went unnoticed
    if (!Contains(error, Utf8(file)) || !Contains(error, "File too large")) return 12;
    if (OpenDescriptors() != before) return 13;  // the file is still open
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) return 14;  // a partial file is left
    return 0;
  };
  const auto attempt = [&] {
    const int code = check();
    // The child's own folder; it ends without running destructors.
    std::error_code ec;
    fs::remove_all(dir.Path(), ec);
    std::_Exit(code);
  };
  EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tonmeld::audio
