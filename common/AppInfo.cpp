/*
 * Supplies the version text that the TONMELD_VERSION macro sets at compile time.
 */
#include "common/AppInfo.h"

namespace tonmeld {

std::string_view AppVersion() { return TONMELD_VERSION; }

}  // namespace tonmeld
