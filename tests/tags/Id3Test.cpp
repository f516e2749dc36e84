/*
 * Checks the tonmeld::id3 functions in layers: text conversion and genre lookup first, then ID3v1
 * blocks and ID3v2 tags in memory, then the functions that read and rewrite files. Input bytes
 * come mostly from the Id3builder helpers rather than from the code under test, so a parser and a
 * renderer sharing the same mistake would still fail. Most tests run a table of rows and stream
 * the row's name or value into the failure message. The file tests work in a temporary folder, and
 * several of them also check which files are left in it.
 */
#include "tags/Id3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/tags/Id3Builder.h"

namespace tonmeld::id3 {
namespace {

namespace fs = std::filesystem;
using test::id3b::B;
using test::id3b::Bytes;
using test::id3b::Cat;
using test::id3b::Frame22;
using test::id3b::Frame23;
using test::id3b::Frame24;
using test::id3b::Id3v1Block;
using test::id3b::ReadBytes;
using test::id3b::Tag;
using test::id3b::Text;
using test::id3b::WriteBytes;

// ---------------------------------------------------------------------------
// Text

TEST(Id3Text, Utf8ToLatin1MapsWhatFitsAndMarksTheRest) {
  const struct {
    const char* name;
    std::string utf8;
    std::string latin1;
  } cases[] = {
      {"ascii", "abc 123", "abc 123"},
      {"umlauts", "Grüße",
       "Gr\xFC\xDF"
       "e"},
      {"top of latin1", "ÿ", "\xFF"},
      {"control", "\x01\x7F", "\x01\x7F"},
      {"c1 control", "\xC2\x80", "\x80"},
      {"cjk", "日本", "??"},
      {"euro", "€", "?"},
      {"four bytes", "a😀b", "a?b"},
      {"lone continuation", "\x80x", "?x"},
      {"lone latin1 byte", "\xFC", "?"},
      {"cut sequence", "a\xC3", "a?"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1) << c.name;
}

TEST(Id3Text, IsValidUtf8AcceptsOnlyWellFormedText) {
  // The rejected rows cover separate rules: a lone byte, a cut sequence, an overlong form, a
  // surrogate (ED A0 80 is U+D800), a value past the last code point (F4 90 80 80 is 0x110000) and
  // a five-byte lead. The texts are plain C strings, so a zero byte can't be put in this table.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"Grüße 日本 😀", true},
      {"\xFC", false},
      {"\xC3", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(Id3Text, EveryLatin1ByteSurvivesTheWayThroughUtf8) {
  // The counter is an int because an eight-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Latin1ToUtf8(byte);
    EXPECT_TRUE(IsValidUtf8(utf8)) << b;
    // ASCII stays one byte and the upper half takes two: 0xE9 becomes C3 A9.
    EXPECT_EQ(utf8.size(), b < 0x80 ? 1u : 2u) << b;
    EXPECT_EQ(Utf8ToLatin1(utf8), byte) << b;
  }
}

// ---------------------------------------------------------------------------
// Genres

TEST(Id3Genre, NamesAreLookedUpIgnoringLetterCase) {
  // Names 67, 85 and 123 are found under two spellings, so both must lead to the same number.
  // Apart from letter case the match is exact: a space before or after "Rock" gives 255, the
  // result for a name that isn't found. "Ärger" makes the case folding handle bytes above 0x7F.
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"Blues", 0},        {"blues", 0},         {"Rock", 17},
      {"ROCK", 17},        {"R&B", 14},          {"Hip-Hop", 7},
      {"Top 40", 60},      {"Pop/Funk", 62},     {"Psychadelic", 67},
      {"Psychedelic", 67}, {"Hard Rock", 79},    {"Folk", 80},
      {"Bebob", 85},       {"Bebop", 85},        {"A capella", 123},
      {"A Cappella", 123}, {"Heavy Metal", 137}, {"JPop", 146},
      {"SynthPop", 147},   {"synthpop", 147},    {"", 255},
      {"Unknown", 255},    {"Rock ", 255},       {" Rock", 255},
      {"Rock/Pop", 255},   {"Ärger", 255},
  };
  for (const auto& c : cases) EXPECT_EQ(GenreFromName(c.name), c.number) << c.name;
}

TEST(Id3Genre, ListRunsFromBluesToSynthPopAndEveryNameFindsItsNumber) {
  EXPECT_EQ(GenreName(0), "Blues");
  EXPECT_EQ(GenreName(17), "Rock");
  EXPECT_EQ(GenreName(79), "Hard Rock");
  EXPECT_EQ(GenreName(147), "SynthPop");
  // Numbers on both sides of the list give an empty name instead of reading outside the table. 148
  // is the first one past the end and -1 checks the lower bound.
  for (const int outside : {-1, 148, 191, 255}) EXPECT_EQ(GenreName(outside), "") << outside;
  // The way back also shows that no two entries share a name, even in different letter case: the
  // lookup can return just one number for a name, so the other entry would fail here.
  for (int i = 0; i <= kLastGenre; ++i) {
    ASSERT_FALSE(GenreName(i).empty()) << i;
    EXPECT_EQ(GenreFromName(GenreName(i)), i) << GenreName(i);
  }
}

// ---------------------------------------------------------------------------
// ID3v1

// The whole table against lame's own list ("NNN Name" lines, in name order),
// so that a swapped or misspelt entry shows. lame corrects four names of the
// original list, which the table keeps as first published.
TEST(Id3Genre, TheTableIsLamesListWithTheOriginalSpellings) {
  // The test depends on an installed program, so a machine without it reports a skip and not a
  // failure.
  if (!test::ProgramOnPath("lame")) GTEST_SKIP() << "lame is not installed";
  const auto list = test::RunProgram({"lame", "--genre-list"});
  ASSERT_TRUE(list.Ok()) << list.err;
  // lame prints the list on its error stream.
  const std::map<int, std::string> original = {
      {40, "AlternRock"}, {64, "Native American"}, {67, "Psychadelic"}, {123, "A capella"}};
  // Both streams are read, so it doesn't matter which one carries the list.
  std::istringstream lines(list.out + list.err);
  std::string line;
  std::set<int> seen;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int number = -1;
    // Lines that don't start with a number, such as a heading or a blank line, are passed over.
    if (!(fields >> number)) continue;
    std::string name;
    // std::ws drops the gap after the number, and getline then takes the rest of the line, so
    // names with spaces such as "Hard Rock" stay whole.
    std::getline(fields >> std::ws, name);
    seen.insert(number);
    const auto spelling = original.find(number);
    EXPECT_EQ(GenreName(number), spelling != original.end() ? spelling->second : name) << number;
  }
  // Without this count an empty or unreadable list would pass, since the loop would compare
  // nothing. 148 different numbers with 0 as the lowest and 147 as the highest leave no gap
  // between them.
  ASSERT_EQ(seen.size(), 148u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 147);
}

TEST(Id3v1, ParsesBlocks) {
  const std::string title30(30, 'T');
  const std::string comment30 = "123456789012345678901234567890";
  // A block has no version flag; the comment field decides. It starts at byte 97, so a comment of
  // 28 leaves byte 125 zero and byte 126 is read as the track, here 200. A comment of 29 fills
  // byte 125, so both last bytes belong to the comment and the track is 0. The builder cuts
  // "19999" to the four bytes of the year field.
  const struct {
    const char* name;
    Bytes block;
    Id3v1Tag tag;
  } cases[] = {
      {"v1.1 with track",
       Id3v1Block("Title", "Artist", "Album", "2001", "Comment", 5, 17),
       {"Title", "Artist", "Album", "2001", "Comment", 5, 17}},
      {"v1.1 track zero", Id3v1Block("T", "", "", "", "C", 0, 255), {"T", "", "", "", "C", 0, 255}},
      {"v1.0 comment of 30",
       Id3v1Block("", "", "", "", comment30, std::nullopt, 3),
       {"", "", "", "", comment30, 0, 3}},
      {"v1.0 comment of 29",
       Id3v1Block("", "", "", "", comment30.substr(0, 29), std::nullopt, 3),
       {"", "", "", "", comment30.substr(0, 29), 0, 3}},
      {"comment of 28 and track",
       Id3v1Block("", "", "", "", comment30.substr(0, 28), 200, 3),
       {"", "", "", "", comment30.substr(0, 28), 200, 3}},
      {"fields without a zero",
       Id3v1Block(title30, title30, title30, "19999", "", 1, 0),
       {title30, title30, title30, "1999", "", 1, 0}},
      {"latin1 texts",
       Id3v1Block("Gr\xFC\xDF"
                  "e",
                  "\xFF", "", "", "", 1, 0),
       {"Grüße", "ÿ", "", "", "", 1, 0}},
      {"text ends at its first zero",
       Id3v1Block(std::string("ab\0cd", 5), "", "", "", "", 1, 0),
       {"ab", "", "", "", "", 1, 0}},
      {"genre outside the list kept",
       Id3v1Block("", "", "", "", "", 0, 200),
       {"", "", "", "", "", 0, 200}},
  };
  for (const auto& c : cases) {
    const auto tag = ParseId3v1(c.block);
    // The assertion ends the test before an empty optional would be dereferenced below.
    ASSERT_TRUE(tag) << c.name;
    EXPECT_EQ(*tag, c.tag) << c.name;
  }
}

TEST(Id3v1, RejectsWhatIsNoBlock) {
  Bytes good = Id3v1Block("T", "", "", "", "", 1, 0);
  Bytes lower = good;
  lower[0] = 't';
  // A block must be exactly 128 bytes long: this one has 127 and the next 129, both with a correct
  // "TAG" at the start.
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes longer = Cat({good, Bytes{0}});
  for (const Bytes& block : {lower, shorter, longer, Bytes{}})
    EXPECT_FALSE(ParseId3v1(block)) << block.size();
}

TEST(Id3v1, RendersThePublishedLayout) {
  const std::string c28(28, 'c');
  const std::string c29(29, 'c');
  const std::string c30(30, 'c');
  // 28 characters that take 56 bytes in UTF-8 but 28 in ISO-8859-1.
  std::string umlauts28;
  // The letter is appended as a string because its two UTF-8 bytes don't fit the single char of
  // the repeating constructor.
  for (int i = 0; i < 28; ++i) umlauts28 += "ü";
  // A long comment wins over the track. With 28 bytes the zero at 125 and the track at 126 still
  // fit; with 29 the comment takes byte 125 and the track is dropped. Lengths are measured after
  // the conversion, so 28 umlauts keep track 9 although they are 56 bytes in UTF-8. The "empty"
  // row also fixes that a default tag has genre 255, not 0, which would mean Blues.
  const struct {
    const char* name;
    Id3v1Tag tag;
    Bytes block;
  } cases[] = {
      {"empty", {}, Id3v1Block("", "", "", "", "", 0, 255)},
      {"all fields",
       {"Title", "Artist", "Album", "2001", "Comment", 3, 17},
       Id3v1Block("Title", "Artist", "Album", "2001", "Comment", 3, 17)},
      {"comment of 28 keeps the track",
       {"", "", "", "", c28, 7, 0},
       Id3v1Block("", "", "", "", c28, 7, 0)},
      {"comment of 29 drops the track",
       {"", "", "", "", c29, 7, 0},
       Id3v1Block("", "", "", "", c29, std::nullopt, 0)},
      {"comment of 30 drops the track",
       {"", "", "", "", c30, 7, 0},
       Id3v1Block("", "", "", "", c30, std::nullopt, 0)},
      {"comment cut at 30",
       {"", "", "", "", c30 + "xyz", 7, 0},
       Id3v1Block("", "", "", "", c30, std::nullopt, 0)},
      {"lengths count ISO-8859-1 bytes",
       {"", "", "", "", umlauts28, 9, 0},
       Id3v1Block("", "", "", "", std::string(28, '\xFC'), 9, 0)},
      {"texts cut to their fields",
       {std::string(40, 't'), std::string(31, 'a'), std::string(30, 'l'), "2001-05-06", "", 0, 1},
       Id3v1Block(std::string(30, 't'), std::string(30, 'a'), std::string(30, 'l'), "2001", "", 0,
                  1)},
      {"utf8 to latin1",
       {"Grüße 日本", "€", "", "", "", 0, 1},
       Id3v1Block("Gr\xFC\xDF"
                  "e ??",
                  "?", "", "", "", 0, 1)},
  };
  for (const auto& c : cases) {
    const auto block = RenderId3v1(c.tag);
    EXPECT_EQ(Bytes(block.begin(), block.end()), c.block) << c.name;
  }
}

TEST(Id3v1, WhatParsesRendersToTheSameTag) {
  // The last block has text behind a zero inside its comment. Parsing ends the comment at "a", so
  // rendering can't bring back the same bytes; this is why tags are compared below and not blocks.
  // Its byte 125 is an e, which makes it a block without a track.
  const Bytes blocks[] = {
      Id3v1Block("Title", "Artist", "Album", "2001", "Comment", 5, 17),
      Id3v1Block("\xE9t\xE9", std::string(30, 'x'), "", "1", std::string(30, 'y'), std::nullopt,
                 255),
      Id3v1Block("", "", "", "", std::string("a\0bcd", 5) + std::string(25, 'e'), std::nullopt, 0),
  };
  for (const Bytes& block : blocks) {
    const auto tag = ParseId3v1(block);
    ASSERT_TRUE(tag);
    const auto again = RenderId3v1(*tag);
    EXPECT_EQ(ParseId3v1(again), tag) << tag->title;
  }
}

// ---------------------------------------------------------------------------
// ID3v2

TEST(Id3v2, HeaderIsRecognisedByItsPublishedRules) {
  // The total counts the ten header bytes and, in 2.4 with flag 0x10, ten more for the footer.
  // Size bytes 01 00 hold seven bits each, so they mean 128 and the total is 138; size 0x10 with a
  // footer gives 16 + 20 = 36. The strings are built with an explicit length because their zero
  // bytes would otherwise end them.
  const struct {
    const char* name;
    Bytes bytes;
    bool valid;
    int major;
    std::uint64_t total;
  } cases[] = {
      {"2.2", B(std::string("ID3\x02\x00\x00\x00\x00\x01\x00", 10)), true, 2, 138},
      {"2.3", B(std::string("ID3\x03\x00\x00\x00\x00\x00\x10", 10)), true, 3, 26},
      {"2.4", B(std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10)), true, 4, 10 + 0x0FFFFFFF},
      {"2.4 with footer", B(std::string("ID3\x04\x00\x10\x00\x00\x00\x10", 10)), true, 4, 36},
      {"footer flag ignored in 2.3", B(std::string("ID3\x03\x00\x10\x00\x00\x00\x10", 10)), true, 3,
       26},
      {"revision 1", B(std::string("ID3\x03\x01\x00\x00\x00\x00\x00", 10)), true, 3, 10},
      {"version 2.5", B(std::string("ID3\x05\x00\x00\x00\x00\x00\x10", 10)), false, 0, 0},
      {"version 2.1", B(std::string("ID3\x01\x00\x00\x00\x00\x00\x10", 10)), false, 0, 0},
      {"revision 255", B(std::string("ID3\x03\xFF\x00\x00\x00\x00\x10", 10)), false, 0, 0},
      {"size not syncsafe", B(std::string("ID3\x03\x00\x00\x00\x00\x00\x80", 10)), false, 0, 0},
      {"other magic", B(std::string("ID2\x03\x00\x00\x00\x00\x00\x10", 10)), false, 0, 0},
      {"footer magic", B(std::string("3DI\x04\x00\x00\x00\x00\x00\x10", 10)), false, 0, 0},
      {"too short", B(std::string("ID3\x03\x00\x00\x00\x00\x00", 9)), false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto header = ParseId3v2Header(c.bytes);
    ASSERT_EQ(header.has_value(), c.valid) << c.name;
    // A rejected header has no fields to compare; the zeros in those rows are only fillers.
    if (!header) continue;
    EXPECT_EQ(header->major, c.major) << c.name;
    EXPECT_EQ(header->TotalSize(), c.total) << c.name;
  }
}

TEST(Id3v2, UnsynchronisationIsUndone) {
  // FF 00 becomes FF 00 00, so undoing it must drop one zero after an FF and keep the next. FF 7F
  // gets no zero and must pass unchanged, while three FF bytes become FF 00 FF 00 FF 00.
  const Bytes cases[] = {
      {},
      {0xFF},
      {0xFF, 0xFF, 0xFF},
      {0xFF, 0x00},
      {0xFF, 0xE0, 0x12, 0xFF, 0xFB},
      {0x00, 0xFF, 0x7F, 0xFF},
      B("plain text"),
  };
  for (const Bytes& original : cases) {
    const Bytes scheme = test::id3b::Unsynchronise(original);
    EXPECT_EQ(RemoveUnsynchronisation(scheme), original) << original.size();
  }
}

TEST(Id3v2, FramesAreWalkedUpToThePadding) {
  const Bytes title23 = Frame23("TIT2", Text("Title"));
  const Bytes artist23 = Frame23("TPE1", Text("Artist"));
  // The builder stores size 5 here, counted before the scheme adds its zeros, so the frame's bytes
  // in the tag are longer than its size says.
  const Bytes ff23 = Frame23("TIT2", Text("\xFF\xFF\xFF\xE0"));  // needs the scheme
  // The content is 305 bytes, stored as 00 00 02 31. Read as a plain number that would be 561,
  // past the end of the tag, so the rows using this frame need the syncsafe reading.
  const Bytes long24 =
      Frame24("COMM", Cat({Bytes{3}, B("eng"), Bytes{0}, B(std::string(300, 'c'))}));
  // A 2.4 frame whose size was written as a plain number (200 = 0xC8).
  const Bytes plain24 =
      Cat({B("TIT2"), Bytes{0, 0, 0, 0xC8}, Bytes{0, 0}, Text(std::string(199, 't'))});
  // The two versions count the extended header differently. In 2.3 the size 6 leaves out its own
  // four bytes, so ten bytes are skipped; in 2.4 the size 6 includes them, so six are. Mixing them
  // up would start the frame walk at the wrong byte.
  const Bytes ext23 = Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
  const Bytes ext24 = Bytes{0, 0, 0, 6, 1, 0};
  // Frames found before damage are kept, so a row can have both ids and a true flag. Padding, an
  // empty tag and a 2.2 tag with flag 0x40 give no frames but don't count as damaged. In 2.3 and
  // 2.4 the same flag announces an extended header.
  const struct {
    const char* name;
    Bytes tag;
    std::vector<std::string> ids;
    bool damaged;
  } cases[] = {
      {"2.2",
       Tag(2, 0, Cat({Frame22("TT2", Text("T")), Frame22("TP1", Text("A"))}), 20),
       {"TT2", "TP1"},
       false},
      {"2.3", Tag(3, 0, Cat({title23, artist23}), 64), {"TIT2", "TPE1"}, false},
      {"2.3 without padding", Tag(3, 0, Cat({title23, artist23})), {"TIT2", "TPE1"}, false},
      {"2.3 unsynchronised", Tag(3, 0x80, Cat({ff23, artist23}), 8), {"TIT2", "TPE1"}, false},
      {"2.2 unsynchronised", Tag(2, 0x80, Frame22("TT2", Text("\xFF\xFF")), 4), {"TT2"}, false},
      {"2.3 unsynchronised, sizes counted after the scheme",
       [] {
         // The scheme is applied to the content before the frame is built, so the size includes
         // the added zeros: four bytes become seven. Undoing the scheme over the whole tag and
         // then trusting that 7 would run three bytes into TPE1.
         const Bytes frames = Cat({Frame23("TIT2", test::id3b::Unsynchronise(Text("\xFF\xFF\xFF"))),
                                   Frame23("TPE1", Text("A"))});
         // The header is put together by hand because Tag with flag 0x80 would apply the scheme a
         // second time.
         return Cat({B("ID3"), Bytes{3, 0, 0x80},
                     test::id3b::Syncsafe(static_cast<std::uint32_t>(frames.size())), frames});
       }(),
       {"TIT2", "TPE1"},
       false},
      {"2.3 extended header", Tag(3, 0x40, Cat({ext23, title23}), 4), {"TIT2"}, false},
      {"2.4 extended header", Tag(4, 0x40, Cat({ext24, long24}), 4), {"COMM"}, false},
      {"2.4 syncsafe frame size",
       Tag(4, 0, Cat({long24, Frame24("TIT2", Text("T", 3))})),
       {"COMM", "TIT2"},
       false},
      {"2.4 plain frame size",
       Tag(4, 0, Cat({plain24, Frame24("TPE1", Text("A"))}), 10),
       {"TIT2", "TPE1"},
       false},
      {"2.4 footer", Tag(4, 0x10, Frame24("TIT2", Text("T"))), {"TIT2"}, false},
      {"padding only", Tag(3, 0, {}, 100), {}, false},
      {"empty", Tag(4, 0, {}), {}, false},
      {"2.2 compressed", Tag(2, 0x40, Frame22("TT2", Text("T"))), {}, false},
      {"first frame not a frame", Tag(3, 0, Cat({B("tit2"), Bytes(6, 0), Text("x")})), {}, true},
      {"frame past the tag",
       Tag(3, 0, Cat({B("TIT2"), Bytes{0, 0, 0, 0x7F}, Bytes{0, 0}, Text("T")})),
       {},
       true},
      {"second frame damaged",
       Tag(3, 0, Cat({title23, B("T\x01T2"), Bytes(20, 1)})),
       {"TIT2"},
       true},
      {"frame header cut", Tag(3, 0, Cat({title23, B("TPE1")})), {"TIT2"}, true},
      {"extended header too long", Tag(3, 0x40, Cat({Bytes{0, 0, 1, 0}, title23})), {}, true},
      {"tag cut short",
       [&] {
         const Bytes whole = Tag(3, 0, Cat({title23, artist23}));
         // The header still states the full size, but "Artist" has lost its last three letters.
         // The complete title frame before it must still be reported.
         return Bytes(whole.begin(), whole.end() - 3);
       }(),
       {"TIT2"},
       true},
      {"no tag", B("not a tag at all"), {}, true},
  };
  for (const auto& c : cases) {
    const Id3v2Frames frames = ParseId3v2Frames(c.tag);
    std::vector<std::string> ids;
    for (const auto& f : frames.frames) ids.push_back(f.id);
    // Comparing whole lists checks the order of the frames as well as their number.
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(frames.damaged, c.damaged) << c.name;
  }
}

TEST(Id3v2, FrameSizesAndFlagsAreRead) {
  // Text adds the encoding byte, so 299 letters make a content of 300, stored as 00 00 02 2C. The
  // second frame can be found only if that size is decoded correctly.
  const Bytes tag =
      Tag(4, 0,
          Cat({Frame24("TIT2", Text(std::string(299, 't')), 0x4000), Frame24("TPE1", Text("A"))}));
  const Id3v2Frames frames = ParseId3v2Frames(tag);
  // Both frames must exist before they are indexed below.
  ASSERT_EQ(frames.frames.size(), 2u);
  EXPECT_EQ(frames.frames[0].size, 300u);
  EXPECT_EQ(frames.frames[0].flags, 0x4000);
  EXPECT_EQ(frames.frames[1].size, 2u);
}

// ---------------------------------------------------------------------------
// Files

class Id3Files : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so tests don't see each other's files.
  // Rows within one test do share the folder.
  test::TempDir dir_{"tonmeld-id3"};
  fs::path File(const char* name) const { return dir_.File(name); }
  // Only the named files are in the folder: no temporary file stays behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path()))
      names.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no defined order, so the names are sorted to make
    // the comparison stable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Id3Files, Id3v1IsAppendedOrOverwritten) {
  const Bytes audio = B(std::string(1000, 'a'));
  const Bytes oldBlock = Id3v1Block("old", "", "", "", "", 1, 1);
  const Id3v1Tag tag{"new", "artist", "", "2020", "", 4, 17};
  // The expected block comes from the renderer itself, so this test is about where the block is
  // placed; the layout is checked by RendersThePublishedLayout.
  const auto rendered = RenderId3v1(tag);
  const Bytes newBlock(rendered.begin(), rendered.end());
  // Only the last 128 bytes count as an existing block. A file of six bytes starting with "TAG"
  // and a block followed by audio both get a new block at the end, with the earlier bytes
  // unchanged.
  const struct {
    const char* name;
    Bytes before;
    Bytes after;
  } cases[] = {
      {"empty file", {}, newBlock},
      {"shorter than a block", B("TAGxyz"), Cat({B("TAGxyz"), newBlock})},
      {"no block", audio, Cat({audio, newBlock})},
      {"with a block", Cat({audio, oldBlock}), Cat({audio, newBlock})},
      {"only a block", oldBlock, newBlock},
      {"TAG elsewhere", Cat({oldBlock, audio}), Cat({oldBlock, audio, newBlock})},
  };
  for (const auto& c : cases) {
    const fs::path file = File("out.mp3");
    WriteBytes(file, c.before);
    std::optional<Id3v1Tag> existing;
    // Reading succeeds for files without a block too, even an empty one: the return value tells
    // whether the file could be read, and the optional whether a block was there.
    ASSERT_TRUE(ReadId3v1(file, existing)) << c.name;
    ASSERT_TRUE(WriteId3v1(file, tag)) << c.name;
    EXPECT_EQ(ReadBytes(file), c.after) << c.name;
    std::optional<Id3v1Tag> read;
    ASSERT_TRUE(ReadId3v1(file, read)) << c.name;
    EXPECT_EQ(read, tag) << c.name;
    EXPECT_EQ(Names(), std::vector<std::string>{"out.mp3"}) << c.name;
  }
}

