// Sample-rate conversion of interleaved float frames at very high quality
// (28-bit precision, linear phase, flat to 0.01 dB up to 91.3 % of the lower
// Nyquist frequency), delay-compensated: output frame 0 is input frame 0.
#pragma once

#include <cstddef>
#include <memory>

namespace tonmeld::audio {

class Resampler {
 public:
  // Throws std::runtime_error when the rates or the channel count are refused.
  Resampler(int inRate, int outRate, int channels);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  struct Done {
    std::size_t consumed = 0;  // input frames taken
    std::size_t produced = 0;  // output frames written
  };
  // Takes input frames while `outCapacity` frames of room last; call again
  // with the rest when not all were consumed.
  Done Process(const float* in, std::size_t inFrames, float* out, std::size_t outCapacity);
  // After the last input: the frames still held back by the filter. Call
  // until it gives 0.
  std::size_t Flush(float* out, std::size_t outCapacity);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tonmeld::audio
