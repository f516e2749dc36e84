// eq import: the fit printed, the preset written as Load reads it, and the
// reader's error for a bad file.
#include <gtest/gtest.h>

#include <sstream>

#include "equalizer/CorrectionFit.h"
#include "equalizer/EqualizerUnit.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

// Runs tonmeld-cli as a child process and judges its eq import command from outside, by exit
// status, both output streams and the preset file. Cli puts the program's path in front of the
// arguments; Lines and Signed bring printed text and expected numbers into the same form. The
// first test calls ImportCorrection in this process on the same source and expects the printed
// lines and the preset to agree with it. The second feeds unusable input and expects status 2,
// nothing on standard output and no preset.
test::ProcessResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), (test::BinDir() / "tonmeld-cli").string());
  return test::RunProgram(args);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// std::to_string writes a minus sign but no plus, so 3 becomes "+3" while -3 and 0 stay as they
// are.
std::string Signed(int value) {
  return value > 0 ? "+" + std::to_string(value) : std::to_string(value);
}

TEST(CliEq, ImportPrintsTheFitAndWritesAPreset) {
  const test::TempDir dir;
  const std::string source = std::string(TONMELD_CORRECTIONS_DIR) + "/headphone-parametric.txt";
  const auto preset = dir.File("headphone.eqc");
  const auto r = Cli({"eq", "import", source, "-o", preset.string()});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const auto lines = Lines(r.out);
  // Indexes 15 and 16 are read below, and the closing "wrote" line must come after them, which
  // makes 18 the least count. ASSERT stops the test before a short vector is indexed past its end.
  ASSERT_GE(lines.size(), 18u);

  // What the command prints is what the core's fit gives, and what it
  // writes is what the Load command reads back.
  const TCorrectionFit fit = ImportCorrection(source).Fit;
  TEqPreset read;
  ASSERT_TRUE(TEqPresetManager(dir.Path().string()).ReadPreset(preset.string(), read));
  for (int n = 0; n < kEqBandCount; ++n) {
    EXPECT_EQ(lines[n], EqBandKey(n) + "\t" + Signed(fit.Gains[n]));
    EXPECT_EQ(read.Setting.Gains[n], fit.Gains[n]) << n;
  }
  EXPECT_EQ(lines[15], "Preamp\t" + Signed(fit.Preamp));
  EXPECT_EQ(read.Setting.Preamp, fit.Preamp);
  EXPECT_EQ(lines[16], FitText(fit));
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(lines[16].rfind("Fit: RMS ", 0), 0u);
  EXPECT_EQ(lines.back(), "wrote " + preset.string());
}

TEST(CliEq, BadFilesExitWithTheReadersError) {
  const test::TempDir dir;
  const auto bad = dir.File("bad.txt");
  // The frequency ends in a capital letter O instead of a zero, and it stands on the second line,
  // which is the line the error has to name.
  test::WriteFile(bad, "Preamp: -3 dB\nFilter 1: ON PK Fc 12O Hz Gain 3 dB Q 1\n");
  const auto comments = dir.File("comments.txt"), config = dir.File("config.txt");
  test::WriteFile(comments, "# Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\n");
  // The included headphone.txt is not created in the directory, so the error must name both the
  // Include line and the file.
  test::WriteFile(config, "Preamp: -6 dB\nInclude: headphone.txt\n");
  const auto preset = dir.File("never.eqc");
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {bad.string(), bad.string() + ": line 2: '12O' is not a number"},
      {dir.File("missing.txt").string(), "cannot be opened"},
      {comments.string(), comments.string() + ": no filter found in " + comments.string()},
      {config.string(), config.string() + ": line 2: Include 'headphone.txt': cannot be opened"},
  };
  for (const auto& c : cases) {
    const auto r = Cli({"eq", "import", c.file, "-o", preset.string()});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("tonmeld-cli: eq import: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Every case passes the same preset path, so one look after the loop covers all of them.
  EXPECT_FALSE(std::filesystem::exists(preset));
  // Usage errors.
  EXPECT_EQ(Cli({"eq"}).exitStatus, 2);
  EXPECT_EQ(Cli({"eq", "export", bad.string()}).exitStatus, 2);
  EXPECT_EQ(Cli({"eq", "import"}).exitStatus, 2);
}

}  // namespace
}  // namespace tonmeld
