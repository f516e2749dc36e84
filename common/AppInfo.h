// The product's name and version as the program presents them: the window
// caption, the About box, message box captions and the command line.
#pragma once

#include <string_view>

namespace tonmeld {

inline constexpr std::string_view kAppTitle = "Tonmeld";
// Major.minor of the build's project version.
std::string_view AppVersion();

// The maker's web site, its support mail and the site name a product link
// must hold to be opened (the About box's links).
inline constexpr std::string_view kMakerWebAddress = "www.tonmeld.example";
inline constexpr std::string_view kSupportMailAddress = "support@tonmeld.example";
inline constexpr std::string_view kMakerSiteName = "tonmeld.example";

}  // namespace tonmeld
