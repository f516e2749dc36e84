#include "platform/Tags.h"

#include <array>
#include <string>
#include <string_view>

#include "common/Text.h"
#include "platform/LayerInternal.h"

namespace {

using tonmeld::IsValidUtf8;
using tonmeld::Latin1ToUtf8;
using tonmeld::SameText;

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

// FFmpeg hands ID3v1 texts over as the raw ISO-8859-1 bytes of the block;
// anything that is not UTF-8 is read as that.
std::string AsUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  return Latin1ToUtf8(text);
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
      if (!value.empty() && SameText(name, key)) {
        text = AsUtf8(value);
        return text.c_str();
      }
  }
  return text.c_str();
}
