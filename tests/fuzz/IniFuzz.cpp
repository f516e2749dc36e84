// Settings text of any shape: parsing never fails, and what Save would write
// reads back to the same sections, keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ini/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tonmeld::TIniStore first("", "Options");
  first.Parse(text);
  const std::string written = first.Serialize();

  tonmeld::TIniStore second("", "Options");
  second.Parse(written);
  if (second.Serialize() != written) std::abort();

  // The same sections, keys and values in the same order.
  const auto& a = first.Sections();
  const auto& b = second.Sections();
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].entries.size() != b[i].entries.size()) std::abort();
    for (std::size_t k = 0; k < a[i].entries.size(); ++k)
      if (a[i].entries[k].key != b[i].entries[k].key ||
          a[i].entries[k].value != b[i].entries[k].value)
        std::abort();
  }
  tonmeld::ParseIniInteger(text.substr(0, 40));
  return 0;
}
