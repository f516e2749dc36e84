// The session's transport without a window: Play takes the current row,
// Pause resumes, Stop frees the stream, the end of a file plays the next
// row or stops, seeks and jumps, the position shown, and the equalizer
// setting heard on the playing file. Sound goes to a sink the test pulls.
#include <atomic>
#include <cmath>

#include "session/EqModel.h"
#include "tests/session/SessionFixture.h"
#include "tests/support/EndMarker.h"

namespace tonmeld::test {
namespace {

constexpr double kToneLevel = 0.1 / 1.4142135623730951;  // RMS of the 0.1 sine

class SessionTransport : public SessionTest {
 protected:
  // A session with these files in its list and no current row.
  std::unique_ptr<TSession> OpenWith(const std::vector<std::string>& files) {
    std::filesystem::remove(settingsFile_);  // not the list a session before left
    auto session = Open();
    session->AddFiles(files);
    EXPECT_EQ(session->Rows().Count(), static_cast<int>(files.size()));
    Watch(*session);
    return session;
  }

  // Records the transport's notices and the rows the session moves to.
  void Watch(TSession& session) {
    QObject::connect(&session.Rows(), &TSourceRows::CurrentRowMoved, [this](int row, TRowMove how) {
      moves_.push_back(std::to_string(row) +
                       (how == TRowMove::CurrentOnly ? " current" : " selected"));
    });
    QObject::connect(&session.Transport(), &TTransport::EndReached, [this] { ++ends_; });
    QObject::connect(&session.Transport(), &TTransport::PositionJumped, [this] { ++jumps_; });
  }

  double LevelOfNextPeriod() { return Rms(sink_->Pull(1024)); }

  std::vector<std::string> moves_;
  int ends_ = 0;
  int jumps_ = 0;
};

TEST_F(SessionTransport, PlayTakesTheCurrentRowOrRowZero) {
  const std::string a = Tone("a.wav", 3.0);
  const std::string b = Tone("b.wav", 2.0);
  const struct {
    const char* name;
    int current;  // -1: none
    std::string file;
    std::vector<std::string> moves;
  } cases[] = {{"none current: row 0, selected", -1, a, {"0 selected"}},
               {"row 1 current", 1, b, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = OpenWith({a, b});
    TTransport& transport = session->Transport();
    session->Rows().SetCurrentRow(c.current);
    transport.PlayCurrent();
    EXPECT_EQ(transport.State(), psPlaying);
    EXPECT_EQ(session->Player().GetFileName(), c.file);
    EXPECT_TRUE(session->Player().IsPlaying());
    EXPECT_EQ(transport.PlayIndex(), c.current < 0 ? 0 : c.current);
    EXPECT_EQ(moves_, c.moves);
    EXPECT_EQ(transport.Length(), c.current < 0 ? 3 : 2);
    EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel, 0.005);
    moves_.clear();
  }
  // An empty list plays nothing.
  std::filesystem::remove(settingsFile_);
  auto empty = Open();
  empty->Transport().PlayCurrent();
  EXPECT_EQ(empty->Transport().State(), psStopped);
  EXPECT_EQ(empty->Player().Channel(), 0u);
}

TEST_F(SessionTransport, PauseResumesTheSameStreamAndStopFreesIt) {
  const std::string a = Tone("a.wav", 3.0);
  const std::string b = Tone("b.wav", 3.0);
  auto session = OpenWith({a, b});
  TTransport& transport = session->Transport();
  transport.PlayCurrent();
  Pull(0.5);
  const DWORD channel = session->Player().Channel();
  transport.PlayPause();
  EXPECT_EQ(transport.State(), psPaused);
  EXPECT_EQ(LevelOfNextPeriod(), 0.0);
  transport.PlayPause();
  EXPECT_EQ(transport.State(), psPlaying);
  EXPECT_EQ(session->Player().Channel(), channel);
  EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel, 0.005);

  // Another row while paused: from its start.
  transport.Pause();
  session->Rows().SetCurrentRow(1);
  transport.PlayCurrent();
  EXPECT_EQ(session->Player().GetFileName(), b);
  EXPECT_NE(session->Player().Channel(), channel);
  EXPECT_EQ(session->Player().GetPosition(), 0.0);

