#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/SoundDevice.h"

namespace tonmeld {
namespace {

test::ProcessResult Cli(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), (test::BinDir() / "tonmeld-cli").string());
  test::RunOptions options;
  options.environment = std::move(env);
  return test::RunProgram(args, options);
}

TEST(CliPlay, WithoutASoundDeviceReportsTheInitialisationError) {
  const std::string wav = test::Fixture(test::Kind::Wav16).string();
  const auto r = Cli({"play", wav}, {"PULSE_SERVER=unix:/nonexistent/tonmeld/pulse/native"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find(wav + ": Initialization failed. Please check whether the sound card "
                             "works normally.(8)"),
            std::string::npos)
      << r.err;
}

TEST(CliPlay, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  for (const auto& c : {Case{{"play"}, "no file given"}, Case{{"play", "--eq"}, "needs a file"},
                        Case{{"play", "--loud", "x.wav"}, "unknown option"}}) {
    const auto r = Cli(c.args);
    EXPECT_EQ(r.exitStatus, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Plays two files to their ends on the device and shows the position.
TEST(CliPlay, PlaysTheFilesInOrder) {
  TONMELD_INIT_SOUND_DEVICE_OR_SKIP();
  BASS_Free();
  test::TempDir dir;
  test::WriteTone(dir.File("one.wav"), 0.5, 0.1);
  test::WriteTone(dir.File("two.wav"), 0.5, 0.1);
  const auto r = Cli({"play", dir.File("one.wav").string(), dir.File("two.wav").string()});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const auto one = r.err.find("00:00 / 00:00  one.wav\n");
  const auto two = r.err.find("00:00 / 00:00  two.wav\n");
  EXPECT_NE(one, std::string::npos) << r.err;
  EXPECT_NE(two, std::string::npos) << r.err;
  EXPECT_LT(one, two);
}

}  // namespace
}  // namespace tonmeld
