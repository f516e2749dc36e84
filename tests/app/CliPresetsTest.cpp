#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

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

TEST(CliPresets, ListsTheShippedPresetsInIndexOrder) {
  const auto r = Cli({"presets"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "0\tFlat\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0");
  int previous = -1;
  for (const auto& line : lines) {
    const int index = std::stoi(line);
    EXPECT_GT(index, previous) << line;
    previous = index;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 17) << line;
  }
}

TEST(CliPresets, ReadsAnotherFolder) {
  test::TempDir dir;
  std::ofstream(dir.File("mine.eqc"), std::ios::binary)
      << "[eq]\r\nf30=3\r\nf19000=-2\r\nPreamp=-1\r\n";
  std::ofstream(dir.File("first.eqc"), std::ios::binary) << "[misc]\r\nindex=-1\r\nname=First\r\n";
  const auto r = Cli({"presets", "--folder", dir.Path().string()});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out,
            "-1\tFirst\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
            "2147483637\tmine\t3\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t-2\t-1\n");
  EXPECT_EQ(Cli({"presets", "--bogus"}).exitStatus, 2);
  EXPECT_EQ(Cli({"presets", "--folder"}).exitStatus, 2);
}

}  // namespace
}  // namespace tonmeld
