// ID3 tags of MP3 files: the 128-byte ID3v1 block at the end and the ID3v2
// tag at the start (versions 2.2, 2.3 and 2.4).
//
// ID3v2 tags are carried as their raw bytes: copying a tag byte for byte
// keeps its version, flags, unsynchronisation and padding exactly, where
// parsing and re-rendering would upgrade or drop frames. The frame walk here
// only answers whether a tag holds anything.
//
// The parsers read from memory and accept any input; the file functions
// return false on any failure and never leave a damaged file behind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"

namespace tonmeld::id3 {

// ---------------------------------------------------------------------------
// Text

using tonmeld::IsValidUtf8;
using tonmeld::Latin1ToUtf8;
using tonmeld::Utf8ToLatin1;

// ---------------------------------------------------------------------------
// ID3v1

inline constexpr std::size_t kId3v1Size = 128;
inline constexpr std::uint8_t kNoGenre = 255;
inline constexpr std::uint8_t kLastGenre = 147;

// Texts in UTF-8. A comment longer than 28 bytes (in ISO-8859-1) leaves no
// room for the track, which is then not stored (an ID3v1.0 block).
struct Id3v1Tag {
  std::string title, artist, album, year, comment;
  std::uint8_t track = 0;  // 0: none
  std::uint8_t genre = kNoGenre;

  bool operator==(const Id3v1Tag&) const = default;
};

// The name of genre 0..147; empty for any other number.
std::string_view GenreName(int number);
// The genre number of a name, ignoring ASCII letter case; kNoGenre when the
// name is not in the list.
std::uint8_t GenreFromName(std::string_view name);

// A block of exactly 128 bytes that starts with "TAG"; nullopt otherwise.
// Each text runs to its first zero byte.
std::optional<Id3v1Tag> ParseId3v1(std::span<const std::uint8_t> block);
// Texts cut to their fields and padded with zero bytes.
std::array<std::uint8_t, kId3v1Size> RenderId3v1(const Id3v1Tag& tag);

// ---------------------------------------------------------------------------
// ID3v2

inline constexpr std::size_t kId3v2HeaderSize = 10;
inline constexpr std::uint8_t kId3v2Unsynchronisation = 0x80;
inline constexpr std::uint8_t kId3v2ExtendedHeader = 0x40;  // compression in 2.2
inline constexpr std::uint8_t kId3v2Footer = 0x10;          // 2.4 only

struct Id3v2Header {
  int major = 0;  // 2, 3 or 4
  int revision = 0;
  std::uint8_t flags = 0;
  std::uint32_t bodySize = 0;  // the header's size field: without header and footer

  bool HasFooter() const { return major == 4 && (flags & kId3v2Footer) != 0; }
  // Header, body and footer.
  std::uint64_t TotalSize() const {
    return kId3v2HeaderSize + bodySize + (HasFooter() ? kId3v2HeaderSize : 0);
  }
};

// The header at the start of `bytes`: "ID3", version 2.2 to 2.4, revision
// below 255, a syncsafe size. nullopt when there is none.
std::optional<Id3v2Header> ParseId3v2Header(std::span<const std::uint8_t> bytes);

struct Id3v2Frame {
  std::string id;  // three characters in 2.2, four later
  std::uint32_t size = 0;
  std::uint16_t flags = 0;  // 0 in 2.2
};

struct Id3v2Frames {
  std::vector<Id3v2Frame> frames;
  // The frame area holds something that is neither a frame nor padding
  // where the walk stopped, or the tag is cut short.
  bool damaged = false;
};

// The frames of a whole tag (header included), in order, up to the padding.
// A 2.2 tag marked as compressed has no readable frames.
Id3v2Frames ParseId3v2Frames(std::span<const std::uint8_t> tag);

// The tag with the unsynchronisation scheme undone (every 0xFF 0x00 pair
// loses its zero).
std::vector<std::uint8_t> RemoveUnsynchronisation(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Files

// `tag` is set when the file's last 128 bytes begin with "TAG".
bool ReadId3v1(const std::filesystem::path& file, std::optional<Id3v1Tag>& tag);
// Overwrites the file's ID3v1 block, or appends one.
bool WriteId3v1(const std::filesystem::path& file, const Id3v1Tag& tag);

// The raw bytes of the ID3v2 tag at the start of the file, footer included;
// empty when the file has none. False when the file cannot be read or the
// tag runs past the end of the file.
bool ReadId3v2(const std::filesystem::path& file, std::vector<std::uint8_t>& tag);
// Puts `tag` (raw bytes, as ReadId3v2 gives them) at the start of the file in
// place of the ID3v2 tags it begins with.
bool ReplaceId3v2(const std::filesystem::path& file, std::span<const std::uint8_t> tag);

}  // namespace tonmeld::id3
