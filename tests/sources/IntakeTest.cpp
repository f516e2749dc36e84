#include "sources/Intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/AudioEngineUnit.h"
#include "tests/support/Fixtures.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::Kind;
using test::TempDir;

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.InitAudioEngine(kNoSoundDevice);
    for (const char* name :
         {"one.wav", "folder/a.wav", "folder/b.wav", "folder/sub/c.wav", "folder/d.mid", "UP.WAV"})
      Place(name, Kind::Wav16);
    for (const char* name : {"folder/bad.wav", "bad.wav"}) test::WriteFile(dir_.File(name), "x");
  }
  void TearDown() override {
    engine_.Shutdown();
    BASS_PluginFree(0);
  }

  void Place(const std::string& relative, Kind kind) {
    fs::create_directories(dir_.File(relative).parent_path());
    fs::copy_file(Fixture(kind), dir_.File(relative), fs::copy_options::overwrite_existing);
  }
  std::string Path(const std::string& relative) const { return dir_.File(relative).string(); }
  std::string Relative(const std::string& path) const {
    return fs::path(path).lexically_relative(dir_.Path()).generic_string();
  }

  // Every event of an intake, in order: "rows a b", "refused x (named)",
  // "taken x", "go x" and "entry x" for the stop check.
  TIntakeEnd Take(const std::vector<std::string>& relative, TIntake how) {
    std::vector<std::string> paths;
    for (const std::string& r : relative) paths.push_back(Path(r));
    if (!how.GoOn)
      how.GoOn = [&](const std::string& path, bool found) {
        events_.push_back((found ? "entry " : "go ") + Relative(path));
        return true;
      };
    how.OnTaken = [&](const std::string& path) { taken_.push_back(Relative(path)); };
    how.OnRows = [&](std::vector<TSourceEntry> rows) {
      std::string line = "rows";
      for (const TSourceEntry& row : rows) {
        line += " " + Relative(row.Path);
        EXPECT_FALSE(row.Duration.empty());
        EXPECT_GT(row.ByteLength, 0);
      }
      events_.push_back(line);
    };
    how.OnRefused = [&](const std::string& path, const std::string& error, bool named) {
      EXPECT_FALSE(error.empty());
      events_.push_back("refused " + Relative(path) + (named ? " (named)" : ""));
    };
    return TakeSources(paths, engine_.SampleFormatFlag(), how);
  }

  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& e : events_)
      if (e.rfind(prefix, 0) == 0) lines.push_back(e);
    return lines;
  }

  TAudioEngine engine_;
  TempDir dir_{"tonmeld-intake"};
  std::vector<std::string> events_;
  std::vector<std::string> taken_;
};

// Rows come in the order of the paths, a folder's files in its search order,
// a batch at a time; a file that does not open is told in its place, after
// the rows before it, named when it was given itself.
TEST_F(IntakeTest, RowsInOrderInBatchesWithRefusalsInTheirPlace) {
  TIntake how;
  how.Batch = 2;
  ASSERT_EQ(Take({"one.wav", "folder", "bad.wav"}, how), TIntakeEnd::Complete);
  // Batches of two: one.wav and a.wav, b.wav and bad.wav, d.mid and c.wav.
  EXPECT_EQ(Only("rows"),
            (std::vector<std::string>{"rows one.wav folder/a.wav", "rows folder/b.wav",
                                      "rows folder/d.mid folder/sub/c.wav"}));
  EXPECT_EQ(Only("refused"),
            (std::vector<std::string>{"refused folder/bad.wav", "refused bad.wav (named)"}));
  // folder/bad.wav comes between b.wav and d.mid, in the folder's order.
  const auto at = [&](const std::string& line) {
    return std::find(events_.begin(), events_.end(), line) - events_.begin();
  };
  EXPECT_LT(at("rows folder/b.wav"), at("refused folder/bad.wav"));
  EXPECT_LT(at("refused folder/bad.wav"), at("rows folder/d.mid"));
  EXPECT_EQ(taken_,
            (std::vector<std::string>{"one.wav", "folder/a.wav", "folder/b.wav", "folder/bad.wav",
                                      "folder/d.mid", "folder/sub/c.wav", "bad.wav"}));
}

