/*
 * Builds WAV headers byte by byte and converts samples to the PCM layouts such files hold. The
 * three public header functions share Build, which chooses between RIFF and RF64 and may keep room
 * for the 64-bit sizes. A header from MakeWavHeaderWithReserve can be overwritten in place by
 * FinishReservedHeader's once the data size is known, as both have the same length for the same
 * format. The converters write packed samples and return the number of bytes written.
 */
#include "platform/encode/WavFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tonmeld::audio {
namespace {

// Collects header fields, low byte first whatever the host: U16(0x1234) appends 34 12. U16 drops
// everything above the low 16 bits.
class Writer {
 public:
  void Tag(const char* fourcc) { bytes.insert(bytes.end(), fourcc, fourcc + 4); }
  void U16(std::uint32_t v) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
  std::vector<std::uint8_t> bytes;
};

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The plain form has no place for a speaker mask or a count of valid bits, so more than two
// channels or 16 bits take the extensible one.
bool Extensible(const WavSpec& s) { return s.channels > 2 || s.bits > 16; }

// 40 is the plain 16 plus the 2-byte extension length and the 22 bytes it announces.
std::uint32_t FmtSize(const WavSpec& s) { return Extensible(s) ? 40 : 16; }

void WriteFmt(Writer& w, const WavSpec& s) {
  const std::uint16_t tag = s.isFloat ? kFormatFloat : kFormatPcm;
  w.Tag("fmt ");
  w.U32(FmtSize(s));
  w.U16(Extensible(s) ? kFormatExtensible : tag);
  w.U16(static_cast<std::uint32_t>(s.channels));
  w.U32(static_cast<std::uint32_t>(s.rate));
  w.U32(static_cast<std::uint32_t>(s.rate * s.BlockAlign()));
  w.U16(static_cast<std::uint32_t>(s.BlockAlign()));
  w.U16(static_cast<std::uint32_t>(s.bits));
  if (!Extensible(s)) return;
  // The bytes still to come: valid bits (2), mask (4) and GUID (16).
  w.U16(22);
  w.U16(static_cast<std::uint32_t>(s.bits));  // valid bits
  w.U32(DefaultChannelMask(s.channels));
  // The sub-format GUID: the format tag followed by the standard suffix.
  static constexpr std::uint8_t kSuffix[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // The format field above says only "extensible", so PCM or float is told apart here.
  w.U16(tag);
  w.bytes.insert(w.bytes.end(), kSuffix, kSuffix + 14);
}

// Header bytes before the data: RIFF(12) + [ds64 or JUNK (36)] + fmt + data(8).
std::uint64_t RiffSize(const WavSpec& s, bool withReserve) {
  // Leaves out the first 8 bytes, the tag and this size itself. For 1000 bytes of 16-bit stereo
  // without reserve it is 4 + 8 + 16 + 8 + 1000 = 1036. Odd data counts one pad byte more, which
  // whoever writes the data has to add.
  return 4 + (withReserve ? 36 : 0) + 8 + FmtSize(s) + 8 + s.dataBytes + (s.dataBytes & 1);
}

// ds64 and JUNK both take 8 + 28 bytes, so fmt and the data start at the same offset with either.
// That is what allows a reserved header to become RF64 later.
std::vector<std::uint8_t> Build(const WavSpec& s, bool reserve, bool rf64) {
  Writer w;
  const std::uint64_t riff = RiffSize(s, reserve || rf64);
  w.Tag(rf64 ? "RF64" : "RIFF");
  // All ones in a 32-bit size sends the reader to ds64 for the real one; the data size below works
  // the same way.
  w.U32(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riff));
  w.Tag("WAVE");
  if (rf64) {
    w.Tag("ds64");
    w.U32(28);
    w.U64(riff);
    w.U64(s.dataBytes);
    w.U64(0);  // sample count: only needed for compressed data
    w.U32(0);  // no table
  } else if (reserve) {
    w.Tag("JUNK");
    w.U32(28);
    w.Zeros(28);
  }
  WriteFmt(w, s);
  w.Tag("data");
  w.U32(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s.dataBytes));
  return w.bytes;
}

}  // namespace

