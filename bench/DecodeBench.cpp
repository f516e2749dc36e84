// Decoding speed of the audio layer next to the ffmpeg command-line tool, and
// the cost of opening a file for its length only, relative to decoding it.
//
// Input: ten minutes of 44.1 kHz stereo (sines with slow tremolo over pink
// noise) encoded once as 128 kbit/s CBR MP3 (lame) and 16-bit FLAC (flac -5),
// kept in $TONMELD_BENCH_CACHE, else $TMPDIR/tonmeld-bench, else
// /tmp/tonmeld-bench, and reused on later runs.
//
// All times are wall-clock. The ffmpeg figures include starting the process,
// as a user of the tool would see it; the "ffmpeg_startup" entry shows how
// much of that is start-up alone.
//
// After the regular report a Markdown summary gives real-time factors and the
// ratios ours/ffmpeg (time) and probe/decode from the per-repetition medians
// and means.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "platform/AudioLibrary.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr int kSignalSeconds = 600;
constexpr int kSignalRate = 44100;
// Bump when the signal or the encoder settings change, so stale caches are
// not reused.
constexpr const char* kSignalTag = "signal-v1-600s";
constexpr DWORD kChunkBytes = 524288;
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=3";

struct Input {
  std::string key;    // short name used in benchmark names
  std::string title;  // for the summary
  std::string path;
};

std::vector<Input> gInputs;

// ---------------------------------------------------------------------------
// Input generation

// Produces the MP3 and FLAC files unless both are already cached. Results are
// written under temporary names and renamed, so an interrupted run never
// leaves a truncated file that later runs would trust.
void PrepareInputs() {
  const fs::path dir = CacheDir();
  fs::create_directories(dir);
  const fs::path mp3 = dir / (std::string(kSignalTag) + ".mp3");
  const fs::path flac = dir / (std::string(kSignalTag) + ".flac");

  if (!NonEmptyFile(mp3) || !NonEmptyFile(flac)) {
    const std::string part = ".part" + std::to_string(getpid());
    const fs::path wav = dir / (std::string(kSignalTag) + ".wav" + part);
    std::fprintf(stderr, "Generating test input in %s ...\n", dir.c_str());
    try {
      RunChecked(SignalCommand(kSignalSeconds, kSignalRate, wav));
      if (!NonEmptyFile(mp3)) {
        const fs::path tmp = mp3.string() + part;
        RunChecked({"lame", "--quiet", "--cbr", "-b", "128", wav.string(), tmp.string()});
        fs::rename(tmp, mp3);
      }
      if (!NonEmptyFile(flac)) {
        const fs::path tmp = flac.string() + part;
        RunChecked({"flac", "--silent", "-5", "-f", "-o", tmp.string(), wav.string()});
        fs::rename(tmp, flac);
      }
    } catch (...) {
      std::error_code ec;
      fs::remove(wav, ec);
      fs::remove(mp3.string() + part, ec);
      fs::remove(flac.string() + part, ec);
      throw;
    }
    std::error_code ec;
    fs::remove(wav, ec);
  }

  gInputs = {
      {"mp3", "MP3 128 kbit/s CBR (lame)", mp3.string()},
      {"flac", "FLAC 16-bit (flac -5)", flac.string()},
  };
}

// ---------------------------------------------------------------------------
// Benchmarks

// Open for decoding, pull everything through one 512 KiB buffer, free.
void BM_LayerDecode(benchmark::State& state, const Input* input) {
  std::vector<char> buffer(kChunkBytes);
  double wall = 0.0;
  double decodedSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    HSTREAM stream = 0;
    try {
      stream = tonmeld::OpenStream(input->path, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    } catch (const tonmeld::EStreamError& e) {
      state.SkipWithError(e.what());
      break;
    }
    QWORD total = 0;
    DWORD got = 0;
    for (;;) {
      got = BASS_ChannelGetData(stream, buffer.data(), kChunkBytes);
      if (got == static_cast<DWORD>(-1) || got == 0) break;
      total += got;
      benchmark::DoNotOptimize(buffer.data());
    }
    const int error = BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(stream, &info);
    BASS_StreamFree(stream);
    const double elapsed = Seconds(Clock::now() - t0);
    state.SetIterationTime(elapsed);
    wall += elapsed;

    if (got == static_cast<DWORD>(-1) && error != BASS_ERROR_ENDED) {
      state.SkipWithError(("decoding stopped with error " + std::to_string(error)).c_str());
      break;
    }
    const double bytesPerSecond = static_cast<double>(info.freq) * info.chans * sizeof(float);
    decodedSeconds = bytesPerSecond > 0 ? static_cast<double>(total) / bytesPerSecond : 0.0;
    if (decodedSeconds < 0.99 * kSignalSeconds) {
      state.SkipWithError(("only " + std::to_string(decodedSeconds) + " s were decoded").c_str());
      break;
    }
  }
  SetRealTimeFactor(state, kSignalSeconds, wall);
  state.counters["decoded_s"] = decodedSeconds;
}

// The reference: the ffmpeg tool decoding the same file to the null muxer.
void BM_FfmpegDecode(benchmark::State& state, const Input* input) {
  const std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                         "error",  "-i",       input->path,    "-f",
                                         "null",   "-"};
  double wall = 0.0;
  for (auto _ : state) {
    const std::optional<TimedExit> run = RunTimedIteration(state, args);
    if (!run) break;
    wall += run->wallSeconds;
    if (run->code != 0) {
      state.SkipWithError(("ffmpeg exited with status " + std::to_string(run->code)).c_str());
      break;
    }
  }
  SetRealTimeFactor(state, kSignalSeconds, wall);
}

