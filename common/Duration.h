#pragma once

#include <cstdint>
#include <string>

namespace tonmeld {

// "mm:ss", or "hh:mm:ss" from one hour on; fields have at least two digits and
// the hours grow without a day field (100 hours give "100:00:00").
std::string FormatDuration(std::int32_t seconds);

}  // namespace tonmeld
