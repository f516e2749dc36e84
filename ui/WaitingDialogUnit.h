// The small stay-on-top dialog of a folder scan or a drop: the path being
// added, a busy bar and "Abort". It comes up only when the addition lasts
// longer than its delay, and its delay timer ticks only while the window's
// events are handled, which a scan does at every entry.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <string>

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

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Esc aborts like the button.
  void reject() override;

 private:
  void Timer1Timer();
  void FormShow();
  void FormHide();
  void btnCancelClick();
  void ShowTitle();

  QLabel* lbTitle = nullptr;
  QProgressBar* JvWaitingGradient1 = nullptr;
  QPushButton* btnCancel = nullptr;
  QTimer* Timer1 = nullptr;
  // Refreshes the label with the latest path once the pause between two
  // refreshes has passed.
  QTimer* FTitleRefresh = nullptr;
  QElapsedTimer FTitleShown;
  std::string FStatusText;
  bool FRunning = false;
};

}  // namespace tonmeld
