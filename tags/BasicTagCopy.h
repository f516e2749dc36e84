// The basic tag copy: the eleven tag texts of a source channel as -T
// arguments for the FLAC encoder, and ID3v1 and ID3v2 tags written into MP3
// outputs. Every operation that touches a file returns false on any failure
// and reports nothing: a file whose tags cannot be copied is converted all
// the same. Outputs reach these through OutputTags.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/AudioLibraryTypes.h"

namespace tonmeld {

// The eleven tag texts, UTF-8, empty when absent.
struct TVorbisTag {
  std::string Title, Artist, Album, Genre, Year, Comment, Track, Composer, Copyright, Subtitle,
      AlbumArtist;
};

class TTagManager {
 public:
  TTagManager() = delete;

  static TVorbisTag ReadChannelTags(DWORD Channel);
  // "  -T \"Title=...\"  -T \"Artist=...\" ... " : all eleven, empty ones too.
  static std::string GetFlacTagArguments(DWORD Channel);
  // The value made safe between the double quotes of one argument.
  static std::string QuoteArgumentText(const std::string& Text);
  static bool WriteID3v1FromChannel(DWORD Channel, const std::string& OutputFile);
  static bool CopyID3v1(const std::string& SourceFile, const std::string& OutputFile);
  static bool CopyID3v2(const std::string& SourceFile, const std::string& OutputFile);
  // 0..255 from a text such as "3/12"; anything else gives 0.
  static int ParseTrackNumber(const std::string& Text);
  static std::string TextBeforeSlash(const std::string& Text);
};

// MP3 sources give copies of their ID3v1 and ID3v2 tags, others an ID3v1 tag
// made from the channel's tag texts.
void CopyTagsToOutput(DWORD Channel, const std::string& SourceFile, const std::string& OutputFile);

// True for a path ending in "mp3" in any letter case: its tags are copied as
// they are.
bool IsMp3Source(const std::string& SourceFile);

}  // namespace tonmeld