// How the paths are taken: as a drop takes them, as stored files, or all in
// one batch.
TEST_F(IntakeTest, HowThePathsAreTaken) {
  const struct {
    const char* name;
    std::vector<std::string> paths;
    bool supportedOnly, searchFolders;
    std::size_t batch;
    std::vector<std::string> rows, refused;
  } cases[] = {
      {"a drop passes over names without a supported extension; a folder's files are masked",
       {"UP.WAV", "folder/sub", "one.wav", "folder/d.mid"},
       true,
       true,
       16,
       {"rows folder/sub/c.wav one.wav"},
       {}},
      {"every named file is probed otherwise",
       {"UP.WAV", "folder/d.mid"},
       false,
       true,
       16,
       {"rows UP.WAV folder/d.mid"},
       {}},
      {"stored paths are files: a folder among them is refused",
       {"one.wav", "folder", "UP.WAV"},
       false,
       false,
       0,
       {"rows one.wav", "rows UP.WAV"},
       {"refused folder (named)"}},
      {"all in one batch, the refused file in its place",
       {"folder"},
       false,
       true,
       0,
       {"rows folder/a.wav folder/b.wav", "rows folder/d.mid folder/sub/c.wav"},
       {"refused folder/bad.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    taken_.clear();
    TIntake how;
    how.SupportedNamesOnly = c.supportedOnly;
    how.SearchFolders = c.searchFolders;
    how.Batch = c.batch;
    EXPECT_EQ(Take(c.paths, how), TIntakeEnd::Complete);
    EXPECT_EQ(Only("rows"), c.rows);
    EXPECT_EQ(Only("refused"), c.refused);
  }
}

// The stop check is asked before each path given and each entry a search
// examines; false ends the intake there, and what was taken until then is
// still probed and told.
TEST_F(IntakeTest, TheStopCheckEndsItAtAnyPathOrEntry) {
  const struct {
    const char* name;
    std::string stopAt;  // the check that answers false
    std::vector<std::string> checks, rows;
  } cases[] = {
      {"at a search entry",
       "entry folder/b.wav",
       {"go one.wav", "go folder", "entry folder/a.wav", "entry folder/b.wav"},
       {"rows one.wav folder/a.wav"}},
      {"at a path given",
       "go UP.WAV",
       {"go one.wav", "go folder", "entry folder/a.wav", "entry folder/b.wav",
        "entry folder/bad.wav", "entry folder/d.mid", "entry folder/sub", "entry folder/sub/c.wav",
        "go UP.WAV"},
       {"rows one.wav folder/a.wav folder/b.wav", "rows folder/d.mid folder/sub/c.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    TIntake how;
    how.GoOn = [&](const std::string& path, bool found) {
      const std::string check = (found ? "entry " : "go ") + Relative(path);
      events_.push_back(check);
      return check != c.stopAt;
    };
    EXPECT_EQ(Take({"one.wav", "folder", "UP.WAV"}, how), TIntakeEnd::Stopped);
    std::vector<std::string> checks;
    for (const std::string& e : events_)
      if (e.rfind("go ", 0) == 0 || e.rfind("entry ", 0) == 0) checks.push_back(e);
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(Only("rows"), c.rows);
  }
}

// Each row remembers the folder a search found it in: the folder as it was
// given, for every file below it; a file given itself has none unless the
// caller hands one over (a stored list read back).
TEST_F(IntakeTest, RowsFoundInAFolderKeepThatFolder) {
  const struct {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> addedFolders;  // relative; "" for none
    bool searchFolders;
    std::vector<std::string> rows;  // "file <- folder"
  } cases[] = {
      {"a scan of a folder and its sub-folders",
       {"folder"},
       {},
       true,
       {"folder/a.wav <- folder", "folder/b.wav <- folder", "folder/d.mid <- folder",
        "folder/sub/c.wav <- folder"}},
      {"a drop of a file and a sub-folder",
       {"one.wav", "folder/sub"},
       {},
       true,
       {"one.wav <- ", "folder/sub/c.wav <- folder/sub"}},
      {"a stored list with its folders",
       {"folder/sub/c.wav", "one.wav", "folder/a.wav"},
       {"folder", "", "folder"},
       false,
       {"folder/sub/c.wav <- folder", "one.wav <- ", "folder/a.wav <- folder"}},
      {"a stored list of an older version", {"folder/a.wav"}, {}, false, {"folder/a.wav <- "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    for (const std::string& r : c.paths) paths.push_back(Path(r));
    TIntake how;
    how.SearchFolders = c.searchFolders;
    for (const std::string& f : c.addedFolders) how.AddedFolders.push_back(f.empty() ? f : Path(f));
    std::vector<std::string> rows;
    how.OnRows = [&](std::vector<TSourceEntry> got) {
      for (const TSourceEntry& row : got)
        rows.push_back(Relative(row.Path) + " <- " +
                       (row.AddedFolder.empty() ? "" : Relative(row.AddedFolder)));
    };
    TakeSources(paths, engine_.SampleFormatFlag(), how);
    EXPECT_EQ(rows, c.rows);
  }
}

}  // namespace
}  // namespace tonmeld
