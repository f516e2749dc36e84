// A main window for tests: its own settings file and preset folder, the
// scripted desktop, and sound on a sink the test pulls by hand (or none).
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSlider>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/PlayerUnit.h"
#include "tests/support/FakeOutput.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SoundDevice.h"
#include "tests/ui/FakeUiServices.h"
#include "ui/MainFormUnit.h"

namespace tonmeld::test {

class MainFormTest : public ::testing::Test {
 protected:
  // A window whose sound goes to `sink_` (GivenOutput), or as `sound` says.
  std::unique_ptr<TMainForm> Open(TSoundStart sound = TSoundStart::GivenOutput) {
    TMainFormSetup setup;
    setup.SettingsFile = settingsFile_.string();
    setup.PresetFolder = presetFolder_.string();
    setup.Sound = sound;
    sink_ = nullptr;
    if (sound == TSoundStart::GivenOutput) {
      auto output = std::make_unique<FakeOutput>();
      sink_ = output.get();
      setup.Output = std::move(output);
    }
    steps_.clear();
    setup.OnStep = [this](std::string_view step) { steps_.emplace_back(step); };
    return std::make_unique<TMainForm>(ui_, std::move(setup));
  }

  void WriteSettings(std::string_view text) {
    std::filesystem::create_directories(settingsFile_.parent_path());
    WriteFile(settingsFile_, text);
  }

  // A tone file in the test folder; returns its path.
  std::string Tone(std::string_view name, double seconds, int rate = 44100, int channels = 2) {
    const auto file = dir_.File(name);
    WriteTone(file, seconds, 0.1, rate, channels);
    return file.string();
  }

  template <class T>
  static T* Find(QWidget& window, const char* name) {
    T* found = window.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  static QTreeView& List(QWidget& window) { return *Find<QTreeView>(window, "lvSourceFile"); }

  static int RowCount(QWidget& window) { return List(window).model()->rowCount(); }

  static std::string Text(QWidget& window, int row, int column, int role = Qt::DisplayRole) {
    const QAbstractItemModel& model = *List(window).model();
    return model.data(model.index(row, column), role).toString().toStdString();
  }

  static std::vector<std::string> Column(QWidget& window, int column) {
    std::vector<std::string> texts;
    for (int i = 0; i < RowCount(window); ++i) texts.push_back(Text(window, i, column));
    return texts;
  }

  // Makes the row current (-1: no current row), selecting as `how` says.
  static void SetCurrentRow(QWidget& window, int row,
                            QItemSelectionModel::SelectionFlags how =
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows) {
    QTreeView& list = List(window);
    list.selectionModel()->setCurrentIndex(row < 0 ? QModelIndex() : list.model()->index(row, 0),
                                           how);
  }

  static int CurrentRow(QWidget& window) {
    const QModelIndex current = List(window).currentIndex();
    return current.isValid() ? current.row() : -1;
  }

  // Selects exactly these rows; the current row stays.
  static void SelectOnly(QWidget& window, const std::vector<int>& rows) {
    QTreeView& list = List(window);
    list.clearSelection();
    for (int row : rows)
      list.selectionModel()->select(list.model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  static std::vector<int> SelectedRowsOf(QWidget& window) {
    std::vector<int> rows;
    for (const QModelIndex& index : List(window).selectionModel()->selectedRows())
      rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The list's paths: all, or those of the rows selected in the window.
  static std::vector<std::string> Files(const TMainForm& window, bool all = true) {
    const TSourceList& list = window.Session().Rows().List();
    if (all) return list.Paths();
    std::vector<std::size_t> rows;
    for (int row : SelectedRowsOf(const_cast<TMainForm&>(window)))
      rows.push_back(static_cast<std::size_t>(row));
    return list.Paths(rows);
  }

  // The last run's levels as the status bar shows them; empty before one.
  static std::string RunLevelsText(QWidget& window) {
    const auto* panel = window.findChild<QLabel*>("StatusPanelRun");
    return panel ? panel->text().toStdString() : std::string();
  }

  static void Trigger(QWidget& window, const char* action) {
    QAction* a = Find<QAction>(window, action);
    ASSERT_NE(a, nullptr);
    a->trigger();
  }

  // Handles window events until `done` holds; false when the bound passes
  // first (a bound on waiting, not a speed check).
  static bool ProcessUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Pulls the sink until the open stream has played out and its end has
  // been posted to the window, which has not handled it yet.
  void PlayOut(TMainForm& window) {
    for (int i = 0; i < 20000 && window.Session().Player().IsPlaying(); ++i) sink_->Pull(1024);
    ASSERT_FALSE(window.Session().Player().IsPlaying());
    // The player empties the name on its notification thread and posts the
    // end right after.
    for (int i = 0; i < 5000 && !window.Session().Player().GetFileName().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(window.Session().Player().GetFileName().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Seconds of sound taken from the sink.
  void Pull(double seconds) {
    for (int frames = static_cast<int>(seconds * 44100); frames > 0; frames -= 1024)
      sink_->Pull(1024);
  }

  double LevelOfNextPeriod() { return Rms(sink_->Pull(1024)); }

  TempDir dir_{"tonmeld-mainform"};
  std::filesystem::path settingsFile_ = dir_.File("config/Tonmeld/options.ini");
  std::filesystem::path presetFolder_ = dir_.File("eq");
  FakeUiServices ui_;
  FakeOutput* sink_ = nullptr;
  std::vector<std::string> steps_;
};

}  // namespace tonmeld::test
