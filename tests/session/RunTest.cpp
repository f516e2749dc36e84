// A conversion run of the session without a window: its states, the rows
// in flight by their place in the list, the failed file's row, Stop, a
// close that waits for the run, and the request the list and the choices
// make. The real encoders write real files.
#include <algorithm>
#include <filesystem>

#include "session/EqModel.h"
#include "session/RunRequest.h"
#include "tests/session/SessionFixture.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;

const char* StateName(TSessionState state) {
  switch (state) {
    case TSessionState::Idle:
      return "idle";
    case TSessionState::Scanning:
      return "scanning";
    case TSessionState::Converting:
      return "converting";
    case TSessionState::Closing:
      return "closing";
    case TSessionState::Closed:
      return "closed";
  }
  return "?";
}

class SessionRun : public SessionTest {
 protected:
  // A session converting one file at a time to FLAC into `out`, with these
  // tones in its list.
  std::unique_ptr<TSession> OpenWith(int count, double seconds = 1.0) {
    WriteSettings("[Options]\r\nConvertJobs=1\r\nDirAsSource=FALSE\r\nDir=" +
                  dir_.File("out").string() + "\r\n");
    fs::create_directories(dir_.File("out"));
    auto session = Open(false);
    for (int i = 0; i < count; ++i)
      files_.push_back(Tone("in/" + std::to_string(i) + ".wav", seconds));
    session->AddFiles(files_);
    QObject::connect(session.get(), &TSession::StateChanged,
                     [this, s = session.get()] { states_.push_back(StateName(s->State())); });
    QObject::connect(&session->Rows(), &TSourceRows::CurrentRowMoved,
                     [this](int row, TRowMove how) {
                       moves_.push_back(std::to_string(row) +
                                        (how == TRowMove::SelectAndShow ? " shown" : " other"));
                     });
    return session;
  }

  fs::path Output(int i) const { return dir_.File("out/" + std::to_string(i) + ".flac"); }

  std::vector<std::string> files_;
  std::vector<std::string> states_;
  std::vector<std::string> moves_;
};

// The state while the run goes on, the row of each file in flight, and the
// completion with the run's levels.
TEST_F(SessionRun, ARunsStatesRowsInFlightAndLevels) {
  auto session = OpenWith(3);
  std::vector<std::string> during;
  view_.onRunFile = [&](const std::string& source) {
    const auto& rows = session->Run()->RowsInFlight();
    during.push_back(std::string(StateName(session->State())) + " " +
                     source.substr(source.rfind('/') + 1) + " row " +
                     (rows.size() == 1 ? std::to_string(rows[0]) : "?"));
    session->Convert();  // refused while a run goes on
  };
  int levelsTold = 0;
  QObject::connect(session.get(), &TSession::RunLevelsChanged, [&] { ++levelsTold; });
  session->Convert();
  EXPECT_EQ(during, (std::vector<std::string>{"converting 0.wav row 0", "converting 1.wav row 1",
                                              "converting 2.wav row 2"}));
  EXPECT_EQ(states_, (std::vector<std::string>{"converting", "idle"}));
  EXPECT_EQ(view_.Lines("run starts").size(), 1u);
  EXPECT_EQ(view_.Lines("information"),
            std::vector<std::string>{"information|Tonmeld|Converting completed"});
  EXPECT_TRUE(session->Run()->RowsInFlight().empty());
  EXPECT_EQ(session->Run()->FailedRow(), -1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(Output(i))) << i;
  // The tones peak at 0.1: nothing clipped; the levels name a file of the run.
  EXPECT_EQ(levelsTold, 1);
  const TRunLevels& levels = session->LastRunLevels();
  EXPECT_NE(std::find(files_.begin(), files_.end(), levels.Source), files_.end());
  EXPECT_EQ(levels.Levels.Clipped, 0u);
  EXPECT_EQ(levels.Text().rfind("No samples clipped; highest peak -", 0), 0u) << levels.Text();
}

