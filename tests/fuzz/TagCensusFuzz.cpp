// Bytes of any shape through the tag census: nothing crashes or hangs, and
// the count never passes what the bytes could hold (every counted entry
// takes at least one byte of its own).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/decode/TagCensus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto census = tonmeld::audio::CountTags(std::span<const std::uint8_t>(data, size));
  if (census.entries > size + tonmeld::audio::TagCensus::kMaxEntries) std::abort();
  return 0;
}