// Process start and library loading alone, which the ffmpeg times include.
void BM_FfmpegStartup(benchmark::State& state) {
  const std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-version"};
  for (auto _ : state) {
    const std::optional<TimedExit> run = RunTimedIteration(state, args);
    if (!run) break;
    if (run->code != 0) {
      state.SkipWithError(("ffmpeg exited with status " + std::to_string(run->code)).c_str());
      break;
    }
  }
}

// What listing a file costs: open as a playable stream, ask the length, free.
void BM_LayerProbe(benchmark::State& state, const Input* input) {
  double lengthSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    HSTREAM stream = 0;
    try {
      stream = tonmeld::OpenStream(input->path, BASS_SAMPLE_FLOAT);
    } catch (const tonmeld::EStreamError& e) {
      state.SkipWithError(e.what());
      break;
    }
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    const int error = BASS_ErrorGetCode();
    lengthSeconds =
        length == static_cast<QWORD>(-1) ? -1.0 : BASS_ChannelBytes2Seconds(stream, length);
    BASS_StreamFree(stream);
    state.SetIterationTime(Seconds(Clock::now() - t0));
    if (length == static_cast<QWORD>(-1)) {
      state.SkipWithError(("no length: error " + std::to_string(error)).c_str());
      break;
    }
  }
  state.counters["length_s"] = lengthSeconds;
}

std::string DecodeName(const Input& in) { return in.key + "/layer_decode"; }
std::string FfmpegName(const Input& in) { return in.key + "/ffmpeg_decode"; }
std::string ProbeName(const Input& in) { return in.key + "/layer_probe"; }
constexpr const char* kStartupName = "ffmpeg_startup";

void RegisterAll() {
  for (const Input& in : gInputs) {
    // Decodes of a few hundred milliseconds each: let every repetition
    // average several of them.
    benchmark::RegisterBenchmark(DecodeName(in).c_str(), BM_LayerDecode, &in)
        ->UseManualTime()
        ->MinTime(2.0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(FfmpegName(in).c_str(), BM_FfmpegDecode, &in)
        ->UseManualTime()
        ->MinTime(2.0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(ProbeName(in).c_str(), BM_LayerProbe, &in)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(kStartupName, BM_FfmpegStartup)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// ---------------------------------------------------------------------------
// Summary

void PrintSummary(const CollectingReporter& rep) {
  std::printf("\nSummary: %d s of %d Hz stereo; median over repetitions, mean in parentheses.\n",
              kSignalSeconds, kSignalRate);
  std::printf(
      "Real-time factor = audio seconds / wall seconds. Goals: ours/ffmpeg time <= 1.00, "
      "probe/decode <= 1 %%.\n\n");
  std::printf(
      "| input | ours decode RTF | ffmpeg decode RTF | time ours/ffmpeg | ours/(ffmpeg - start-up) "
      "| probe ms | probe/decode | goals |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  const auto startup = rep.Get(kStartupName);
  const double audio = kSignalSeconds;
  for (const Input& in : gInputs) {
    const auto ours = rep.Get(DecodeName(in));
    const auto ff = rep.Get(FfmpegName(in));
    const auto probe = rep.Get(ProbeName(in));
    const std::string oursRtf = RatioPair(audio, ours.median, audio, ours.mean, "%.0fx");
    const std::string ffRtf = RatioPair(audio, ff.median, audio, ff.mean, "%.0fx");
    const std::string timeRatio = RatioPair(ours.median, ff.median, ours.mean, ff.mean, "%.2f");
    const std::string netRatio = startup.count > 0
                                     ? RatioPair(ours.median, ff.median - startup.median, ours.mean,
                                                 ff.mean - startup.mean, "%.2f")
                                     : "n/a";
    const std::string probeMs = probe.count > 0 ? Fmt("%.3f", probe.median * 1e3) + " (" +
                                                      Fmt("%.3f", probe.mean * 1e3) + ")"
                                                : "n/a";
    const std::string probeShare =
        RatioPair(probe.median * 100.0, ours.median, probe.mean * 100.0, ours.mean, "%.3f%%");
    std::string goals;
    if (ours.count > 0 && ff.count > 0) {
      goals += ours.median <= ff.median ? "speed met" : "speed MISSED";
    }
    if (ours.count > 0 && probe.count > 0) {
      if (!goals.empty()) goals += ", ";
      goals += probe.median <= 0.01 * ours.median ? "probe met" : "probe MISSED";
    }
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", in.title.c_str(), oursRtf.c_str(),
                ffRtf.c_str(), timeRatio.c_str(), netRatio.c_str(), probeMs.c_str(),
                probeShare.c_str(), goals.empty() ? "n/a" : goals.c_str());
  }
  if (startup.count > 0) {
    std::printf(
        "\nffmpeg process start-up alone (-version): %.1f ms (mean %.1f ms), included in "
        "the ffmpeg times.\n",
        startup.median * 1e3, startup.mean * 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A default repetition count, placed first so that one given on the
  // command line still wins.
  if (!InitializeWithDefaults(argc, argv, {kDefaultRepetitions})) return 1;

  try {
    PrepareInputs();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot prepare the test input: %s\n", e.what());
    return 1;
  }
  for (const Input& in : gInputs) {
    WarmPageCache(in.path);
    benchmark::AddCustomContext("input_" + in.key, in.path);
  }

  tonmeld::TAudioEngine engine;
  engine.InitAudioEngine(tonmeld::kNoSoundDevice);
  if ((engine.SampleFormatFlag() & BASS_SAMPLE_FLOAT) == 0) {
    std::fprintf(stderr, "Warning: the engine did not detect float support.\n");
  }

  RegisterAll();
  CollectingReporter reporter(ConsoleOptions(argc, argv));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);

  engine.Shutdown();
  benchmark::Shutdown();
  return 0;
}
