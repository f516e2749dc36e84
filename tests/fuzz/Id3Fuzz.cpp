// Bytes of any shape through the ID3 readers: nothing crashes, every parsed
// ID3v1 block renders back to the same tag, frame walks stay inside the tag,
// and the text conversions keep their guarantees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "tags/Id3.h"

namespace id3 = tonmeld::id3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Input shorter than a block is passed whole, so the parser also meets truncated blocks; first
  // and last would be undefined for a count beyond the size.
  const auto blocks = {bytes.first(std::min(size, id3::kId3v1Size)),
                       bytes.last(std::min(size, id3::kId3v1Size))};
  for (const auto block : blocks)
    if (const auto tag = id3::ParseId3v1(block)) {
      // ID3v1 gives the title 30 bytes and the year 4; a Latin-1 byte takes at most two in UTF-8,
      // hence 60 and 8.
      if (tag->title.size() > 60 || tag->year.size() > 8) std::abort();
      const auto rendered = id3::RenderId3v1(*tag);
      if (id3::ParseId3v1(rendered) != tag) std::abort();
    }

  if (const auto header = id3::ParseId3v2Header(bytes)) {
    if (header->major < 2 || header->major > 4 || header->TotalSize() < id3::kId3v2HeaderSize)
      std::abort();
    const id3::Id3v2Frames frames = id3::ParseId3v2Frames(bytes);
    // Summed in 64 bits so that large frame sizes cannot wrap and pass the check.
    std::uint64_t total = 0;
    for (const auto& frame : frames.frames) {
      if (frame.id.size() != (header->major == 2 ? 3u : 4u)) std::abort();
      // A frame header takes 6 bytes in ID3v2.2 and 10 in later versions.
      total += frame.size + (header->major == 2 ? 6 : 10);
    }
    if (total > header->bodySize) std::abort();
  } else if (!id3::ParseId3v2Frames(bytes).damaged) {
    // Without a valid header the frame walk must report damage.
    std::abort();
  }
  if (id3::RemoveUnsynchronisation(bytes).size() > size) std::abort();

  const std::string latin1 = id3::Utf8ToLatin1(text);
  if (latin1.size() > size) std::abort();
  const std::string utf8 = id3::Latin1ToUtf8(text);
  // Every byte is a Latin-1 character, so this direction loses nothing.
  if (!id3::IsValidUtf8(utf8) || id3::Utf8ToLatin1(utf8) != text) std::abort();
  const std::uint8_t genre = id3::GenreFromName(text.substr(0, 40));
  if (genre != id3::kNoGenre && (genre > id3::kLastGenre || id3::GenreName(genre).empty()))
    std::abort();
  return 0;
}
