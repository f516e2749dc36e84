// A scripted desktop for window tests: records every box and dialog, answers
// dialogs from queues, and catches links instead of opening them.
#pragma once

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/UiServices.h"

namespace tonmeld::test {

class FakeUiServices final : public IUiServices {
 public:
  struct Box {
    std::string kind;  // "warning", "information", "message", "error", "question", "report"
    std::string title;
    std::string text;

    bool operator==(const Box&) const = default;
    friend void PrintTo(const Box& box, std::ostream* out) {
      *out << "{" << box.kind << " | " << box.title << " | " << box.text << "}";
    }
  };

  void ShowWarning(const std::string& title, const std::string& text) override {
    Shown({"warning", title, text});
  }
  void ShowInformation(const std::string& title, const std::string& text) override {
    Shown({"information", title, text});
  }
  void ShowMessage(const std::string& text) override { Shown({"message", "", text}); }
  void ShowReport(const std::string& title, const std::string& text,
                  const std::string& details) override {
    reportDetails.push_back(details);
    Shown({"report", title, text});
  }
  void ShowError(const std::string& message) override {
    Shown({"error", "", ErrorBoxText(message)});
  }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    Shown({"question", caption, text});
    return Next(yesNoAnswers, true);
  }
  std::vector<std::string> GetOpenFileNames(const std::string& title,
                                            const std::string& filter) override {
    dialogs.push_back({title, filter});
    return Next(openFileNamesAnswers, std::vector<std::string>{});
  }
  std::string GetOpenFileName(const std::string& title, const std::string& filter,
                              const std::string& /*defaultSuffix*/) override {
    dialogs.push_back({title, filter});
    return Next(fileNameAnswers, std::string{});
  }
  std::string GetSaveFileName(const std::string& title, const std::string& filter,
                              const std::string& /*defaultSuffix*/) override {
    dialogs.push_back({title, filter});
    return Next(fileNameAnswers, std::string{});
  }
  std::string GetExistingDirectory(const std::string& title, const std::string& /*start*/,
                                   bool /*newFolderButton*/) override {
    dialogs.push_back({title, ""});
    return Next(folderAnswers, std::string{});
  }
  bool OpenUrl(const std::string& url) override {
    urls.push_back(url);
    return Next(openUrlAnswers, true);
  }

  // Answers, taken front first; an empty queue gives the default (Yes,
  // cancel, success).
  std::deque<bool> yesNoAnswers;
  std::deque<std::vector<std::string>> openFileNamesAnswers;
  std::deque<std::string> fileNameAnswers;
  std::deque<std::string> folderAnswers;
  std::deque<bool> openUrlAnswers;

  // What was shown.
  struct Dialog {
    std::string title;
    std::string filter;
  };
  std::vector<Box> boxes;
  std::vector<Dialog> dialogs;
  std::vector<std::string> urls;
  // The details of each report, in the order they were shown.
  std::vector<std::string> reportDetails;
  // Called as each box is shown, while it would be on the screen.
  std::function<void(const Box&)> onBox;

 private:
  void Shown(Box box) {
    boxes.push_back(box);
    if (onBox) onBox(boxes.back());
  }

  template <class T>
  static T Next(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
  }
};

}  // namespace tonmeld::test