// Indexed by the channel count: 6 gives 0x3F, the six speakers of 5.1. Counts outside 0 to 8 give
// 0, meaning no speakers assigned.
std::uint32_t DefaultChannelMask(int channels) {
  static constexpr std::array<std::uint32_t, 9> kMasks = {0,    0x4,  0x3,   0x7,  0x33,
                                                          0x37, 0x3F, 0x70F, 0x63F};
  return channels >= 0 && channels < static_cast<int>(kMasks.size()) ? kMasks[channels] : 0;
}

std::vector<std::uint8_t> MakeWavHeader(const WavSpec& spec) {
  // Nothing can be added later, so dataBytes must already be known or estimated; above plainLimit
  // the header grows by the 36 bytes of ds64.
  return Build(spec, false, spec.dataBytes > spec.plainLimit);
}

std::vector<std::uint8_t> MakeWavHeaderWithReserve(const WavSpec& spec) {
  return Build(spec, true, false);
}

std::vector<std::uint8_t> FinishReservedHeader(const WavSpec& spec) {
  return Build(spec, true, spec.dataBytes > spec.plainLimit);
}

namespace {

template <typename Sample>
void Store(std::uint8_t*& out, Sample v) {
  std::memcpy(out, &v, sizeof v);
  out += sizeof v;
}

// To the nearest step (ties to even, as lrint rounds) and clamped; a NaN
// becomes 0, as lrint's invalid result did once narrowed. Plain arithmetic,
// which the compiler turns into vector code where lrint is a call a sample:
// adding and taking away 1.5 x 2^23 rounds a float of magnitude up to 2^22
// to an integer; 24-bit values need double and 1.5 x 2^52.
inline float Clamped(float x, float scale, float low, float high) {
  float v = x * scale;
  // Only a NaN differs from itself. It has to go before the clamp, whose comparisons would turn it
  // into low.
  v = v == v ? v : 0.0f;
  v = v > low ? v : low;
  return v < high ? v : high;
}

inline std::int32_t ClampRound(float x, float scale, float low, float high) {
  constexpr float kRound = 12582912.0f;
  // At this size floats are 1 apart, so the addition itself rounds: 2.5 gives 2 and 3.5 gives 4.
  // Compiler options that let it cancel the two steps would lose the rounding.
  return static_cast<std::int32_t>((Clamped(x, scale, low, high) + kRound) - kRound);
}

inline std::int32_t ClampRoundWide(float x, float scale, float low, float high) {
  constexpr double kRound = 6755399441055744.0;
  return static_cast<std::int32_t>((static_cast<double>(Clamped(x, scale, low, high)) + kRound) -
                                   kRound);
}

}  // namespace

// The scale is 2^(bits-1), one more than the highest value: at 16 bits -1.0 gives -32768, while
// 1.0 gives 32768 and is clamped to 32767. out needs room for samples * bits / 8 bytes. Another
// depth writes nothing and returns 0.
std::size_t ConvertFloatToPcm(const float* in, std::size_t samples, int bits, std::uint8_t* out) {
  std::uint8_t* const start = out;
  switch (bits) {
    // Stored unsigned: -1.0 becomes 0, silence 128 and 1.0 becomes 255.
    case 8:
      for (std::size_t i = 0; i < samples; ++i)
        *out++ = static_cast<std::uint8_t>(ClampRound(in[i], 128.0f, -128.0f, 127.0f) + 128);
      break;
    case 16:
      for (std::size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(ClampRound(in[i], 32768.0f, -32768.0f, 32767.0f));
        std::memcpy(out + 2 * i, &v, sizeof v);
      }
      out += 2 * samples;
      break;
    case 24:
      for (std::size_t i = 0; i < samples; ++i) {
        const std::int32_t v = ClampRoundWide(in[i], 8388608.0f, -8388608.0f, 8388607.0f);
        *out++ = static_cast<std::uint8_t>(v);
        *out++ = static_cast<std::uint8_t>(v >> 8);
        *out++ = static_cast<std::uint8_t>(v >> 16);
      }
      break;
    case 32:
      for (std::size_t i = 0; i < samples; ++i) {
        // In double: 2^31 - 1 is not a float, and the clamp must not wrap.
        const double v =
            std::clamp(static_cast<double>(in[i]) * 2147483648.0, -2147483648.0, 2147483647.0);
        Store(out, static_cast<std::int32_t>(std::lrint(v)));
      }
      break;
    default:
      break;
  }
  return static_cast<std::size_t>(out - start);
}

