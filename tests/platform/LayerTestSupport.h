// Helpers shared by the audio layer's tests: a fixture that starts and ends
// the layer, the openers as a value, reading a decode channel to its end, and
// comparing decoded samples with the signal the fixtures were made from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AudioLibrary.h"
#include "tests/support/Fixtures.h"

namespace tonmeld::test {

// Every test starts on the no-sound device with no plug-in and ends with the
// layer freed and every plug-in unloaded, whatever order the tests run in.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

enum class Opener { Stream, Wma, Ape, Flac, Music };

const char* OpenerName(Opener opener);
inline constexpr Opener kAllOpeners[] = {Opener::Stream, Opener::Wma, Opener::Ape, Opener::Flac,
                                         Opener::Music};

// Opens `file` with the opener; returns the handle (0 on failure).
DWORD Open(Opener opener, const std::filesystem::path& file, DWORD flags);

// Frees a handle of either kind.
BOOL FreeChannel(Opener opener, DWORD handle);

// Loads a plug-in by name; a plug-in loaded before counts as loaded.
bool LoadPlugin(const char* name);
void LoadAllFormatPlugins();

// The layer's error code as text with its name, for readable failures.
std::string ErrorName(int code);

// Reads a decode channel to its end in chunks of `chunkBytes`, checking the
// end protocol on the way: every call returns whole frames, the activity is 1
// until the data runs out, then -1 with BASS_ERROR_ENDED (twice) and 0.
std::vector<std::uint8_t> ReadToEnd(DWORD handle, DWORD chunkBytes = 1 << 16);
// Reads up to `bytes` bytes (less only at the end).
std::vector<std::uint8_t> ReadBytes(DWORD handle, std::size_t bytes);

std::vector<std::int16_t> AsInt16(const std::vector<std::uint8_t>& bytes);
std::vector<float> AsFloat(const std::vector<std::uint8_t>& bytes);
// Float or 16-bit data as floats (16-bit values divided by 32768).
std::vector<float> Samples(const std::vector<std::uint8_t>& bytes, bool isFloat);

// What a lossless source in `format` must decode to: the exact float value,
// and the 16-bit value with the allowed difference (0 where 16 bits hold the
// source exactly, 1 where the layer reduces the resolution).
float ExpectedFloat(PcmFormat format, double x);
std::int32_t ExpectedInt16(PcmFormat format, double x);
int Int16Tolerance(PcmFormat format);

// The first index where `decoded` differs from `expected` by more than
// `tolerance`, or -1 when they agree (sizes must match too).
template <class T, class U>
std::ptrdiff_t FirstMismatch(const std::vector<T>& decoded, const std::vector<U>& expected,
                             double tolerance) {
  const std::size_t n = std::min(decoded.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(decoded[i]) - static_cast<double>(expected[i]);
    if (d > tolerance || d < -tolerance) return static_cast<std::ptrdiff_t>(i);
  }
  return decoded.size() == expected.size() ? -1 : static_cast<std::ptrdiff_t>(n);
}

// How well lossy output matches a reference: the frame offset found by
// cross-correlation (positive when the decoded signal lags behind) and the
// signal-to-difference ratio over the overlap after that offset.
struct Match {
  long lag = 0;
  double snrDb = 0;
};
Match CompareAligned(const std::vector<float>& decoded, const std::vector<float>& reference,
                     int channels, long maxLag);

// The fixture signal as float samples.
std::vector<float> SignalAsFloat(const Signal& signal);

// FFmpeg's own decode of a file as interleaved 32-bit floats, 16-bit
// integers when `int16`; a reference for files not made from the signal.
std::vector<std::uint8_t> FfmpegDecode(const std::filesystem::path& file, bool int16);

double Rms(const std::vector<float>& samples);

}  // namespace tonmeld::test
