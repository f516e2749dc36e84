/*
 * Copies basic tags from a source to an output in one of two ways. CopyTagsToOutput copies the ID3
 * tags of an MP3 source from file to file, while for other sources ReadChannelTags asks the open
 * channel for its texts and an ID3v1 tag is built from them. The same texts serve as arguments for
 * the FLAC encoder. One table ties each record member to its read format and its FLAC name, so
 * reading and argument building stay in step.
 */
#include "tags/BasicTagCopy.h"

#include <optional>
#include <vector>

#include "common/CommandLine.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/Tags.h"
#include "tags/Id3.h"

namespace tonmeld {
namespace {

// One row per tag text; the member pointer lets a single loop fill or read any field of
// TVorbisTag.
struct TagField {
  std::string TVorbisTag::*member;
  const char* format;    // TAGS_Read's format string
  const char* flacName;  // the name flac stores it under
};

// The order of the record, of the reads and of the -T arguments.
constexpr TagField kTagFields[] = {
    {&TVorbisTag::Title, "%TITL", "Title"},
    {&TVorbisTag::Artist, "%ARTI", "Artist"},
    {&TVorbisTag::Album, "%ALBM", "Album"},
    {&TVorbisTag::Genre, "%GNRE", "Genre"},
    {&TVorbisTag::Year, "%YEAR", "Year"},
    {&TVorbisTag::Comment, "%CMNT", "Comment"},
    {&TVorbisTag::Track, "%TRCK", "Track"},
    {&TVorbisTag::Composer, "%COMP", "Composer"},
    {&TVorbisTag::Copyright, "%COPY", "Copyright"},
    {&TVorbisTag::Subtitle, "%SUBT", "Subtitle"},
    {&TVorbisTag::AlbumArtist, "%AART", "AlbumArtist"},
};

}  // namespace

TVorbisTag TTagManager::ReadChannelTags(DWORD Channel) {
  TVorbisTag tags;
  for (const TagField& field : kTagFields) {
    const char* text = TAGS_Read(Channel, field.format);
    // A null result becomes an empty text, since a std::string must not be built from null.
    tags.*field.member = text ? text : "";
  }
  return tags;
}

std::string TTagManager::GetFlacTagArguments(DWORD Channel) {
  const TVorbisTag tags = ReadChannelTags(Channel);
  std::string arguments;
  bool first = true;
  for (const TagField& field : kTagFields) {
    // Each argument ends with a space, so one more here puts two spaces between arguments, as the
    // first one has two in front.
    arguments += first ? "  " : " ";
    first = false;
    arguments += "-T \"";
    arguments += field.flacName;
    arguments += '=';
    arguments += QuoteArgumentText(tags.*field.member);
    arguments += "\" ";
  }
  return arguments;
}

std::string TTagManager::QuoteArgumentText(const std::string& Text) {
  return process::EscapeQuotedArgument(Text);
}

bool TTagManager::WriteID3v1FromChannel(DWORD Channel, const std::string& OutputFile) {
  try {
    const TVorbisTag tags = ReadChannelTags(Channel);
    id3::Id3v1Tag tag;
    tag.title = tags.Title;
    tag.artist = tags.Artist;
    tag.album = tags.Album;
    tag.year = tags.Year;
    tag.comment = tags.Comment;
    // A genre such as "Rock/Pop" is looked up as "Rock".
    tag.genre = id3::GenreFromName(TextBeforeSlash(tags.Genre));
    // The cast loses nothing, because ParseTrackNumber stays within 0 to 255.
    tag.track = static_cast<std::uint8_t>(ParseTrackNumber(tags.Track));
    return id3::WriteId3v1(PathFromUtf8(OutputFile), tag);
  } catch (...) {
    return false;
  }
}

bool TTagManager::CopyID3v1(const std::string& SourceFile, const std::string& OutputFile) {
  try {
    std::optional<id3::Id3v1Tag> source, output;
    // The output's tag is read as well, although only the success of that read counts: an output
    // that cannot be read is not written to.
    if (!id3::ReadId3v1(PathFromUtf8(SourceFile), source) ||
        !id3::ReadId3v1(PathFromUtf8(OutputFile), output))
      return false;
    // A source without a tag is a success with nothing to do, and the output keeps what it has.
    if (!source) return true;
    id3::Id3v1Tag tag = *source;
    // The genre travels by name, and only the listed numbers have one.
    if (tag.genre > id3::kLastGenre) tag.genre = id3::kNoGenre;
    return id3::WriteId3v1(PathFromUtf8(OutputFile), tag);
  } catch (...) {
    return false;
  }
}

bool TTagManager::CopyID3v2(const std::string& SourceFile, const std::string& OutputFile) {
  try {
    std::vector<std::uint8_t> source, output;
    if (!id3::ReadId3v2(PathFromUtf8(SourceFile), source) ||
        !id3::ReadId3v2(PathFromUtf8(OutputFile), output))
      return false;
    if (source.empty()) return true;
    const id3::Id3v2Frames frames = id3::ParseId3v2Frames(source);
    // A tag of padding only has nothing to copy; one whose first frame
    // cannot be read is damaged.
    if (frames.frames.empty()) return !frames.damaged;
    // The source tag goes over as the bytes that were read; the parsed frames served only to check
    // it.
    return id3::ReplaceId3v2(PathFromUtf8(OutputFile), source);
  } catch (...) {
    return false;
  }
}

int TTagManager::ParseTrackNumber(const std::string& Text) {
  const std::string before = TextBeforeSlash(Text);
  const std::optional<int> value = ParseDecimal(Trim(before, " \t"));
  // "3/12" gives 3 and " 7 " gives 7, while "300", "-1" and "A1" give 0.
  return value && *value >= 0 && *value <= 255 ? *value : 0;
}

std::string TTagManager::TextBeforeSlash(const std::string& Text) {
  // Without a slash find returns npos, and substr then takes the whole text.
  return Text.substr(0, Text.find('/'));
}

bool IsMp3Source(const std::string& SourceFile) {
  // A path shorter than three characters is compared whole, which keeps the start position from
  // wrapping around.
  return AsciiLower(SourceFile.substr(SourceFile.size() >= 3 ? SourceFile.size() - 3 : 0)) == "mp3";
}

void CopyTagsToOutput(DWORD Channel, const std::string& SourceFile, const std::string& OutputFile) {
  // The results are dropped on purpose here: a failed tag copy must not stop the conversion.
  if (IsMp3Source(SourceFile)) {
    TTagManager::CopyID3v1(SourceFile, OutputFile);
    TTagManager::CopyID3v2(SourceFile, OutputFile);
  } else {
    TTagManager::WriteID3v1FromChannel(Channel, OutputFile);
  }
}

}  // namespace tonmeld
