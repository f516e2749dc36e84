// Outputs verified on request (--verify): each output decoded again and
// compared with what its encoder was given. Clean outputs of every format
// pass; an encoder that changes one sample of a lossless output, or stores
// only half of a lossy one, is caught: the file fails with "verification
// failed: ..." and its output is removed. The same encoders go unseen
// without --verify. The encoders are the real ones behind a wrapper on PATH
// that alters what they are fed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/TestCommand.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct FormatCase {
  const char* name;       // -f
  const char* extension;  // of the output
  const char* program;    // its encoder; empty: our own writer
  bool lossless;
};

constexpr FormatCase kFormats[] = {
    {"flac", "flac", "flac", true},     {"wav", "wav", "", true},
    {"mp3", "mp3", "lame", false},      {"opus", "opus", "opusenc", false},
    {"vorbis", "ogg", "oggenc", false}, {"aac", "m4a", "", false},
    {"alac", "m4a", "", true},          {"wavpack", "wv", "wavpack", true},
    {"mp3vbr", "mp3", "lame", false},
};

class CliVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const FormatCase& f : kFormats)
      if (*f.program && !test::ProgramOnPath(f.program))
        TONMELD_FAIL_OR_SKIP(f.program << " is not installed");
  }

  test::ProcessResult Convert(const std::vector<std::string>& args,
                              std::vector<std::string> environment = {}) {
    std::vector<std::string> argv = {Utf8(test::BinDir() / "tonmeld-cli"), "convert", "--settings",
                                     Utf8(dir_.File("options.ini"))};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    environment.push_back("XDG_CONFIG_HOME=" + Utf8(dir_.File("config")));
    options.environment = std::move(environment);
    return test::RunProgram(argv, options);
  }

  fs::path Source(const std::string& name, const test::Signal& signal, test::PcmFormat format) {
    const fs::path file = dir_.File("in/" + name);
    fs::create_directories(file.parent_path());
    test::WriteWav(file, signal, format);
    return file;
  }

  // A program named `program` in its own folder that changes what it is fed
  // (`change`, Python acting on `data`, the WAV bytes, and `start`, where
  // the samples begin) and hands the rest to the real encoder.
  fs::path Wrapper(const std::string& program, const std::string& change) {
    const test::ProcessResult found = test::RunProgram({"/bin/sh", "-c", "command -v " + program});
    std::string real = found.out;
    while (!real.empty() && real.back() == '\n') real.pop_back();
    EXPECT_FALSE(real.empty()) << program;
    const fs::path bin = dir_.File("wrap-" + program);
    fs::create_directories(bin);
    std::ofstream(bin / program, std::ios::binary | std::ios::trunc)
        << "#!/usr/bin/python3\n"
           "import subprocess, sys\n"
           "data = bytearray(sys.stdin.buffer.read())\n"
           "start = data.find(b'data', 12) + 8\n"
        << change << "\n"
        << "sys.exit(subprocess.run(['" << real
        << "'] + sys.argv[1:], input=bytes(data)).returncode)\n";
    fs::permissions(bin / program, fs::perms::owner_all);
    return bin;
  }

  test::TempDir dir_{"tonmeld-cli-verify"};
};

// Every format, from a 24-bit 48 kHz stereo source and a 16-bit 44.1 kHz
// mono one through the chain; lossless outputs also at 16 bits and 44.1
// kHz from the 24-bit source (resampled and dithered before the encoder).
TEST_F(CliVerifyTest, CleanOutputsOfEveryFormatPass) {
  const fs::path wide =
      Source("wide.wav", test::MakeTestSignal(48000, 48000, 2), test::PcmFormat::S24);
  const fs::path mono =
      Source("mono.wav", test::MakeTestSignal(44100 * 3 / 2, 44100, 1), test::PcmFormat::S16);
  const fs::path eq = dir_.File("shaped.eqc");
  std::ofstream(eq) << "[eq]\nf120=6\nf3000=-5\nf12000=4\nPreamp=3\n";
  for (const FormatCase& f : kFormats) {
    for (const bool narrowed : {false, true}) {
      if (narrowed && !f.lossless) continue;
      SCOPED_TRACE(std::string(f.name) + (narrowed ? ", 16 bits at 44.1 kHz" : ""));
      const fs::path out = dir_.File(std::string("out-") + f.name + (narrowed ? "-16" : ""));
      std::vector<std::string> args = {"--verify", "--eq", Utf8(eq), "-f", f.name, "-o", Utf8(out)};
      if (narrowed)
        args.insert(args.end(), {"--bits", "16", "--rate", "44100", Utf8(wide)});
      else
        args.insert(args.end(), {Utf8(wide), Utf8(mono)});
      const test::ProcessResult r = Convert(args);
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_TRUE(Contains(r.err, narrowed ? "1 converted, 0 failed, 0 skipped in "
                                           : "2 converted, 0 failed, 0 skipped in "))
          << r.err;
      EXPECT_FALSE(Contains(r.err, "verification failed")) << r.err;
      EXPECT_TRUE(fs::exists(out / (std::string("wide.") + f.extension)));
    }
  }
}

