#include "ui/ProgressFormUnit.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/Duration.h"
#include "ui/desktop/Win7TaskbarManagerUnit.h"

namespace tonmeld {

namespace {

constexpr int kDisplayInterval = 500;  // ms
constexpr int kClientWidth = 564;
constexpr int kClientHeight = 134;
constexpr int kLineWidth = 545;

// The bar position for `done` of `bytes`: whole percent, cut off. Bytes
// beyond the stored lengths show as a full bar (a Qt bar ignores values
// beyond its range and would stand still instead).
int BarPosition(std::int64_t done, std::int64_t bytes) {
  const double percent = std::trunc(static_cast<double>(done) * 100.0 / static_cast<double>(bytes));
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

// A duration in whole seconds as FormatDuration takes it.
std::int32_t Seconds(double value) {
  return static_cast<std::int32_t>(
      std::clamp(value, 0.0, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

QString TimeText(std::int32_t elapsed, std::int32_t remaining) {
  return QString::fromStdString("Time elapsed: " + FormatDuration(elapsed) +
                                ", estimated: " + FormatDuration(remaining));
}

QProgressBar* Bar(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setMinimumSize(kLineWidth, 18);
  return bar;
}

// The window's own caption line: the window title, shown as a title bar,
// which moves the window when dragged.
class TCaptionBar final : public QLabel {
 public:
  explicit TCaptionBar(QWidget* parent) : QLabel(parent) {
    setObjectName("lbCaption");
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(6, 3, 6, 3);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::WindowText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
    QFont f = font();
    f.setBold(true);
    setFont(f);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    // The window system moves it where it can; otherwise the drag does.
    QWindow* handle = window()->windowHandle();
    FDragging = !(handle && handle->startSystemMove());
    FGrab = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (FDragging && (event->buttons() & Qt::LeftButton))
      window()->move(event->globalPosition().toPoint() - FGrab);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    FDragging = false;
    QLabel::mouseReleaseEvent(event);
  }

 private:
  bool FDragging = false;
  QPoint FGrab;
};

}  // namespace

// No title bar from the window manager: some (openbox among them) put
// minimise, maximise and close buttons on any title bar they draw, whatever
// the window asks for. The window draws its own caption and border instead.
TProgressForm::TProgressForm(QWidget* Parent, TClock Clock)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint),
      FClock(Clock ? std::move(Clock) : TClock([] { return std::chrono::steady_clock::now(); })) {
  setObjectName("ProgressForm");
  setWindowTitle("Converting");
  setModal(false);

  lbCaption = new TCaptionBar(this);
  lbCaption->setText(windowTitle());
  auto* clientArea = new QWidget(this);
  clientArea->setObjectName("ClientArea");

  lbCurrentFile = new QLabel("Current File", this);
  lbCurrentFile->setObjectName("lbCurrentFile");
  lbCurrentFile->setTextFormat(Qt::PlainText);  // a file name may look like markup
  lbCurrentFile->setFixedWidth(kLineWidth);
  lbCurrentFile->setMinimumHeight(14);
  lbMoreFiles = new QLabel(this);
  lbMoreFiles->setObjectName("lbMoreFiles");
  lbMoreFiles->setTextFormat(Qt::PlainText);
  lbMoreFiles->setFixedWidth(kLineWidth);
  lbMoreFiles->setMinimumHeight(14);
  lbMoreFiles->setVisible(false);  // a run one file at a time has no such line
  // A library mirror's lines: where the file goes, and what was skipped.
  lbOutputFile = new QLabel(this);
  lbOutputFile->setObjectName("lbOutputFile");
  lbOutputFile->setTextFormat(Qt::PlainText);
  lbOutputFile->setFixedWidth(kLineWidth);
  lbOutputFile->setMinimumHeight(14);
  lbOutputFile->setVisible(false);
  lbSkipped = new QLabel(this);
  lbSkipped->setObjectName("lbSkipped");
  lbSkipped->setTextFormat(Qt::PlainText);
  lbSkipped->setFixedWidth(kLineWidth);
  lbSkipped->setMinimumHeight(14);
  lbSkipped->setVisible(false);
  ProgressCurrentFile = Bar(this, "ProgressCurrentFile");
  ProgressTotal = Bar(this, "ProgressTotal");
  lbTime = new QLabel(TimeText(0, 0), this);
  lbTime->setObjectName("lbTime");
  lbTime->setTextFormat(Qt::PlainText);
  lbTime->setMinimumSize(232, 14);
  minimizeButton = new QPushButton("Minimize Window", this);
  minimizeButton->setObjectName("Button2");
  minimizeButton->setMinimumSize(129, 25);
  stopButton = new QPushButton("Stop", this);
  stopButton->setObjectName("Button1");
  stopButton->setMinimumSize(75, 25);
  // Enter must not stop a run by accident.
  for (QPushButton* b : {stopButton, minimizeButton}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  auto* column = new QVBoxLayout(clientArea);
  column->setContentsMargins(8, 8, kClientWidth - 8 - kLineWidth, 15);
  column->setSpacing(10);
  column->addWidget(lbCurrentFile);
  column->addWidget(lbMoreFiles);
  column->addWidget(lbOutputFile);
  column->addWidget(lbSkipped);
  column->addWidget(ProgressCurrentFile);
  column->addSpacing(4);
  column->addWidget(ProgressTotal);
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(15);
  bottom->addWidget(lbTime);
  bottom->addStretch(1);
  bottom->addWidget(minimizeButton);
  bottom->addWidget(stopButton);
  column->addLayout(bottom);
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(1, 1, 1, 1);  // the border, painted
  frame->setSpacing(0);
  frame->addWidget(lbCaption);
  frame->addWidget(clientArea);
  FitToContents();

  displayTimer = new QTimer(this);
  displayTimer->setObjectName("Timer1");
  displayTimer->setInterval(kDisplayInterval);

  connect(stopButton, &QPushButton::clicked, this, [this] { Stop(); });
  connect(minimizeButton, &QPushButton::clicked, this, [this] { MinimizeWindows(); });
  connect(displayTimer, &QTimer::timeout, this, [this] { DisplayTick(); });
}

void TProgressForm::FitToContents() {
  // The window's first client area is the smallest; a larger font, or the
  // line of a run of several files at once, may need more.
  auto* clientArea = findChild<QWidget*>("ClientArea");
  clientArea->layout()->activate();
  clientArea->setFixedSize(
      QSize(kClientWidth, kClientHeight).expandedTo(clientArea->layout()->sizeHint()));
  layout()->activate();
  setFixedSize(layout()->sizeHint());
}

void TProgressForm::StartProgress(TOutputFormat OutputFormat, std::int64_t TotalBytes) {
  FStartTime = FClock();
  FCurrentFile.clear();
  FSeveralAtOnce = false;
  lbCurrentFile->clear();
  lbMoreFiles->clear();
  ProgressCurrentFile->setValue(0);
  ProgressTotal->setValue(0);
  FTotalBytes = TotalBytes;
  FTotalDone = 0;
  FFileBytes = 0;
  FFileDone = 0;
  {
    const std::string_view caption = OutputFormatInfo(OutputFormat).ProgressCaption;
    setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
  }
}

void TProgressForm::BeginFile(const std::string& Path, std::int64_t Length) {
  FCurrentFile = QString::fromStdString(Path);
  ShowCurrentFile();
  ProgressCurrentFile->setValue(0);
  FFileBytes = Length;
  FFileDone = 0;
}

void TProgressForm::AddProgress(std::int64_t Bytes) {
  if (!FSeveralAtOnce) FFileDone += Bytes;
  FTotalDone += Bytes;
}

void TProgressForm::ShowMoreFilesLine(bool Show) {
  if (lbMoreFiles->isVisibleTo(this) == Show) return;
  lbMoreFiles->setVisible(Show);
  FitToContents();
}

void TProgressForm::ShowFilesInFlight(const std::vector<TFileInFlight>& Files) {
  FSeveralAtOnce = true;
  if (Files.empty()) return;
  const TFileInFlight& oldest = Files.front();
  const QString path = QString::fromStdString(oldest.Source);
  if (path != FCurrentFile) {
    FCurrentFile = path;
    ShowCurrentFile();
    ProgressCurrentFile->setValue(0);
  }
  FFileBytes = static_cast<std::int64_t>(oldest.Length);
  FFileDone = static_cast<std::int64_t>(oldest.Done);
  const std::size_t more = Files.size() - 1;
  QString text;
  if (more == 1)
    text = "and 1 more file";
  else if (more > 1)
    text = QString("and %1 more files").arg(more);
  if (lbMoreFiles->text() != text) lbMoreFiles->setText(text);
}

QString TProgressForm::MoreFilesText() const { return lbMoreFiles->text(); }

void TProgressForm::ShowOutput(const std::string& Output) {
  if (!lbOutputFile->isVisibleTo(this)) {
    lbOutputFile->setVisible(true);
    FitToContents();
  }
  FOutputFile = "To: " + QString::fromStdString(Output);
  lbOutputFile->setText(lbOutputFile->fontMetrics().elidedText(
      FOutputFile, Qt::ElideMiddle, lbOutputFile->contentsRect().width()));
}

void TProgressForm::ShowSkipped(int Count) {
  if (!lbSkipped->isVisibleTo(this)) {
    lbSkipped->setVisible(true);
    FitToContents();
  }
  lbSkipped->setText(QString("%1 file(s) skipped: the output exists").arg(Count));
}

QString TProgressForm::OutputText() const { return FOutputFile; }
QString TProgressForm::SkippedText() const { return lbSkipped->text(); }

void TProgressForm::UpdateProgress() {
  if (FFileBytes != 0) ProgressCurrentFile->setValue(BarPosition(FFileDone, FFileBytes));
  if (FTotalBytes != 0) ProgressTotal->setValue(BarPosition(FTotalDone, FTotalBytes));
  SetTaskbarProgress(ProgressTotal->value(), ProgressTotal->maximum());

  const auto elapsed =
      Seconds(std::floor(std::chrono::duration<double>(FClock() - FStartTime).count()));
  double remaining = 0;
  if (FTotalDone != 0)
    remaining = std::trunc(
        (static_cast<double>(FTotalBytes) / static_cast<double>(FTotalDone) - 1) * elapsed);
  lbTime->setText(TimeText(elapsed, Seconds(remaining)));
}

void TProgressForm::ShowCurrentFile() {
  // Too long for the line: its beginning and its end (the file name), with
  // an ellipsis between.
  lbCurrentFile->setText(lbCurrentFile->fontMetrics().elidedText(
      FCurrentFile, Qt::ElideMiddle, lbCurrentFile->contentsRect().width()));
}

void TProgressForm::Stop() {
  if (OnStop) OnStop();
}

void TProgressForm::MinimizeWindows() {
  // The whole application goes to its taskbar button; the run goes on.
  if (QWidget* main = parentWidget()) main->window()->showMinimized();
  showMinimized();
}

void TProgressForm::setVisible(bool visible) {
  if (visible && !isVisible()) CentreOnMainWindow();
  QDialog::setVisible(visible);
}

void TProgressForm::CentreOnMainWindow() {
  // Qt's own placement of a dialog guesses the frame and lands off centre.
  QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  if (!main || !main->isVisible() || main->isMinimized()) return;
  QRect frame(QPoint(), frameGeometry().size());
  frame.moveCenter(main->frameGeometry().center());
  if (const QScreen* screen = main->screen()) {
    const QRect area = screen->availableGeometry();
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height())));
  }
  move(frame.topLeft());
}

void TProgressForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window that the window system maps again (after minimising) keeps
  // its timer: the taskbar shows the run's progress meanwhile.
  if (!event->spontaneous()) FormShow();
}

void TProgressForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous()) FormHide();
}

void TProgressForm::closeEvent(QCloseEvent* event) { event->ignore(); }

void TProgressForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::WindowTitleChange && lbCaption) lbCaption->setText(windowTitle());
}

void TProgressForm::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TProgressForm::FormShow() { displayTimer->start(); }

void TProgressForm::FormHide() { displayTimer->stop(); }

void TProgressForm::DisplayTick() {
  try {
    UpdateProgress();
  } catch (...) {
    // The next tick tries again.
  }
}

}  // namespace tonmeld
