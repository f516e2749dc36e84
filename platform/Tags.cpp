#include "platform/Tags.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/LayerInternal.h"

namespace {

struct TagKeys {
  std::string_view format;
  std::array<std::string_view, 4> keys;  // tried in this order; empty ones unused
};

// FFmpeg's names first, then what particular containers keep instead:
// "author" in AIFF, the ID3v2.2 frames it leaves unmapped, Windows Media
// names and the album-artist spellings of APE and Vorbis comments.
const std::array<TagKeys, 11> kTagKeys = {{
    {"%TITL", {"title"}},
    {"%ARTI", {"artist", "author"}},
    {"%ALBM", {"album"}},
    {"%GNRE", {"genre"}},
    {"%YEAR", {"date", "year", "WM/Year"}},
    {"%CMNT", {"comment"}},
    {"%TRCK", {"track"}},
    {"%COMP", {"composer", "TCM"}},
    {"%COPY", {"copyright", "TCR"}},
    {"%SUBT", {"subtitle", "TIT3", "TT3", "WM/SubTitle"}},
    {"%AART", {"album_artist", "Album Artist", "AlbumArtist"}},
}};

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t cp, min;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// FFmpeg hands ID3v1 texts over as the raw ISO-8859-1 bytes of the block;
// anything that is not UTF-8 is read as that.
std::string AsUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

const char* TAGS_Read(DWORD handle, const char* fmt) {
  thread_local std::string text;
  text.clear();
  if (!fmt) return text.c_str();
  const TagKeys* wanted = nullptr;
  for (const TagKeys& entry : kTagKeys)
    if (entry.format == fmt) wanted = &entry;
  if (!wanted) return text.c_str();
  const auto channel = tonmeld::audio::FindChannelForTags(handle);
  if (!channel) return text.c_str();
  for (const std::string_view key : wanted->keys) {
    if (key.empty()) break;
    for (const auto& [name, value] : channel->Tags())
      if (!value.empty() && SameTextAscii(name, key)) {
        text = AsUtf8(value);
        return text.c_str();
      }
  }
  return text.c_str();
}
