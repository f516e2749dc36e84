/*
 * Checks how a conversion's output path is formed, from the name pattern to a free file name. A
 * pattern is cleaned of characters that file names can't hold, expanded with the source's base
 * name and a date, then joined to folder and extension, with a number added when that name is
 * taken. The string functions are tested alone and touch no disk; the tests on the fixture use
 * real temporary folders, because what already exists there decides the result. Tests of the
 * default date compare with the clock, while the others pass a fixed date.
 */
#include "conversion/OutputNaming.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixed so that expected names don't depend on the clock. The one-digit day also shows that days
// aren't padded: 10-1-2010.
constexpr std::chrono::year_month_day kOct1 = 2010y / 10 / 1;

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

// The stream is a temporary that closes at the end of the statement, so the entry is on disk
// before the next name is asked for.
void Touch(const std::string& path) { std::ofstream(PathFromUtf8(path), std::ios::binary) << "x"; }

// Builds the expected date without the code under test. tm_mon counts from 0 and tm_year from
// 1900, so 9, 1 and 110 give "10-1-2010".
std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // Windows takes the result first and the time second, the reverse of localtime_r.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return std::to_string(local.tm_mon + 1) + "-" + std::to_string(local.tm_mday) + "-" +
         std::to_string(local.tm_year + 1900);
}

TEST(IllegalFileNameChars, AreExactlyTheNineReservedCharacters) {
  // The size and the loop work together: nine different characters all found in a string of nine
  // leave no room for a tenth.
  EXPECT_EQ(IllegalFileNameChars.size(), 9u);
  for (const char c : std::string_view("\\/:*?\"<>|"))
    EXPECT_NE(IllegalFileNameChars.find(c), std::string_view::npos) << c;
}

TEST(RemoveIllegalFileNameChars, DropsTheNineAndControlCharactersAndKeepsTheRestInOrder) {
  using namespace std::string_literals;
  // Strings with a length, not C strings: the s suffix keeps "mix\0tail" at eight characters,
  // where a char pointer would end it at "mix".
  const struct {
    std::string pattern;
    std::string cleaned;
  } cases[] = {
      {"a:b*c", "abc"},
      {"\\/:*?\"<>|", ""},
      {"<%f>|?\"%d\"", "%f%d"},
      {"dir/sub\\%f", "dirsub%f"},
      {"%f - %d (live) [1] {x} #;,.'!&", "%f - %d (live) [1] {x} #;,.'!&"},
      {"M\xC3\xBCsik:\xE2\x98\x85", "M\xC3\xBCsik\xE2\x98\x85"},  // UTF-8 bytes are kept
      // Control characters: C0 codes 0x00 to 0x1F and DEL (0x7F).
      {"mix\0tail"s, "mixtail"},
      {"\0%f\0"s, "%f"},
      {"tab\there\x01", "tabhere"},
      {"line\r\nbreak", "linebreak"},
      {"\x1F%f\x7F", "%f"},
      {"\x1B[31m%f", "[31m%f"},
      {"\x20~\x80\xFF", "\x20~\x80\xFF"},  // blank, tilde and bytes above DEL stay
      {"", ""},
  };
  // PrintToString escapes control characters, so a failing row stays readable.
  for (const auto& c : cases)
    EXPECT_EQ(RemoveIllegalFileNameChars(c.pattern), c.cleaned)
        << testing::PrintToString(c.pattern);
}

