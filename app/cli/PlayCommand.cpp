// play: plays files one after another on the default output device through
// the preview player, showing the position on the terminal.
#include <csignal>
#include <cstdio>
#include <string>

#include <atomic>
#include <chrono>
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

constexpr int kExitInterrupted = 130;

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

constexpr const char* kPlayHelp =
    "usage: tonmeld-cli play [--eq FILE.eqc] [--no-eq] FILE...\n\n"
    "Plays the files in order on the default output device, with the equalizer\n"
    "setting of FILE.eqc (flat without it). Ctrl-C stops.\n\n"
    "      --eq FILE.eqc           equalizer setting to use\n"
    "      --no-eq                 no equalizer, preamp or compressor";

std::string Clock(double seconds) {
  return FormatDuration(seconds > 0 ? static_cast<std::int32_t>(seconds) : 0);
}

}  // namespace

int RunPlay(const Arguments& args) {
  std::string eqFile;
  bool noEq = false;
  Arguments files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::puts(kPlayHelp);
      return kExitOk;
    } else if (a == "--eq") {
      if (i + 1 >= args.size()) return UsageError("play: --eq needs a file");
      eqFile = args[++i];
    } else if (a == "--no-eq") {
      noEq = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("play: unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return UsageError("play: no file given");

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
    for (int band = 0; band < kEqBandCount; ++band) player.SetEqGain(band, preset.Gains[band]);
    player.SetPreamp(static_cast<float>(preset.Preamp));
    player.SetEqEnabled(!noEq);
    std::atomic<bool> ended{false};
    player.OnPlayEnd = [&ended](TPlayer&, HSTREAM) { ended = true; };

    g_interrupted = 0;
    auto previous = std::signal(SIGINT, OnInterrupt);
    for (const auto& path : files) {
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
      while (!ended && !g_interrupted) {
        std::fprintf(stderr, "\r%s / %s  %s", Clock(player.GetPosition()).c_str(), length.c_str(),
                     name.c_str());
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      std::fprintf(stderr, "\r%s / %s  %s\n",
                   Clock(ended ? player.GetLength() : player.GetPosition()).c_str(), length.c_str(),
                   name.c_str());
      if (g_interrupted) {
        status = kExitInterrupted;
        break;
      }
    }
    player.Stop();
    std::signal(SIGINT, previous);
  }
  engine.Shutdown();
  return status;
}

}  // namespace tonmeld::cli
