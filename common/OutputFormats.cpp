#include "common/OutputFormats.h"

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
