// The effects a channel can carry: a peaking equalizer with any number of
// bands, a volume and a compressor, and the chain that runs them in priority
// order.
//
// Threading: parameters may be set from any thread. They go into a pending
// copy under a short lock and are picked up by the processing side at the
// start of its next block; filter state is only touched by the processing
// side, which never allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioLibrary.h"

namespace tonmeld::audio {

class Effect {
 public:
  virtual ~Effect() = default;
  // Called with the stream's format before the first block.
  virtual void Prepare(int rate, int channels) = 0;
  // Processes interleaved float frames in place.
  virtual void Process(float* samples, std::size_t frames) noexcept = 0;
  // Clears the signal history (not the parameters).
  virtual void Reset() noexcept = 0;
  // The BASS_BFX_* record of the effect's type; false with an error code.
  virtual int SetParameters(const void* params) = 0;
  virtual int GetParameters(void* params) = 0;
};

// Creates an effect of a BASS_FX_BFX_* type; null for unknown types.
std::unique_ptr<Effect> CreateEffect(DWORD type);

// Peaking filter coefficients of the audio EQ cookbook, bandwidth in octaves
// (with the w0/sin(w0) term) or, when bandwidth is 0, by Q. Normalised by a0.
struct BiquadCoefficients {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
BiquadCoefficients PeakingCoefficients(double rate, double centre, double gainDb,
                                       double bandwidthOctaves, double q);

// The effects of one channel, run in order of descending priority (equal
// priorities in the order they were attached).
class EffectChain {
 public:
  EffectChain(int rate, int channels);
  ~EffectChain();

  // Prepares the effect for this chain's format and inserts it.
  void Add(std::shared_ptr<Effect> effect, int priority);
  bool Remove(const Effect* effect);

  // Runs every effect over interleaved float frames, with flush-to-zero and
  // denormals-are-zero on for the duration.
  void Process(float* samples, std::size_t frames) noexcept;
  // Runs the chain over 16-bit samples: to float, effects, back with clipping.
  void Process(std::int16_t* samples, std::size_t frames) noexcept;

 private:
  struct Entry {
    std::shared_ptr<Effect> effect;
    int priority;
  };
  int rate_;
  int channels_;
  std::mutex mutex_;  // held while a block runs and while the list changes
  std::vector<Entry> entries_;
  std::vector<float> scratch_;  // for 16-bit streams, sized when the first effect comes
};

}  // namespace tonmeld::audio
