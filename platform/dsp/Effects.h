// The effects a channel can carry: a peaking equalizer with any number of
// bands, a volume and a compressor, and the chain that runs them in priority
// order.
//
// Threading: parameters and the chain's list may be changed from any thread;
// those calls are serialised among themselves by a lock of their own. They
// build a complete new parameter set or list and hand it over (see
// Published.h); the processing side takes the current one at the start of
// each block, without a lock, a wait or an allocation. Filter state is only
// touched by the processing side, one block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioLibrary.h"
#include "platform/Published.h"

namespace tonmeld::audio {

class Effect {
 public:
  virtual ~Effect() = default;
  // Called with the stream's format before the effect is first processed.
  virtual void Prepare(int rate, int channels) = 0;
  // Processes interleaved float frames in place. The result for a frame does
  // not depend on how the stream is cut into blocks.
  virtual void Process(float* samples, std::size_t frames) noexcept = 0;
  // Clears the signal history (not the parameters); processing side only.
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

  // Prepares the effect for this chain's format and inserts it. A removed
  // effect is released here, on the caller's thread, never while processing.
  void Add(std::shared_ptr<Effect> effect, int priority);
  bool Remove(const Effect* effect);

  // Runs every effect over interleaved float frames, with flush-to-zero and
  // denormals-are-zero on for the duration. One block at a time.
  //
  // Preview and conversion meet here: the output callback (Playback's
  // MixSlice, before any resampling) and the data call of a decode channel
  // (Channel::ReadFrames, whose samples the encoders get) both run the
  // channel's chain through this call on the decoder's float samples. With
  // the same settings they therefore produce the same samples, bit for bit,
  // whatever block sizes each of them uses: what is heard is what is written.
  void Process(float* samples, std::size_t frames) noexcept;
  // Runs the chain over 16-bit samples: to float, effects, back with clipping.
  void Process(std::int16_t* samples, std::size_t frames) noexcept;

 private:
  struct Entry {
    std::shared_ptr<Effect> effect;
    int priority;
  };
  using List = std::vector<Entry>;

  int rate_;
  int channels_;
  std::mutex mutex_;  // serialises Add and Remove; processing never takes it
  Published<const List> list_;
  // For 16-bit streams: made before the first list with an effect is
  // published, then left as it is.
  std::unique_ptr<float[]> scratch_;
};

}  // namespace tonmeld::audio
