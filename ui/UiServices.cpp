#include "ui/UiServices.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <optional>

#include "common/AppInfo.h"
#include "ui/ReportDialog.h"

namespace tonmeld {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString Title() { return QString::fromUtf8(kAppTitle.data(), static_cast<int>(kAppTitle.size())); }

void Box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);  // a file name may look like markup
  box.exec();
}

// The bytes of a name the file dialog delivered. Qt decodes names for its
// dialogs; a name whose bytes are no text in the system's encoding comes
// back changed and no longer names the file: that is told, not used.
std::optional<std::string> DeliveredName(QWidget* parent, const QString& name) {
  if (name.isEmpty()) return std::string();
  const QByteArray bytes = QFile::encodeName(name);
  if (name.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(name)) {
    Box(parent, QMessageBox::Warning, Title(),
        "This name cannot be read exactly and is left out:\n\n" + name +
            "\n\nAdd its folder with \"Add Folder\" or drop the file on the list instead.");
    return std::nullopt;
  }
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

std::string LocalFileUrl(const std::string& path) {
  return QUrl::fromLocalFile(Q(path)).toString(QUrl::FullyEncoded).toStdString();
}

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void TQtUiServices::ShowWarning(const std::string& title, const std::string& text) {
  Box(FParent, QMessageBox::Warning, Q(title), Q(text));
}

void TQtUiServices::ShowInformation(const std::string& title, const std::string& text) {
  Box(FParent, QMessageBox::Information, Q(title), Q(text));
}

void TQtUiServices::ShowReport(const std::string& title, const std::string& text,
                               const std::string& details) {
  TReportDialog dialog(Q(title), Q(text), Q(details), FParent);
  dialog.exec();
}

void TQtUiServices::ShowMessage(const std::string& text) {
  Box(FParent, QMessageBox::NoIcon, Title(), Q(text));
}

void TQtUiServices::ShowError(const std::string& message) {
  Box(FParent, QMessageBox::Critical, Title(), Q(ErrorBoxText(message)));
}

bool TQtUiServices::AskYesNo(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No,
                  FParent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

std::vector<std::string> TQtUiServices::GetOpenFileNames(const std::string& title,
                                                         const std::string& filter) {
  std::vector<std::string> result;
  for (const QString& name : QFileDialog::getOpenFileNames(FParent, Q(title), QString(), Q(filter)))
    if (auto bytes = DeliveredName(FParent, name)) result.push_back(std::move(*bytes));
  return result;
}

std::string TQtUiServices::GetOpenFileName(const std::string& title, const std::string& filter,
                                           const std::string& defaultSuffix) {
  QFileDialog dialog(FParent, Q(title), QString(), Q(filter));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
  dialog.setDefaultSuffix(Q(defaultSuffix));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

std::string TQtUiServices::GetSaveFileName(const std::string& title, const std::string& filter,
                                           const std::string& defaultSuffix) {
  QFileDialog dialog(FParent, Q(title), QString(), Q(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(Q(defaultSuffix));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

std::string TQtUiServices::GetExistingDirectory(const std::string& title, const std::string& start,
                                                bool newFolderButton) {
  QFileDialog::Options options = QFileDialog::ShowDirsOnly;
  if (!newFolderButton) options |= QFileDialog::ReadOnly;
  const QString folder = QFileDialog::getExistingDirectory(
      FParent, Q(title), QFile::decodeName(start.c_str()), options);
  return DeliveredName(FParent, folder).value_or(std::string());
}

bool TQtUiServices::OpenUrl(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(Q(url), QUrl::StrictMode));
}

}  // namespace tonmeld
