// What the windows ask of the desktop: message boxes, file and folder
// dialogs, opening links. Behind one interface so that tests can answer
// dialogs and catch links without a user.
#pragma once

#include <exception>
#include <string>
#include <vector>

class QWidget;

namespace tonmeld {

class IUiServices {
 public:
  virtual ~IUiServices() = default;

  // Modal boxes with an OK button; texts are shown as plain text.
  virtual void ShowWarning(const std::string& title, const std::string& text) = 0;
  virtual void ShowInformation(const std::string& title, const std::string& text) = 0;
  // A box without icon, captioned with the application title.
  virtual void ShowMessage(const std::string& text) = 0;
  // A box with a text and below it details the user can select and copy
  // (a list of failed files with their reasons), with a Copy button.
  virtual void ShowReport(const std::string& title, const std::string& text,
                          const std::string& details) = 0;
  // The standard error box: caption the application title, error icon, OK,
  // the text as ErrorBoxText gives it.
  virtual void ShowError(const std::string& message) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;

  // File dialogs. Filters are Qt filter strings ("Eq config(*.eqc)",
  // entries separated by ";;"). Empty results mean the user cancelled.
  virtual std::vector<std::string> GetOpenFileNames(const std::string& title,
                                                    const std::string& filter) = 0;
  virtual std::string GetOpenFileName(const std::string& title, const std::string& filter,
                                      const std::string& defaultSuffix) = 0;
  // Asks before overwriting an existing file.
  virtual std::string GetSaveFileName(const std::string& title, const std::string& filter,
                                      const std::string& defaultSuffix) = 0;
  // A folder browser that confirms only existing folders. newFolderButton
  // offers making a folder in it.
  virtual std::string GetExistingDirectory(const std::string& title, const std::string& start,
                                           bool newFolderButton) = 0;
  // Hands a URL (http, mailto, file) to the desktop; false when it refused.
  // Local paths go as LocalFileUrl(path), so that "#" or "%" in a name
  // survive.
  virtual bool OpenUrl(const std::string& url) = 0;
};

// A local path as a fully encoded file URL.
std::string LocalFileUrl(const std::string& path);

// The message of the standard error box: a full stop is appended when the
// last character sorts after "." in character-code order.
std::string ErrorBoxText(const std::string& message);

// Runs one window operation so that no exception reaches Qt's event loop:
// an error is shown in the standard error box and the program runs on.
template <class F>
void Guarded(IUiServices& ui, F&& operation) noexcept {
  try {
    operation();
  } catch (const std::exception& e) {
    try {
      ui.ShowError(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      ui.ShowError("Unknown error");
    } catch (...) {
    }
  }
}

// The desktop's own boxes and dialogs, parented to `parent` (may be null
// until the main window exists; SetParent sets it later).
class TQtUiServices final : public IUiServices {
 public:
  explicit TQtUiServices(QWidget* parent = nullptr) : FParent(parent) {}
  void SetParent(QWidget* parent) { FParent = parent; }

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
  bool OpenUrl(const std::string& url) override;

 private:
  QWidget* FParent;
};

}  // namespace tonmeld
