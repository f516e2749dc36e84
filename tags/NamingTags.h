// The tag texts an output's folders and name can be made of, read from a
// source file through TagLib.
#pragma once

#include <string>

namespace tonmeld {

// The first value of each field, UTF-8, blanks at either end trimmed;
// empty where the source has none.
struct TNamingTags {
  std::string Artist, AlbumArtist, Album, Title, Track, Disc, Date, Genre, Composer;
};

// A file TagLib cannot read (or one without tags) gives empty fields; it
// never throws.
TNamingTags ReadNamingTags(const std::string& SourceFile);

}  // namespace tonmeld
