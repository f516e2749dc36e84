// Settings text of any shape: parsing never fails, and what Save would write
// reads back to the same sections, keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tonmeld::TIniStore first("", "Options");
  first.Parse(text);
  const std::string written = first.Serialize();

  tonmeld::TIniStore second("", "Options");
  second.Parse(written);
  if (second.Serialize() != written) std::abort();

  for (const auto& section : first.Sections())
    for (const auto& entry : section.entries) {
      const std::string* value = second.Find(section.name, entry.key);
      if (!value || *value != entry.value) std::abort();
    }
  tonmeld::ParseIniInteger(text.substr(0, 40));
  return 0;
}
