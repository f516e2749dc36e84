#include "common/OutputFormats.h"

#include <algorithm>
#include <cstdlib>

#include "common/CommandLine.h"

namespace tonmeld {

std::string BuildFlacCommandLine(const TEncoderCommandInput& Input) {
  std::string command = process::QuoteArgument(Input.Program) + " -" +
                        std::to_string(Input.FlacLevel) + " -s -o " +
                        process::QuoteArgument(Input.Output) + " ";
  if (!Input.TagArguments.empty()) command += " " + Input.TagArguments;
  return command + " - ";
}

std::string BuildWavCommandLine(const TEncoderCommandInput& Input) { return Input.Output; }

std::string BuildLameCommandLine(const TEncoderCommandInput& Input) {
  return process::QuoteArgument(Input.Program) + " --alt-preset cbr " +
         std::to_string(Input.BitRate) + "  - " + process::QuoteArgument(Input.Output);
}

// A fixed stream serial number in place of the encoders' random one: the
// same source and settings give the same file, as every other format does.
constexpr const char* kOggSerial = "1";

std::string BuildOpusCommandLine(const TEncoderCommandInput& Input) {
  return process::QuoteArgument(Input.Program) + " --quiet --serial " + kOggSerial + " --bitrate " +
         std::to_string(Input.OpusBitRate) + " - " + process::QuoteArgument(Input.Output);
}

std::string BuildVorbisCommandLine(const TEncoderCommandInput& Input) {
  return process::QuoteArgument(Input.Program) + " --quiet --serial " + kOggSerial + " --quality " +
         std::to_string(Input.VorbisQuality) + " -o " + process::QuoteArgument(Input.Output) + " -";
}

std::string BuildWavPackCommandLine(const TEncoderCommandInput& Input) {
  // Normal is wavpack's default; -i reads to the end of the input, whatever
  // length the header declares (a stopped file ends early).
  static constexpr const char* kModes[] = {" -f", "", " -h", " -hh"};
  const int level = std::clamp(Input.WavPackLevel, 1, 4);
  return process::QuoteArgument(Input.Program) + " -q -i" + kModes[level - 1] + " - -o " +
         process::QuoteArgument(Input.Output);
}

std::string BuildLameVbrCommandLine(const TEncoderCommandInput& Input) {
  return process::QuoteArgument(Input.Program) + " -V " + std::to_string(Input.Mp3VbrQuality) +
         " - " + process::QuoteArgument(Input.Output);
}

int NearestHeldSampleRate(const TOutputFormatInfo& format, int rate) {
  int nearest = rate;
  long long best = -1;
  for (const int held : format.SampleRates) {
    const long long distance = std::llabs(static_cast<long long>(held) - rate);
    // Lowest first: an equal distance further on is the higher rate.
    if (best < 0 || distance <= best) {
      best = distance;
      nearest = held;
    }
  }
  return nearest;
}

TOutputFormat OutputFormatFromNumber(int Number) {
  for (const TOutputFormatInfo& info : OutputFormats)
    if (OutputFormatNumber(info.Format) == Number) return info.Format;
  return TOutputFormat::ofFlac;
}

std::optional<TOutputFormat> OutputFormatFromExtension(std::string_view Extension) {
  for (const TOutputFormatInfo& info : OutputFormats)
    if (info.Extension == Extension) return info.Format;
  return std::nullopt;
}

}  // namespace tonmeld

namespace tonmeld {

std::optional<TOutputFormat> OutputFormatFromOptionName(std::string_view Name) {
  for (const TOutputFormatInfo& info : OutputFormats)
    if (info.OptionName == Name) return info.Format;
  return std::nullopt;
}

}  // namespace tonmeld