TEST_F(Id3Files, Id3v2ReplacesEveryLeadingTag) {
  const Bytes audio = Cat({Bytes{0xFF, 0xFB, 0x90, 0x00}, B(std::string(500, 'a'))});
  const Bytes newTag = Tag(3, 0, Frame23("TIT2", Text("new")), 16);
  // This tag ends in a footer. If its ten bytes weren't counted, "3DI" would be left between the
  // new tag and the audio.
  const Bytes oldTag = Tag(4, 0x10, Frame24("TIT2", Text("old")));
  // With its padding this tag is 322 bytes long, while the new one is 40. Replacing it must move
  // the audio forward and shorten the file by 282 bytes, leaving nothing of the old padding.
  const Bytes otherOld = Tag(2, 0, Frame22("TT2", Text("older")), 300);
  const struct {
    const char* name;
    Bytes before;
  } cases[] = {
      {"no tag", audio},
      {"one tag", Cat({oldTag, audio})},
      {"two tags", Cat({oldTag, otherOld, audio})},
      {"bigger tag", Cat({otherOld, audio})},
  };
  for (const auto& c : cases) {
    const fs::path file = File("out.mp3");
    WriteBytes(file, c.before);
    ASSERT_TRUE(ReplaceId3v2(file, newTag)) << c.name;
    EXPECT_EQ(ReadBytes(file), Cat({newTag, audio})) << c.name;
    Bytes read;
    ASSERT_TRUE(ReadId3v2(file, read)) << c.name;
    // The tag comes back with its 16 padding bytes, and reading stops where the audio begins.
    EXPECT_EQ(read, newTag) << c.name;
    EXPECT_EQ(Names(), std::vector<std::string>{"out.mp3"}) << c.name;
  }
}

