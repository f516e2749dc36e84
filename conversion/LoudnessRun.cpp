#include "conversion/LoudnessRun.h"

#include <algorithm>

#include "tags/OutputTags.h"

namespace tonmeld {

TLoudnessRun::TLoudnessRun(const std::vector<std::string>& files, const TOutputConfig& config)
    : FFormat(config.OutputFormat),
      FAlbums(config.ReplayGain == static_cast<int>(TReplayGainMode::rgAlbum)),
      FNormalize(config.NormalizeLoudness),
      FTarget(config.TargetLoudness),
      FFiles(files.size()) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    FFiles[i].Source = files[i];
    if (FAlbums) FFiles[i].Album = SourceAlbumKey(files[i]);
  }
}

void TLoudnessRun::Measured(std::size_t index, TFileLoudness loudness) {
  FFiles[index].Measured = std::move(loudness);
}

void TLoudnessRun::FinishFirstPass() {
  if (!FNormalize) return;
  for (TFile& file : FFiles) {
    if (!file.Measured) {
      file.Failed = true;
      continue;
    }
    if (!file.Album.empty()) continue;
    file.Gain.Db = NormalizingGain(file.Measured->Loudness, file.Measured->Peak,
                                   file.Measured->Bits, FTarget, file.Gain.Lowered);
  }
  // An album gets one gain: its loudness taken whole, lowered for its
  // loudest peak.
  std::vector<bool> decided(FFiles.size(), false);
  for (std::size_t i = 0; i < FFiles.size(); ++i) {
    if (FFiles[i].Album.empty() || !FFiles[i].Measured || decided[i]) continue;
    std::vector<std::size_t> members;
    std::vector<const TLoudnessMeter*> meters;
    double peak = 0;
    int bits = 32;
    for (std::size_t j = i; j < FFiles.size(); ++j) {
      const TFile& other = FFiles[j];
      if (other.Album != FFiles[i].Album || !other.Measured) continue;
      members.push_back(j);
      meters.push_back(other.Measured->Meter.get());
      // The ceiling's room for rounding is that of the coarsest member.
      if (other.Measured->Peak > 0) {
        peak = std::max(peak, other.Measured->Peak);
        bits = std::min(bits, other.Measured->Bits);
      }
    }
    TFileGain gain;
    gain.Db =
        NormalizingGain(TLoudnessMeter::LoudnessOf(meters), peak, bits, FTarget, gain.Lowered);
    for (const std::size_t j : members) {
      FFiles[j].Gain = gain;
      decided[j] = true;
    }
  }
  // The first pass's measurements are not needed any more, only each
  // file's loudness.
  for (TFile& file : FFiles) {
    if (!file.Measured) continue;
    file.Gain.Loudness = file.Measured->Loudness;
    file.Measured->Meter.reset();
  }
}

bool TLoudnessRun::Converts(std::size_t index) const {
  return !FNormalize || FFiles[index].Measured.has_value();
}

TFileGain TLoudnessRun::GainFor(std::size_t index) const { return FFiles[index].Gain; }

void TLoudnessRun::FileDone(std::size_t index, const std::string& output,
                            const std::optional<TFileLoudness>& loudness, IConversionHost& host) {
  TFile& file = FFiles[index];
  file.Done = true;
  file.Output = output;
  if (loudness && loudness->Stopped) file.Failed = true;  // a shorter output: no album value
  if (!FAlbums || file.Album.empty()) return;
  file.Written = loudness;
  WriteAlbumIfDone(file.Album, host);
}

void TLoudnessRun::FileFailed(std::size_t index) {
  FFiles[index].Failed = true;
  FFiles[index].Written.reset();
}

void TLoudnessRun::WriteAlbumIfDone(const std::string& album, IConversionHost& host) {
  std::vector<TFile*> members;
  for (TFile& file : FFiles) {
    if (file.Album != album) continue;
    // A file still to come, or one that failed or was stopped: the album's
    // values would be those of part of it, and it gets none.
    if (!file.Done || file.Failed || !file.Written) return;
    members.push_back(&file);
  }
  std::vector<const TLoudnessMeter*> meters;
  double peak = 0;
  for (const TFile* file : members) {
    meters.push_back(file->Written->Meter.get());
    peak = std::max(peak, file->Written->Peak);
  }
  TGainTags gain;
  gain.Album = TGainValue{kReplayGainReference - TLoudnessMeter::LoudnessOf(meters), peak};
  for (TFile* file : members) {
    const std::string problem = WriteOutputGain(file->Output, FFormat, gain);
    if (!problem.empty()) host.TagsIncomplete(file->Source, problem);
    // Written once: the album is finished with.
    file->Written.reset();
    file->Album.clear();
  }
}

}  // namespace tonmeld
