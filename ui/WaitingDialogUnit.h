// The small stay-on-top dialog of a folder scan or a drop: the path being
// added, a busy bar and "Abort". It comes up only when the addition lasts
// longer than its delay, and its delay timer ticks only while the window's
// events are handled, which a scan does at every entry.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <string>
#include <vector>

#include "ui/UiServices.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tonmeld {

class TWaitingDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit TWaitingDialog(QWidget* Parent = nullptr);

  // Arms the dialog: the addition may go on (Running), and the dialog is
  // shown when the delay has passed, not before.
  void ShowDelayed(int DelayMs);
  // Disarms the delay and hides the dialog.
  void CloseDialog();
  // The path being added.
  void SetStatusText(const std::string& Text);
  const std::string& StatusText() const { return FStatusText; }
  // False once "Abort" (or Esc) has hidden the dialog.
  bool Running() const { return FRunning; }

  // While a box or a dialog the user must answer is open, this dialog (on
  // top of the program's windows) neither shows nor stays above it: it
  // steps aside, and comes back as it was afterwards, its delay going on
  // from where it was. Nested calls count.
  void StepAside();
  void StepBack();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Esc aborts like the button.
  void reject() override;

 private:
  void DelayPassed();
  void FormShow();
  void FormHide();
  void Abort();
  void ShowTitle();

  QLabel* lbTitle = nullptr;
  QProgressBar* busyBar = nullptr;
  QPushButton* abortButton = nullptr;
  QTimer* delayTimer = nullptr;
  // Refreshes the label with the latest path once the pause between two
  // refreshes has passed.
  QTimer* FTitleRefresh = nullptr;
  QElapsedTimer FTitleShown;
  std::string FStatusText;
  bool FRunning = false;
  int FAside = 0;             // boxes open over the addition
  bool FHiddenAside = false;  // shown when the first of them opened
  int FDelayLeft = -1;        // of the delay when it opened; -1: none running
  bool FStepping = false;     // hidden or shown again by StepAside / StepBack
};

// The desktop's boxes and dialogs, with the waiting dialog stepping aside
// while each is open: a box the user must answer is never covered by it.
class TServicesAboveWaiting final : public IUiServices {
 public:
  explicit TServicesAboveWaiting(IUiServices& Services) : FServices(Services) {}
  void SetWaitingDialog(TWaitingDialog* Dialog) { FWaiting = Dialog; }

  void ShowWarning(const std::string& title, const std::string& text) override;
  void ShowInformation(const std::string& title, const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void ShowReport(const std::string& title, const std::string& text,
                  const std::string& details) override;
  void ShowError(const std::string& message) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  std::vector<std::string> GetOpenFileNames(const std::string& title,
                                            const std::string& filter) override;
  std::string GetOpenFileName(const std::string& title, const std::string& filter,
                              const std::string& defaultSuffix) override;
  std::string GetSaveFileName(const std::string& title, const std::string& filter,
                              const std::string& defaultSuffix) override;
  std::string GetExistingDirectory(const std::string& title, const std::string& start,
                                   bool newFolderButton) override;
  bool OpenUrl(const std::string& url) override { return FServices.OpenUrl(url); }

 private:
  template <class F>
  auto Aside(F&& show);

  IUiServices& FServices;
  QPointer<TWaitingDialog> FWaiting;
};

}  // namespace tonmeld
