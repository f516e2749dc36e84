/*
 * Runs one batch and keeps its results. Convert clears the failures and the converted count and
 * hands the request to FBatch, which has this object as its host; StartProgress clears the levels
 * and the skip count. The host calls name a file by its index, which FRows turns into a list row.
 * Results outlast FinishRun, so the text methods still work after the run.
 */
#include "session/ConversionRun.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

#include "common/Paths.h"
#include "session/SessionView.h"
#include "settings/ConfigurationUnit.h"

namespace tonmeld {

std::string TRunLevels::Text() const {
  if (Source.empty()) return {};
  const std::string name = Source.substr(NamePartStart(Source));
  if (Levels.Clipped > 0) {
    std::string text = name + ": " + Levels.ClipText();
    // ClippedFiles counts the named file too: 3 gives "(2 more files clipped)", 2 gives "(1 more
    // file clipped)" and 1 adds nothing.
    if (ClippedFiles > 1)
      text += " (" + std::to_string(ClippedFiles - 1) + " more file" +
              (ClippedFiles > 2 ? "s" : "") + " clipped)";
    return text;
  }
  char peak[64];
  std::snprintf(peak, sizeof peak, "No samples clipped; highest peak %+.1f dBFS",
                Levels.PeakDbfs());
  return std::string(peak) + " (" + name + ")";
}

std::string TRunLevels::LoudnessText() const {
  if (MeasuredFiles == 0) return {};
  const auto name = [](const std::string& path) { return path.substr(NamePartStart(path)); };
  char text[64];
  std::snprintf(text, sizeof text, "Loudest %.1f LUFS (", LoudestLufs);
  std::string line = text + name(Loudest) + ")";
  if (MeasuredFiles > 1) {
    std::snprintf(text, sizeof text, ", quietest %.1f LUFS (", QuietestLufs);
    line += text + name(Quietest) + ")";
  }
  return line;
}

TConversionRun::TConversionRun(ISessionView& View, std::vector<std::size_t> Rows, unsigned Jobs,
                               DWORD SampleFormatFlag, std::function<bool()> Quiet)
    : FView(View),
      FRows(std::move(Rows)),
      FBatch(*this, SampleFormatFlag, Jobs),
      FQuiet(std::move(Quiet)) {}

void TConversionRun::Convert(const TConversionRequest& Request, const TConfiguration& Settings) {
  FGoOn = Settings.ReadOnFailedFile() == 1;
  FConverted = 0;
  FFailures.clear();
  FFailedRow = -1;
  // Outputs are named on the progress display where their folders are
  // made for them; a flat run shows what it always showed.
  try {
    FShowOutputs = !Settings.ReadPathPattern().empty() || Settings.ReadKeepFolderTree();
  } catch (const std::exception&) {
    // A setting that throws when read only leaves the output names off the display; the run itself
    // still starts.
    FShowOutputs = false;
  }
  FBatch.ConvertFiles(Request, Settings);
}

std::vector<std::size_t> TConversionRun::FailedRows() const {
  std::vector<std::size_t> rows;
  rows.reserve(FFailures.size());
  for (const TFailedFile& failed : FFailures) rows.push_back(failed.Row);
  std::sort(rows.begin(), rows.end());
  // std::unique drops only neighbours, so the sort has to come first: rows 7, 2, 7 become 2, 7.
  // ReportText counts failures, not rows, and would still say 3.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

std::string TConversionRun::ReportText(bool Completed) const {
  return std::string(Completed ? "Converting completed: " : "Converting stopped: ") +
         std::to_string(FConverted) + " converted, " + std::to_string(FFailures.size()) + " failed";
}

std::string TConversionRun::FailureList() const {
  // In list order, whichever ended first.
  std::vector<const TFailedFile*> inOrder;
  for (const TFailedFile& failed : FFailures) inOrder.push_back(&failed);
  // Stable, so that failures of the same row stay in the order they ended. Only the pointers move;
  // FFailures keeps its own order.
  std::stable_sort(inOrder.begin(), inOrder.end(),
                   [](const TFailedFile* a, const TFailedFile* b) { return a->Row < b->Row; });
  std::string text;
  for (const TFailedFile* each : inOrder) {
    const TFailedFile& failed = *each;
    text += failed.Source + "\n";
    std::size_t start = 0;
    // With <= an empty reason still gets one indented line. For "a", a line break and "b" (size
    // 3), the first pass cuts at 1 and sets start to 2; the second cuts at 3 and sets start to 4,
    // which ends the loop.
    while (start <= failed.Reason.size()) {
      const std::size_t end = std::min(failed.Reason.find('\n', start), failed.Reason.size());
      text += "    " + failed.Reason.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  return text;
}

void TConversionRun::RequestStop() { FBatch.RequestStop(); }

bool TConversionRun::AskCreateFolder(const std::string& caption, const std::string& text) {
  return FView.AskYesNo(caption, text);
}

void TConversionRun::ShowWarning(const std::string& title, const std::string& text) {
  FView.ShowWarning(title, text);
}

void TConversionRun::ShowError(const std::string& message) { FView.ShowError(message); }

std::string SkippedText(int Count) {
  return std::to_string(Count) + " file(s) skipped: the output exists";
}

void TConversionRun::ShowInformation(const std::string& title, const std::string& text) {
  // FQuiet may be empty, so it is tested before it is called. This early return leaves out
  // OnCompleted as well as the box.
  if (FQuiet && FQuiet()) return;
  const std::string skipped = FSkipped > 0 ? "\n\n" + SkippedText(FSkipped) : std::string();
  // Gone on past failures: one report of them instead of the plain box.
  if (FGoOn && !FFailures.empty())
    FView.ShowRunReport(title, ReportText(true) + skipped, FailureList());
  else
    FView.ShowInformation(title, text + skipped);
  if (OnCompleted) OnCompleted();
}

void TConversionRun::StartProgress(TOutputFormat outputFormat, std::int64_t totalBytes) {
  FLevels = {};
  FSkipped = 0;
  FLevelsSeen = false;
  FView.RunStarts(outputFormat, totalBytes, FBatch.Jobs());
}

void TConversionRun::BeginFile(const std::string& source, QWORD length) {
  FView.RunBeginsFile(source, length);
}

void TConversionRun::AddProgress(DWORD bytes) { FView.RunProgress(bytes); }

void TConversionRun::ShowFilesInFlight(const std::vector<TFileInFlight>& files) {
  FView.RunFilesInFlight(files);
}

void TConversionRun::ProcessMessages() {
  // All events, for a run as for a folder scan: Stop, the progress display,
  // a close of the window.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TConversionRun::FileStarting(std::size_t index, const std::string&,
                                  const std::string& output) {
  if (index < FRows.size()) FInFlight.push_back(FRows[index]);
  if (FShowOutputs) FView.RunOutput(output);
}

// Takes one entry off for the ended file and keeps the others in starting order. An index beyond
// FRows, or a row not in flight, changes nothing.
void TConversionRun::Ended(std::size_t index) {
  if (index >= FRows.size()) return;
  const auto at = std::find(FInFlight.begin(), FInFlight.end(), FRows[index]);
  if (at != FInFlight.end()) FInFlight.erase(at);
}

void TConversionRun::FileLoudness(std::size_t, const std::string& source, const std::string&,
                                  const TFileLoudness& loudness) {
  // The first file becomes both loudest and quietest, so the 0 defaults are never compared. The
  // counter is raised here, hence the test for 1 below. Files at -14, -9 and -20 LUFS leave -9 as
  // the loudest and -20 as the quietest.
  if (FLevels.MeasuredFiles++ == 0 || loudness.Loudness > FLevels.LoudestLufs) {
    FLevels.Loudest = source;
    FLevels.LoudestLufs = loudness.Loudness;
  }
  if (FLevels.MeasuredFiles == 1 || loudness.Loudness < FLevels.QuietestLufs) {
    FLevels.Quietest = source;
    FLevels.QuietestLufs = loudness.Loudness;
  }
}

void TConversionRun::FileLevels(std::size_t, const std::string& source, const std::string&,
                                const TSampleLevels& levels) {
  if (levels.Clipped > 0) ++FLevels.ClippedFiles;
  // More clipped samples win, then the higher peak; on a full tie the earlier file stays. The
  // first file is taken whatever its levels, so that Source gets a name even when nothing clipped.
  const bool worse =
      !FLevelsSeen || levels.Clipped > FLevels.Levels.Clipped ||
      (levels.Clipped == FLevels.Levels.Clipped && levels.Peak > FLevels.Levels.Peak);
  FLevelsSeen = true;
  if (!worse) return;
  FLevels.Source = source;
  FLevels.Levels = levels;
}

void TConversionRun::FileFinished(std::size_t index, const std::string&, const std::string&) {
  ++FConverted;
  Ended(index);
}

void TConversionRun::FileSkipped(std::size_t, const std::string& source,
                                 const std::string& output) {
  ++FSkipped;
  FView.RunSkipsFile(source, output, FSkipped);
}

bool TConversionRun::ContinueAfterError(std::size_t index, const std::string& source,
                                        const std::exception& error) {
  if (index < FRows.size()) {
    // The first failure in time, which need not be the topmost row: with files side by side, row 5
    // may fail before row 2.
    if (FFailedRow < 0) FFailedRow = static_cast<int>(FRows[index]);
    FFailures.push_back({FRows[index], source, error.what()});
  }
  Ended(index);
  // Otherwise the run ends with this error, after the files in flight. A
  // full disk ends it whatever was chosen: every later file would fail too.
  return FGoOn && !IsNoRoomError(error);
}

void TConversionRun::FinishRun() {
  // Emptied before the view is told, so that RowsInFlight gives no rows by the time RunEnds is
  // called.
  FInFlight.clear();
  FView.RunEnds();
}

}  // namespace tonmeld
