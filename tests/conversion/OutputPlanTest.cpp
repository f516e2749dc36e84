#include "conversion/OutputPlan.h"

#include <gtest/gtest.h>

#include <chrono>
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

// Sets a file's change time, seconds from now.
void Age(const fs::path& file, int seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

TEST(OutputPlan, EveryNewSettingAtItsDefaultNamesAsBefore) {
  test::TempDir dir;
  const fs::path out = dir.File("out");
  fs::create_directories(out / "sub");
  fs::create_directories(dir.File("in/a"));
  test::WriteFile(out / "x.flac", "old");
  test::WriteFile(out / "y.flac", "old");
  test::WriteFile(out / "y(1).flac", "old");
  test::WriteFile(dir.File("in/a/s.mp3"), "source");
  TOutputConfig beside = ToFolder("");
  beside.ToSourceFolder = true;
  beside.FileExt = "mp3";
  TOutputConfig dated = ToFolder(out);
  dated.NamePattern = "%f-%d";
  TOutputConfig fixed = ToFolder(out);
  fixed.NamePattern = "mix";
  const std::string today = ExpandNamePattern("x", "%d");
  const struct {
    const char* what;
    std::vector<std::string> sources;
    std::vector<std::string> addedFolders;
    TOutputConfig config;
    std::vector<std::string> outputs;
  } cases[] = {
      {"an existing output gets a number",
       {Utf8(dir.File("in/a/x.wav"))},
       {Utf8(dir.File("in"))},
       ToFolder(out),
       {Utf8(out / "x(1).flac")}},
      {"the first free number",
       {Utf8(dir.File("in/y.wav")), Utf8(dir.File("in/a/y.wav"))},
       {Utf8(dir.File("in")), Utf8(dir.File("in"))},
       ToFolder(out),
       {Utf8(out / "y(2).flac"), Utf8(out / "y(3).flac")}},
      {"a folder of the name does not count",
       {Utf8(dir.File("in/sub.wav"))},
       {""},
       ToFolder(out),
       {Utf8(out / "sub.flac")}},
      {"beside the source, its own name is taken",
       {Utf8(dir.File("in/a/s.mp3"))},
       {Utf8(dir.File("in"))},
       beside,
       {Utf8(dir.File("in/a/s(1).mp3"))}},
      {"a pattern without tokens",
       {Utf8(dir.File("in/a.wav")), Utf8(dir.File("in/b.wav")), Utf8(dir.File("in/c.wav"))},
       {},
       fixed,
       {Utf8(out / "mix.flac"), Utf8(out / "mix(1).flac"), Utf8(out / "mix(2).flac")}},
      {"the date token",
       {Utf8(dir.File("in/a/x.wav"))},
       {Utf8(dir.File("in"))},
       dated,
       {Utf8(out / ("x-" + today + ".flac"))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither tags nor added folders matter while the new settings are off.
    const TOutputPlan plan(c.sources, c.addedFolders, c.config, OutputNameTaken,
                           [](const std::string&) -> TNamingTags {
                             ADD_FAILURE() << "tags read";
                             return {};
                           });
    EXPECT_EQ(plan.Outputs(), c.outputs);
    EXPECT_EQ(plan.Outputs(), PlanOutputFiles(c.sources, c.config));
    for (std::size_t i = 0; i < c.sources.size(); ++i)
      EXPECT_EQ(plan.Action(i), TOutputAction::Convert);
  }
}

TEST(OutputPlan, TheTreeBelowAnAddedFolderIsKeptBelowTheOutputFolder) {
  test::TempDir dir;
  const fs::path out = dir.File("out");
  const std::string lib = Utf8(dir.File("lib"));
  TOutputConfig tree = ToFolder(out);
  tree.KeepFolderTree = true;
  TOutputConfig besideTree = tree;
  besideTree.ToSourceFolder = true;
  TOutputConfig tagged = tree;
  tagged.PathPattern = "%artist%/%title%";
  const struct {
    const char* what;
    std::string source;
    std::string addedFolder;
    TOutputConfig config;
    std::string output;
  } cases[] = {
      {"two folders down", lib + "/Rock/Live/x.wav", lib, tree, Utf8(out / "Rock/Live/x.flac")},
      {"the added folder with a trailing slash", lib + "/Rock/x.wav", lib + "/", tree,
       Utf8(out / "Rock/x.flac")},
      {"the added folder spelled with ./", lib + "/./Rock/x.wav", lib, tree,
       Utf8(out / "Rock/x.flac")},
      {"right in the added folder", lib + "/x.wav", lib, tree, Utf8(out / "x.flac")},
      {"a file added by itself", lib + "/Rock/x.wav", "", tree, Utf8(out / "x.flac")},
      {"a file outside its added folder", Utf8(dir.File("elsewhere/x.wav")), lib, tree,
       Utf8(out / "x.flac")},
      {"a relative added folder", "music/Pop/x.wav", "music", tree, Utf8(out / "Pop/x.flac")},
      {"beside the source the tree changes nothing", lib + "/Rock/x.wav", lib, besideTree,
       lib + "/Rock/x.flac"},
      {"a path pattern below the kept tree", lib + "/Rock/x.wav", lib, tagged,
       Utf8(out / "Rock/Unknown Artist/x.flac")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TOutputPlan plan({c.source}, {c.addedFolder}, c.config,
                           [](const std::string&) { return false; });
    EXPECT_EQ(plan.Outputs(), std::vector<std::string>{c.output});
  }
}

TEST(OutputPlan, ExistingOutputsAreSkippedOrReplacedWhenTheSourceIsNewer) {
  test::TempDir dir;
  const fs::path out = dir.File("out");
  const fs::path older = dir.File("in/older.wav");
  const fs::path newer = dir.File("in/newer.wav");
  const fs::path fresh = dir.File("in/fresh.wav");
  fs::create_directories(dir.File("in"));
  fs::create_directories(out);
  for (const fs::path& f : {older, newer, fresh}) test::WriteFile(f, "source");
  test::WriteFile(out / "older.flac", "old output");
  test::WriteFile(out / "newer.flac", "old output");
  Age(older, -3600);
  Age(out / "older.flac", -60);
  Age(newer, -60);
  Age(out / "newer.flac", -3600);
  const std::vector<std::string> sources = {Utf8(older), Utf8(newer), Utf8(fresh)};
  const struct {
    TExistingOutput mode;
    std::vector<std::string> outputs;
    std::vector<TOutputAction> actions;
  } cases[] = {
      {TExistingOutput::eoNumber,
       {Utf8(out / "older(1).flac"), Utf8(out / "newer(1).flac"), Utf8(out / "fresh.flac")},
       {TOutputAction::Convert, TOutputAction::Convert, TOutputAction::Convert}},
      {TExistingOutput::eoSkip,
       {Utf8(out / "older.flac"), Utf8(out / "newer.flac"), Utf8(out / "fresh.flac")},
       {TOutputAction::Skip, TOutputAction::Skip, TOutputAction::Convert}},
      {TExistingOutput::eoUpdate,
       {Utf8(out / "older.flac"), Utf8(out / "newer.flac"), Utf8(out / "fresh.flac")},
       {TOutputAction::Skip, TOutputAction::Replace, TOutputAction::Convert}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TOutputConfig config = ToFolder(out);
    config.ExistingOutput = c.mode;
    const TOutputPlan plan(sources, {}, config);
    EXPECT_EQ(plan.Outputs(), c.outputs);
    for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(plan.Action(i), c.actions[i]) << i;
  }
}

TEST(OutputPlan, SkippingTwoSourcesOfOneNameKeepBothAndASecondRunSkipsBoth) {
  test::TempDir dir;
  const fs::path out = dir.File("out");
  TOutputConfig config = ToFolder(out);
  config.ExistingOutput = TExistingOutput::eoSkip;
  const std::vector<std::string> sources = {"a/x.wav", "b/x.wav"};
  const TOutputPlan first(sources, {}, config);
  ASSERT_EQ(first.Outputs(),
            (std::vector<std::string>{Utf8(out / "x.flac"), Utf8(out / "x(1).flac")}));
  fs::create_directories(out);
  for (const std::string& output : first.Outputs()) test::WriteFile(PathFromUtf8(output), "made");
  const TOutputPlan second(sources, {}, config);
  EXPECT_EQ(second.Outputs(), first.Outputs());
  EXPECT_EQ(second.Action(0), TOutputAction::Skip);
  EXPECT_EQ(second.Action(1), TOutputAction::Skip);
}

TEST(OutputPlan, APathPatternNamesFromEachSourcesTagsAndNumbersCollisions) {
  test::TempDir dir;
  const fs::path out = dir.File("out");
  TOutputConfig config = ToFolder(out);
  config.FileExt = "mp3";
  config.PathPattern = "%albumartist%/%album%/%track% %title%";
  std::vector<std::string> read;
  const auto tags = [&](const std::string& source) {
    read.push_back(source);
    TNamingTags t;
    t.Artist = "AC/DC";
    t.Album = "Highway";
    t.Title = "Song";
    t.Track = source == "1.flac" ? "1" : "2";
    if (source == "3.flac") t.Track = "2";
    return t;
  };
  const TOutputPlan plan({"1.flac", "2.flac", "3.flac"}, {}, config, OutputNameTaken, tags);
  EXPECT_EQ(plan.Outputs(), (std::vector<std::string>{Utf8(out / "AC_DC/Highway/01 Song.mp3"),
                                                      Utf8(out / "AC_DC/Highway/02 Song.mp3"),
                                                      Utf8(out / "AC_DC/Highway/02 Song(1).mp3")}));
  EXPECT_EQ(read.size(), 3u);

  // A pattern of file names and text opens no source.
  config.PathPattern = "mirror/%filename%";
  read.clear();
  const TOutputPlan names({"1.flac"}, {}, config, OutputNameTaken, tags);
  EXPECT_EQ(names.Outputs(), std::vector<std::string>{Utf8(out / "mirror/1.mp3")});
  EXPECT_TRUE(read.empty());
}

TEST(OutputPlan, UpdatingNeverReplacesASourceOfTheRun) {
  test::TempDir dir;
  const fs::path a = dir.File("music/a.mp3");
  const fs::path b = dir.File("music/b.mp3");
  fs::create_directories(a.parent_path());
  test::WriteFile(a, "a");
  test::WriteFile(b, "b");
  Age(b, -3600);
  TOutputConfig config = ToFolder("");
  config.ToSourceFolder = true;
  config.FileExt = "mp3";
  config.ExistingOutput = TExistingOutput::eoUpdate;
  // a's title names b, which is older than a.
  config.PathPattern = "%title%";
  const auto tags = [](const std::string& source) {
    TNamingTags t;
    t.Title = source.ends_with("a.mp3") ? "b" : "c";
    return t;
  };
  const TOutputPlan plan({Utf8(a), Utf8(b)}, {}, config, OutputNameTaken, tags);
  EXPECT_EQ(plan.Outputs()[0], Utf8(b));
  EXPECT_EQ(plan.Action(0), TOutputAction::Skip);
  EXPECT_EQ(plan.Action(1), TOutputAction::Convert);
  // Its own source is never newer than itself.
  config.PathPattern = "%filename%";
  const TOutputPlan own({Utf8(a)}, {}, config, OutputNameTaken, tags);
  EXPECT_EQ(own.Outputs()[0], Utf8(a));
  EXPECT_EQ(own.Action(0), TOutputAction::Skip);
}

}  // namespace
}  // namespace tonmeld
