// Speed of the channel effect chain (preamp, 15 peaking bands, compressor)
// next to the equivalent ffmpeg filter graph, on one core.
//
// Input: ten minutes of 44.1 kHz stereo float with a music-like level
// (chords with tremolo, a kick drum and pink noise under a slow loudness
// envelope), so that the compressor works part of the time. It is written
// once as a 32-bit float WAV to $TONMELD_BENCH_CACHE, else
// $TMPDIR/tonmeld-bench, else /tmp/tonmeld-bench, and read back from there on
// later runs; every measurement uses the same samples.
//
// Measurements:
//  - chain/memory: EffectChain::Process over the in-memory signal in blocks
//    of 65536 frames. Each block is copied from the source first (not timed),
//    so every repetition sees the original signal.
//  - chain/layer: the WAV opened as a float decode stream with the chain
//    attached by TChannelEqManager, pulled with BASS_ChannelGetData in
//    512 KiB blocks (decoding plus effects, wall time).
//  - decode/layer: the same without effects.
//  - chain/ffmpeg and decode/ffmpeg: the ffmpeg tool with the reference filter
//    graph, and decoding the WAV alone, both to the null muxer; wall time of
//    the child process including its start-up. Their difference estimates
//    the cost of the filters alone.
//  - effect/*: each effect of the chain alone, for where the time goes. The
//    compressor gets what it sees in the chain (the signal after preamp and
//    equalizer).
//
// Besides wall time, the CPU time of each job is recorded (of this process
// for ours, of the child for ffmpeg) as a cross-check: when other work shares
// the machine, preemption lengthens wall time but does not count as CPU time.
//
// After the regular report a Markdown summary gives real-time factors and the
// speed-ups over ffmpeg from the per-repetition medians and means.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "equalizer/EqualizerUnit.h"
#include "platform/AudioLibrary.h"
#include "platform/dsp/Effects.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr int kSignalSeconds = 600;
constexpr int kSignalRate = 44100;
constexpr int kSignalChannels = 2;
constexpr std::size_t kSignalFrames = static_cast<std::size_t>(kSignalSeconds) * kSignalRate;
// Bump when the signal changes, so that a stale cached file is not reused.
constexpr const char* kSignalTag = "effects-signal-v2-600s";
constexpr std::size_t kBlockFrames = 65536;
constexpr DWORD kChunkBytes = kBlockFrames * kSignalChannels * sizeof(float);  // 512 KiB
// Several repetitions, interleaved at random: a job on the other core then
// slows all measurements alike instead of one of them, and the medians agree.
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=7";
constexpr const char* kDefaultInterleaving = "--benchmark_enable_random_interleaving=true";
constexpr double kGoalSpeedup = 3.0;

// A "smile" curve: every band in use, nothing at 0 dB.
constexpr tonmeld::TEqGains kBandGains = {8, 7, 5, 4, 2, -2, -3, -4, -3, -2, 2, 4, 6, 7, 9};
constexpr int kPreampDb = -4;

std::vector<float> gSignal;           // interleaved stereo
std::vector<float> gCompressorInput;  // gSignal after preamp and equalizer
std::string gWavPath;

// Figures about the input, for the summary.
struct SignalFacts {
  double peakDb = 0, rmsDb = 0;
  double aboveThreshold = 0;     // share of frames over the threshold at the compressor
  double reducing = 0;           // share of frames the compressor attenuates by 0.1 dB or more
  double layerEnergyError = -1;  // relative difference of output energy, layer vs memory
};
SignalFacts gFacts;

// ---------------------------------------------------------------------------
// The input signal

// A small deterministic generator, so that every run makes the same signal.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Uniform in [-1, 1).
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }

 private:
  std::uint64_t state_;
};

// Pink noise by Paul Kellett's three-pole approximation of a -3 dB/octave
// slope.
class PinkNoise {
 public:
  explicit PinkNoise(std::uint64_t seed) : random_(seed) {}
  double Next() {
    const double white = random_.Next();
    b0_ = 0.99765 * b0_ + white * 0.0990460;
    b1_ = 0.96300 * b1_ + white * 0.2965164;
    b2_ = 0.57000 * b2_ + white * 1.0526913;
    return b0_ + b1_ + b2_ + white * 0.1848;
  }

