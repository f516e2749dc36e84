// The last stage of a conversion, between the equalizer chain and the
// encoder: the samples are resampled (in float), then mixed to the output's
// channels, then dithered and rounded to the output's depth (without dither
// the encoder's own rounding is that last step). Everything an encoder
// writes passes here, and so does everything that must see exactly what it
// writes (sinks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tonmeld {

struct TOutputConfig;

namespace audio {
class Resampler;
}

// What the chain hands over: the decode channel's rate and channels, and
// the resolution its source reports (16 for lossy sources).
struct TSourceSamples {
  int Rate = 44100;
  int Channels = 2;
  int Bits = 16;
};

// What the encoder of one file receives.
struct TOutputSamples {
  int Rate = 44100;
  int Channels = 2;
  int Bits = 16;        // 8, 16, 24 or 32: the integers the encoder writes
  bool Dither = false;  // triangular dither before the rounding to Bits
};

// The output for a source under a run's settings and its format's limits:
// the chosen rate (one the format holds) or the source's (the nearest held
// one where the encoder cannot bring it there itself); the chosen channels
// or the source's, mixed to stereo beyond the format's limit; the chosen
// depth for PCM outputs, otherwise the source's resolution by the encoder
// table, at most the format's deepest. Dither
// (when on) applies to PCM outputs of 24 bits or fewer whose samples carry
// more bits than that: a source of more bits, or samples that were
// resampled, mixed to fewer channels or given a normalising gain.
TOutputSamples ChooseOutputSamples(const TSourceSamples& source, const TOutputConfig& config);

// Bits of the integers an encoder writes for a source resolution: 8 up to
// 8, 16 for 16, 32 from 32, 24 for everything between.
int EncoderBitsForResolution(int bits);

// Sees every block of the final samples of a file, in order.
class ISampleSink {
 public:
  virtual ~ISampleSink() = default;
  // A file's samples begin, in this format.
  virtual void BeginSamples(const TOutputSamples& /*format*/) {}
  // Interleaved float frames at the output's rate and channel count, as the
  // encoder is given them: it stores each as its depth's integer, rounded
  // to the nearest step and clamped (audio::ConvertFloatToPcm). Dithered
  // samples are whole steps already (k / 2^(bits-1), within the range),
  // which that rounding keeps as they are.
  virtual void Samples(const float* samples, std::size_t frames) = 0;
  // The last block was given: the file is complete, or was stopped.
  virtual void EndSamples() {}
};

// The stage for one file. Blocks go in at the source's format and come out
// to the sinks; Finish gives the resampler's tail, so that a whole input of
// N frames gives round(N x output rate / source rate) frames.
class TOutputStage {
 public:
  // Throws std::runtime_error when the resampler refuses the rates.
  TOutputStage(const TSourceSamples& source, bool floatSamples, const TOutputSamples& output);
  ~TOutputStage();
  TOutputStage(const TOutputStage&) = delete;
  TOutputStage& operator=(const TOutputStage&) = delete;

  // The sinks that see the samples, in this order; each is told the format.
  void Connect(std::vector<ISampleSink*> sinks);
  // One block of source frames: float, or 16-bit when the channel is not.
  void Process(const void* block, std::size_t frames);
  // The end of the input (complete or stopped): the tail, then EndSamples.
  void Finish();
  // A gain in dB applied after the channels are mixed and before dither
  // (normalising); 0 leaves the samples as they are.
  void SetGain(double db);

  const TOutputSamples& Output() const { return FOutput; }
  std::uint64_t FramesIn() const { return FFramesIn; }
  std::uint64_t FramesOut() const { return FFramesOut; }

 private:
  // Channels, then dither, then the sinks, for frames at the output's rate
  // and the source's channels.
  void Emit(const float* samples, std::size_t frames);
  // Dithers and rounds to whole steps of the output's depth, in place.
  void Dither(float* samples, std::size_t count);

  TSourceSamples FSource;
  bool FFloatSamples;
  TOutputSamples FOutput;
  std::unique_ptr<audio::Resampler> FResampler;
  std::vector<ISampleSink*> FSinks;
  std::vector<float> FFloats;     // a 16-bit block in float
  std::vector<float> FResampled;  // the resampler's output
  std::vector<float> FMixed;      // at the output's channels
  std::vector<float> FScaled;     // with the gain
  float FGain = 1;
  std::vector<float> FFinal;  // dithered
  std::uint64_t FFramesIn = 0;
  std::uint64_t FFramesOut = 0;
  std::uint64_t FDitherState = 0;
  bool FFinished = false;
};

}  // namespace tonmeld
