// Loudness of what a conversion writes: the integrated loudness (EBU R 128,
// measured with libebur128) and the sample peak of the samples an encoder
// receives, the ReplayGain 2.0 values made of them, and the gain that brings
// a file (or an album) to a loudness target.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "conversion/OutputStage.h"

namespace tonmeld {

// ReplayGain 2.0 gains bring a file to this loudness.
inline constexpr double kReplayGainReference = -18.0;  // LUFS
// What silence measures: the absolute gate, below which nothing counts.
inline constexpr double kLoudnessFloor = -70.0;  // LUFS
// Normalising keeps every written sample at or below this.
inline constexpr double kPeakCeilingDbfs = -1.0;

// The stored values of the ReplayGain setting.
enum class TReplayGainMode : int { rgOff = 0, rgTrack = 1, rgAlbum = 2 };

// Measures every block it sees. Made for one file.
class TLoudnessMeter final : public ISampleSink {
 public:
  // Quantised: the peak is that of the integers the encoder stores (each
  // sample rounded to the nearest step of the format's depth, clamped), the
  // written one. Otherwise that of the samples as they come. Without
  // loudness only the peak is measured (Loudness gives the floor): the
  // loudness is known already.
  explicit TLoudnessMeter(bool quantised, bool loudness = true);
  ~TLoudnessMeter() override;
  TLoudnessMeter(const TLoudnessMeter&) = delete;
  TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

  // Throws std::runtime_error when the measurement cannot be set up.
  void BeginSamples(const TOutputSamples& format) override;
  void Samples(const float* samples, std::size_t frames) override;

  // Integrated loudness in LUFS; kLoudnessFloor for silence and for nothing.
  double Loudness() const;
  // The largest sample magnitude; 1 is full scale.
  double Peak() const { return FPeak; }
  // The depth of the samples measured (the output's).
  int Bits() const { return FBits; }

  // The integrated loudness of several files taken as one (an album): their
  // blocks gated together. Meters that saw nothing are left out.
  static double LoudnessOf(std::span<const TLoudnessMeter* const> meters);

 private:
  struct TState;
  std::unique_ptr<TState> FState;  // the library's measurement
  bool FQuantised;
  bool FLoudness;
  int FBits = 16;
  int FChannels = 0;
  double FPeak = 0;
};

// Hands the blocks it sees to another sink on a thread of its own, so that
// measuring runs beside the conversion instead of after each block. Blocks
// are copied; at most a few wait, after which Samples waits for room.
// EndSamples returns once the other sink has seen every block.
class TBackgroundSink final : public ISampleSink {
 public:
  explicit TBackgroundSink(ISampleSink& inner);
  ~TBackgroundSink() override;
  TBackgroundSink(const TBackgroundSink&) = delete;
  TBackgroundSink& operator=(const TBackgroundSink&) = delete;

  void BeginSamples(const TOutputSamples& format) override;
  void Samples(const float* samples, std::size_t frames) override;
  // Rethrows what the other sink threw on its thread.
  void EndSamples() override;

 private:
  void Run();
  // Waits until every block has been handed on.
  void Drain();

  ISampleSink& FInner;
  std::size_t FChannels = 0;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::vector<float>> FQueue;   // blocks waiting, oldest first
  std::vector<std::vector<float>> FSpare;  // blocks handed on, kept for reuse
  bool FBusy = false;                      // the thread holds a block
  bool FClosing = false;
  std::exception_ptr FError;
  std::thread FThread;
};

// What was measured of one file.
struct TFileLoudness {
  double Loudness = kLoudnessFloor;  // LUFS
  double Peak = 0;                   // linear
  int Bits = 16;                     // of the samples measured
  // Normalising: the gain the file was encoded with, and whether it was
  // lowered below the target's to keep the peaks at the ceiling.
  double GainApplied = 0;  // dB
  bool GainLowered = false;
  bool Stopped = false;  // the file was stopped before its end
  // Kept for an album's loudness.
  std::shared_ptr<const TLoudnessMeter> Meter;

  // The ReplayGain 2.0 gain in dB.
  double ReplayGain() const { return kReplayGainReference - Loudness; }
};

// The normalising gain one file is encoded with.
struct TFileGain {
  double Db = 0;
  bool Lowered = false;  // below the target's, for the peak ceiling
  // The file's own loudness before the gain, as the first pass measured it.
  double Loudness = kLoudnessFloor;  // LUFS
};

// The gain in dB that brings a loudness to the target, lowered where needed
// so that a peak of `peak` (linear) stays at or below the ceiling once the
// samples are rounded to `bits`. lowered is set when the ceiling decided.
// Silence gets no gain.
double NormalizingGain(double loudness, double peak, int bits, double target, bool& lowered);

// "-x.x LUFS, gain +y.yy dB, peak z.zzzzzz"
std::string LoudnessText(const TFileLoudness& loudness);

}  // namespace tonmeld
