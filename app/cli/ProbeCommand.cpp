// probe: opens each file the way the file list does and prints one
// tab-separated line per file.
#include <cstdio>
#include <string>

#include "app/cli/Commands.h"
#include "common/Duration.h"
#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "sources/Probe.h"

namespace tonmeld::cli {
namespace {

constexpr std::string_view kHelp =
    "usage: tonmeld-cli probe FILE...\n\n"
    "Prints, tab-separated, per file: path, duration, byte length, sample rate,\n"
    "channels and source bits per sample (0 for lossy); or path, \"error\" and\n"
    "the message.\n";

int Run(const ParsedArguments& args) {
  if (args.operands.empty()) throw UsageError("no file given");
  TAudioEngine engine;
  engine.InitAudioEngine(kNoSoundDevice);
  int status = kExitOk;
  for (const auto& path : args.operands) {
    try {
      const TFileProbe probe = ProbeFile(path, engine.SampleFormatFlag());
      std::printf("%s\t%s\t%llu\t%u\t%u\t%u\n", path.c_str(), FormatDuration(probe.Seconds).c_str(),
                  static_cast<unsigned long long>(probe.Bytes), probe.Rate, probe.Channels,
                  probe.Bits);
    } catch (const EStreamError& e) {
      std::printf("%s\terror\t%s\n", path.c_str(), e.what());
      status = kExitFailed;
    }
    std::fflush(stdout);
  }
  engine.Shutdown();
  return status;
}

}  // namespace

const Command kProbeCommand = {
    "probe", "probe FILE...", "open each file and print its length and format", kHelp, {}, Run};

}  // namespace tonmeld::cli