 private:
  Random random_;
  double b0_ = 0, b1_ = 0, b2_ = 0;
};

// Per channel: a chord of three partials with its own tremolo, a 55 Hz kick
// on every beat at 120 bpm, and pink noise at -24 dBFS RMS; the whole under a
// loudness envelope with a 17 s period spanning about 16 dB. Peaks reach about
// -5 dBFS in the loud passages; in the quiet ones the compressor lets go.
std::vector<float> MakeSignal() {
  std::vector<float> out(kSignalFrames * kSignalChannels);
  constexpr double kTwoPi = 6.283185307179586;
  constexpr double kRate = kSignalRate;
  struct Voice {
    std::array<double, 3> freq;
    std::array<double, 3> amp;
    double tremoloHz;
  };
  constexpr std::array<Voice, 2> kVoices = {{
      {{220.0, 554.37, 1318.5}, {0.15, 0.09, 0.05}, 0.25},
      {{329.63, 659.25, 2637.0}, {0.15, 0.09, 0.05}, 0.2},
  }};

  // The noise first, to scale it to its target level.
  for (int ch = 0; ch < kSignalChannels; ++ch) {
    PinkNoise pink(0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(ch) * 7919);
    double sum = 0;
    for (std::size_t i = 0; i < kSignalFrames; ++i) {
      const double v = pink.Next();
      sum += v * v;
      out[i * kSignalChannels + ch] = static_cast<float>(v);
    }
    const double scale = std::pow(10.0, -24.0 / 20) / std::sqrt(sum / kSignalFrames);
    for (std::size_t i = 0; i < kSignalFrames; ++i) {
      float& s = out[i * kSignalChannels + ch];
      s = static_cast<float>(s * scale);
    }
  }

  for (std::size_t i = 0; i < kSignalFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double envelope = 0.15 + 0.85 * (0.5 + 0.5 * std::sin(kTwoPi * t / 17.0));
    const double beat = std::fmod(t, 0.5);
    const double kick = 0.12 * std::exp(-beat / 0.09) * std::sin(kTwoPi * 55.0 * beat);
    for (int ch = 0; ch < kSignalChannels; ++ch) {
      const Voice& v = kVoices[static_cast<std::size_t>(ch)];
      double chord = 0;
      for (std::size_t p = 0; p < v.freq.size(); ++p) {
        chord += v.amp[p] * std::sin(kTwoPi * std::fmod(v.freq[p] * t, 1.0));
      }
      chord *= 0.75 + 0.25 * std::sin(kTwoPi * v.tremoloHz * t);
      float& s = out[i * kSignalChannels + ch];
      s = static_cast<float>(envelope * (chord + kick + s));
    }
  }
  return out;
}

template <typename T>
void PutLe(std::vector<char>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
  }
}

template <typename T>
T GetLe(const char* p) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
  return static_cast<T>(v);
}

// RIFF/WAVE with a WAVE_FORMAT_IEEE_FLOAT fmt chunk and a fact chunk.
void WriteFloatWav(const fs::path& path, const std::vector<float>& samples) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  std::vector<char> header;
  header.insert(header.end(), {'R', 'I', 'F', 'F'});
  PutLe<std::uint32_t>(header, 4 + (8 + 18) + (8 + 4) + 8 + dataBytes);
  header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe<std::uint32_t>(header, 18);
  PutLe<std::uint16_t>(header, 3);  // IEEE float
  PutLe<std::uint16_t>(header, kSignalChannels);
  PutLe<std::uint32_t>(header, kSignalRate);
  PutLe<std::uint32_t>(header, kSignalRate * kSignalChannels * sizeof(float));
  PutLe<std::uint16_t>(header, kSignalChannels * sizeof(float));
  PutLe<std::uint16_t>(header, 32);
  PutLe<std::uint16_t>(header, 0);
  header.insert(header.end(), {'f', 'a', 'c', 't'});
  PutLe<std::uint32_t>(header, 4);
  PutLe<std::uint32_t>(header, static_cast<std::uint32_t>(samples.size() / kSignalChannels));
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  PutLe<std::uint32_t>(header, dataBytes);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  // Little-endian hosts only, like the rest of the layer.
  out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Reads back what WriteFloatWav wrote; false when the file is not that.