TEST_F(Id3Files, ReadingAnId3v2TagGivesItsBytesFooterIncluded) {
  const Bytes audio = B(std::string(64, 'a'));
  const Bytes withFooter = Tag(4, 0x10, Frame24("TIT2", Text("T")));
  // The tag is expected exactly as stored: ReadId3v2 leaves the added zeros in place, and undoing
  // the scheme is left to the frame parser.
  const Bytes unsynchronised = Tag(3, 0x80, Frame23("TIT2", Text("\xFF\xFF")), 5);
  // A header that breaks the rules is taken as audio, so reading succeeds with no tag. A proper
  // header whose tag is one byte longer than the file is a failure.
  const struct {
    const char* name;
    Bytes file;
    bool ok;
    Bytes tag;
  } cases[] = {
      {"none", audio, true, {}},
      {"empty file", {}, true, {}},
      {"2.4 footer", Cat({withFooter, audio}), true, withFooter},
      {"unsynchronised", Cat({unsynchronised, audio}), true, unsynchronised},
      {"only the tag", withFooter, true, withFooter},
      {"runs past the end", Bytes(withFooter.begin(), withFooter.end() - 1), false, {}},
      {"not syncsafe: audio",
       Cat({B(std::string("ID3\x03\x00\x00\x00\x00\x00\x80", 10)), audio}),
       true,
       {}},
  };
  for (const auto& c : cases) {
    const fs::path file = File("in.mp3");
    WriteBytes(file, c.file);
    // The vector starts with old content, so a row fails if the function leaves it there. It must
    // come back empty when there is no tag and also when reading fails.
    Bytes tag{1, 2, 3};
    EXPECT_EQ(ReadId3v2(file, tag), c.ok) << c.name;
    EXPECT_EQ(tag, c.tag) << c.name;
  }
}