std::size_t ConvertInt16ToPcm(const std::int16_t* in, std::size_t samples, int bits,
                              std::uint8_t* out) {
  std::uint8_t* const start = out;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::int32_t v = in[i];
    switch (bits) {
      // Adding half a step can pass the top: 32767 gives 32895 >> 8 = 128, which the clamp brings
      // back to 127, stored as 255.
      case 8:
        // Round to the nearest 8-bit step.
        *out++ = static_cast<std::uint8_t>(std::clamp((v + 128) >> 8, -128, 127) + 128);
        break;
      case 16:
        Store(out, static_cast<std::int16_t>(v));
        break;
      // The value times 256, low byte first: 0x1234 becomes 00 34 12.
      case 24:
        *out++ = 0;
        *out++ = static_cast<std::uint8_t>(v);
        *out++ = static_cast<std::uint8_t>(v >> 8);
        break;
      case 32:
        // Shifted as unsigned, since shifting a negative signed value left was undefined before
        // C++20.
        Store(out, static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 16));
        break;
      default:
        break;
    }
  }
  return static_cast<std::size_t>(out - start);
}

// Needs at least three channels, as the speaker table has no entries for fewer. Each frame is
// summed before its two results are stored, at or before the place it was read from, so out may be
// the same buffer as in.
void DownmixToStereo(const float* in, std::size_t frames, int channels, float* out) {
  // Per input channel: weight into left and right.
  constexpr float h = 0.70710678f;
  float left[8] = {}, right[8] = {};
  // Speaker order of the default masks: FL FR FC LFE BL BR (SL SR), or for
  // three, four and seven channels the variants of DefaultChannelMask.
  enum Speaker { FL, FR, FC, LFE, BL, BR, BC, SL, SR };
  static constexpr Speaker kOrder[9][8] = {
      {},
      {},
      {},
      {FL, FR, FC},
      {FL, FR, BL, BR},
      {FL, FR, FC, BL, BR},
      {FL, FR, FC, LFE, BL, BR},
      {FL, FR, FC, LFE, BC, SL, SR},
      {FL, FR, FC, LFE, BL, BR, SL, SR},
  };
  // Channels past the eighth have no weight, but the stride below still steps over them.
  const int known = std::min(channels, 8);
  for (int c = 0; c < known; ++c) {
    switch (kOrder[known][c]) {
      case FL:
        left[c] = 1;
        break;
      case FR:
        right[c] = 1;
        break;
      case FC:
        left[c] = right[c] = h;
        break;
      case BC:
        left[c] = right[c] = 0.5f;
        break;
      case BL:
      case SL:
        left[c] = h;
        break;
      case BR:
      case SR:
        right[c] = h;
        break;
      // The low-frequency channel keeps weight 0 and is left out of the mix.
      case LFE:
        break;
    }
  }
  float sumL = 0, sumR = 0;
  for (int c = 0; c < known; ++c) {
    sumL += left[c];
    sumR += right[c];
  }
  // Full scale on all inputs must not pass full scale in the mix. For 5.1 each side sums to 1 +
  // 0.707 + 0.707 = 2.414, so the weights shrink by 0.414. Taking one factor for both sides keeps
  // the balance, and the 1.0 prevents any gain.
  const float norm = 1.0f / std::max({sumL, sumR, 1.0f});
  for (int c = 0; c < known; ++c) {
    left[c] *= norm;
    right[c] *= norm;
  }
  const auto stride = static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float* f = in + i * stride;
    float l = 0, r = 0;
    for (int c = 0; c < known; ++c) {
      l += left[c] * f[c];
      r += right[c] * f[c];
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
}

}  // namespace tonmeld::audio
