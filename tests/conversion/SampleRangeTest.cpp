// The one-pass range of a block (its lowest and highest sample, and how many
// lie past full scale) against the plain definition, for blocks whose
// length, extremes and NaNs fall on every lane and in the tail.
#include "conversion/SampleRange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tonmeld {
namespace {

TEST(SampleRange, IsTheLowestAndHighestSampleAndTheCountPastFullScale) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-1.5f, 1.5f);
  for (const std::size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 31u, 1000u, 4099u}) {
    for (std::size_t extreme = 0; extreme < std::min<std::size_t>(count, 9); ++extreme) {
      SCOPED_TRACE(::testing::Message() << count << " samples, extremes at " << extreme);
      std::vector<float> x(count);
      for (float& v : x) v = spread(random) * 0.5f;
      // The extremes where a lane or the tail holds them.
      const std::size_t at = count - 1 - extreme;
      x[extreme] = -1.25f;
      x[at] = at == extreme ? -1.25f : 1.75f;
      const TSampleRange range = RangeOf(x.data(), x.size());
      EXPECT_EQ(range.Low, *std::min_element(x.begin(), x.end()));
      EXPECT_EQ(range.High, *std::max_element(x.begin(), x.end()));
      EXPECT_EQ(range.Over, static_cast<std::uint64_t>(std::count_if(
                                x.begin(), x.end(), [](float v) { return std::fabs(v) > 1; })));
    }
  }
  const TSampleRange none = RangeOf(nullptr, 0);
  EXPECT_EQ(none.Low, 0);
  EXPECT_EQ(none.High, 0);
  EXPECT_EQ(none.Over, 0u);
}

// A NaN anywhere (first, in a lane, in the tail) is passed over; a block of
// nothing else has the range of silence.
TEST(SampleRange, PassesOverNaNs) {
  for (const std::size_t at : {0u, 1u, 5u, 10u}) {
    std::vector<float> x = {0.1f, -0.2f, 0.3f, -0.4f,  0.5f,  -0.6f,
                            0.7f, -0.8f, 0.9f, -0.25f, 0.125f};
    x[at] = NAN;
    std::vector<float> numbers;
    for (float v : x)
      if (!std::isnan(v)) numbers.push_back(v);
    const TSampleRange range = RangeOf(x.data(), x.size());
    EXPECT_EQ(range.Low, *std::min_element(numbers.begin(), numbers.end())) << at;
    EXPECT_EQ(range.High, *std::max_element(numbers.begin(), numbers.end())) << at;
    EXPECT_EQ(range.Over, 0u);
  }
  const std::vector<float> nans(9, NAN);
  const TSampleRange range = RangeOf(nans.data(), nans.size());
  EXPECT_EQ(range.Low, 0);
  EXPECT_EQ(range.High, 0);
}

}  // namespace
}  // namespace tonmeld