TEST_F(Id3Files, FailuresLeaveTheFileAsItWas) {
  const fs::path missing = File("missing.mp3");
  std::optional<Id3v1Tag> v1;
  Bytes v2;
  EXPECT_FALSE(ReadId3v1(missing, v1));
  EXPECT_FALSE(ReadId3v2(missing, v2));
  // Writing needs an existing file. The check below makes sure that neither call created one.
  EXPECT_FALSE(WriteId3v1(missing, Id3v1Tag{}));
  EXPECT_FALSE(ReplaceId3v2(missing, Tag(3, 0, Frame23("TIT2", Text("T")))));
  EXPECT_FALSE(fs::exists(missing));

  // A folder exists under its name, so a function that only tests for existence would go on; it
  // has to fail on the reading or writing itself.
  const fs::path folder = File("folder.mp3");
  fs::create_directory(folder);
  EXPECT_FALSE(ReadId3v1(folder, v1));
  EXPECT_FALSE(WriteId3v1(folder, Id3v1Tag{}));
  EXPECT_FALSE(ReplaceId3v2(folder, Tag(3, 0, Frame23("TIT2", Text("T")))));

  // A leading tag that claims more bytes than the file has is damaged.
  const fs::path cut = File("cut.mp3");
  // Size bytes 7F 7F mean 127 * 128 + 127 = 16383, but only three bytes follow the header. Where
  // the audio starts can't be known, so the file must stay byte for byte the same.
  const Bytes damaged = Cat({B(std::string("ID3\x03\x00\x00\x00\x00\x7F\x7F", 10)), B("abc")});
  WriteBytes(cut, damaged);
  EXPECT_FALSE(ReplaceId3v2(cut, Tag(3, 0, Frame23("TIT2", Text("T")))));
  EXPECT_EQ(ReadBytes(cut), damaged);
  // The failed calls must not leave a temporary file behind either.
  EXPECT_EQ(Names(), (std::vector<std::string>{"cut.mp3", "folder.mp3"}));
}

