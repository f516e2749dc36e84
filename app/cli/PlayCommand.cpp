// play: plays files one after another on the default output device through
// the preview player, showing the position on the terminal.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/cli/Commands.h"
#include "common/Duration.h"
#include "common/Paths.h"
#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "equalizer/EqualizerUnit.h"
#include "player/PlayerUnit.h"

namespace tonmeld::cli {
namespace {

constexpr std::string_view kHelp =
    "usage: tonmeld-cli play [--eq FILE.eqc] [--no-eq] FILE...\n\n"
    "Plays the files in order on the default output device, with the equalizer\n"
    "setting of FILE.eqc (flat without it). Ctrl-C stops.\n\n"
    "      --eq FILE.eqc           equalizer setting to use\n"
    "      --no-eq                 no equalizer, preamp or compressor\n";

constexpr Option kOptions[] = {{"", "--eq", "a file"}, {"", "--no-eq", ""}};

std::string Clock(double seconds) {
  return FormatDuration(seconds > 0 ? static_cast<std::int32_t>(seconds) : 0);
}

int Run(const ParsedArguments& args) {
  std::string eqFile;
  bool noEq = false;
  for (const GivenOption& option : args.options) {
    if (option.name == "--eq")
      eqFile = option.value;
    else if (option.name == "--no-eq")
      noEq = true;
  }
  if (args.operands.empty()) throw UsageError("no file given");

  TEqPreset preset;
  if (!eqFile.empty() && !TEqPresetManager("").ReadPreset(eqFile, preset)) {
    std::fprintf(stderr, "tonmeld-cli: play: equalizer file '%s' not found\n", eqFile.c_str());
    return kExitUsage;
  }

  TAudioEngine engine;
  engine.InitAudioEngine(kDefaultOutputDevice);
  int status = kExitOk;
  {
    TPlayer player(engine.SampleFormatFlag());
    TEqSetting eq = preset.Setting;
    eq.Enabled = !noEq;
    player.SetEq(eq);
    std::atomic<bool> ended{false};
    player.OnPlayEnd = [&ended](TPlayer&, HSTREAM) { ended = true; };

    const InterruptWatch interrupt;
    for (const auto& path : args.operands) {
      try {
        player.OpenFile(path);
        ended = false;
        player.Play();
      } catch (const EStreamError& e) {
        std::fprintf(stderr, "tonmeld-cli: play: %s: %s\n", path.c_str(), e.what());
        status = kExitFailed;
        if (e.Code() == BASS_ERROR_INIT) break;  // nothing can play
        continue;
      }
      const std::string name = path.substr(NamePartStart(path));
      const std::string length = Clock(player.GetLength());
      while (!ended && !InterruptWatch::Interrupted()) {
        std::fprintf(stderr, "\r%s / %s  %s", Clock(player.GetPosition()).c_str(), length.c_str(),
                     name.c_str());
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      std::fprintf(stderr, "\r%s / %s  %s\n",
                   Clock(ended ? player.GetLength() : player.GetPosition()).c_str(), length.c_str(),
                   name.c_str());
      if (InterruptWatch::Interrupted()) {
        status = kExitInterrupted;
        break;
      }
    }
    player.Stop();
  }
  engine.Shutdown();
  return status;
}

}  // namespace

const Command kPlayCommand = {"play",
                              "play [--eq FILE.eqc] [--no-eq] FILE...",
                              "play files on the sound device",
                              kHelp,
                              kOptions,
                              Run};

}  // namespace tonmeld::cli
