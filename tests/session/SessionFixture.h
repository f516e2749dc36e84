// A session without a window for tests: its own settings file, sound on a
// sink the test pulls by hand, and a view that records the boxes and the
// progress it is shown.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/PlayerUnit.h"
#include "session/Session.h"
#include "session/SessionView.h"
#include "session/SourceRows.h"
#include "session/Transport.h"
#include "tests/support/FakeOutput.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SoundDevice.h"

namespace tonmeld::test {

// Records what the session shows, in order, as one line each.
class RecordingView final : public ISessionView {
 public:
  void ShowWarning(const std::string& title, const std::string& text) override {
    Note("warning|" + title + "|" + text);
  }
  void ShowInformation(const std::string& title, const std::string& text) override {
    Note("information|" + title + "|" + text);
  }
  void ShowError(const std::string& message) override { Note("error|" + message); }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    Note("question|" + caption + "|" + text);
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void AdditionStarts() override { Note("addition starts"); }
  bool AdditionAborted() override { return aborted; }
  void AdditionEnds() override { Note("addition ends"); }
  void RunStarts(TOutputFormat, std::int64_t totalBytes, unsigned jobs) override {
    Note("run starts|" + std::to_string(totalBytes) + "|" + std::to_string(jobs));
  }
  void RunBeginsFile(const std::string& source, QWORD) override {
    if (onRunFile) onRunFile(source);
  }
  void RunEnds() override { Note("run ends"); }

  // The lines starting with prefix.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines)
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }

  std::vector<std::string> lines;
  std::deque<bool> answers;
  bool aborted = false;
  // Called with each line as it is shown, and as each file of a run one
  // file at a time begins.
  std::function<void(const std::string&)> onLine;
  std::function<void(const std::string& source)> onRunFile;

 private:
  void Note(std::string line) {
    lines.push_back(line);
    if (onLine) onLine(lines.back());
  }
};

class SessionTest : public ::testing::Test {
 protected:
  // A session whose sound goes to `sink_`, or none. It reads the settings
  // file, which a session before it wrote when it ended.
  std::unique_ptr<TSession> Open(bool sound = true) {
    TSessionSetup setup;
    setup.SettingsFile = settingsFile_.string();
    setup.Sound = sound ? TSoundStart::GivenOutput : TSoundStart::NoSound;
    sink_ = nullptr;
    if (sound) {
      auto output = std::make_unique<FakeOutput>();
      sink_ = output.get();
      setup.Output = std::move(output);
    }
    setup.OnStep = [this](std::string_view step) { steps_.emplace_back(step); };
    setup.OnScanEntry = [this](const std::string& path) {
      if (onScanEntry_) onScanEntry_(path);
    };
    auto session = std::make_unique<TSession>(std::move(setup));
    session->SetView(&view_);
    session->LoadSettings();
    return session;
  }

  void WriteSettings(std::string_view text) {
    std::filesystem::create_directories(settingsFile_.parent_path());
    WriteFile(settingsFile_, text);
  }

  std::string Tone(std::string_view name, double seconds) {
    const auto file = dir_.File(name);
    std::filesystem::create_directories(file.parent_path());
    WriteTone(file, seconds, 0.1);
    return file.string();
  }

  // Handles events until `done` holds; false when the bound passes first
  // (a bound on waiting, not a speed check).
  static bool ProcessUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Pulls the sink until the open file has played out and its end has been
  // posted, not yet handled.
  void PlayOut(TSession& session) {
    TPlayer& player = session.Player();
    for (int i = 0; i < 20000 && player.IsPlaying(); ++i) sink_->Pull(1024);
    ASSERT_FALSE(player.IsPlaying());
    for (int i = 0; i < 5000 && !player.GetFileName().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(player.GetFileName().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void Pull(double seconds) {
    for (int frames = static_cast<int>(seconds * 44100); frames > 0; frames -= 1024)
      sink_->Pull(1024);
  }

  TempDir dir_{"tonmeld-session"};
  std::filesystem::path settingsFile_ = dir_.File("config/Tonmeld/options.ini");
  RecordingView view_;
  FakeOutput* sink_ = nullptr;
  std::vector<std::string> steps_;
  std::function<void(const std::string&)> onScanEntry_;
};

}  // namespace tonmeld::test