TEST_F(Id3Files, RewrittenFilesKeepTheirPermissions) {
  // 0444 is the strict case: an ordinary user can't open such a file for writing, yet both
  // functions must succeed and leave it read-only.
  for (const auto perms : {fs::perms(0600), fs::perms(0640), fs::perms(0755), fs::perms(0444)}) {
    const fs::path file = File("out.mp3");
    // Each row starts with a new file, as WriteBytes could not truncate a read-only one for an
    // ordinary user. Removing a file that isn't there, as in the first row, is no error.
    fs::remove(file);
    WriteBytes(file, B(std::string(300, 'a')));
    // The mode is set after writing, since 0444 would stop WriteBytes, and it is set explicitly so
    // that the process's umask has no influence.
    fs::permissions(file, perms);
    ASSERT_TRUE(WriteId3v1(file, Id3v1Tag{"x", "", "", "", "", 0, kNoGenre}))
        << static_cast<int>(perms);
    EXPECT_EQ(fs::status(file).permissions(), perms);
    // The second function works on the file the first one has just rewritten, so the mode has to
    // survive two rewrites in a row.
    ASSERT_TRUE(ReplaceId3v2(file, Tag(3, 0, Frame23("TIT2", Text("T")))))
        << static_cast<int>(perms);
    EXPECT_EQ(fs::status(file).permissions(), perms);
  }
}

}  // namespace
}  // namespace tonmeld::id3
