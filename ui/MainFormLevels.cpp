// The levels a conversion run reports per file, and the worst file of the
// last run in the status bar once its completion box is answered; with
// loudness measured, also its loudest and quietest file.
#include <QLabel>
#include <QStatusBar>
#include <cstdio>

#include "common/Paths.h"
#include "ui/MainFormUnit.h"

namespace tonmeld {

// Resets the tallies for a new run. FLoudest and FQuietest are left as they are, because a zero
// FMeasuredFiles makes the next FileLoudness overwrite both.
void TMainForm::StartRunLevels() {
  FWorstSource.clear();
  FWorstLevels = {};
  FClippedFiles = 0;
  FRunLevelsSeen = false;
  FMeasuredFiles = 0;
  if (StatusPanelLoudness) StatusPanelLoudness->clear();
}

void TMainForm::FileLoudness(const std::string& source, const std::string& /*output*/,
                             const TFileLoudness& loudness) {
  // The count is tested before it goes up, so the first file passes here and, with the count now
  // 1, also passes the test below. With files at -14, -20 and -9, FLoudest ends at -9 and
  // FQuietest at -20.
  if (FMeasuredFiles++ == 0 || loudness.Loudness > FLoudest.second)
    FLoudest = {source, loudness.Loudness};
  if (FMeasuredFiles == 1 || loudness.Loudness < FQuietest.second)
    FQuietest = {source, loudness.Loudness};
}

std::string TMainForm::RunLoudnessText() const {
  return StatusPanelLoudness ? StatusPanelLoudness->text().toStdString() : std::string();
}

void TMainForm::FileLevels(const std::string& source, const std::string& /*output*/,
                           const TSampleLevels& levels) {
  if (levels.Clipped > 0) ++FClippedFiles;
  // The clipped count decides first and the peak only breaks a tie. Both comparisons are strict,
  // so of two equal files the earlier one stays. The first file is taken even with nothing
  // clipped.
  const bool worse = !FRunLevelsSeen || levels.Clipped > FWorstLevels.Clipped ||
                     (levels.Clipped == FWorstLevels.Clipped && levels.Peak > FWorstLevels.Peak);
  FRunLevelsSeen = true;
  if (!worse) return;
  FWorstSource = source;
  FWorstLevels = levels;
}

std::string TMainForm::RunLevelsText() const {
  return StatusPanelRun ? StatusPanelRun->text().toStdString() : std::string();
}

void TMainForm::ShowRunLevels() {
  if (FMeasuredFiles > 0) {
    if (!StatusPanelLoudness) {
      StatusPanelLoudness = new QLabel(StatusBar1);
      StatusPanelLoudness->setObjectName("StatusPanelLoudness");
      StatusPanelLoudness->setTextFormat(Qt::PlainText);
      StatusBar1->addPermanentWidget(StatusPanelLoudness);
    }
    const auto name = [](const std::string& path) { return path.substr(NamePartStart(path)); };
    char text[64];
    // Only the number goes through the fixed buffer; the file name is appended to a std::string,
    // so a long one is not cut.
    std::snprintf(text, sizeof text, "Loudest %.1f LUFS (", FLoudest.second);
    std::string line = text + name(FLoudest.first) + ")";
    if (FMeasuredFiles > 1) {
      std::snprintf(text, sizeof text, ", quietest %.1f LUFS (", FQuietest.second);
      line += text + name(FQuietest.first) + ")";
    }
    StatusPanelLoudness->setText(QString::fromStdString(line));
    StatusPanelLoudness->setToolTip(QString::fromStdString(
        FLoudest.first + (FMeasuredFiles > 1 ? "\n" + FQuietest.first : "")));
  }
  // Without any reported levels the run panel is neither created nor changed.
  if (!FRunLevelsSeen) return;
  if (!StatusPanelRun) {
    StatusPanelRun = new QLabel(StatusBar1);
    StatusPanelRun->setObjectName("StatusPanelRun");
    StatusPanelRun->setTextFormat(Qt::PlainText);
    StatusBar1->addPermanentWidget(StatusPanelRun);
  }
  const std::string name = FWorstSource.substr(NamePartStart(FWorstSource));
  std::string text;
  if (FWorstLevels.Clipped > 0) {
    text = name + ": " + FWorstLevels.ClipText();
    // The file named in the text is not counted again: 2 clipped files give "(1 more file
    // clipped)", 3 give "(2 more files clipped)".
    if (FClippedFiles > 1)
      text += " (" + std::to_string(FClippedFiles - 1) + " more file" +
              (FClippedFiles > 2 ? "s" : "") + " clipped)";
  } else {
    char peak[64];
    std::snprintf(peak, sizeof peak, "No samples clipped; highest peak %+.1f dBFS",
                  FWorstLevels.PeakDbfs());
    text = std::string(peak) + " (" + name + ")";
  }
  StatusPanelRun->setText(QString::fromStdString(text));
  StatusPanelRun->setToolTip(QString::fromStdString(FWorstSource));
}

}  // namespace tonmeld
