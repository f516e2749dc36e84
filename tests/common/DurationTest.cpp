/*
 * Checks how seconds become text: minutes and seconds below one hour, hours in front from 3600 on,
 * and no wrap into days, so 86400 gives 24:00:00.
 */
#include "common/Duration.h"

#include <gtest/gtest.h>

namespace tonmeld {
namespace {

TEST(FormatDuration, FieldsHaveAtLeastTwoDigitsAndHoursAppearFromOneHour) {
  const struct {
    std::int32_t seconds;
    const char* text;
  } cases[] = {
      {0, "00:00"},        {59, "00:59"},       {60, "01:00"},
      {3599, "59:59"},     {3600, "01:00:00"},  {3661, "01:01:01"},
      {86399, "23:59:59"}, {86400, "24:00:00"}, {360000, "100:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace tonmeld
