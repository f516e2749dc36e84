// What the session asks of whoever shows it (the window, or nothing at
// all): the boxes a user answers, and the progress of an addition and of a
// conversion run. Every call comes on the session's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/OutputFormats.h"
#include "conversion/ConversionUnit.h"

namespace tonmeld {

class ISessionView {
 public:
  virtual ~ISessionView() = default;

  // Boxes with an OK button, and a question with Yes and No (true: Yes).
  virtual void ShowWarning(const std::string& Title, const std::string& Text) = 0;
  virtual void ShowInformation(const std::string& Title, const std::string& Text) = 0;
  // The standard error box.
  virtual void ShowError(const std::string& Message) = 0;
  virtual bool AskYesNo(const std::string& Caption, const std::string& Text) = 0;
  // The end of a run that went on past failed files: its outcome and the
  // failures, which the user can copy. Without a better way to show them,
  // an information box holds both.
  virtual void ShowRunReport(const std::string& Title, const std::string& Text,
                             const std::string& Details) {
    ShowInformation(Title, Text + "\n\n" + Details);
  }

  // An addition (a folder scan, a drop, a hand-over) runs from
  // AdditionStarts to AdditionEnds; each file it takes is named.
  virtual void AdditionStarts() {}
  virtual void AdditionTakes(const std::string& /*Path*/) {}
  // Rows came during the addition: a good moment to show them.
  virtual void AdditionAdded() {}
  // True once the user aborted the addition.
  virtual bool AdditionAborted() { return false; }
  virtual void AdditionEnds() {}

  // A conversion run, from RunStarts (every check passed) to RunEnds (also
  // after an error), with the progress its host reports.
  virtual void RunStarts(TOutputFormat /*Format*/, std::int64_t /*TotalBytes*/, unsigned /*Jobs*/) {
  }
  virtual void RunBeginsFile(const std::string& /*Source*/, QWORD /*Length*/) {}
  virtual void RunProgress(DWORD /*Bytes*/) {}
  virtual void RunFilesInFlight(const std::vector<TFileInFlight>& /*Files*/) {}
  // A file was not converted as its output exists; Skipped counts them.
  virtual void RunSkipsFile(const std::string& /*Source*/, const std::string& /*Output*/,
                            int /*Skipped*/) {}
  // The output of the file that starts, folders included.
  virtual void RunOutput(const std::string& /*Output*/) {}
  virtual void RunEnds() {}
};

}  // namespace tonmeld
