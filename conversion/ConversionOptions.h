// Choices given for one run (on a command line) laid over the settings
// file: what is given wins, everything else comes from the stored settings,
// and nothing is written back.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/OutputFormats.h"
#include "conversion/ConversionUnit.h"
#include "equalizer/EqualizerUnit.h"
#include "settings/ConfigurationUnit.h"

namespace tonmeld {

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
  std::optional<int> Channels;    // 1, 2, or 0: the source's
  std::optional<int> ReplayGain;  // 0 off, 1 track, 2 track and album
  std::optional<bool> NormalizeLoudness;
  std::optional<int> TargetLoudness;  // LUFS, -30 to -5
  std::optional<TEqPreset> Equalizer;
};

// What a run reads: the request's choices (its files still to be added) and
// settings that live in memory only.
struct TConversionSetup {
  TConversionRequest Request;
  std::unique_ptr<TConfiguration> Settings;
};

// The stored settings with the options laid over them. Without an output
// folder the outputs go beside their sources unless the stored choice is a
// folder that is set. Throws EConvertError when a stored value that is read
// cannot be.
TConversionSetup ApplyConversionOptions(const TConfiguration& Stored,
                                        const TConversionOptions& Options);

}  // namespace tonmeld
