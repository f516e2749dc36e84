// The session's list without a window: additions (a scan, a drop, named
// files) with their state, Abort and a close that waits; removals and the
// current row; the settings read and written.
#include <filesystem>

#include "session/EqModel.h"
#include "settings/ConfigurationUnit.h"
#include "tests/session/SessionFixture.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;

class SessionList : public SessionTest {
 protected:
  std::string Place(const std::string& relative) {
    const fs::path target = dir_.File("music/" + relative);
    fs::create_directories(target.parent_path());
    fs::copy_file(Fixture(Kind::Wav16), target, fs::copy_options::overwrite_existing);
    return target.string();
  }
  std::vector<std::string> Names(const TSession& session) const {
    std::vector<std::string> names;
    for (const std::string& path : session.Rows().List().Paths())
      names.push_back(fs::path(path).lexically_relative(dir_.File("music")).generic_string());
    return names;
  }
};

// A drop: folders searched, named files with a supported name taken, a named
// file that does not open told in its place; the session scans meanwhile.
TEST_F(SessionList, AnAdditionRunsAsAScanAndTellsWhatItRefused) {
  const std::string a = Place("a.wav");
  Place("folder/x.wav");
  Place("folder/y.wav");
  const std::string bad = dir_.File("music/bad.wav").string();
  WriteFile(bad, "no audio");
  auto session = Open(false);
  std::vector<TSessionState> states;
  onScanEntry_ = [&](const std::string&) { states.push_back(session->State()); };
  session->AddPaths(
      {a, dir_.File("music/folder").string(), bad, dir_.File("music/UP.MP3").string()});
  EXPECT_EQ(Names(*session), (std::vector<std::string>{"a.wav", "folder/x.wav", "folder/y.wav"}));
  EXPECT_EQ(states, (std::vector<TSessionState>(2, TSessionState::Scanning)));
  EXPECT_EQ(session->State(), TSessionState::Idle);
  EXPECT_EQ(view_.lines,
            (std::vector<std::string>{
                "addition starts",
                "warning|Error occur while open file|Error occur while open file:\n\n" + bad +
                    "\n\nCan't open file. Unsupported format.(41)",
                "addition ends"}));
  EXPECT_FALSE(session->AdditionAborted());
}

// Abort at an entry keeps the rows found until then; a close during a scan
// ends it there, writes the settings with those rows and closes.
TEST_F(SessionList, AbortOrACloseEndsAScan) {
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"}) Place(name);
  {
    SCOPED_TRACE("Abort");
    fs::remove(settingsFile_);
    auto session = Open(false);
    onScanEntry_ = [&](const std::string& path) {
      if (fs::path(path).filename() == "3.wav") view_.aborted = true;
    };
    session->AddFolder(dir_.File("music").string());
    EXPECT_EQ(Names(*session), (std::vector<std::string>{"1.wav", "2.wav"}));
    EXPECT_TRUE(session->AdditionAborted());
    EXPECT_EQ(session->State(), TSessionState::Idle);
    view_.aborted = false;
  }
  {
    SCOPED_TRACE("close");
    fs::remove(settingsFile_);
    auto session = Open(false);
    int ready = 0;
    QObject::connect(session.get(), &TSession::ReadyToClose, [&] { ++ready; });
    bool closedAtOnce = true;
    onScanEntry_ = [&](const std::string& path) {
      if (fs::path(path).filename() == "3.wav") closedAtOnce = session->RequestClose();
    };
    steps_.clear();
    session->AddFolder(dir_.File("music").string());
    EXPECT_FALSE(closedAtOnce);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(session->State(), TSessionState::Closed);
    EXPECT_EQ(steps_, (std::vector<std::string>{"SaveSettings", "Shutdown"}));
    std::vector<std::string> stored;
    TConfiguration(settingsFile_.string()).ReadFileList(stored);
    EXPECT_EQ(stored, (std::vector<std::string>{dir_.File("music/1.wav").string(),
                                                dir_.File("music/2.wav").string()}));
    // Closed: nothing more is added.
    session->AddFiles({dir_.File("music/4.wav").string()});
    EXPECT_EQ(session->Rows().Count(), 2);
  }
}

