// The window a conversion run shows: the current source, a bar for the file
// and one for the run, the elapsed time with an estimate of what is left,
// Stop and Minimize Window. The run only adds to counters; the window draws
// them on its own 500 ms timer and mirrors the run's bar on the desktop's
// taskbar or launcher.
#pragma once

#include <QDialog>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/OutputFormats.h"
#include "conversion/ConversionUnit.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tonmeld {

class TProgressForm : public QDialog {
  Q_OBJECT

 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  // A hidden window, a child of the main window so that it stays above it,
  // shares its taskbar entry and is centred on it. `Clock` stands in for
  // the steady clock (tests).
  explicit TProgressForm(QWidget* Parent, TClock Clock = {});

  // The Stop button's request to the run.
  std::function<void()> OnStop;

  // Once per run, before the window is shown: output format 0 FLAC, 1 WAV,
  // 2 MP3, and the run's total of source bytes.
  void StartProgress(TOutputFormat OutputFormat, std::int64_t TotalBytes);
  // Once per file, before its first block.
  void BeginFile(const std::string& Path, std::int64_t Length);
  // After every block; nothing is drawn. In a run of several files at once
  // it counts towards the total only.
  void AddProgress(std::int64_t Bytes);
  // Before the window is shown: room for the line under the current file
  // that a run of several files at once needs.
  void ShowMoreFilesLine(bool Show);
  // A run of several files at once, in place of BeginFile: the oldest file
  // in flight is the current file with its bar, the line under it says how
  // many more are in flight. Files in list order; none keeps the display.
  void ShowFilesInFlight(const std::vector<TFileInFlight>& Files);
  // The output of the current file, folders included, on a line of its
  // own under the file (shown from the first call on).
  void ShowOutput(const std::string& Output);
  // How many files were skipped as their outputs exist (a line shown from
  // the first skip on).
  void ShowSkipped(int Count);
  QString OutputText() const;
  QString SkippedText() const;
  // The timer's work: both bars, the taskbar value and the time label.
  void UpdateProgress();

  void Stop();
  void MinimizeWindows();

  // The full path of the current file (the label may show it shortened).
  const QString& CurrentFile() const { return FCurrentFile; }
  // The line under it: empty, "and 1 more file", "and N more files".
  QString MoreFilesText() const;

  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Neither Esc nor a window-manager close ends the window: only the run's
  // clean-up does, and Stop must stay in reach.
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void reject() override {}

 private:
  void FormShow();
  void FormHide();
  void DisplayTick();
  void ShowCurrentFile();
  void FitToContents();
  void CentreOnMainWindow();

  TClock FClock;
  std::int64_t FTotalBytes = 0;
  std::int64_t FTotalDone = 0;
  std::int64_t FFileBytes = 0;
  std::int64_t FFileDone = 0;
  std::chrono::steady_clock::time_point FStartTime{};
  QString FCurrentFile;
  bool FSeveralAtOnce = false;  // ShowFilesInFlight drives the current-file bar

  QLabel* lbCaption = nullptr;  // the window title, drawn by the window
  QLabel* lbCurrentFile = nullptr;
  QLabel* lbMoreFiles = nullptr;
  QLabel* lbOutputFile = nullptr;
  QLabel* lbSkipped = nullptr;
  QString FOutputFile;
  QProgressBar* ProgressCurrentFile = nullptr;
  QProgressBar* ProgressTotal = nullptr;
  QLabel* lbTime = nullptr;
  QPushButton* minimizeButton = nullptr;
  QPushButton* stopButton = nullptr;
  QTimer* displayTimer = nullptr;
};

}  // namespace tonmeld
