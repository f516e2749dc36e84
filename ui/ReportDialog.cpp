#include "ui/ReportDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tonmeld {

TReportDialog::TReportDialog(const QString& Title, const QString& Text, const QString& Details,
                             QWidget* Parent)
    : QDialog(Parent) {
  setObjectName("ReportDialog");
  setWindowTitle(Title);
  setSizeGripEnabled(true);

  auto* icon = new QLabel(this);
  icon->setObjectName("imgIcon");
  const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(
      style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);
  lbText = new QLabel(Text, this);
  lbText->setObjectName("lbText");
  lbText->setTextFormat(Qt::PlainText);  // a file name may look like markup
  lbText->setWordWrap(true);
  lbText->setTextInteractionFlags(Qt::TextSelectableByMouse);

  memoDetails = new QPlainTextEdit(this);
  memoDetails->setObjectName("memoDetails");
  memoDetails->setReadOnly(true);
  // Read-only still lets the user select with the mouse and the keyboard.
  memoDetails->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Long reasons wrap at the box's edge; a copy keeps them on one line.
  memoDetails->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memoDetails->setPlainText(Details);
  const QFontMetrics metrics(memoDetails->font());
  memoDetails->setMinimumSize(metrics.averageCharWidth() * 48, metrics.lineSpacing() * 6);
  // Room for a path and a reason of ordinary length without wrapping, within
  // a small screen.
  resize(metrics.averageCharWidth() * 96, metrics.lineSpacing() * 18);

  btnCopy = new QPushButton("Copy", this);
  btnCopy->setObjectName("btnCopy");
  btnCopy->setAutoDefault(false);
  btnCopy->setToolTip("Copy the list to the clipboard");
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  connect(btnCopy, &QPushButton::clicked, this, [this] { CopyDetails(); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  top->addWidget(icon);
  top->addWidget(lbText, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnCopy);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);
  column->addLayout(top);
  column->addWidget(memoDetails, 1);
  column->addLayout(buttons);
  btnOK->setFocus();
}

void TReportDialog::CopyDetails() {
  if (QClipboard* clipboard = QApplication::clipboard())
    clipboard->setText(memoDetails->toPlainText());
}

}  // namespace tonmeld
