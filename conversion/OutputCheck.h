// Verifying an output once it is complete: it is decoded again by the same
// decoder that reads sources. A lossless output must give back exactly the
// samples its encoder was given (a running digest of them is kept while
// encoding, so nothing is held in memory); a lossy one must decode to the
// end, to the length encoded within what its codec adds or trims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/OutputFormats.h"
#include "conversion/OutputStage.h"

namespace tonmeld {

namespace audio {
class SampleDigest;
}

// An output that does not hold what was encoded. Its text starts with
// "verification failed: ".
class EVerificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// FLAC, WAV, ALAC and WavPack: their decoded samples are the encoded ones.
bool LosslessOutput(TOutputFormat format);

// How many frames (at the output's rate) a lossy output's decoded length
// may differ from the frames encoded: what its codec's priming and padding
// can leave once the container's own length information has trimmed them.
// MP3 (the LAME header trims both): one 1152-frame frame; Opus (pre-skip
// and end granule): one 20 ms frame; Vorbis (granule positions): one
// 2048-frame long block; AAC in M4A (priming kept): 2048. 0 for lossless
// outputs: exact.
std::uint64_t LengthTolerance(TOutputFormat format, int rate);

// Sees what the encoder is given, then checks the file.
class TOutputCheck final : public ISampleSink {
 public:
  explicit TOutputCheck(TOutputFormat format);
  ~TOutputCheck() override;
  TOutputCheck(const TOutputCheck&) = delete;
  TOutputCheck& operator=(const TOutputCheck&) = delete;

  void BeginSamples(const TOutputSamples& format) override;
  void Samples(const float* samples, std::size_t frames) override;

  // Decodes the output; empty when it holds what was encoded, otherwise
  // what differs ("12345 frames decoded, 12346 encoded").
  std::string Compare(const std::string& output);

 private:
  TOutputFormat FFormat;
  bool FLossless;
  TOutputSamples FOutput;
  std::uint64_t FFrames = 0;
  std::unique_ptr<audio::SampleDigest> FEncoded;
};

}  // namespace tonmeld
