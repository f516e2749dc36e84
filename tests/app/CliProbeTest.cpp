#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::Kind;

test::ProcessResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), (test::BinDir() / "tonmeld-cli").string());
  return test::RunProgram(args);
}

TEST(CliProbe, PrintsOneTabSeparatedLinePerFile) {
  // 110287 frames of 44.1 kHz stereo: 2 s, in 16-bit samples (no float flag
  // is needed to measure, but the engine decides it: float where it works).
  const std::string wav = Fixture(Kind::Wav24).string();
  const std::string flac = Fixture(Kind::Flac16).string();
  const auto r = Cli({"probe", wav, flac});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out,
            wav + "\t00:02\t882296\t44100\t2\t24\n" + flac + "\t00:02\t882296\t44100\t2\t16\n");
}

TEST(CliProbe, ReportsFailuresWithTheOpenersMessageAndGoesOn) {
  const fs::path text = test::ScratchFile("notes.mp3");
  std::ofstream(text) << "no audio here\n";
  const std::string missing = test::ScratchFile("gone.flac").string();
  const std::string mp3 = Fixture(Kind::Mp3Cbr).string();
  const auto r = Cli({"probe", text.string(), missing, mp3});
  EXPECT_EQ(r.exitStatus, 1);
  const std::string expected = text.string() +
                               "\terror\tCan't open file. Unsupported format.(41)\n" + missing +
                               "\terror\tCan't open file.(2)\n" + mp3 + "\t00:02\t";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_NE(r.out.find("\t44100\t2\t0\n"), std::string::npos) << r.out;
}

TEST(CliProbe, BadUsageExitsWithTwoAndAUsageText) {
  const std::vector<std::vector<std::string>> cases = {{}, {"probe"}, {"no-such-command"}};
  for (const auto& args : cases) {
    const auto r = Cli(args);
    EXPECT_EQ(r.exitStatus, 2) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: tonmeld-cli"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const auto help = Cli({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("probe FILE..."), std::string::npos);
}

}  // namespace
}  // namespace tonmeld
