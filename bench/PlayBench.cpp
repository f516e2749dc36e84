// The CPU cost of previewing: playing a 44.1 kHz stereo MP3 with the full
// equalizer (15 bands off zero, a preamp and the compressor) through the
// preview player on the default output device, in per cent of one core per
// second of playback (process CPU time from getrusage over wall time; it
// covers decoding, effects, resampling, mixing and the sound server client).
//
// Needs a sound device. On a machine without a card, start a headless sound
// server first:  . scripts/audio-session.sh && audio_session_start
//
// Input: 20 s of sines over noise, encoded once with ffmpeg (libmp3lame,
// 128 kbit/s) into $TONMELD_BENCH_CACHE, else /tmp/tonmeld-bench.
// Usage: bench_play [SECONDS_TO_PLAY (default 20)] [REPEATS (default 3)]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "player/PlayerUnit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path CacheFolder() {
  if (const char* c = std::getenv("TONMELD_BENCH_CACHE")) return c;
  return fs::temp_directory_path() / "tonmeld-bench";
}

bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path MakeInput() {
  const fs::path folder = CacheFolder();
  fs::create_directories(folder);
  const fs::path mp3 = folder / "play-20s-44k-stereo.mp3";
  if (fs::exists(mp3)) return mp3;
  const fs::path part = folder / "play-20s-44k-stereo.part.mp3";
  if (!Run({"ffmpeg",
            "-nostdin",
            "-loglevel",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=220:duration=20:sample_rate=44100",
            "-f",
            "lavfi",
            "-i",
            "anoisesrc=color=pink:amplitude=0.05:duration=20:sample_rate=44100",
            "-filter_complex",
            "[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=c0",
            "-ar",
            "44100",
            "-ac",
            "2",
            "-c:a",
            "libmp3lame",
            "-b:a",
            "128k",
            part.string()}))
    return {};
  fs::rename(part, mp3);
  return mp3;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path input = MakeInput();
  if (input.empty()) {
    std::fprintf(stderr, "bench_play: could not make the MP3 input with ffmpeg\n");
    return 1;
  }

  tonmeld::TAudioEngine engine;
  if (!BASS_Init(-1, tonmeld::kOutputRate, 0, nullptr, nullptr)) {
    std::fprintf(stderr,
                 "bench_play: no sound device (error %d); on a machine without one run\n"
                 "  . scripts/audio-session.sh && audio_session_start\nfirst\n",
                 BASS_ErrorGetCode());
    return 1;
  }
  BASS_Free();
  engine.InitAudioEngine(tonmeld::kDefaultOutputDevice);

  std::vector<double> percents;
  for (int r = 0; r < repeats; ++r) {
    tonmeld::TPlayer player(engine.SampleFormatFlag());
    tonmeld::TEqSetting eq;
    for (int band = 0; band < tonmeld::kEqBandCount; ++band) eq.Gains[band] = band % 2 ? 4 : -3;
    eq.Preamp = -4;
    player.SetEq(eq);
    player.OpenFile(input.string());
    std::atomic<bool> ended{false};
    player.OnPlayEnd = [&](tonmeld::TPlayer&, HSTREAM) { ended = true; };

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    player.Play();
    while (!ended &&
           std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds))
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu = CpuSeconds() - cpuStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double played = player.GetPosition();
    player.Stop();
    percents.push_back(100.0 * cpu / wall);
    std::printf("run %d: %.2f s played, %.3f s CPU in %.2f s: %.2f %% of one core\n", r + 1, played,
                cpu, wall, percents.back());
  }
  engine.Shutdown();
  std::sort(percents.begin(), percents.end());
  std::printf("median: %.2f %% of one core per second of playback (goal: at most 3 %%)\n",
              percents[percents.size() / 2]);
  return 0;
}
