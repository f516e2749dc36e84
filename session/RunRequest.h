// A run's request from the settings: the choices a run is made with besides
// its files and the stored options (the output format, where the outputs
// go, the equalizer setting), as the window holds them in its controls and
// the command line lays its options over the stored ones.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/OutputFormats.h"
#include "conversion/ConversionUnit.h"
#include "equalizer/EqSetting.h"
#include "settings/ConfigurationUnit.h"
#include "sources/SourceList.h"

namespace tonmeld {

struct TRunChoices {
  int OutputFormat = 0;  // a stored format number; unknown ones are FLAC
  bool ToSourceFolder = true;
  std::string OutputFolder;
  TEqSetting Eq;
};

// The request for the list's rows in list order: all of them, or only
// Rows (any order; rows past the end left out).
TConversionRequest MakeRunRequest(const TRunChoices& Choices, const TSourceList& List,
                                  const std::vector<std::size_t>* Rows = nullptr);

// How many files a run of Files files converts at once: Stored (0: one per
// processor core), never more than the files and at least one.
unsigned RunJobs(int Stored, std::size_t Files);

// Choices given for one run (on a command line) laid over the settings
// file: what is given wins, everything else comes from the stored settings,
// and nothing is written back.
struct TConversionOptions {
  std::optional<TOutputFormat> Format;
  std::optional<std::string> OutputFolder;  // one folder for every output
  std::optional<std::string> NamePattern;   // cleaned as a stored one is
  std::optional<int> FlacLevel;             // 0 to 8
  std::optional<int> BitRate;               // a BitRateTable value
  std::optional<bool> CopyTags;
  std::optional<bool> FullTags;
  std::optional<int> SampleRate;  // an OutputSampleRates value, or 0: the source's
  std::optional<int> BitDepth;    // 16, 24, or 0: the source's
  std::optional<bool> Dither;
  std::optional<int> Channels;       // 1, 2, or 0: the source's
  std::optional<int> OpusBitRate;    // kbit/s, 6 to 256
  std::optional<int> VorbisQuality;  // -1 to 10
  std::optional<int> AacBitRate;     // kbit/s, 32 to 320
  std::optional<int> WavPackLevel;   // 1 to 4
  std::optional<int> Mp3VbrQuality;  // 0 to 9
  std::optional<int> ReplayGain;     // 0 off, 1 track, 2 track and album
  std::optional<bool> NormalizeLoudness;
  std::optional<int> TargetLoudness;  // LUFS, -30 to -5
  std::optional<TEqSetting> Equalizer;
  std::optional<bool> VerifyOutputs;  // each output decoded again and compared
  std::optional<std::string> PathPattern;  // folders and name from tags
  std::optional<bool> KeepFolderTree;
  std::optional<int> ExistingOutput;  // a TExistingOutput number
  std::optional<bool> CopyUnchanged;
};

// What a run reads: its choices and settings that live in memory only.
struct TConversionSetup {
  TRunChoices Choices;
  std::unique_ptr<TConfiguration> Settings;
};

// The stored settings with the options laid over them. Without an output
// folder the outputs go beside their sources unless the stored choice is a
// folder that is set. Throws EConvertError when a stored value that is read
// cannot be.
TConversionSetup ApplyConversionOptions(const TConfiguration& Stored,
                                        const TConversionOptions& Options);

}  // namespace tonmeld
