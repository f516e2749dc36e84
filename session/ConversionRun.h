// One conversion run of the session's list: the rows it takes, the files
// in flight by their rows, the row of the first file that failed, the
// worst levels, and Stop. Its host's calls about boxes and progress go on
// to the session's view.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversion/BatchConversion.h"
#include "conversion/ConversionUnit.h"

namespace tonmeld {

class ISessionView;
class TConfiguration;

// The run's worst file: most samples clipped, then the highest peak.
struct TRunLevels {
  std::string Source;  // empty before a file finished
  TSampleLevels Levels;
  int ClippedFiles = 0;

  // "<name>: clipped N samples, peak +x.x dBFS (M more files clipped)", or
  // "No samples clipped; highest peak -x.x dBFS (<name>)"; empty without a
  // file.
  std::string Text() const;

  // The loudest and quietest outputs, when the run measured loudness.
  int MeasuredFiles = 0;
  std::string Loudest, Quietest;
  double LoudestLufs = 0, QuietestLufs = 0;
  // "Loudest -x.x LUFS (<name>), quietest -y.y LUFS (<name>)"; empty when
  // nothing was measured.
  std::string LoudnessText() const;
};

// A file of the run that failed, with its list row.
struct TFailedFile {
  std::size_t Row = 0;
  std::string Source;
  std::string Reason;  // the error's text
};

class TConversionRun final : public IConversionHost {
 public:
  // Rows: the list row of each of the request's files, in the same order.
  // Quiet: asked before the completion box, which is left out while it
  // holds (the user closed the window and waits for it to go).
  TConversionRun(ISessionView& View, std::vector<std::size_t> Rows, unsigned Jobs,
                 DWORD SampleFormatFlag, std::function<bool()> Quiet);

  // Runs the request with the stored options; an error reaches the caller
  // after the clean-up. With OnFailedFile at 1 the run goes on past a
  // failed file (not past a full disk) and ends with a report of the
  // failures instead of the completion box.
  void Convert(const TConversionRequest& Request, const TConfiguration& Settings);
  // Every file in flight ends after its current block; no other starts.
  void RequestStop();
  unsigned Jobs() const { return FBatch.Jobs(); }

  // The list rows of the files started and not ended, in the order they
  // started.
  const std::vector<std::size_t>& RowsInFlight() const { return FInFlight; }
  // The row of the first file that failed; -1 when none did.
  int FailedRow() const { return FFailedRow; }
  // Whether this run goes on past a failed file.
  bool GoesOn() const { return FGoOn; }
  // The files that ended well (complete, or shorter after a stop) and the
  // ones that failed, in the order they ended.
  int Converted() const { return FConverted; }
  const std::vector<TFailedFile>& Failures() const { return FFailures; }
  // The failed files' rows, in list order.
  std::vector<std::size_t> FailedRows() const;
  // "Converting completed: N converted, M failed"; "Converting stopped: ..."
  // when something ended the run early (a full disk).
  std::string ReportText(bool Completed) const;
  // Each failed file on a line of its own, in list order, its reason on the
  // lines below, indented.
  std::string FailureList() const;
  const TRunLevels& Levels() const { return FLevels; }
  // The files not converted because their outputs exist.
  int Skipped() const { return FSkipped; }
  // Told once the completion box was answered.
  std::function<void()> OnCompleted;

  // The run's host.
  bool AskCreateFolder(const std::string& caption, const std::string& text) override;
  void ShowWarning(const std::string& title, const std::string& text) override;
  void ShowError(const std::string& message) override;
  void ShowInformation(const std::string& title, const std::string& text) override;
  void StartProgress(TOutputFormat outputFormat, std::int64_t totalBytes) override;
  void BeginFile(const std::string& source, QWORD length) override;
  void AddProgress(DWORD bytes) override;
  void ShowFilesInFlight(const std::vector<TFileInFlight>& files) override;
  void ProcessMessages() override;
  void FileStarting(std::size_t index, const std::string& source,
                    const std::string& output) override;
  void FileLoudness(std::size_t index, const std::string& source, const std::string& output,
                    const TFileLoudness& loudness) override;
  void FileLevels(std::size_t index, const std::string& source, const std::string& output,
                  const TSampleLevels& levels) override;
  void FileFinished(std::size_t index, const std::string& source,
                    const std::string& output) override;
  void FileSkipped(std::size_t index, const std::string& source,
                   const std::string& output) override;
  bool ContinueAfterError(std::size_t index, const std::string& source,
                          const std::exception& error) override;
  void FinishRun() override;

 private:
  void Ended(std::size_t index);

  ISessionView& FView;
  std::vector<std::size_t> FRows;
  TBatchConverter FBatch;
  std::function<bool()> FQuiet;
  std::vector<std::size_t> FInFlight;
  int FFailedRow = -1;
  bool FGoOn = false;
  int FConverted = 0;
  std::vector<TFailedFile> FFailures;
  TRunLevels FLevels;
  bool FLevelsSeen = false;
  int FSkipped = 0;
  bool FShowOutputs = false;
};

// "N file(s) skipped: the output exists".
std::string SkippedText(int Count);

}  // namespace tonmeld
