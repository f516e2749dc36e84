#include "conversion/SampleRange.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tonmeld {

namespace {

// Four lanes side by side: the compiler's vector types, so that the
// comparisons become vector instructions whatever the floating-point
// options (a plain loop's min and max are kept in order, one at a time).
using TFloat4 = float __attribute__((vector_size(16)));
using TInt4 = std::int32_t __attribute__((vector_size(16)));

// Lanes are counted in 32 bits: flushed well before they could overflow.
constexpr std::size_t kCountedAtOnce = std::size_t{1} << 28;

}  // namespace

TSampleRange RangeOf(const float* samples, std::size_t count) {
  TSampleRange range;
  float low = HUGE_VALF, high = -HUGE_VALF;
  std::size_t i = 0;
  if (count >= 4) {
    TFloat4 lows = {low, low, low, low}, highs = {high, high, high, high};
    const TFloat4 one = {1, 1, 1, 1};
    const TFloat4 minusOne = -one;
    while (i + 4 <= count) {
      const std::size_t end = i + std::min(count - i, kCountedAtOnce) / 4 * 4;
      TInt4 over = {0, 0, 0, 0};
      for (; i < end; i += 4) {
        TFloat4 x;
        std::memcpy(&x, samples + i, sizeof x);
        lows = x < lows ? x : lows;
        highs = x > highs ? x : highs;
        // A true comparison is -1 in every bit.
        over -= (x > one) + (x < minusOne);
      }
      for (int lane = 0; lane < 4; ++lane) range.Over += static_cast<std::uint32_t>(over[lane]);
    }
    for (int lane = 0; lane < 4; ++lane) {
      low = lows[lane] < low ? lows[lane] : low;
      high = highs[lane] > high ? highs[lane] : high;
    }
  }
  for (; i < count; ++i) {
    const float x = samples[i];
    low = x < low ? x : low;
    high = x > high ? x : high;
    range.Over += (x > 1.0f) + (x < -1.0f);
  }
  // Nothing but NaNs, or nothing at all.
  if (low <= high) {
    range.Low = low;
    range.High = high;
  }
  return range;
}

}  // namespace tonmeld
