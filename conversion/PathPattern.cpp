/*
 * Turns a pattern such as "%artist%/%album%/%track% %title%" into a relative path without
 * extension. ExpandPathPattern splits at the slashes before any token is replaced, so a slash
 * inside a tag becomes "_" and makes no folder. Each segment then goes through ExpandSegment,
 * which fills in cleaned tag values, and SafeName, which trims and shortens the result. TokenAt
 * serves both the expansion and PathPatternUsesTags, so both know the same tokens.
 */
#include "conversion/PathPattern.h"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "conversion/OutputNaming.h"

namespace tonmeld {

namespace {

bool IsControl(char c) {
  // Without the cast, bytes of UTF-8 characters would be negative where char is signed and pass
  // for control codes.
  const auto code = static_cast<unsigned char>(c);
  return code < 0x20 || code == 0x7F;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "3/12" gives "3": the number without its total.
std::string_view BeforeSlash(std::string_view text) {
  text = text.substr(0, text.find('/'));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::string TrackText(std::string_view track) {
  std::string_view number = BeforeSlash(track);
  if (number.empty()) return {};
  // Only plain numbers are brought to two digits: "7/12" gives "07", "007" gives "07" and "123"
  // stays, while "A1" is returned as it is.
  for (const char c : number)
    if (!IsDigit(c)) return std::string(number);
  while (number.size() > 2 && number.front() == '0') number.remove_prefix(1);
  return number.size() < 2 ? "0" + std::string(number) : std::string(number);
}

std::string YearText(std::string_view date) {
  // Takes the first four digits in a row, wherever they stand: "12.05.1965" gives "1965". Adding 4
  // to i, not subtracting it from the size, keeps texts under four characters from wrapping
  // around.
  for (std::size_t i = 0; i + 4 <= date.size(); ++i)
    if (IsDigit(date[i]) && IsDigit(date[i + 1]) && IsDigit(date[i + 2]) && IsDigit(date[i + 3]))
      return std::string(date.substr(i, 4));
  return {};
}

// A new token needs an entry in kTokens, with its array size raised, and a case in Value.
enum class TToken {
  Artist,
  AlbumArtist,
  Album,
  Title,
  Track,
  Disc,
  Year,
  Genre,
  Composer,
  FileName
};

// The closing "%" is part of each name, so "album%" cannot match the start of "albumartist%" and
// the order of entries does not matter.
constexpr std::array<std::pair<std::string_view, TToken>, 10> kTokens = {{
    {"artist%", TToken::Artist},
    {"albumartist%", TToken::AlbumArtist},
    {"album%", TToken::Album},
    {"title%", TToken::Title},
    {"track%", TToken::Track},
    {"disc%", TToken::Disc},
    {"year%", TToken::Year},
    {"genre%", TToken::Genre},
    {"composer%", TToken::Composer},
    {"filename%", TToken::FileName},
}};

// The token whose name (and closing "%") starts Text, with its length.
const std::pair<std::string_view, TToken>* TokenAt(std::string_view text) {
  for (const auto& token : kTokens)
    if (text.size() >= token.first.size() &&
        SameText(text.substr(0, token.first.size()), token.first))
      return &token;
  return nullptr;
}

std::string Value(TToken token, const std::string& sourceFile, const TNamingTags& tags) {
  const auto baseName = [&] { return std::string(WithoutExtension(FileNamePart(sourceFile))); };
  switch (token) {
    case TToken::Artist:
      return tags.Artist.empty() ? "Unknown Artist" : tags.Artist;
    case TToken::AlbumArtist:
      return !tags.AlbumArtist.empty() ? tags.AlbumArtist
             : !tags.Artist.empty()    ? tags.Artist
                                       : "Unknown Artist";
    case TToken::Album:
      return tags.Album.empty() ? "Unknown Album" : tags.Album;
    case TToken::Title:
      return tags.Title.empty() ? baseName() : tags.Title;
    case TToken::Track:
      // This and the cases down to Composer have no substitute text: a missing tag gives an empty
      // string.
      return TrackText(tags.Track);
    case TToken::Disc:
      return std::string(BeforeSlash(tags.Disc));
    case TToken::Year:
      return YearText(tags.Date);
    case TToken::Genre:
      return tags.Genre;
    case TToken::Composer:
      return tags.Composer;
    case TToken::FileName:
      return baseName();
  }
  return {};
}

// One segment of the pattern (between slashes) with its tokens replaced.
std::string ExpandSegment(std::string_view segment, const std::string& sourceFile,
                          const TNamingTags& tags) {
  std::string out;
  for (std::size_t i = 0; i < segment.size();) {
    if (segment[i] == '%') {
      if (const auto* token = TokenAt(segment.substr(i + 1))) {
        out += ReplaceUnsafeNameChars(Value(token->second, sourceFile, tags));
        // Steps over the opening "%" and the name, 7 characters for "%title%". The value is not
        // scanned again, so a "%" in a tag stays text; so does a "%" that starts no token.
        i += 1 + token->first.size();
        continue;
      }
    }
    // Pattern text: a run has cleaned it, a caller may not have.
    out += IsControl(segment[i]) ? '_' : segment[i];
    ++i;
  }
  return out;
}

void DropTrailingDotsAndBlanks(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

}  // namespace

std::string CleanPathPattern(const std::string& Pattern) {
  std::string out;
  out.reserve(Pattern.size());
  for (const char c : Pattern) {
    if (IsControl(c)) continue;
    // "/" is in the illegal list but separates folders here, so it is kept: "a:b/c?" becomes
    // "ab/c".
    if (c == '/' || IllegalFileNameChars.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

bool PathPatternHasIllegalChars(const std::string& Pattern) {
  // Of the control characters only line breaks are reported; a tab passes here and is dropped by
  // CleanPathPattern.
  for (const char c : Pattern)
    if (c == '\n' || c == '\r' ||
        (c != '/' && IllegalFileNameChars.find(c) != std::string_view::npos))
      return true;
  return false;
}

bool PathPatternUsesTags(const std::string& Pattern) {
  for (std::size_t i = 0; i < Pattern.size(); ++i)
    if (Pattern[i] == '%')
      if (const auto* token = TokenAt(std::string_view(Pattern).substr(i + 1)))
        if (token->second != TToken::FileName) return true;
  return false;
}

std::string ReplaceUnsafeNameChars(std::string_view Text) {
  std::string out(Text);
  for (char& c : out)
    if (IsControl(c) || IllegalFileNameChars.find(c) != std::string_view::npos) c = '_';
  return out;
}

std::string SafeName(std::string Name, std::size_t MaxBytes) {
  // Leading blanks too: "%track% %title%" without a track number.
  Name.erase(0, Name.find_first_not_of(' '));
  // Windows drops trailing dots and blanks from names, so a name kept with them would not match
  // the file made.
  DropTrailingDotsAndBlanks(Name);
  if (Name.size() > MaxBytes) {
    // The limit counts bytes, and UTF-8 continuation bytes have the form 10xxxxxx. Cutting "aé" (3
    // bytes) to 2 would split the "é", so cut moves back to 1 and leaves "a".
    std::size_t cut = MaxBytes;
    // Back to the first byte of the character the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(Name[cut]) & 0xC0) == 0x80) --cut;
    Name.resize(cut);
    // The cut may have left a dot or blank at the end.
    DropTrailingDotsAndBlanks(Name);
  }
  // A segment ".." has lost its dots by now and becomes "_", so it cannot lead out of the output
  // folder.
  if (Name.empty() || Name == "." || Name == "..") return "_";
  return Name;
}

std::string ExpandPathPattern(const std::string& SourceFile, const std::string& Pattern,
                              const TNamingTags& Tags, std::string_view Ext) {
  std::vector<std::string> names;
  std::string_view rest(Pattern);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // A pattern's own empty segment ("a//b", a leading "/") makes no folder.
    if (!segment.empty()) names.push_back(ExpandSegment(segment, SourceFile, Tags));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Reached for an empty pattern or one of slashes only. With "a/" the last name is "a", which
  // becomes the file.
  if (names.empty()) names.push_back(std::string(WithoutExtension(FileNamePart(SourceFile))));
  std::string path;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool file = i + 1 == names.size();
    // Only the file name leaves room for "." and Ext. The comparison keeps the unsigned
    // subtraction from wrapping when Ext is very long.
    const std::size_t room =
        file && Ext.size() + 1 < kMaxNameBytes ? kMaxNameBytes - Ext.size() - 1 : kMaxNameBytes;
    if (i > 0) path += kPathSeparator;
    // A segment whose tags are all missing still makes a level: "%genre%/%title%" without a genre
    // starts with the folder "_".
    path += SafeName(std::move(names[i]), room);
  }
  return path;
}

TNamingTags SampleNamingTags() {
  // AlbumArtist is not set, so "%albumartist%" shows the artist; "%track% %title%" gives "07
  // Sinnerman".
  TNamingTags tags;
  tags.Artist = "Nina Simone";
  tags.Album = "Pastel Blues";
  tags.Title = "Sinnerman";
  tags.Track = "7";
  tags.Disc = "1";
  tags.Date = "1965";
  tags.Genre = "Jazz";
  tags.Composer = "Traditional";
  return tags;
}

}  // namespace tonmeld
