#include "conversion/OutputPlan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

TOutputConfig ToFolder(const fs::path& folder) {
  TOutputConfig config;
  config.ToSourceFolder = false;
  config.OutputFolder = Utf8(folder);
  config.NamePattern = "%f";
  config.FileExt = "flac";
  return config;
}

// Runs the test in `folder`, the way a user types bare file names there.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path before_;
};

TEST(OutputPlan, OutputsPlannedEarlierInTheRunTakeTheirNamesHoweverTheFolderIsSpelled) {
  test::TempDir dir;
  const InFolder working(dir.Path());
  fs::create_directories(dir.File("in"));
  fs::create_directories(dir.File("out"));
  fs::create_directory_symlink(dir.File("in"), dir.File("link"));
  TOutputConfig beside = ToFolder("");
  beside.ToSourceFolder = true;
  const struct {
    const char* what;
    std::vector<std::string> sources;
    TOutputConfig config;
    std::vector<std::string> outputs;
  } cases[] = {
      {"one folder for all",
       {Utf8(dir.File("a/x.wav")), Utf8(dir.File("b/x.mp3")), Utf8(dir.File("c/y.wav"))},
       ToFolder(dir.File("out")),
       {Utf8(dir.File("out/x.flac")), Utf8(dir.File("out/x(1).flac")),
        Utf8(dir.File("out/y.flac"))}},
      {"beside the sources, one folder spelled two ways",
       {Utf8(dir.File("in/x.wav")), Utf8(dir.File("in/./x.mp3"))},
       beside,
       {Utf8(dir.File("in/x.flac")), Utf8(dir.File("in/./x(1).flac"))}},
      {"beside the sources, one folder reached through a link",
       {Utf8(dir.File("in/x.wav")), Utf8(dir.File("link/x.mp3"))},
       beside,
       {Utf8(dir.File("in/x.flac")), Utf8(dir.File("link/x(1).flac"))}},
      // A source without a folder is in the working folder: "./" and its name.
      {"a bare name", {"x.wav"}, beside, {"./x.flac"}},
      {"a name in ./", {"./x.wav"}, beside, {"./x.flac"}},
      {"a bare name and ./ in one run", {"x.wav", "./x.mp3"}, beside, {"./x.flac", "./x(1).flac"}},
      {"beside the sources, distinct folders",
       {Utf8(dir.File("in/x.wav")), Utf8(dir.File("out/x.mp3"))},
       beside,
       {Utf8(dir.File("in/x.flac")), Utf8(dir.File("out/x.flac"))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlanOutputFiles(c.sources, c.config), c.outputs);
  }
}

TEST(OutputPlan, ANameTakenAfterPlanningIsMadeAgainAvoidingEveryPlannedName) {
  test::TempDir dir;
  fs::create_directories(dir.File("out"));
  const fs::path out = dir.File("out");
  TOutputPlan plan({"a/x.wav", "b/x.wav", "c/z.wav"}, ToFolder(out));
  ASSERT_EQ(plan.Outputs(), (std::vector<std::string>{Utf8(out / "x.flac"), Utf8(out / "x(1).flac"),
                                                      Utf8(out / "z.flac")}));
  // Another program writes x.flac meanwhile; x(1) stays the second source's.
  test::WriteFile(out / "x.flac", "theirs");
  EXPECT_EQ(plan.OutputBeforeStart(0), Utf8(out / "x(2).flac"));
  EXPECT_EQ(plan.OutputBeforeStart(1), Utf8(out / "x(1).flac"));
  EXPECT_EQ(plan.OutputBeforeStart(2), Utf8(out / "z.flac"));
  EXPECT_EQ(test::ReadFile(out / "x.flac"), "theirs");
}

}  // namespace
}  // namespace tonmeld
