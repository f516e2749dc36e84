// A running 128-bit digest of samples, to tell whether a file decoded again
// holds exactly the samples its encoder was given without keeping them.
// MurmurHash3 (FFmpeg's): several times faster than MD5, and a check
// against damage, not against someone forging a file, needs no
// cryptographic hash; at 128 bits a chance match is out of the question.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVHashContext;

namespace tonmeld::audio {

class SampleDigest {
 public:
  using Value = std::array<std::uint8_t, 16>;

  // Throws std::bad_alloc when the hash cannot be made.
  SampleDigest();
  ~SampleDigest();
  SampleDigest(const SampleDigest&) = delete;
  SampleDigest& operator=(const SampleDigest&) = delete;

  // Float samples as an encoder of `bits` stores them (ConvertFloatToPcm:
  // rounded and clamped). 16-bit ones are taken as those integers, as a
  // decoder gives them back without conversion; other depths in the form a
  // decoder gives such integers back as float (v / 2^(bits-1), made in
  // float), exact for 8 and 24 bits and as a float holds them for 32.
  void AddEncoded(const float* samples, std::size_t count, int bits);
  // Samples as a decoder gave them: 16-bit integers for 16-bit outputs,
  // float for the others.
  void AddDecoded(const std::int16_t* samples, std::size_t count);
  void AddDecoded(const float* samples, std::size_t count);
  std::uint64_t Samples() const { return samples_; }
  // The digest of everything added; the digest starts again afterwards.
  Value Finish();

 private:
  struct HashDeleter {
    void operator()(AVHashContext* context) const;
  };
  std::unique_ptr<AVHashContext, HashDeleter> hash_;
  std::uint64_t samples_ = 0;
  std::vector<std::uint8_t> pcm_;
  std::vector<float> floats_;
};

}  // namespace tonmeld::audio