TEST(ExtractFileBaseName, RemovesFromTheLastDotOfTheName) {
  // Only the part after the last separator is searched for a dot, and just one extension goes:
  // "a..b" leaves "a.". Folders stay in the result, and a name that is all extension leaves an
  // empty one.
  const struct {
    const char* name;
    const char* base;
  } cases[] = {
      {"live.set.mp3", "live.set"},
      {"track.flac", "track"},
      {"noext", "noext"},
      {".mp3", ""},
      {"track.", "track"},
      {"a..b", "a."},
      {"", ""},
      {"dir.v2/track", "dir.v2/track"},  // a dot in a folder is no extension
      {"dir.v2/track.mp3", "dir.v2/track"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractFileBaseName(c.name), c.base) << c.name;
}

// The backslash goes after the percent, which parts it from whatever follows: "a%" before a "d"
// reads "a%\d", and that holds no date token.
TEST(EscapePercent, MarksEveryPercentAndUnescapeRestoresIt) {
  const struct {
    const char* plain;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"%", "%\\"},
      {"100%dance", "100%\\dance"},
      {"%%d%", "%\\%\\d%\\"},
      {"a\\b", "a\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapePercent(c.plain), c.escaped) << c.plain;
    EXPECT_EQ(UnescapePercent(c.escaped), c.plain) << c.escaped;
  }
}

// Replacement is a single pass. A percent with two backslashes becomes a percent with one, which
// is a pair again; code that scanned its own result would shorten it to a bare percent and fail
// here.
TEST(UnescapePercent, ReplacesEachPercentBackslashPairOnce) {
  const struct {
    const char* text;
    const char* unescaped;
  } cases[] = {
      {"%\\\\", "%\\"},  // the second backslash is not part of a pair
      {"%%\\", "%%"},   {"\\%", "\\%"}, {"%", "%"}, {"%\\%\\", "%%"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapePercent(c.text), c.unescaped) << c.text;
}

TEST(ExpandNamePattern, ReplacesTheTwoTokensAndCopiesEverythingElse) {
  // Tokens match in either case, and an empty pattern acts like "%f". The base name goes in before
  // the date is looked for: "%%f" with "dance" first gives "%dance", whose "%d" then turns into
  // the date.
  const struct {
    const char* source;
    const char* pattern;
    const char* name;
  } cases[] = {
      {"/music/live.set.mp3", "%f", "live.set"},
      {"live.set.mp3", "%f-%d", "live.set-10-1-2010"},
      {"live.set.mp3", "%F-%D", "live.set-10-1-2010"},
      {"live.set.mp3", "%F_%D", "live.set_10-1-2010"},
      {"live.set.mp3", "%f_%d", "live.set_10-1-2010"},
      {"noext", "%f", "noext"},
      {".mp3", "%f", ""},
      {"song.mp3", "", "song"},
      {"song.mp3", "mix", "mix"},
      {"song.mp3", "%d %f %f %d", "10-1-2010 song song 10-1-2010"},
      {"song.mp3", "%fd", "songd"},
      // The source's own "%" never forms the date token.
      {"100%dance.mp3", "%f", "100%dance"},
      {"a%.mp3", "%fd", "a%d"},
      {"%d.mp3", "%f-%d", "%d-10-1-2010"},
      {"%f.mp3", "%f", "%f"},
      // Other "%" sequences are literal text.
      {"song.mp3", "%x%y 100%", "%x%y 100%"},
      {"song.mp3", "%%f", "%song"},
      {"song.mp3", "%%d", "%10-1-2010"},
      {"song.mp3", "%", "%"},
      // The pattern's own "%" next to a base starting with "d" does form it.
      {"dance.mp3", "%%f", "10-1-2010ance"},
      {"/mu.sic/track", "%f", "track"},
      {"/music/M\xC3\xBCsik \xE2\x98\x85.ogg", "%f", "M\xC3\xBCsik \xE2\x98\x85"},
#ifdef _WIN32
      {"C:\\Music\\live.set.mp3", "%f", "live.set"},
      {"C:live.mp3", "%f", "live"},
      {"C:/Music/live.mp3", "%f", "live"},
#else
      // On Linux a colon and a backslash are ordinary name characters.
      {"/music/a:b.mp3", "%f", "a:b"},
      {"/music/C:\\Music\\live.mp3", "%f", "C:\\Music\\live"},
#endif
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandNamePattern(c.source, c.pattern, kOct1), c.name)
        << c.source << " / " << c.pattern;
}

// Only the year is padded: 999 comes out as 0999, while month 7 and day 4 keep one digit.
TEST(ExpandNamePattern, WritesTheDateAsMonthDayFourDigitYear) {
  const struct {
    std::chrono::year_month_day date;
    const char* text;
  } cases[] = {
      {2010y / 10 / 1, "10-1-2010"}, {2010y / 12 / 12, "12-12-2010"}, {2024y / 1 / 9, "1-9-2024"},
      {2000y / 2 / 29, "2-29-2000"}, {999y / 7 / 4, "7-4-0999"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandNamePattern("s.mp3", "%d", c.date), c.text) << c.text;
}

TEST(ExpandNamePattern, DatesWithTheCurrentLocalDateByDefault) {
  const std::string before = TodayText();
  const std::string name = ExpandNamePattern("s.mp3", "%f %d");
  const std::string after = TodayText();  // in case midnight passed meanwhile
  EXPECT_TRUE(name == "s " + before || name == "s " + after) << name;
}

// Cleaning can leave nothing, and the empty pattern then falls back to the base name. It puts
// nothing in place of what it drops, so "%f:%d" runs name and date together.
TEST(ExpandNamePattern, ACleanedPatternOfOnlyIllegalCharactersIsTheSourceName) {
  const std::string pattern = RemoveIllegalFileNameChars("::**//");
  EXPECT_EQ(ExpandNamePattern("live.set.mp3", pattern, kOct1), "live.set");
  EXPECT_EQ(ExpandNamePattern("live.set.mp3", RemoveIllegalFileNameChars("%f:%d"), kOct1),
            "live.set10-1-2010");
}

// GoogleTest builds a new fixture object for each test, so names taken in one test don't shift the
// numbers in another.
class GetOutputFileNameTest : public ::testing::Test {
 protected:
  std::string Folder() const { return Utf8(dir_.Path()); }
  // Joins plain text, not paths, so a doubled or different separator in the result shows up as a
  // mismatch.
  std::string In(const std::string& name) const { return Folder() + kSep + name; }

  test::TempDir dir_{"tonmeld-naming"};
};

// The folder may end in a separator or not, and the result has exactly one, kSep, even where the
// folder was given with "/". The extension is passed without its dot. The sources needn't exist,
// as only their names are used.
TEST_F(GetOutputFileNameTest, JoinsFolderNameAndExtension) {
  const struct {
    std::string source;
    std::string folder;
    std::string pattern;
    std::string ext;
    std::string expected;
  } cases[] = {
      {"/music/live.set.mp3", Folder(), "%f", "flac", In("live.set.flac")},
      {"/music/live.set.mp3", Folder() + kSep, "%f", "flac", In("live.set.flac")},
      {"/music/live.set.mp3", Folder() + '/', "%f", "wav", In("live.set.wav")},
      {"/music/.mp3", Folder(), "%f", "flac", In(".flac")},
      {"/music/live.set.mp3", Folder(), "%f-%d", "mp3", In("live.set-10-1-2010.mp3")},
      {"/music/live.set.mp3", Folder(), RemoveIllegalFileNameChars("a:b*c"), "wav", In("abc.wav")},
      {"/music/live.set.mp3", Folder(), RemoveIllegalFileNameChars("\"|?"), "flac",
       In("live.set.flac")},
      // A NUL from a damaged settings file would cut the path where the system
      // reads it: "a" would be tested for being taken, not "abc.wav".
      {"/music/live.set.mp3", Folder(), RemoveIllegalFileNameChars(std::string("a\0b\r\nc\x7F", 7)),
       "wav", In("abc.wav")},
#ifndef _WIN32
      {"/music/a:b.mp3", Folder(), "%f", "flac", In("a:b.flac")},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetOutputFileName(c.source, c.folder, c.pattern, c.ext, kOct1), c.expected)
        << c.source << " / " << c.folder << " / " << c.pattern;
    // Asking for a name doesn't reserve it. Several rows expect the same live.set.flac, which
    // holds only while no call leaves a file behind.
    EXPECT_FALSE(fs::exists(PathFromUtf8(c.expected))) << "nothing is created";
  }
}

TEST_F(GetOutputFileNameTest, TakesTheFirstFreeCollisionNumber) {
  const struct {
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {{}, "mix.flac"},
      {{"mix.flac"}, "mix(1).flac"},
      {{"mix.flac", "mix(1).flac"}, "mix(2).flac"},
      {{"mix.flac", "mix(2).flac"}, "mix(1).flac"},
      {{"mix(1).flac"}, "mix.flac"},
      {{"mix.wav", "mix.flac.flac", "Mix(1).flac", "mix (1).flac"}, "mix.flac"},
  };
  for (const auto& c : cases) {
    // A folder for each row, since files of an earlier row would otherwise take names in the next.
    test::TempDir folder{"tonmeld-naming"};
    for (const auto& name : c.existing) Touch(Utf8(folder.File(name)));
    EXPECT_EQ(GetOutputFileName("/music/song.mp3", Utf8(folder.Path()), "mix", "flac", kOct1),
              Utf8(folder.File(c.expected)))
        << c.expected;
  }
}

TEST_F(GetOutputFileNameTest, NumbersEachOutputOfAPatternWithoutTokens) {
  // Goes past 9 to show that the number simply grows to two digits, with no padding and no upper
  // stop at one digit.
  const char* expected[] = {"mix.mp3",    "mix(1).mp3", "mix(2).mp3",  "mix(3).mp3",
                            "mix(4).mp3", "mix(5).mp3", "mix(6).mp3",  "mix(7).mp3",
                            "mix(8).mp3", "mix(9).mp3", "mix(10).mp3", "mix(11).mp3"};
  for (const char* name : expected) {
    const std::string out = GetOutputFileName("/music/song.flac", Folder(), "mix", "mp3", kOct1);
    EXPECT_EQ(out, In(name));
    Touch(out);  // the driver writes each output before asking for the next name
  }
}

// Converting into the source's own folder with the same extension would otherwise return the path
// of the source, and writing there would overwrite it. With another extension the names differ and
// no number is needed.
TEST_F(GetOutputFileNameTest, TheSourceItselfCountsAsTaken) {
  const std::string source = In("live.set.mp3");
  Touch(source);
  EXPECT_EQ(GetOutputFileName(source, Folder(), "%f", "mp3", kOct1), In("live.set(1).mp3"));
  EXPECT_EQ(GetOutputFileName(source, Folder(), "%f", "flac", kOct1), In("live.set.flac"));
}

TEST_F(GetOutputFileNameTest, TwoSourcesWithOneNameGetTheSuffixForTheSecond) {
  const std::string first = GetOutputFileName("/a/x.mp3", Folder(), "%f", "wav", kOct1);
  EXPECT_EQ(first, In("x.wav"));
  // The number comes from what is on disk, not from a memory of names given out; without this file
  // the second source would get x.wav too.
  Touch(first);
  EXPECT_EQ(GetOutputFileName("/b/x.ogg", Folder(), "%f", "wav", kOct1), In("x(1).wav"));
}

TEST_F(GetOutputFileNameTest, FoldersDoNotTakeANameButOtherEntriesDo) {
  fs::create_directory(PathFromUtf8(In("song.flac")));
  EXPECT_EQ(GetOutputFileName("song.mp3", Folder(), "%f", "flac", kOct1), In("song.flac"));

#ifndef _WIN32
  // A link to a folder is a folder; a dangling link would be written through.
  fs::create_directory_symlink(dir_.Path(), PathFromUtf8(In("linked.flac")));
  EXPECT_EQ(GetOutputFileName("linked.mp3", Folder(), "%f", "flac", kOct1), In("linked.flac"));
  // The target is never created, so a check that follows links would find nothing and call the
  // name free. Expecting (1) requires looking at the link itself.
  fs::create_symlink(dir_.File("missing-target"), PathFromUtf8(In("dangling.flac")));
  EXPECT_EQ(GetOutputFileName("dangling.mp3", Folder(), "%f", "flac", kOct1),
            In("dangling(1).flac"));
#endif
}

// The existing file must be found through the same UTF-8 conversion that created it. If the bytes
// were read in another encoding, the lookup would miss it and the name would come back without
// (1).
TEST_F(GetOutputFileNameTest, WorksWithNonAsciiFolderAndFileNames) {
  const std::string folder = Utf8(dir_.File("M\xC3\xBCsik \xE2\x98\x85"));
  fs::create_directory(PathFromUtf8(folder));
  const std::string first = folder + kSep + "L\xC3\xB6we.flac";
  Touch(first);
  EXPECT_EQ(GetOutputFileName("/x/L\xC3\xB6we.mp3", folder, "%f", "flac", kOct1),
            folder + kSep + "L\xC3\xB6we(1).flac");
}

// The pattern holds only the date, so the whole base name depends on the default argument; the
// clock is read on both sides of the call, as midnight may fall between.
TEST_F(GetOutputFileNameTest, DatesWithTheCurrentLocalDateByDefault) {
  const std::string before = TodayText();
  const std::string out = GetOutputFileName("s.mp3", Folder(), "%d", "wav");
  const std::string after = TodayText();
  EXPECT_TRUE(out == In(before + ".wav") || out == In(after + ".wav")) << out;
}

}  // namespace
}  // namespace tonmeld
