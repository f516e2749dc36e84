// One pass over a block of float samples: its lowest and highest sample and
// how many lie past full scale. What the level report and the loudness
// meter's peak need, done in vector code: it runs over every sample of a
// conversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tonmeld {

struct TSampleRange {
  float Low = 0;  // of an empty block: 0
  float High = 0;
  std::uint64_t Over = 0;  // samples below -1 or above 1
};

// NaNs are passed over.
TSampleRange RangeOf(const float* samples, std::size_t count);

}  // namespace tonmeld
