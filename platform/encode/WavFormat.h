// WAV headers and the sample conversions that feed encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonmeld::audio {

// Largest data size a plain RIFF header can describe.
inline constexpr std::uint64_t kMaxPlainWavData = 0xFFFFFFFFull - 36 - 8 - 24;

struct WavSpec {
  int rate = 44100;
  int channels = 2;
  int bits = 16;         // 8 (unsigned), 16, 24, 32
  bool isFloat = false;  // 32-bit IEEE float
  std::uint64_t dataBytes = 0;
  std::uint64_t plainLimit = kMaxPlainWavData;  // more data than this needs RF64

  int BlockAlign() const { return channels * (bits / 8); }
};

// The channel mask flac accepts for a channel count; 0 beyond eight.
std::uint32_t DefaultChannelMask(int channels);

// WAVE_FORMAT_EXTENSIBLE is used above two channels or above 16 bits; the
// sizes are those of spec.dataBytes. When the data does not fit 32-bit sizes,
// the header is RF64 with a ds64 chunk.
std::vector<std::uint8_t> MakeWavHeader(const WavSpec& spec);
// A header with a 36-byte JUNK chunk after "WAVE", to be turned into ds64 in
// place should the data pass 4 GiB. Same length as an RF64 header.
std::vector<std::uint8_t> MakeWavHeaderWithReserve(const WavSpec& spec);
// Rewrites a header made by MakeWavHeaderWithReserve (same length) for the
// final data size: plain RIFF, or RF64 when it no longer fits.
std::vector<std::uint8_t> FinishReservedHeader(const WavSpec& spec);
// Converts interleaved float samples to integer PCM of `bits` with clipping
// (8-bit output is unsigned). Returns the bytes written.
std::size_t ConvertFloatToPcm(const float* in, std::size_t samples, int bits, std::uint8_t* out);
// The same from 16-bit samples.
std::size_t ConvertInt16ToPcm(const std::int16_t* in, std::size_t samples, int bits,
                              std::uint8_t* out);

// Mixes interleaved frames of more than two channels down to stereo, in the
// usual WAV channel order (front left/right, centre, LFE, back, side); the
// LFE is left out and the result is scaled so that it cannot clip.
void DownmixToStereo(const float* in, std::size_t frames, int channels, float* out);

}  // namespace tonmeld::audio
