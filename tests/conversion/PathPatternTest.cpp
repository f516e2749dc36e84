#include "conversion/PathPattern.h"

#include <gtest/gtest.h>

#include <string>

namespace tonmeld {
namespace {

TNamingTags FullTags() {
  TNamingTags t;
  t.Artist = "Nina Simone";
  t.AlbumArtist = "Various Artists";
  t.Album = "Pastel Blues";
  t.Title = "Sinnerman";
  t.Track = "7/9";
  t.Disc = "2/2";
  t.Date = "1965-10-01";
  t.Genre = "Jazz";
  t.Composer = "Traditional";
  return t;
}

TEST(PathPattern, TokensTakeTheTagsOrTheirStandInsWhenAbsent) {
  const TNamingTags none;
  TNamingTags artistOnly;
  artistOnly.Artist = "Nina Simone";
  TNamingTags oddNumbers;
  oddNumbers.Track = "007";
  oddNumbers.Disc = " 3 ";
  oddNumbers.Date = "c. 1965";
  TNamingTags sideTrack;
  sideTrack.Track = "A1";
  const struct {
    const char* pattern;
    TNamingTags tags;
    const char* expected;
  } cases[] = {
      {"%artist%/%album%/%track% %title%", FullTags(), "Nina Simone/Pastel Blues/07 Sinnerman"},
      {"%albumartist%", FullTags(), "Various Artists"},
      {"%disc%-%track%", FullTags(), "2-07"},
      {"%year% %genre% %composer%", FullTags(), "1965 Jazz Traditional"},
      {"%filename%", FullTags(), "live.set"},
      {"%ARTIST%/%Album%/%TiTlE%", FullTags(), "Nina Simone/Pastel Blues/Sinnerman"},
      // Absent: the stand-ins.
      {"%artist%/%album%/%title%", none, "Unknown Artist/Unknown Album/live.set"},
      {"%albumartist%", artistOnly, "Nina Simone"},
      {"%albumartist%", none, "Unknown Artist"},
      {"%track% %title%", none, "live.set"},
      {"x%disc%x%year%x%genre%x%composer%x", none, "xxxxx"},
      // Numbers as they come.
      {"%track%-%disc%-%year%", oddNumbers, "07-3-1965"},
      {"%track%", sideTrack, "A1"},
      // Not a token: copied.
      {"%f %d %artist 100%", FullTags(), "%f %d %artist 100%"},
      // Empty segments of the pattern make no folder.
      {"/%artist%//%title%", FullTags(), "Nina Simone/Sinnerman"},
      // The pattern's own dot folders never leave the output folder.
      {"../%title%", FullTags(), "_/Sinnerman"},
      {"./%title%/..", FullTags(), "_/Sinnerman/_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(ExpandPathPattern("/music/live.set.flac", c.pattern, c.tags, "mp3"), c.expected);
  }
}

TEST(PathPattern, TagTextsBecomeNamesEveryFileSystemTakes) {
  // 100 CJK characters of three bytes each: 300 bytes.
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "\xe6\x97\xa5";  // U+65E5
  // 255 bytes less ".mp3": 251, so 83 whole characters (249 bytes).
  std::string cjkCut;
  for (int i = 0; i < 83; ++i) cjkCut += "\xe6\x97\xa5";
  const std::string long300(300, 'a');
  const struct {
    const char* what;
    std::string artist;
    std::string title;
    std::string expected;  // "%artist%/%title%"
  } cases[] = {
      {"a slash inside a value", "AC/DC", "Back/In/Black", "AC_DC/Back_In_Black"},
      {"the nine characters", "a\\b:c*d?e\"f<g>h|i", "t", "a_b_c_d_e_f_g_h_i/t"},
      {"control characters", std::string("tab\there\x01\x1f\x7f"), "new\nline",
       "tab_here___/new_line"},
      {"dot names", "..", ".", "_/_"},
      {"trailing dots and blanks", "R.E.M.", "Title . . ", "R.E.M/Title"},
      {"leading blanks", "  Artist", " Title", "Artist/Title"},
      {"only dots and blanks", " . ", "...", "_/_"},
      {"a 300-byte CJK title", "Artist", cjk, "Artist/" + cjkCut},
      {"a 300-byte folder", long300, "t", std::string(255, 'a') + "/t"},
      {"a cut that leaves a trailing dot", "A", std::string(250, 'b') + ".xyz",
       "A/" + std::string(250, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TNamingTags tags;
    tags.Artist = c.artist;
    tags.Title = c.title;
    EXPECT_EQ(ExpandPathPattern("song.flac", "%artist%/%title%", tags, "mp3"), c.expected);
  }
}

TEST(PathPattern, ThePatternItselfIsCleanedAndChecked) {
  const struct {
    std::string pattern;
    bool refused;  // the options dialog's warning
    const char* cleaned;
  } cases[] = {
      {"%artist%/%album%/%title%", false, "%artist%/%album%/%title%"},
      {"a:b*c?d", true, "abcd"},
      {"back\\slash", true, "backslash"},
      {"line\nbreak", true, "linebreak"},
      {"tab\there", false, "tabhere"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(PathPatternHasIllegalChars(c.pattern), c.refused);
    EXPECT_EQ(CleanPathPattern(c.pattern), c.cleaned);
  }
  EXPECT_TRUE(PathPatternUsesTags("x/%Genre%"));
  EXPECT_FALSE(PathPatternUsesTags("x/%filename% %artist"));
}

}  // namespace
}  // namespace tonmeld
