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
  // Outputs are named on the progress display where their folders are
  // made for them; a flat run shows what it always showed.
  try {
    FShowOutputs = !Settings.ReadPathPattern().empty() || Settings.ReadKeepFolderTree();
  } catch (const std::exception&) {
    FShowOutputs = false;
  }
  FBatch.ConvertFiles(Request, Settings);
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
  if (FQuiet && FQuiet()) return;
  FView.ShowInformation(title, FSkipped > 0 ? text + "\n\n" + SkippedText(FSkipped) : text);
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

void TConversionRun::Ended(std::size_t index) {
  if (index >= FRows.size()) return;
  const auto at = std::find(FInFlight.begin(), FInFlight.end(), FRows[index]);
  if (at != FInFlight.end()) FInFlight.erase(at);
}

void TConversionRun::FileLoudness(std::size_t, const std::string& source, const std::string&,
                                  const TFileLoudness& loudness) {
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
  const bool worse =
      !FLevelsSeen || levels.Clipped > FLevels.Levels.Clipped ||
      (levels.Clipped == FLevels.Levels.Clipped && levels.Peak > FLevels.Levels.Peak);
  FLevelsSeen = true;
  if (!worse) return;
  FLevels.Source = source;
  FLevels.Levels = levels;
}

void TConversionRun::FileFinished(std::size_t index, const std::string&, const std::string&) {
  Ended(index);
}

void TConversionRun::FileSkipped(std::size_t, const std::string& source,
                                 const std::string& output) {
  ++FSkipped;
  FView.RunSkipsFile(source, output, FSkipped);
}

bool TConversionRun::ContinueAfterError(std::size_t index, const std::string&,
                                        const std::exception&) {
  if (FFailedRow < 0 && index < FRows.size()) FFailedRow = static_cast<int>(FRows[index]);
  Ended(index);
  return false;  // the run ends with this error, after the files in flight
}

void TConversionRun::FinishRun() {
  FInFlight.clear();
  FView.RunEnds();
}

}  // namespace tonmeld
