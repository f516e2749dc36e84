#include "ui/WaitingDialogUnit.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace tonmeld {

namespace {

constexpr const char* kIdleTitle = "Adding files";

}  // namespace

TWaitingDialog::TWaitingDialog(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("WaitingDialog");
  setWindowTitle("Adding files...");
  setModal(false);

  lbTitle = new QLabel(kIdleTitle, this);
  lbTitle->setObjectName("lbTitle");
  lbTitle->setTextFormat(Qt::PlainText);  // a path may look like markup
  lbTitle->setMinimumWidth(100);
  lbTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  // The busy bar: a band that keeps moving while the dialog is shown.
  busyBar = new QProgressBar(this);
  busyBar->setObjectName("JvWaitingGradient1");
  busyBar->setTextVisible(false);
  busyBar->setFixedHeight(16);
  busyBar->setRange(0, 1);
  {
    QPalette palette = busyBar->palette();
    palette.setColor(QPalette::Base, QColor(246, 246, 246));
    palette.setColor(QPalette::Highlight, QColor(41, 211, 49));
    busyBar->setPalette(palette);
  }

  abortButton = new QPushButton("Abort", this);
  abortButton->setObjectName("btnCancel");
  abortButton->setMinimumSize(75, 25);
  abortButton->setAutoDefault(false);

  delayTimer = new QTimer(this);
  delayTimer->setObjectName("Timer1");
  delayTimer->setSingleShot(true);
  FTitleRefresh = new QTimer(this);
  FTitleRefresh->setObjectName("TitleRefresh");
  FTitleRefresh->setSingleShot(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 16, 16, 14);
  column->setSpacing(0);
  column->addWidget(lbTitle);
  column->addSpacing(16);
  column->addWidget(busyBar);
  column->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(abortButton);
  column->addLayout(buttons);
  setFixedSize(QSize(393, 116).expandedTo(sizeHint()));

  connect(delayTimer, &QTimer::timeout, this, [this] { DelayPassed(); });
  connect(FTitleRefresh, &QTimer::timeout, this, [this] {
    ShowTitle();
    FTitleShown.start();
  });
  connect(abortButton, &QPushButton::clicked, this, [this] { Abort(); });
}

void TWaitingDialog::ShowDelayed(int DelayMs) {
  FRunning = true;
  delayTimer->setInterval(DelayMs);
  if (FAside > 0)
    FDelayLeft = DelayMs;  // runs once the box is answered
  else
    delayTimer->start();
}

void TWaitingDialog::CloseDialog() {
  delayTimer->stop();
  FHiddenAside = false;
  FDelayLeft = -1;
  hide();
}

void TWaitingDialog::StepAside() {
  if (FAside++ > 0) return;
  FDelayLeft = delayTimer->isActive() ? std::max(0, delayTimer->remainingTime()) : -1;
  delayTimer->stop();
  FHiddenAside = isVisible();
  if (FHiddenAside) {
    FStepping = true;
    hide();
    FStepping = false;
  }
}

void TWaitingDialog::StepBack() {
  if (FAside == 0 || --FAside > 0) return;
  if (!FRunning) return;
  if (FHiddenAside) {
    FStepping = true;
    show();
    FStepping = false;
  } else if (FDelayLeft >= 0) {
    delayTimer->start(FDelayLeft);
  }
  FHiddenAside = false;
  FDelayLeft = -1;
}

void TWaitingDialog::SetStatusText(const std::string& Text) {
  FStatusText = Text;
  // A scan reports thousands of files a second, and laying out each path
  // took much of its time: the label follows at most every 50 ms, always
  // ending on the latest path.
  constexpr qint64 kPauseMs = 50;
  const qint64 since = FTitleShown.isValid() ? FTitleShown.elapsed() : kPauseMs;
  if (since < kPauseMs) {
    if (!FTitleRefresh->isActive()) FTitleRefresh->start(static_cast<int>(kPauseMs - since));
    return;
  }
  ShowTitle();
  FTitleShown.start();
}

void TWaitingDialog::ShowTitle() {
  FTitleRefresh->stop();
  // A long path keeps its start and its file name.
  const QString text = QString::fromStdString(FStatusText);
  const int width = lbTitle->contentsRect().width();
  lbTitle->setText(width > 0 ? lbTitle->fontMetrics().elidedText(text, Qt::ElideMiddle, width)
                             : text);
}

void TWaitingDialog::DelayPassed() {
  delayTimer->stop();
  show();
}

void TWaitingDialog::FormShow() {
  FStatusText = kIdleTitle;
  ShowTitle();
  busyBar->setRange(0, 0);  // busy: the band moves
}

void TWaitingDialog::FormHide() {
  FRunning = false;
  busyBar->setRange(0, 1);  // still
  busyBar->setValue(0);
  delayTimer->stop();
}

void TWaitingDialog::Abort() { hide(); }

void TWaitingDialog::reject() { Abort(); }

void TWaitingDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Back from stepping aside, it shows what it showed.
  if (!event->spontaneous() && !FStepping) FormShow();
}

void TWaitingDialog::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Only a hide of our own: the desktop hiding it with a minimised main
  // window, or stepping aside for a box, is no "Abort".
  if (!event->spontaneous() && !FStepping) FormHide();
}

void TWaitingDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ShowTitle();
}

template <class F>
auto TServicesAboveWaiting::Aside(F&& show) {
  TWaitingDialog* waiting = FWaiting.data();
  if (waiting) waiting->StepAside();
  struct Back {
    QPointer<TWaitingDialog> dialog;
    ~Back() {
      if (dialog) dialog->StepBack();
    }
  } back{waiting};
  return show();
}

void TServicesAboveWaiting::ShowWarning(const std::string& title, const std::string& text) {
  Aside([&] { FServices.ShowWarning(title, text); });
}

void TServicesAboveWaiting::ShowInformation(const std::string& title, const std::string& text) {
  Aside([&] { FServices.ShowInformation(title, text); });
}

void TServicesAboveWaiting::ShowReport(const std::string& title, const std::string& text,
                                       const std::string& details) {
  Aside([&] { FServices.ShowReport(title, text, details); });
}

void TServicesAboveWaiting::ShowMessage(const std::string& text) {
  Aside([&] { FServices.ShowMessage(text); });
}

void TServicesAboveWaiting::ShowError(const std::string& message) {
  Aside([&] { FServices.ShowError(message); });
}

bool TServicesAboveWaiting::AskYesNo(const std::string& caption, const std::string& text) {
  return Aside([&] { return FServices.AskYesNo(caption, text); });
}

std::vector<std::string> TServicesAboveWaiting::GetOpenFileNames(const std::string& title,
                                                                 const std::string& filter) {
  return Aside([&] { return FServices.GetOpenFileNames(title, filter); });
}

std::string TServicesAboveWaiting::GetOpenFileName(const std::string& title,
                                                   const std::string& filter,
                                                   const std::string& defaultSuffix) {
  return Aside([&] { return FServices.GetOpenFileName(title, filter, defaultSuffix); });
}

std::string TServicesAboveWaiting::GetSaveFileName(const std::string& title,
                                                   const std::string& filter,
                                                   const std::string& defaultSuffix) {
  return Aside([&] { return FServices.GetSaveFileName(title, filter, defaultSuffix); });
}

std::string TServicesAboveWaiting::GetExistingDirectory(const std::string& title,
                                                        const std::string& start,
                                                        bool newFolderButton) {
  return Aside([&] { return FServices.GetExistingDirectory(title, start, newFolderButton); });
}

}  // namespace tonmeld
