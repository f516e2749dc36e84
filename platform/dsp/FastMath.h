// Logarithm and power of two for per-sample gain computer work, accurate to
// about 1e-7 relative, several times cheaper than the library calls.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tonmeld::audio {

// log2(x) for normal positive x.
inline double FastLog2(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
  bits = (bits & 0x007FFFFFu) | 0x3F800000u;
  float mantissaF;
  std::memcpy(&mantissaF, &bits, sizeof bits);
  double m = mantissaF;  // [1, 2)
  if (m > 1.4142135623730951) {
    m *= 0.5;
    ++exponent;
  }
  // ln(m) = 2 atanh(t) with t = (m-1)/(m+1), |t| < 0.172.
  const double t = (m - 1) / (m + 1);
  const double t2 = t * t;
  const double ln = 2 * t * (1 + t2 * (1.0 / 3 + t2 * (1.0 / 5 + t2 * (1.0 / 7 + t2 * (1.0 / 9)))));
  return exponent + ln * 1.4426950408889634;
}

// 2^x, x clamped to the normal float range.
inline float FastExp2(float x) {
  x = std::clamp(x, -126.0f, 126.0f);
  const float whole = std::floor(x);
  // 2^f = sqrt(2) * e^g with g = (f - 0.5) ln 2, |g| <= 0.347.
  const double g = (static_cast<double>(x - whole) - 0.5) * 0.6931471805599453;
  const double e =
      1 +
      g * (1 + g * (1.0 / 2 + g * (1.0 / 6 + g * (1.0 / 24 + g * (1.0 / 120 + g * (1.0 / 720))))));
  const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<int>(whole) + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof bits);
  return static_cast<float>(e * 1.4142135623730951) * scale;
}

}  // namespace tonmeld::audio