// Lossless outputs at the depths at the ends: 8 bits (unsigned in WAV) and
// 32 bits, which a float holds only in part: both sides are compared as the
// decoder's float. (flac writes 32-bit FLAC that the FFmpeg of Debian 12
// cannot decode, so FLAC takes the 8-bit source only.)
TEST_F(CliVerifyTest, LosslessOutputsOfEightAndThirtyTwoBitsPass) {
  const fs::path narrow =
      Source("narrow.wav", test::MakeTestSignal(22050, 22050, 1), test::PcmFormat::U8);
  const fs::path deep =
      Source("deep.wav", test::MakeTestSignal(44100, 44100, 2), test::PcmFormat::S32);
  for (const FormatCase& f : kFormats) {
    if (!f.lossless) continue;
    SCOPED_TRACE(f.name);
    const bool flac = std::string(f.name) == "flac";
    const fs::path out = dir_.File(std::string("ends-") + f.name);
    std::vector<std::string> args = {"--verify", "-f", f.name, "-o", Utf8(out), Utf8(narrow)};
    if (!flac) args.push_back(Utf8(deep));
    const test::ProcessResult r = Convert(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, flac ? "1 converted, 0 failed" : "2 converted, 0 failed")) << r.err;
  }
}

TEST_F(CliVerifyTest, AnEncoderThatAltersItsInputIsCaughtAndItsOutputRemoved) {
  const fs::path source =
      Source("take.wav", test::MakeTestSignal(44100 * 2, 44100, 2), test::PcmFormat::S16);
  const std::string flipOneSample = "data[start + 4001] ^= 1";
  const std::string dropTheSecondHalf = "del data[start + (len(data) - start) // 2:]";
  const struct {
    const char* format;
    const char* extension;
    const char* program;
    std::string change;
    const char* found;  // what the verification says
  } cases[] = {
      {"flac", "flac", "flac", flipOneSample, "the decoded samples differ from those encoded"},
      {"wavpack", "wv", "wavpack", flipOneSample, "the decoded samples differ from those encoded"},
      {"mp3", "mp3", "lame", dropTheSecondHalf, "88200 at 44100 Hz encoded"},
      {"vorbis", "ogg", "oggenc", dropTheSecondHalf, "88200 at 44100 Hz encoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + ": " + c.change);
    const fs::path bin = Wrapper(c.program, c.change);
    const std::string path = "PATH=" + Utf8(bin) + ":" + std::getenv("PATH");
    const fs::path out = dir_.File(std::string("planted-") + c.format);
    const fs::path output = out / (std::string("take.") + c.extension);
    for (const bool verify : {true, false}) {
      SCOPED_TRACE(verify ? "--verify" : "without --verify");
      fs::remove_all(out);
      std::vector<std::string> args = {"--no-eq", "-f", c.format, "-o", Utf8(out), Utf8(source)};
      if (verify) args.insert(args.begin(), "--verify");
      const test::ProcessResult r = Convert(args, {path});
      if (!verify) {
        // Unverified, the altered output passes for a good one.
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(fs::exists(output));
        continue;
      }
      EXPECT_EQ(r.exitStatus, 1) << r.err;
      const std::string said =
          "tonmeld-cli: " + Utf8(source) + ": verification failed: \"" + Utf8(output) + "\": ";
      EXPECT_TRUE(Contains(r.err, said)) << r.err;
      EXPECT_TRUE(Contains(r.err, c.found)) << r.err;
      EXPECT_TRUE(Contains(r.err, "; the output was removed\n")) << r.err;
      EXPECT_TRUE(Contains(r.err, "0 converted, 1 failed, 0 skipped in ")) << r.err;
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

}  // namespace
}  // namespace tonmeld
