// The product's name and version as the program presents them: the window
// caption, the About box, message box captions and the command line.
#pragma once

#include <string_view>

namespace tonmeld {

inline constexpr std::string_view kAppTitle = "Tonmeld";
// Major.minor of the build's project version.
std::string_view AppVersion();

}  // namespace tonmeld