bool ReadFloatWav(const fs::path& path, std::vector<float>& samples) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char riff[12];
  if (!in.read(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return false;
  bool formatOk = false;
  for (;;) {
    char chunk[8];
    if (!in.read(chunk, sizeof chunk)) return false;
    const auto size = GetLe<std::uint32_t>(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      std::vector<char> fmt(size);
      if (size < 16 || !in.read(fmt.data(), size)) return false;
      formatOk = GetLe<std::uint16_t>(fmt.data()) == 3 &&
                 GetLe<std::uint16_t>(fmt.data() + 2) == kSignalChannels &&
                 GetLe<std::uint32_t>(fmt.data() + 4) == kSignalRate &&
                 GetLe<std::uint16_t>(fmt.data() + 14) == 32;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!formatOk || size != kSignalFrames * kSignalChannels * sizeof(float)) return false;
      samples.resize(kSignalFrames * kSignalChannels);
      return static_cast<bool>(in.read(reinterpret_cast<char*>(samples.data()), size));
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
}

// Loads the cached WAV, or makes the signal and caches it. The file is written
// under a temporary name and renamed, so an interrupted run never leaves a
// truncated file that later runs would trust.
void PrepareInput() {
  const fs::path dir = CacheDir();
  fs::create_directories(dir);
  const fs::path wav = dir / (std::string(kSignalTag) + ".wav");
  gWavPath = wav.string();
  if (ReadFloatWav(wav, gSignal)) return;

  std::fprintf(stderr, "Generating test input %s ...\n", wav.c_str());
  gSignal = MakeSignal();
  const fs::path part = wav.string() + ".part" + std::to_string(getpid());
  try {
    WriteFloatWav(part, gSignal);
    fs::rename(part, wav);
  } catch (...) {
    std::error_code ec;
    fs::remove(part, ec);
    throw;
  }
}

// ---------------------------------------------------------------------------
// The chain

double ToDb(double v) {
  return v > 0 ? 20 * std::log10(v) : -std::numeric_limits<double>::infinity();
}

void Set(tonmeld::audio::Effect& effect, const tonmeld::audio::EffectParameters& params) {
  if (!effect.SetParameters(params)) throw std::runtime_error("effect parameter refused");
}

enum EffectSet : unsigned { kVolume = 1, kEqualizer = 2, kCompressor = 4, kAll = 7 };

// The chain TChannelEqManager attaches, built directly on an EffectChain, or
// a part of it.
std::unique_ptr<tonmeld::audio::EffectChain> MakeChain(unsigned effects = kAll) {
  using namespace tonmeld;
  auto chain = std::make_unique<audio::EffectChain>(kSignalRate, kSignalChannels);

  if (effects & kVolume) {
    std::shared_ptr<audio::Effect> volume = audio::CreateEffect(audio::EffectType::Volume);
    Set(*volume,
        audio::VolumeSetting{audio::kAllChannels, TChannelEqManager::PreampToVolume(kPreampDb)});
    chain->Add(volume, kVolumePriority);
  }

  if (effects & kEqualizer) {
    std::shared_ptr<audio::Effect> eq = audio::CreateEffect(audio::EffectType::PeakEq);
    for (int n = 0; n < kEqBandCount; ++n)
      Set(*eq,
          audio::PeakEqBand{n, EqBandwidths[n], 0.0f, static_cast<float>(EqCenterFrequencies[n]),
                            static_cast<float>(kBandGains[n]), audio::kAllChannels});
    chain->Add(eq, kEqPriority);
  }

  if (effects & kCompressor) {
    std::shared_ptr<audio::Effect> compressor = audio::CreateEffect(audio::EffectType::Compressor);
    Set(*compressor, kCompressorSettings);
    chain->Add(compressor, kCompressorPriority);
  }
  return chain;
}

// Output energy of the full chain through the layer, or -1 on failure.
double LayerOutputEnergy() {
  HSTREAM stream = tonmeld::OpenStream(gWavPath, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
  tonmeld::TChannelEqManager eq;
  eq.Set(tonmeld::TEqSetting{kBandGains, kPreampDb});
  eq.SetChannel(stream);
  std::vector<float> buffer(kChunkBytes / sizeof(float));
  double energy = 0;
  for (;;) {
    const DWORD got = BASS_ChannelGetData(stream, buffer.data(), kChunkBytes);
    if (got == static_cast<DWORD>(-1) || got == 0) break;
    for (std::size_t i = 0; i < got / sizeof(float); ++i) energy += double{buffer[i]} * buffer[i];
  }
  eq.Detach();
  BASS_StreamFree(stream);
  return energy;
}

// Level of the input and how much of the time the compressor works, from the
// chain with and without it; keeps the compressor's input for effect/compressor
// and checks that the layer runs the same chain.
void MeasureSignal() {
  double peak = 0, sum = 0;
  for (const float s : gSignal) {
    peak = std::max(peak, double{std::fabs(s)});
    sum += double{s} * s;
  }
  gFacts.peakDb = ToDb(peak);
  gFacts.rmsDb = ToDb(std::sqrt(sum / static_cast<double>(gSignal.size())));

  auto before = MakeChain(kVolume | kEqualizer);
  auto full = MakeChain(kAll);
  gCompressorInput.resize(gSignal.size());
  const float threshold =
      static_cast<float>(std::pow(10.0, tonmeld::kCompressorSettings.threshold / 20));
  const float reduced = static_cast<float>(std::pow(10.0, -0.1 / 20));
  std::vector<float> a(kBlockFrames * kSignalChannels), b(a.size());
  std::size_t above = 0, reducing = 0;
  double energy = 0;
  for (std::size_t pos = 0; pos < kSignalFrames; pos += kBlockFrames) {
    const std::size_t n = std::min(kBlockFrames, kSignalFrames - pos);
    const float* src = gSignal.data() + pos * kSignalChannels;
    std::copy(src, src + n * kSignalChannels, a.begin());
    std::copy(src, src + n * kSignalChannels, b.begin());
    before->Process(a.data(), n);
    full->Process(b.data(), n);
    std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n * kSignalChannels),
              gCompressorInput.begin() + static_cast<std::ptrdiff_t>(pos * kSignalChannels));
    for (std::size_t i = 0; i < n; ++i) {
      const float* fa = &a[i * kSignalChannels];
      const float* fb = &b[i * kSignalChannels];
      const int loud = std::fabs(fa[0]) >= std::fabs(fa[1]) ? 0 : 1;
      if (std::fabs(fa[loud]) > threshold) ++above;
      if (std::fabs(fb[loud]) < std::fabs(fa[loud]) * reduced) ++reducing;
      energy += double{fb[0]} * fb[0] + double{fb[1]} * fb[1];
    }
  }
  gFacts.aboveThreshold = static_cast<double>(above) / kSignalFrames;
  gFacts.reducing = static_cast<double>(reducing) / kSignalFrames;

  const double layer = LayerOutputEnergy();
  gFacts.layerEnergyError = energy > 0 ? std::fabs(layer - energy) / energy : -1;
}

// ---------------------------------------------------------------------------
// Benchmarks

void SetCpuSeconds(benchmark::State& state, double cpuSeconds) {
  if (state.iterations() > 0) {
    state.counters["cpu_s"] = cpuSeconds / static_cast<double>(state.iterations());
  }
}

// A chain (or a part of it) over an in-memory signal. Only the Process calls
// are timed; building the chain and copying each source block are not.
void BM_Memory(benchmark::State& state, unsigned effects, const std::vector<float>* source) {
  std::vector<float> block(kBlockFrames * kSignalChannels);
  double wall = 0.0;
  double cpu = 0.0;
  for (auto _ : state) {
    auto chain = MakeChain(effects);
    Clock::duration elapsed{};
    for (std::size_t pos = 0; pos < kSignalFrames; pos += kBlockFrames) {
      const std::size_t n = std::min(kBlockFrames, kSignalFrames - pos);
      const float* src = source->data() + pos * kSignalChannels;
      std::copy(src, src + n * kSignalChannels, block.begin());
      const double c0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      const auto t0 = Clock::now();
      chain->Process(block.data(), n);
      elapsed += Clock::now() - t0;
      cpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c0;
      benchmark::DoNotOptimize(block.data());
      benchmark::ClobberMemory();
    }
    state.SetIterationTime(Seconds(elapsed));
    wall += Seconds(elapsed);
  }
  SetRealTimeFactor(state, kSignalSeconds, wall);
  SetCpuSeconds(state, cpu);
}

// Open the WAV as a float decode stream, optionally attach the chain, pull
// everything through one 512 KiB buffer, free. All of it is timed.
void BM_Layer(benchmark::State& state, bool withChain) {
  std::vector<char> buffer(kChunkBytes);
  double wall = 0.0;
  double cpu = 0.0;
  double decodedSeconds = 0.0;
  for (auto _ : state) {
    const double c0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = Clock::now();
    HSTREAM stream = 0;
    try {
      stream = tonmeld::OpenStream(gWavPath, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    } catch (const tonmeld::EStreamError& e) {
      state.SkipWithError(e.what());
      break;
    }
    tonmeld::TChannelEqManager eq;
    if (withChain) {
      eq.Set(tonmeld::TEqSetting{kBandGains, kPreampDb});
      eq.SetChannel(stream);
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
    const bool attached = eq.EqFx() != 0 && eq.VolumeFx() != 0 && eq.CompressorFx() != 0;
    if (withChain) eq.Detach();
    BASS_StreamFree(stream);
    const double elapsed = Seconds(Clock::now() - t0);
    cpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    state.SetIterationTime(elapsed);
    wall += elapsed;

    if (withChain && !attached) {
      state.SkipWithError("the effects could not be attached");
      break;
    }
    if (got == static_cast<DWORD>(-1) && error != BASS_ERROR_ENDED) {
      state.SkipWithError(("decoding stopped with error " + std::to_string(error)).c_str());
      break;
    }
    decodedSeconds = static_cast<double>(total) / (kSignalRate * kSignalChannels * sizeof(float));
    if (decodedSeconds < 0.99 * kSignalSeconds) {
      state.SkipWithError(("only " + std::to_string(decodedSeconds) + " s were decoded").c_str());
      break;
    }
  }
  SetRealTimeFactor(state, kSignalSeconds, wall);
  SetCpuSeconds(state, cpu);
  state.counters["decoded_s"] = decodedSeconds;
}

std::string Gain(double db) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", db);
  return buf;
}

// The ffmpeg filter graph with the same transfer functions: double-precision
// volume and peaking filters, and a peak-detecting compressor linked on the
// loudest channel.
std::string ReferenceFilters() {
  std::string f = "aformat=sample_fmts=dblp,volume=" + Gain(kPreampDb) + "dB:precision=double";
  for (int n = 0; n < tonmeld::kEqBandCount; ++n) {
    f += ",equalizer=f=" + std::to_string(tonmeld::EqCenterFrequencies[n]) +
         ":t=o:w=0.666667:g=" + Gain(kBandGains[n]) + ":r=f64";
  }
  const auto& c = tonmeld::kCompressorSettings;
  f += ",acompressor=threshold=" + Gain(c.threshold) + "dB:ratio=" + Gain(c.ratio) +
       ":attack=" + Gain(c.attack) + ":release=" + Gain(c.release) +
       ":makeup=1:link=maximum:detection=peak";
  return f;
}

std::vector<std::string> FfmpegArgs(bool withFilters) {
  std::vector<std::string> args = {"ffmpeg",    "-nostdin", "-hide_banner",
                                   "-loglevel", "error",    "-filter_threads",
                                   "1",         "-i",       gWavPath};
  if (withFilters) {
    args.push_back("-af");
    args.push_back(ReferenceFilters());
  }
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

void BM_Ffmpeg(benchmark::State& state, bool withFilters) {
  const std::vector<std::string> args = FfmpegArgs(withFilters);
  double wall = 0.0;
  double cpu = 0.0;
  for (auto _ : state) {
    const std::optional<TimedExit> run = RunTimedIteration(state, args);
    if (!run) break;
    wall += run->wallSeconds;
    cpu += run->cpuSeconds;
    if (run->code != 0) {
      state.SkipWithError(
          ("ffmpeg exited with status " + std::to_string(run->code) + ": " + JoinArgs(args))
              .c_str());
      break;
    }
  }
  SetRealTimeFactor(state, kSignalSeconds, wall);
  SetCpuSeconds(state, cpu);
}

constexpr const char* kChainMemory = "chain/memory";
constexpr const char* kChainLayer = "chain/layer";
constexpr const char* kDecodeLayer = "decode/layer";
constexpr const char* kChainFfmpeg = "chain/ffmpeg";
constexpr const char* kDecodeFfmpeg = "decode/ffmpeg";
constexpr const char* kEffectVolume = "effect/volume";
constexpr const char* kEffectEq = "effect/eq15";
constexpr const char* kEffectCompressor = "effect/compressor";

void RegisterAll() {
  // Whole-signal runs of one to a few seconds: one iteration per repetition.
  benchmark::RegisterBenchmark(kChainMemory, BM_Memory, kAll, &gSignal)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kChainLayer, BM_Layer, true)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kChainFfmpeg, BM_Ffmpeg, true)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  // Shorter runs: let every repetition average a few of them.
  benchmark::RegisterBenchmark(kDecodeLayer, BM_Layer, false)
      ->UseManualTime()
      ->MinTime(1.0)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kDecodeFfmpeg, BM_Ffmpeg, false)
      ->UseManualTime()
      ->MinTime(1.0)
      ->Unit(benchmark::kMillisecond);
  // Where the time of the chain goes.
  // A few milliseconds each, but every iteration also copies the whole
  // signal untimed: a fixed count keeps the run short.
  benchmark::RegisterBenchmark(kEffectVolume, BM_Memory, kVolume, &gSignal)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kEffectEq, BM_Memory, kEqualizer, &gSignal)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kEffectCompressor, BM_Memory, kCompressor, &gCompressorInput)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