// Remove takes the selected rows, or the current row when none is selected;
// the current row stays on its entry or moves to the next one that stays,
// and removing the current last row leaves the new last row current (the
// view is told so), never no current row.
TEST_F(SessionList, RemovalsAndTheCurrentRow) {
  std::vector<std::string> files;
  for (const char* name : {"0.wav", "1.wav", "2.wav", "3.wav", "4.wav"})
    files.push_back(Place(name));
  const struct {
    const char* name;
    int current;
    std::vector<std::size_t> selected;
    std::vector<std::string> left;
    int currentAfter;
  } cases[] = {
      {"the selected rows; the current one stays on its entry",
       4,
       {1, 2},
       {"0.wav", "3.wav", "4.wav"},
       2},
      {"no selection: the current row goes, the next one is current",
       1,
       {},
       {"0.wav", "2.wav", "3.wav", "4.wav"},
       1},
      {"the current last row goes: the new last row is current",
       4,
       {},
       {"0.wav", "1.wav", "2.wav", "3.wav"},
       3},
      {"the current last rows go", 4, {3, 4}, {"0.wav", "1.wav", "2.wav"}, 2},
      {"every row goes", 2, {0, 1, 2, 3, 4}, {}, -1},
      {"neither: nothing goes", -1, {}, {"0.wav", "1.wav", "2.wav", "3.wav", "4.wav"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsFile_);
    auto session = Open(false);
    session->AddFiles(files);
    session->Rows().SetCurrentRow(c.current);
    std::vector<int> told;
    QObject::connect(&session->Rows(), &TSourceRows::CurrentRowMoved, [&](int row, TRowMove how) {
      EXPECT_EQ(how, TRowMove::CurrentOnly);
      told.push_back(row);
    });
    session->RemoveRows(c.selected);
    EXPECT_EQ(Names(*session), c.left);
    EXPECT_EQ(session->Rows().CurrentRow(), c.currentAfter);
    EXPECT_EQ(told, c.currentAfter < 0 ? std::vector<int>{} : std::vector<int>{c.currentAfter});
  }
}

// The settings: a value that cannot be read is told and every other step
// still runs; what the session holds is written back, the switch not.
TEST_F(SessionList, TheSettingsAreReadStepByStepAndWrittenBack) {
  const std::string a = Place("a.wav");
  const std::string latin1 = Place("caf\xE9.wav");
  WriteSettings(
      "[Options]\r\nOutputFormat=mp3\r\nDirAsSource=FALSE\r\nDir=/music/out\r\n"
      "[Eq]\r\nf760=5\r\nPreamp=-2\r\n[Files]\r\nCount=3\r\nItem0=" +
      a + "\r\nItem1=/gone/x.wav\r\nItem2=" + latin1 + "\r\n");
  {
    auto session = Open(false);
    EXPECT_EQ(view_.lines, std::vector<std::string>{
                               "error|'mp3' is not a valid integer value for OutputFormat"});
    EXPECT_EQ(session->OutputFormat(), 0);
    EXPECT_FALSE(session->ToSourceFolder());
    EXPECT_EQ(session->OutputFolder(), "/music/out");
    EXPECT_EQ(session->Eq().Value().Gains[7], 5);
    EXPECT_EQ(session->Eq().Value().Preamp, -2);
    EXPECT_EQ(session->Rows().List().Paths(), (std::vector<std::string>{a, latin1}));
    session->SetOutputFormat(2);
    session->SetOutputFolder("/music/new");
    session->Eq().SetEnabled(false);
    session->Eq().SetBandGain(0, -3);
    session->Shutdown();
  }
  view_.lines.clear();
  auto session = Open(false);
  EXPECT_TRUE(view_.lines.empty());
  EXPECT_EQ(session->OutputFormat(), 2);
  EXPECT_EQ(session->OutputFolder(), "/music/new");
  EXPECT_EQ(session->Eq().Value().Gains[0], -3);
  EXPECT_TRUE(session->Eq().Value().Enabled);  // the switch is not stored
  EXPECT_EQ(session->Rows().List().Paths(), (std::vector<std::string>{a, latin1}));
}

// The folder each row was found in survives a restart, and a run that keeps
// the folder tree puts each output where its source lay below that folder.
TEST_F(SessionList, EachRowsAddedFolderOutlivesARestartAndShapesTheOutputTree) {
  Place("Rock/Live/a.wav");
  Place("Jazz/b.wav");
  const std::string single = Place("single.wav");
  const std::string dropped = Place("Drop/Deep/c.wav");
  const fs::path out = dir_.File("out");
  WriteSettings("[Options]\r\nOutputFormat=1\r\nDirAsSource=FALSE\r\nDir=" + out.string() +
                "\r\nKeepFolderTree=TRUE\r\n");
  {
    auto session = Open(false);
    session->AddFolder(dir_.File("music/Rock").string());
    session->AddFolder(dir_.File("music/Jazz").string());
    session->AddFiles({single});
    session->AddPaths({dir_.File("music/Drop").string()});
    session->Shutdown();
  }
  auto session = Open(false);
  const std::vector<std::string> folders = {dir_.File("music/Rock").string(),
                                            dir_.File("music/Jazz").string(), "",
                                            dir_.File("music/Drop").string()};
  EXPECT_EQ(Names(*session), (std::vector<std::string>{"Rock/Live/a.wav", "Jazz/b.wav",
                                                       "single.wav", "Drop/Deep/c.wav"}));
  EXPECT_EQ(session->Rows().List().AddedFolders(), folders);
  session->Convert();
  for (const char* output : {"Live/a.wav", "b.wav", "single.wav", "Deep/c.wav"})
    EXPECT_TRUE(fs::exists(out / output)) << output;
  EXPECT_TRUE(fs::exists(dropped));
}

}  // namespace
}  // namespace tonmeld::test
