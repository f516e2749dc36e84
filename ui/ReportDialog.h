// A box that reports and lists: a text (the run's outcome), details below it
// the user can select and copy (each failed file with its reason), a Copy
// button that puts all the details on the clipboard, and OK.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tonmeld {

class TReportDialog final : public QDialog {
  Q_OBJECT

 public:
  TReportDialog(const QString& Title, const QString& Text, const QString& Details,
                QWidget* Parent = nullptr);

  // The details on the clipboard, whole.
  void CopyDetails();

 private:
  QLabel* lbText = nullptr;
  QPlainTextEdit* memoDetails = nullptr;
  QPushButton* btnCopy = nullptr;
  QPushButton* btnOK = nullptr;
};

}  // namespace tonmeld
