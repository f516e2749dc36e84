// Carrying a source's tags over to its converted file: -T arguments for the
// FLAC encoder, ID3v1 and ID3v2 tags written into MP3 outputs. Every
// operation that touches a file returns false on any failure and reports
// nothing: a file whose tags cannot be copied is converted all the same.
#pragma once

#include <cstdint>
#include <string>

#include "common/OutputFormats.h"
#include "platform/AudioLibrary.h"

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

// After the tags above: every other field and picture of the source, as an
// ID3v2.4 tag for MP3 outputs of non-MP3 sources (an MP3 source's ID3v2 tag
// is copied as it is) and as Vorbis comments and PICTURE blocks for FLAC
// outputs. Returns what was left out; empty when nothing was.
std::string CopyFullTagsToOutput(const std::string& SourceFile, const std::string& OutputFile,
                                 TTagRoute Route);

}  // namespace tonmeld