  transport.Stop();
  EXPECT_EQ(transport.State(), psStopped);
  EXPECT_EQ(session->Player().Channel(), 0u);
  EXPECT_EQ(transport.Shown(), 0);
  EXPECT_EQ(LevelOfNextPeriod(), 0.0);
}

// The end of a file plays the row after the one that played, by its place
// in the list: the rows moved, removed or cleared meanwhile decide it.
TEST_F(SessionTransport, TheEndOfAFilePlaysTheNextRowOrStops) {
  const std::string s = Tone("s.wav", 0.3);
  const std::string x = Tone("x.wav", 3.0);
  const std::string y = Tone("y.wav", 3.0);
  const struct {
    const char* name;
    std::vector<std::string> rows;
    int play;
    std::function<void(TSession&)> then;  // done while it plays
    std::string next;                     // empty: stopped
    int nextRow;
  } cases[] = {
      {"next row", {s, x}, 0, nullptr, x, 1},
      {"last row", {x, s}, 1, nullptr, "", -1},
      {"same path further down: the open stream goes on",
       {s, x, y, s},
       0,
       [](TSession& session) {
         const DWORD channel = session.Player().Channel();
         session.Rows().SetCurrentRow(3);
         session.Transport().PlayCurrent();
         EXPECT_EQ(session.Player().Channel(), channel);
         EXPECT_EQ(session.Transport().PlayIndex(), 0);
       },
       x,
       1},
      {"a row removed", {s, x, y}, 0, [](TSession& session) { session.RemoveRows({1}); }, y, 1},
      {"list cleared", {s, x}, 0, [](TSession& session) { session.ClearRows(); }, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = OpenWith(c.rows);
    session->Rows().SetCurrentRow(c.play);
    session->Transport().PlayCurrent();
    if (c.then) c.then(*session);
    moves_.clear();
    PlayOut(*session);
    if (c.next.empty()) {
      ASSERT_TRUE(ProcessUntil([&] { return session->Transport().State() == psStopped; }));
      EXPECT_NE(session->Player().Channel(), 0u);  // the finished stream stays
      EXPECT_TRUE(moves_.empty());
    } else {
      ASSERT_TRUE(ProcessUntil([&] { return session->Player().GetFileName() == c.next; }));
      EXPECT_EQ(session->Transport().State(), psPlaying);
      EXPECT_EQ(session->Transport().PlayIndex(), c.nextRow);
      EXPECT_EQ(session->Rows().CurrentRow(), c.nextRow);
      EXPECT_EQ(moves_, std::vector<std::string>{std::to_string(c.nextRow) + " selected"});
    }
    EXPECT_EQ(ends_, 1);
    ends_ = 0;
  }
}

// An end posted for a stream that was stopped or replaced meanwhile changes
// nothing.
TEST_F(SessionTransport, ALateEndIsIgnored) {
  const std::string s = Tone("s.wav", 0.3);
  const std::string x = Tone("x.wav", 3.0);
  const std::string marker = Tone("marker.wav", 0.1);
  auto session = OpenWith({s, x});
  session->Transport().PlayCurrent();
  PlayOut(*session);
  session->Transport().Stop();
  std::atomic<bool> arrived{false};
  ASSERT_TRUE(PlayMarkerToItsEnd(
      marker, [&] { sink_->Pull(1024); },
      [&] {
        QMetaObject::invokeMethod(
            &session->Transport(), [&] { arrived = true; }, Qt::QueuedConnection);
      }));
  ASSERT_TRUE(ProcessUntil([&] { return arrived.load(); }));
  EXPECT_EQ(session->Transport().State(), psStopped);
  EXPECT_EQ(session->Player().Channel(), 0u);
  EXPECT_EQ(ends_, 0);
}

// Seeks in whole seconds: the media player's SetPosition within the file,
// the jumps five seconds from the shown position; nothing while stopped.
TEST_F(SessionTransport, SeeksAndJumpsInWholeSeconds) {
  const std::string a = Tone("a.wav", 12.0);
  auto session = OpenWith({a});
  TTransport& transport = session->Transport();
  transport.SeekTo(4);
  transport.Forward();
  transport.Rewind();
  EXPECT_EQ(jumps_, 0);
  EXPECT_EQ(session->Player().Channel(), 0u);

  transport.PlayCurrent();
  const struct {
    const char* name;
    double at;  // seconds played before
    std::function<void(TTransport&)> seek;
    double position;  // the player's afterwards
    int shown;
  } cases[] = {
      {"forward", 1.2, [](TTransport& t) { t.Forward(); }, 6.0, 6},
      {"rewind near the start", 2.3, [](TTransport& t) { t.Rewind(); }, 0.0, 0},
      {"rewind", 8.1, [](TTransport& t) { t.Rewind(); }, 3.0, 3},
      // Refused by the player: it goes on; the bar stands at the end.
      {"forward past the end", 9.4, [](TTransport& t) { t.Forward(); }, 9.4, 12},
      {"to a place", 1.0, [](TTransport& t) { t.SeekTo(7.9); }, 7.0, 7},
      {"the bar let go", 1.0, [](TTransport& t) { t.SetPositionTo(5); }, 5.0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session->Player().SetPosition(0);
    Pull(c.at);
    const TShownPosition before = transport.RefreshPosition();
    EXPECT_EQ(before.Bar, static_cast<int>(c.at));
    const int jumps = jumps_;
    c.seek(transport);
    EXPECT_NEAR(session->Player().GetPosition(), c.position, 0.03);
    EXPECT_EQ(transport.Shown(), c.shown);
    EXPECT_EQ(jumps_, jumps + 1);
  }
  // The next tick shows the real position again.
  session->Player().SetPosition(3);
  const TShownPosition shown = transport.RefreshPosition();
  EXPECT_EQ(shown.Bar, 3);
  EXPECT_EQ(shown.Played, 3);
  EXPECT_EQ(shown.Total, 12);
  // A place past the end is the end.
  transport.SeekTo(99);
  EXPECT_EQ(transport.Shown(), 12);
}

// The equalizer setting reaches the playing file at once, and is heard;
// each change passed on is told as a step.
TEST_F(SessionTransport, TheEqualizerSettingIsHeardAtOnce) {
  const std::string a = Tone("a.wav", 5.0);
  auto session = OpenWith({a});
  session->Transport().PlayCurrent();
  Pull(0.2);
  EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel, 0.003);
  steps_.clear();
  session->Eq().SetPreamp(-6);
  EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel * std::pow(10.0, -6.0 / 20), 0.003);
  session->Eq().SetBandGain(9, 12);
  session->Eq().SetEnabled(false);
  EXPECT_NEAR(LevelOfNextPeriod(), kToneLevel, 0.003);
  EXPECT_EQ(steps_, (std::vector<std::string>{"SetPreamp -6", "SetEqGain 9 12", "SetEqEnabled 0"}));
  const TEqSetting& playing = session->Player().EqManager().Setting();
  EXPECT_EQ(playing, session->Eq().Value());
  // Out of range: held at the ends.
  session->Eq().SetBandGain(2, 40);
  EXPECT_EQ(session->Eq().Value().Gains[2], 15);
}

}  // namespace
}  // namespace tonmeld::test
