// Tests that need a real output device: under the test command a missing
// device is a failure (tests/support/TestCommand.h).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AudioLibrary.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestCommand.h"

namespace tonmeld::test {

// Starts the layer on the default device, or fails / skips the test.
#define TONMELD_INIT_SOUND_DEVICE_OR_SKIP()                                                       \
  do {                                                                                            \
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr))                                               \
      TONMELD_FAIL_OR_SKIP("no sound device: BASS_Init(-1) failed with " << BASS_ErrorGetCode()); \
  } while (false)

// A sine of `frequency` Hz and peak `amplitude` on every channel, 16-bit.
inline void WriteTone(const std::filesystem::path& file, double seconds, double amplitude,
                      int rate = 44100, int channels = 2, double frequency = 1000,
                      PcmFormat format = PcmFormat::S16) {
  Signal s;
  s.rate = rate;
  s.channels = channels;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  s.samples.resize(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s.samples[i * channels + c] = amplitude * std::sin(2 * M_PI * frequency * i / rate);
  WriteWav(file, s, format);
}

inline double Rms(const float* samples, std::size_t count) {
  if (count == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double{samples[i]} * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

inline double Rms(const std::vector<float>& samples) { return Rms(samples.data(), samples.size()); }

}  // namespace tonmeld::test