// ---------------------------------------------------------------------------
// Summary

std::string CurveText() {
  std::string s;
  for (int n = 0; n < tonmeld::kEqBandCount; ++n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%+d", s.empty() ? "" : " ", kBandGains[n]);
    s += buf;
  }
  return s;
}

// "median (mean)" in seconds, or "n/a".
std::string SecondsPair(const Stats& s) {
  if (s.count == 0 || s.median <= 0) return "n/a";
  return Fmt("%.3f", s.median) + " (" + Fmt("%.3f", s.mean) + ")";
}

// a - b, for costs estimated as a difference of two jobs.
Stats Difference(const Stats& a, const Stats& b) {
  Stats d;
  if (a.count > 0 && b.count > 0) {
    d.median = a.median - b.median;
    d.mean = a.mean - b.mean;
    d.count = std::min(a.count, b.count);
  }
  return d;
}

void PrintSummary(const CollectingReporter& rep) {
  const double audio = kSignalSeconds;
  const auto& c = tonmeld::kCompressorSettings;

  std::printf("\nSummary: %d s of %d Hz stereo float, one core. Preamp %+d dB; bands %s dB;\n",
              kSignalSeconds, kSignalRate, kPreampDb, CurveText().c_str());
  std::printf("compressor %.0f dB, %.0f:1, attack %.0f ms, release %.0f ms.\n", c.threshold,
              c.ratio, c.attack, c.release);
  std::printf(
      "Input: peak %.1f dBFS, RMS %.1f dBFS; at the compressor %.0f %% of the frames are above "
      "the threshold and %.0f %% are reduced by 0.1 dB or more.\n",
      gFacts.peakDb, gFacts.rmsDb, 100 * gFacts.aboveThreshold, 100 * gFacts.reducing);
  if (gFacts.layerEnergyError >= 0) {
    std::printf(
        "Output energy through the layer vs the in-memory chain: relative difference %.1e (%s).\n",
        gFacts.layerEnergyError, gFacts.layerEnergyError < 1e-6 ? "same chain" : "DIFFERS");
  }
  std::printf(
      "Median over repetitions, mean in parentheses; real-time factor = audio seconds / wall "
      "seconds.\n\n");

  struct Job {
    const char* title;
    Stats wall;
    Stats cpu;
  };
  auto job = [&](const char* title, const char* name) {
    return Job{title, rep.Get(name), rep.Get(name, "cpu_s")};
  };
  const Job memory = job("ours: chain on an in-memory buffer", kChainMemory);
  const Job layer = job("ours: float WAV decode + chain through the layer", kChainLayer);
  const Job layerDecode = job("ours: float WAV decode through the layer", kDecodeLayer);
  const Job layerChain{"ours: chain inside the layer (difference)",
                       Difference(layer.wall, layerDecode.wall),
                       Difference(layer.cpu, layerDecode.cpu)};
  const Job ffChain = job("ffmpeg: reference chain, whole command", kChainFfmpeg);
  const Job ffDecode = job("ffmpeg: float WAV decode, whole command", kDecodeFfmpeg);
  const Job ffFilters{"ffmpeg: filters alone (difference)", Difference(ffChain.wall, ffDecode.wall),
                      Difference(ffChain.cpu, ffDecode.cpu)};

  const Job jobs[] = {memory, layer, layerDecode, layerChain, ffChain, ffDecode, ffFilters};
  std::printf("| job | wall seconds | real-time factor | CPU seconds |\n|---|---|---|---|\n");
  for (const Job& j : jobs) {
    std::printf("| %s | %s | %s | %s |\n", j.title, SecondsPair(j.wall).c_str(),
                RatioPair(audio, j.wall.median, audio, j.wall.mean, "%.0fx").c_str(),
                SecondsPair(j.cpu).c_str());
  }

  struct Comparison {
    const char* title;
    const Job& ours;
    const Job& reference;
  };
  const Comparison comparisons[] = {
      {"chain in memory vs ffmpeg reference chain", memory, ffChain},
      {"layer decode + chain vs ffmpeg reference chain", layer, ffChain},
      {"chain in memory vs ffmpeg filters alone", memory, ffFilters},
  };
  std::printf(
      "\n| comparison | speed-up, wall (ffmpeg / ours) | speed-up, CPU | goal >= %.2fx (wall) "
      "|\n|---|---|---|---|\n",
      kGoalSpeedup);
  for (const Comparison& cmp : comparisons) {
    const Stats& ours = cmp.ours.wall;
    const Stats& ref = cmp.reference.wall;
    const bool measured = ours.count > 0 && ref.count > 0 && ours.median > 0 && ref.median > 0;
    std::printf("| %s | %s | %s | %s |\n", cmp.title,
                RatioPair(ref.median, ours.median, ref.mean, ours.mean, "%.2fx").c_str(),
                RatioPair(cmp.reference.cpu.median, cmp.ours.cpu.median, cmp.reference.cpu.mean,
                          cmp.ours.cpu.mean, "%.2fx")
                    .c_str(),
                !measured                                  ? "n/a"
                : ref.median >= kGoalSpeedup * ours.median ? "met"
                                                           : "MISSED");
  }

  // Where the time goes.
  const Job parts[] = {
      job("preamp (volume)", kEffectVolume),
      job("equalizer, 15 bands", kEffectEq),
      job("compressor", kEffectCompressor),
  };
  std::printf(
      "\n| effect alone | wall seconds | real-time factor | share of the chain "
      "|\n|---|---|---|---|\n");
  double sum = 0.0;
  for (const Job& j : parts) {
    sum += j.wall.median;
    std::printf("| %s | %s | %s | %s |\n", j.title, SecondsPair(j.wall).c_str(),
                RatioPair(audio, j.wall.median, audio, j.wall.mean, "%.0fx").c_str(),
                memory.wall.median > 0 && j.wall.count > 0
                    ? Fmt("%.0f %%", 100 * j.wall.median / memory.wall.median).c_str()
                    : "n/a");
  }
  if (memory.wall.median > 0 && sum > 0) {
    std::printf("| sum of the three | %.3f | %.0fx | %.0f %% |\n", sum, audio / sum,
                100 * sum / memory.wall.median);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Default repetitions and interleaving, placed first so that flags given on
  // the command line still win.
  if (!InitializeWithDefaults(argc, argv, {kDefaultRepetitions, kDefaultInterleaving})) return 1;

  try {
    PrepareInput();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot prepare the test input: %s\n", e.what());
    return 1;
  }
  WarmPageCache(gWavPath);
  benchmark::AddCustomContext("input", gWavPath);
  benchmark::AddCustomContext("ffmpeg_filters", ReferenceFilters());

  tonmeld::TAudioEngine engine;
  engine.InitAudioEngine(tonmeld::kNoSoundDevice);
  if ((engine.SampleFormatFlag() & BASS_SAMPLE_FLOAT) == 0) {
    std::fprintf(stderr, "Warning: the engine did not detect float support.\n");
  }

  try {
    MeasureSignal();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot measure the test input: %s\n", e.what());
    return 1;
  }

  RegisterAll();
  CollectingReporter reporter(ConsoleOptions(argc, argv));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);

  engine.Shutdown();
  benchmark::Shutdown();
  return 0;
}