// The failed file's row is found by its place in the run, not by its path:
// a selection of rows 3 and 1 whose file of row 3 is gone. The error is
// told once the session is idle again, then that row is shown.
TEST_F(SessionRun, TheFailedFilesRowIsShownAfterTheError) {
  auto session = OpenWith(4);
  session->AddFiles({files_[1]});  // row 4: the same path as row 1
  fs::remove(files_[3]);
  std::string stateAtError;
  view_.onLine = [&](const std::string& line) {
    if (line.rfind("error|", 0) == 0) stateAtError = StateName(session->State());
  };
  const std::vector<std::size_t> selected = {3, 4, 1};
  session->Convert(&selected);
  EXPECT_EQ(view_.Lines("error"), std::vector<std::string>{"error|Can't open file.(2)"});
  EXPECT_EQ(stateAtError, "idle");
  EXPECT_EQ(session->Run()->FailedRow(), 3);
  EXPECT_EQ(moves_, std::vector<std::string>{"3 shown"});
  EXPECT_EQ(session->Rows().CurrentRow(), 3);
  EXPECT_TRUE(view_.Lines("information").empty());
  EXPECT_TRUE(fs::exists(Output(1)));
}

// Stop ends the file in flight and starts no other; the run completes.
TEST_F(SessionRun, StopEndsTheRunAfterTheFileInFlight) {
  auto session = OpenWith(4, 2.0);
  int begun = 0;
  view_.onRunFile = [&](const std::string&) {
    if (++begun == 2) session->StopRun();
  };
  session->Convert();
  EXPECT_EQ(begun, 2);
  EXPECT_TRUE(fs::exists(Output(0)));
  EXPECT_TRUE(fs::exists(Output(1)));
  EXPECT_FALSE(fs::exists(Output(2)));
  EXPECT_FALSE(fs::exists(Output(3)));
  EXPECT_EQ(view_.Lines("information").size(), 1u);
  EXPECT_EQ(session->State(), TSessionState::Idle);
}

// A close during a run stops it and waits: no completion box, then the
// settings are written once and the session is closed.
TEST_F(SessionRun, ACloseWaitsForTheRun) {
  auto session = OpenWith(3, 2.0);
  bool asked = false, closedAtOnce = true;
  view_.onRunFile = [&](const std::string&) {
    if (asked) return;
    asked = true;
    closedAtOnce = session->RequestClose();
  };
  int ready = 0;
  QObject::connect(session.get(), &TSession::ReadyToClose, [&] { ++ready; });
  steps_.clear();
  session->Convert();
  EXPECT_FALSE(closedAtOnce);
  EXPECT_EQ(states_, (std::vector<std::string>{"converting", "closing", "closed"}));
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(view_.Lines("information").empty());
  EXPECT_EQ(steps_, (std::vector<std::string>{"SaveSettings", "Shutdown"}));
  EXPECT_FALSE(fs::exists(Output(1)));
  EXPECT_TRUE(session->RequestClose());
}

// The request of a run: the rows in list order with their stored lengths,
// the output choices and the equalizer setting as the session holds them.
TEST(RunRequest, TheRowsInListOrderWithTheChoices) {
  TSourceList list;
  list.Append({{"/m/a.wav", "00:01", 10},
               {"/m/b.wav", "00:02", 20},
               {"/m/a.wav", "00:01", 10},
               {"/m/c.wav", "00:03", 30}});
  TRunChoices choices;
  choices.OutputFormat = 2;
  choices.ToSourceFolder = false;
  choices.OutputFolder = "/out";
  choices.Eq.Gains[3] = 4;
  choices.Eq.Enabled = false;
  const std::vector<std::size_t> rows = {3, 1, 3, 9};
  const TConversionRequest some = MakeRunRequest(choices, list, &rows);
  EXPECT_FALSE(some.ListEmpty);
  EXPECT_EQ(some.Files, (std::vector<std::string>{"/m/b.wav", "/m/c.wav"}));
  EXPECT_EQ(some.ByteLengths, (std::vector<std::int64_t>{20, 30}));
  EXPECT_EQ(some.OutputFormat, 2);
  EXPECT_FALSE(some.ToSourceFolder);
  EXPECT_EQ(some.OutputFolder, "/out");
  EXPECT_EQ(some.Eq, choices.Eq);
  const TConversionRequest all = MakeRunRequest(choices, list);
  EXPECT_EQ(all.Files.size(), 4u);
  EXPECT_EQ(all.ByteLengths, (std::vector<std::int64_t>{10, 20, 10, 30}));
  EXPECT_TRUE(MakeRunRequest(choices, TSourceList()).ListEmpty);
  // Files at once: the stored number, or one per core, never more than files.
  EXPECT_EQ(RunJobs(3, 10), 3u);
  EXPECT_EQ(RunJobs(8, 2), 2u);
  EXPECT_EQ(RunJobs(0, 1), 1u);
  EXPECT_EQ(RunJobs(5, 0), 1u);
}

}  // namespace
}  // namespace tonmeld::test
