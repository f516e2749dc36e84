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
  JvWaitingGradient1 = new QProgressBar(this);
  JvWaitingGradient1->setObjectName("JvWaitingGradient1");
  JvWaitingGradient1->setTextVisible(false);
  JvWaitingGradient1->setFixedHeight(16);
  JvWaitingGradient1->setRange(0, 1);
  {
    QPalette palette = JvWaitingGradient1->palette();
    palette.setColor(QPalette::Base, QColor(246, 246, 246));
    palette.setColor(QPalette::Highlight, QColor(41, 211, 49));
    JvWaitingGradient1->setPalette(palette);
  }

  btnCancel = new QPushButton("Abort", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setMinimumSize(75, 25);
  btnCancel->setAutoDefault(false);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  FTitleRefresh = new QTimer(this);
  FTitleRefresh->setObjectName("TitleRefresh");
  FTitleRefresh->setSingleShot(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 16, 16, 14);
  column->setSpacing(0);
  column->addWidget(lbTitle);
  column->addSpacing(16);
  column->addWidget(JvWaitingGradient1);
  column->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);
  column->addLayout(buttons);
  setFixedSize(QSize(393, 116).expandedTo(sizeHint()));

  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(FTitleRefresh, &QTimer::timeout, this, [this] {
    ShowTitle();
    FTitleShown.start();
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TWaitingDialog::ShowDelayed(int DelayMs) {
  FRunning = true;
  Timer1->setInterval(DelayMs);
  if (FAside > 0)
    FDelayLeft = DelayMs;  // runs once the box is answered
  else
    Timer1->start();
}

void TWaitingDialog::CloseDialog() {
  Timer1->stop();
  FHiddenAside = false;
  FDelayLeft = -1;
  hide();
}

void TWaitingDialog::StepAside() {
  if (FAside++ > 0) return;
  FDelayLeft = Timer1->isActive() ? std::max(0, Timer1->remainingTime()) : -1;
  Timer1->stop();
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
    Timer1->start(FDelayLeft);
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

void TWaitingDialog::Timer1Timer() {
  Timer1->stop();
  show();
}

void TWaitingDialog::FormShow() {
  FStatusText = kIdleTitle;
  ShowTitle();
  JvWaitingGradient1->setRange(0, 0);  // busy: the band moves
}

void TWaitingDialog::FormHide() {
  FRunning = false;
  JvWaitingGradient1->setRange(0, 1);  // still
  JvWaitingGradient1->setValue(0);
  Timer1->stop();
}

void TWaitingDialog::btnCancelClick() { hide(); }

void TWaitingDialog::reject() { btnCancelClick(); }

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
