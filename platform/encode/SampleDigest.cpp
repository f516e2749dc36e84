/*
 * Runs samples through one murmur3 hash, so that what an encoder was given can be compared with
 * what its file decodes to. AddEncoded first turns floats into the integers ConvertFloatToPcm
 * makes, then hashes them in the form a decoder returns. The hash covers raw bytes: order and
 * sample type matter, how the samples are split over calls does not.
 */
#include "platform/encode/SampleDigest.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/encode/WavFormat.h"

extern "C" {
#include <libavutil/hash.h>
}

namespace tonmeld::audio {

void SampleDigest::HashDeleter::operator()(AVHashContext* context) const {
  av_hash_freep(&context);
}

SampleDigest::SampleDigest() {
  AVHashContext* context = nullptr;
  if (av_hash_alloc(&context, "murmur3") < 0 || !context) throw std::bad_alloc();
  hash_.reset(context);
  // Allocation only chooses the algorithm; the state has to be set up before the first update.
  av_hash_init(hash_.get());
}

SampleDigest::~SampleDigest() = default;

void SampleDigest::AddEncoded(const float* samples, std::size_t count, int bits) {
  const std::size_t bytes = static_cast<std::size_t>(bits / 8);
  pcm_.resize(count * bytes);
  ConvertFloatToPcm(samples, count, bits, pcm_.data());
  // These bytes already are the 16-bit array that AddDecoded would be given.
  if (bits == 16) {
    av_hash_update(hash_.get(), pcm_.data(), pcm_.size());
    samples_ += count;
    return;
  }
  floats_.resize(count);
  const std::uint8_t* p = pcm_.data();
  // The scale a decoder's conversion to float uses (a power of two: exact
  // once the integer is a float).
  const float scale = 1.0f / static_cast<float>(std::uint64_t{1} << (bits - 1));
  for (std::size_t i = 0; i < count; ++i, p += bytes) {
    std::int32_t v = 0;
    switch (bits) {
      case 8:
        // Unsigned around 128: a byte of 255 gives 127, then 127 / 128 = 0.9921875.
        v = static_cast<std::int32_t>(p[0]) - 128;
        break;
      case 16: {
        std::int16_t s;
        std::memcpy(&s, p, sizeof s);
        v = s;
        break;
      }
      case 24: {
        // The three bytes at the top of a 32-bit word, shifted back with
        // their sign.
        const std::uint32_t word = (static_cast<std::uint32_t>(p[0]) << 8) |
                                   (static_cast<std::uint32_t>(p[1]) << 16) |
                                   (static_cast<std::uint32_t>(p[2]) << 24);
        // FF FF FF becomes 0xFFFFFF00 and shifts back to -1.
        v = static_cast<std::int32_t>(word) >> 8;
        break;
      }
      default:
        std::memcpy(&v, p, sizeof v);
        break;
    }
    floats_[i] = static_cast<float>(v) * scale;
  }
  // Counts the samples as well, so samples_ is not raised here.
  AddDecoded(floats_.data(), count);
}

void SampleDigest::AddDecoded(const std::int16_t* samples, std::size_t count) {
  av_hash_update(hash_.get(), reinterpret_cast<const std::uint8_t*>(samples),
                 count * sizeof(std::int16_t));
  samples_ += count;
}

void SampleDigest::AddDecoded(const float* samples, std::size_t count) {
  av_hash_update(hash_.get(), reinterpret_cast<const std::uint8_t*>(samples),
                 count * sizeof(float));
  samples_ += count;
}

// Also sets the count to 0, so Samples has to be read before this.
SampleDigest::Value SampleDigest::Finish() {
  Value value{};
  av_hash_final_bin(hash_.get(), value.data(), static_cast<int>(value.size()));
  av_hash_init(hash_.get());
  samples_ = 0;
  return value;
}

}  // namespace tonmeld::audio
