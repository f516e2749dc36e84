// The loudness work of one run, shared by a run one file at a time and a
// run of several at once: the normalising gain of each file (from a first
// pass that measures them all), and the album values, written into an
// album's outputs once its last file is done.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "conversion/ConversionUnit.h"
#include "conversion/Loudness.h"

namespace tonmeld {

class TLoudnessRun {
 public:
  // Reads the album of every file when album values are asked for.
  TLoudnessRun(const std::vector<std::string>& files, const TOutputConfig& config);

  // Normalising: every file is measured before any is encoded.
  bool NeedsFirstPass() const { return FNormalize; }
  void Measured(std::size_t index, TFileLoudness loudness);
  // The first pass is over: the gains are decided. A file the first pass
  // did not measure (it failed) is not converted.
  void FinishFirstPass();
  bool Converts(std::size_t index) const;
  // The normalising gain (none without normalising).
  TFileGain GainFor(std::size_t index) const;

  // A file's output is done (complete, or stopped early). When it was an
  // album's last, the album's values go into each of its outputs; what
  // could not be written reaches the host as TagsIncomplete.
  void FileDone(std::size_t index, const std::string& output,
                const std::optional<TFileLoudness>& loudness, IConversionHost& host);
  void FileFailed(std::size_t index);

 private:
  struct TFile {
    std::string Source;
    std::string Album;  // empty: no album
    std::optional<TFileLoudness> Measured;
    TFileGain Gain;
    bool Failed = false;
    bool Done = false;
    std::string Output;
    std::optional<TFileLoudness> Written;
  };

  void WriteAlbumIfDone(const std::string& album, IConversionHost& host);

  TOutputFormat FFormat;
  bool FAlbums;
  bool FNormalize;
  double FTarget;
  std::vector<TFile> FFiles;
};

}  // namespace tonmeld
