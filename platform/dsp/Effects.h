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
#include <variant>
#include <vector>

#include "platform/dsp/Published.h"

namespace tonmeld::audio {

enum class EffectType : std::uint8_t { PeakEq, Volume, Compressor };

// The channel selector of the parameter sets: each effect takes only this.
inline constexpr int kAllChannels = -1;

// One band of the peaking equalizer.
struct PeakEqBand {
  int band = 0;         // band index; a new index creates the band
  float bandwidth = 0;  // octaves; 0 means q is used
  float q = 0;
  float centre = 0;  // Hz
  float gain = 0;    // dB
  int channel = kAllChannels;
};

struct VolumeSetting {
  int channel = kAllChannels;
  float volume = 1;  // linear factor
};

struct CompressorSetting {
  float gain = 0;       // makeup gain, dB
  float threshold = 0;  // dB
  float ratio = 1;
  float attack = 10;    // ms
  float release = 200;  // ms
  int channel = kAllChannels;
};

// The parameter set of an effect: the alternative of its type.
using EffectParameters = std::variant<PeakEqBand, VolumeSetting, CompressorSetting>;

class Effect {
 public:
  virtual ~Effect() = default;
  virtual EffectType Type() const = 0;
  // Called with the stream's format before the effect is first processed.
  virtual void Prepare(int rate, int channels) = 0;
  // Processes interleaved float frames in place. The result for a frame does
  // not depend on how the stream is cut into blocks.
  virtual void Process(float* samples, std::size_t frames) noexcept = 0;
  // Clears the signal history (not the parameters); processing side only.
  virtual void Reset() noexcept = 0;
  // False when the set is refused: another type's, or values out of range.
  virtual bool SetParameters(const EffectParameters& params) = 0;
  // Fills in the set, which must hold this effect's type; for the equalizer
  // it names the band asked about. False when refused (an unknown band).
  virtual bool GetParameters(EffectParameters& params) = 0;
};

std::unique_ptr<Effect> CreateEffect(EffectType type);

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
