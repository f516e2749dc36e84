/*
 * Opens a source through TReadOnlyTags, takes TagLib's format-independent property map and picks
 * one text per field from it, so the same keys serve every file type TagLib maps.
 */
#include "tags/NamingTags.h"

#include <tpropertymap.h>

#include "common/Paths.h"
#include "tags/ReadOnlyTags.h"

namespace tonmeld {

TNamingTags ReadNamingTags(const std::string& SourceFile) {
  TNamingTags tags;
  try {
    const TReadOnlyTags source(PathFromUtf8(SourceFile));
    if (!source.File()) return tags;
    const TagLib::PropertyMap fields = source.File()->properties();
    // Values that are blank after trimming are passed over: "  " followed by "Ann" gives "Ann". A
    // missing key and one with only blank values both give an empty text.
    const auto first = [&](const char* key) -> std::string {
      const auto it = fields.find(key);
      if (it == fields.end()) return {};
      for (const TagLib::String& value : it->second) {
        std::string text = value.stripWhiteSpace().to8Bit(true);
        if (!text.empty()) return text;
      }
      return {};
    };
    tags.Artist = first("ARTIST");
    tags.AlbumArtist = first("ALBUMARTIST");
    tags.Album = first("ALBUM");
    tags.Title = first("TITLE");
    tags.Track = first("TRACKNUMBER");
    tags.Disc = first("DISCNUMBER");
    tags.Date = first("DATE");
    tags.Genre = first("GENRE");
    tags.Composer = first("COMPOSER");
  } catch (...) {
    // A damaged file names its output as an untagged one.
  }
  return tags;
}

}  // namespace tonmeld
