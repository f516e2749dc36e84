#include "common/Duration.h"

#include <cstdio>

namespace tonmeld {

std::string FormatDuration(std::int32_t seconds) {
  char text[32];
  const std::int32_t hours = seconds / 3600;
  if (hours > 0)
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", hours, (seconds % 3600) / 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%.2d:%.2d", seconds / 60, seconds % 60);
  return text;
}

}  // namespace tonmeld
