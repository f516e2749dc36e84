// The session shown in the main window: its boxes through the desktop's
// services; an addition under the waiting dialog, with the list's painting
// held back until it ends; a run in the progress window, with the window's
// input taken away meanwhile and the run's progress on the launcher entry.
#pragma once

#include <QPointer>
#include <memory>
#include <vector>

#include "session/SessionView.h"

class QMainWindow;
class QObject;
class QWidget;

namespace tonmeld {

class IUiServices;
class TProgressForm;
class TSession;
class TUpdatesSuspended;
class TWaitingDialog;

class TWindowView final : public ISessionView {
 public:
  TWindowView(QMainWindow& Window, IUiServices& Services, TSession& Session,
              TWaitingDialog& Waiting, QWidget& List, int WaitingDelayMs);
  ~TWindowView() override;

  // The progress window of the next (or the running) run; a fresh one
  // replaces it after every run.
  TProgressForm* ProgressForm() const { return FProgressForm; }

  void ShowWarning(const std::string& Title, const std::string& Text) override;
  void ShowInformation(const std::string& Title, const std::string& Text) override;
  void ShowError(const std::string& Message) override;
  bool AskYesNo(const std::string& Caption, const std::string& Text) override;
  void ShowRunReport(const std::string& Title, const std::string& Text,
                     const std::string& Details) override;

  void AdditionStarts() override;
  void AdditionTakes(const std::string& Path) override;
  void AdditionAdded() override;
  bool AdditionAborted() override;
  void AdditionEnds() override;

  void RunStarts(TOutputFormat Format, std::int64_t TotalBytes, unsigned Jobs) override;
  void RunBeginsFile(const std::string& Source, QWORD Length) override;
  void RunProgress(DWORD Bytes) override;
  void RunFilesInFlight(const std::vector<TFileInFlight>& Files) override;
  void RunSkipsFile(const std::string& Source, const std::string& Output, int Skipped) override;
  void RunOutput(const std::string& Output) override;
  void RunEnds() override;

 private:
  void CreateProgressForm();
  // Takes the input away from everything in the window but the progress
  // window (false), or gives back what it took (true).
  void SetRunInput(bool Enabled);

  QMainWindow& FWindow;
  IUiServices& FServices;
  TSession& FSession;
  TWaitingDialog& FWaiting;
  QWidget& FList;
  int FWaitingDelayMs;
  // The list's painting during an addition; null otherwise.
  std::unique_ptr<TUpdatesSuspended> FListUpdates;
  TProgressForm* FProgressForm = nullptr;
  std::vector<QPointer<QObject>> FTakenInput;  // what SetRunInput(false) disabled
  QPointer<QWidget> FFocusBeforeRun;
};

}  // namespace tonmeld
