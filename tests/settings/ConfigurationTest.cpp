/*
 * Checks how settings stored in an ini file are read, validated and written back. The tests put
 * text into a file in a temporary folder, build a TConfiguration on it and check the readers; the
 * writing tests then change values, call Save and compare the saved text. Two tests drive
 * TIniStore directly for its key matching and its refusal of line breaks. The expected files are
 * compared byte for byte, so the order and spelling of keys, CR LF ends and the blank line after a
 * section are part of what is fixed here.
 */
#include "settings/ConfigurationUnit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/Fixtures.h"
#include "tests/support/Permissions.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

struct Defaults {
  int bitRate = 128;
  bool copyTags = true;
  std::string dir;
  bool dirAsSource = true;
  std::string pattern = "%f";
  int flacLevel = 5;
  int outputFormat = 0;
};

TEST(Configuration, AMissingFileGivesEveryDefault) {
  test::TempDir dir;
  // Neither the file nor its Tonmeld folder exists, so construction must succeed without either;
  // the object is const because the readers need no write access.
  const TConfiguration c(dir.File("Tonmeld/options.ini").string());
  EXPECT_EQ(c.ReadBitRate(), 128);
  EXPECT_TRUE(c.ReadCopyMp3Tag());
  EXPECT_TRUE(c.ReadFullTags());
  EXPECT_EQ(c.ReadDir(), "");
  EXPECT_TRUE(c.ReadDirAsSource());
  EXPECT_EQ(c.ReadFileNamePattern(), "%f");
  EXPECT_EQ(c.ReadFlacCompressionLevel(), 5);
  EXPECT_EQ(c.ReadOutputFormat(), 0);
  EXPECT_EQ(c.ReadConvertJobs(), 0);
  // Each source's own rate, resolution and channels, with dither on.
  EXPECT_EQ(c.ReadSampleRate(), 0);
  EXPECT_EQ(c.ReadBitDepth(), 0);
  EXPECT_TRUE(c.ReadDither());
  EXPECT_EQ(c.ReadChannels(), 0);
  EXPECT_EQ(c.ReadReplayGain(), 0);
  EXPECT_FALSE(c.ReadNormalizeLoudness());
  EXPECT_EQ(c.ReadTargetLoudness(), -18);
  // The library mirror's settings all off.
  EXPECT_EQ(c.ReadPathPattern(), "");
  EXPECT_FALSE(c.ReadKeepFolderTree());
  EXPECT_EQ(c.ReadExistingOutput(), 0);
  EXPECT_FALSE(c.ReadCopyUnchanged());
  const TEqSetting eq = c.ReadEqualizer();
  EXPECT_EQ(eq.Preamp, 0);
  // TEqGains{} has every band at zero, so this one comparison covers all the bands.
  EXPECT_EQ(eq.Gains, TEqGains{});
  EXPECT_TRUE(eq.Enabled);
  std::vector<std::string> files;
  c.ReadFileList(files);
  EXPECT_TRUE(files.empty());
}

// Out-of-range numbers fall back to a default and are not clamped: ConvertJobs=65 gives 0, not 64.
// An empty value is not the same as a missing key, and its result depends on the key: BitRate
// gives 128, but FlacCompressionLevel gives 0 instead of 5 and Dither gives false although it is
// on by default.
TEST(Configuration, ReadsValuesByTheirRules) {
  const struct {
    const char* text;  // the file's content
    // The parameter is const, so the auto& in the lambdas below deduces a const TConfiguration and
    // a check can call only const members.
    std::function<void(const TConfiguration&)> check;
  } cases[] = {
      {"[Options]\r\nBitRate=100\r\n", [](auto& c) { EXPECT_EQ(c.ReadBitRate(), 128); }},
      {"[Options]\r\nBitRate=320\r\n", [](auto& c) { EXPECT_EQ(c.ReadBitRate(), 320); }},
      {"[Options]\r\nBitRate=\r\n", [](auto& c) { EXPECT_EQ(c.ReadBitRate(), 128); }},
      {"[Options]\r\nbitrate=192\r\n", [](auto& c) { EXPECT_EQ(c.ReadBitRate(), 192); }},
      {"[Options]\r\nFlacCompressionLevel=9\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadFlacCompressionLevel(), 5); }},
      {"[Options]\r\nFlacCompressionLevel=-1\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadFlacCompressionLevel(), 5); }},
      {"[Options]\r\nFlacCompressionLevel=\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadFlacCompressionLevel(), 0); }},
      {"[Options]\r\nFlacCompressionLevel=+8\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadFlacCompressionLevel(), 8); }},
      {"[Options]\r\nOutputFormat=9\r\n", [](auto& c) { EXPECT_EQ(c.ReadOutputFormat(), 0); }},
      {"[Options]\r\nOutputFormat=2\r\n", [](auto& c) { EXPECT_EQ(c.ReadOutputFormat(), 2); }},
      // Files at once: 0 is one per core; the limit is 64.
      {"[Options]\r\nConvertJobs=1\r\n", [](auto& c) { EXPECT_EQ(c.ReadConvertJobs(), 1); }},
      {"[Options]\r\nConvertJobs=64\r\n", [](auto& c) { EXPECT_EQ(c.ReadConvertJobs(), 64); }},
      {"[Options]\r\nConvertJobs=65\r\n", [](auto& c) { EXPECT_EQ(c.ReadConvertJobs(), 0); }},
      {"[Options]\r\nConvertJobs=-1\r\n", [](auto& c) { EXPECT_EQ(c.ReadConvertJobs(), 0); }},
      {"[Options]\r\nConvertJobs=\r\n", [](auto& c) { EXPECT_EQ(c.ReadConvertJobs(), 0); }},
      // Sample rate: the offered rates; anything else keeps the source's.
      {"[Options]\r\nSampleRate=44100\r\n", [](auto& c) { EXPECT_EQ(c.ReadSampleRate(), 44100); }},
      {"[Options]\r\nSampleRate=192000\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadSampleRate(), 192000); }},
      {"[Options]\r\nSampleRate=88200\r\n", [](auto& c) { EXPECT_EQ(c.ReadSampleRate(), 88200); }},
      {"[Options]\r\nSampleRate=22050\r\n", [](auto& c) { EXPECT_EQ(c.ReadSampleRate(), 0); }},
      {"[Options]\r\nSampleRate=-44100\r\n", [](auto& c) { EXPECT_EQ(c.ReadSampleRate(), 0); }},
      {"[Options]\r\nSampleRate=\r\n", [](auto& c) { EXPECT_EQ(c.ReadSampleRate(), 0); }},
      // Bit depth: 16 or 24; anything else keeps the source's.
      {"[Options]\r\nBitDepth=16\r\n", [](auto& c) { EXPECT_EQ(c.ReadBitDepth(), 16); }},
      {"[Options]\r\nBitDepth=24\r\n", [](auto& c) { EXPECT_EQ(c.ReadBitDepth(), 24); }},
      {"[Options]\r\nBitDepth=32\r\n", [](auto& c) { EXPECT_EQ(c.ReadBitDepth(), 0); }},
      {"[Options]\r\nBitDepth=8\r\n", [](auto& c) { EXPECT_EQ(c.ReadBitDepth(), 0); }},
      // Channels: mono or stereo; anything else keeps the source's.
      {"[Options]\r\nChannels=1\r\n", [](auto& c) { EXPECT_EQ(c.ReadChannels(), 1); }},
      {"[Options]\r\nChannels=2\r\n", [](auto& c) { EXPECT_EQ(c.ReadChannels(), 2); }},
      {"[Options]\r\nChannels=6\r\n", [](auto& c) { EXPECT_EQ(c.ReadChannels(), 0); }},
      {"[Options]\r\nChannels=-1\r\n", [](auto& c) { EXPECT_EQ(c.ReadChannels(), 0); }},
      // ReplayGain: off, track, track and album; anything else is off.
      {"[Options]\r\nReplayGain=2\r\n", [](auto& c) { EXPECT_EQ(c.ReadReplayGain(), 2); }},
      {"[Options]\r\nReplayGain=3\r\n", [](auto& c) { EXPECT_EQ(c.ReadReplayGain(), 0); }},
      {"[Options]\r\nNormalizeLoudness=yes\r\n",
       [](auto& c) { EXPECT_TRUE(c.ReadNormalizeLoudness()); }},
      // The target: -30 to -5 LUFS; outside, the default.
      {"[Options]\r\nTargetLoudness=-30\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadTargetLoudness(), -30); }},
      {"[Options]\r\nTargetLoudness=-5\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadTargetLoudness(), -5); }},
      {"[Options]\r\nTargetLoudness=-4\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadTargetLoudness(), -18); }},
      {"[Options]\r\nTargetLoudness=-31\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadTargetLoudness(), -18); }},
      {"[Options]\r\nDither=no\r\n", [](auto& c) { EXPECT_FALSE(c.ReadDither()); }},
      {"[Options]\r\nDither=\r\n", [](auto& c) { EXPECT_FALSE(c.ReadDither()); }},
      {"[Options]\r\nFileNamePattern=\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadFileNamePattern(), "%f"); }},
      {"[Options]\r\nFileNamePattern=%f - %d\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadFileNamePattern(), "%f - %d"); }},
      {"[Options]\r\n  Dir  =  /music/out dir/  \r\n",
       [](auto& c) { EXPECT_EQ(c.ReadDir(), "/music/out dir/"); }},
      {"[Options]\r\nDir=C:\\a=b;c\r\n", [](auto& c) { EXPECT_EQ(c.ReadDir(), "C:\\a=b;c"); }},
      {"[Eq]\r\nf30=20\r\nf50=-15\r\nf19000=15\r\nPreamp=-16\r\n",
       [](auto& c) {
         // Gains outside the range become 0 instead of the nearest limit: f30=20 gives 0, while
         // f50=-15 and f19000=15 sit on the limits and are kept. Preamp=-16 is one step too low
         // and also gives 0. The bands are stored by frequency, with f30 at index 0 and f19000 at
         // index 14.
         const TEqSetting eq = c.ReadEqualizer();
         EXPECT_EQ(eq.Gains[0], 0);
         EXPECT_EQ(eq.Gains[1], -15);
         EXPECT_EQ(eq.Gains[14], 15);
         EXPECT_EQ(eq.Preamp, 0);
       }},
      // Lines before the first section, comments and blank lines are skipped.
      {"BitRate=64\r\n; BitRate=96\r\n\r\n[Options]\r\n;BitRate=96\r\n",
       [](auto& c) { EXPECT_EQ(c.ReadBitRate(), 128); }},
      {"[options]\nBITRATE = 256 \n", [](auto& c) { EXPECT_EQ(c.ReadBitRate(), 256); }},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const fs::path file = dir.File("options.ini");
    WriteFile(file, c.text);
    SCOPED_TRACE(c.text);
    // A new object is built for each case, so nothing read from the previous text can carry over.
    c.check(TConfiguration(file.string()));
  }
}

// The newer formats' quality keys: their defaults, both ends of each range,
// and beyond them, empty or junk the default (they never stop a run).
TEST(Configuration, FormatQualitiesKeepTheirRanges) {
  const struct {
    const char* key;
    // A pointer to a const member function lets one loop drive all five readers; a reader with
    // another return type or without const would not fit the table.
    int (TConfiguration::*read)() const;
    int def, low, high;
  } keys[] = {
      {"OpusBitRate", &TConfiguration::ReadOpusBitRate, 128, 6, 256},
      {"VorbisQuality", &TConfiguration::ReadVorbisQuality, 5, -1, 10},
      {"AacBitRate", &TConfiguration::ReadAacBitRate, 192, 32, 320},
      {"WavPackLevel", &TConfiguration::ReadWavPackLevel, 3, 1, 4},
      {"Mp3VbrQuality", &TConfiguration::ReadMp3VbrQuality, 2, 0, 9},
  };
  test::TempDir dir;
  const fs::path file = dir.File("options.ini");
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    // Stores one value under the current key and reads it back through a new object. The
    // parentheses around the .* expression are required, because a call binds tighter than .*
    // does.
    const auto stored = [&](const std::string& value) {
      WriteFile(file, std::string("[Options]\r\n") + k.key + "=" + value + "\r\n");
      return (TConfiguration(file.string()).*k.read)();
    };
    // With an empty file the key is missing altogether, which checks the default apart from the
    // range checks.
    WriteFile(file, "");
    EXPECT_EQ((TConfiguration(file.string()).*k.read)(), k.def);
    EXPECT_EQ(stored(std::to_string(k.low)), k.low);
    EXPECT_EQ(stored(std::to_string(k.high)), k.high);
    // One step outside either end must give the default, not the nearer limit. For VorbisQuality
    // the stored -2 and 11 both read as 5, and for OpusBitRate 5 and 257 both read as 128.
    EXPECT_EQ(stored(std::to_string(k.low - 1)), k.def);
    EXPECT_EQ(stored(std::to_string(k.high + 1)), k.def);
    // Text that is no number gives the default for these keys, whereas BitRate=loud makes
    // ReadBitRate throw EConvertError.
    EXPECT_EQ(stored("fast"), k.def);
  }
  // Every table row's stored number reads back; one past the table is FLAC.
  for (int n = 0; n <= 9; ++n) {
    // The numbers 0 to 8 read back unchanged; 9 is the first one out of range and reads as 0.
    WriteFile(file, "[Options]\r\nOutputFormat=" + std::to_string(n) + "\r\n");
    EXPECT_EQ(TConfiguration(file.string()).ReadOutputFormat(), n <= 8 ? n : 0);
  }
}

TEST(Configuration, YesNoWordsNumbersAndConversionErrors) {
  const struct {
    const char* value;
    // A whole number counts as true unless it is 0, so -3 is true. The entire value must match:
    // "1.0" and "yes!" begin like valid values but are errors, while an empty value is simply
    // false.
    int expected;  // 1 true, 0 false, -1 conversion error
  } cases[] = {
      {"yes", 1}, {"Y", 1},     {"TRUE", 1}, {"true", 1}, {"1", 1},      {"-3", 1},   {"no", 0},
      {"n", 0},   {"False", 0}, {"0", 0},    {"", 0},     {"maybe", -1}, {"1.0", -1}, {"yes!", -1},
  };
  test::TempDir dir;
  const fs::path file = dir.File("options.ini");
  for (const auto& c : cases) {
    WriteFile(file, std::string("[Options]\r\nCopyMp3Tag=") + c.value + "\r\n");
    const TConfiguration config(file.string());
    if (c.expected < 0) {
      // A plain try block is used because the message is inspected too: it has to name both the
      // bad value and its key, so that a user can find the line to correct.
      try {
        config.ReadCopyMp3Tag();
        ADD_FAILURE() << c.value;
      } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find(c.value), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("CopyMp3Tag"), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(config.ReadCopyMp3Tag(), c.expected == 1) << c.value;
    }
  }
  WriteFile(file, "[Options]\r\nBitRate=loud\r\n");
  EXPECT_THROW(TConfiguration(file.string()).ReadBitRate(), EConvertError);
  WriteFile(file, "[Options]\r\nSampleRate=44.1k\r\nBitDepth=x\r\nChannels=two\r\n");
  // Building the object lies outside the EXPECT_THROW checks: bad values must not stop the file
  // from loading, and each one throws only when its own reader is called.
  const TConfiguration sound(file.string());
  EXPECT_THROW(sound.ReadSampleRate(), EConvertError);
  EXPECT_THROW(sound.ReadBitDepth(), EConvertError);
  EXPECT_THROW(sound.ReadChannels(), EConvertError);
}

TEST(Configuration, FileListKeepsItsCountAndItems) {
  test::TempDir dir;
  const fs::path file = dir.File("options.ini");
  WriteFile(file, "[Files]\r\nCount=5\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\nItem3=d\r\nItem4=e\r\n");
  TConfiguration c(file.string());
  // The old list had five items, so writing two must also remove Item2 to Item4. Count keeps its
  // place at the top because existing keys are changed where they stand.
  c.WriteFileList({"x", "y"});
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(ReadFile(file), "[Files]\r\nCount=2\r\nItem0=x\r\nItem1=y\r\n\r\n");

  WriteFile(file, "[Files]\r\nCount=3\r\nItem0=first\r\nItem2=third\r\n");
  // The list starts with an entry to show that ReadFileList appends and does not clear. The
  // missing Item1 is read as an empty string, so "third" keeps its position after "first".
  std::vector<std::string> list{"kept"};
  TConfiguration(file.string()).ReadFileList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "first", "", "third"}));

  // A list written for the first time puts its items before Count.
  TConfiguration fresh(dir.File("fresh.ini").string());
  fresh.WriteFileList({"/a b/c.mp3"});
  ASSERT_TRUE(fresh.Save());
  EXPECT_EQ(ReadFile(dir.File("fresh.ini")), "[Files]\r\nItem0=/a b/c.mp3\r\nCount=1\r\n\r\n");
}

// Each row states all four results, so a case that sets one key also proves that the others stay
// at their defaults. ExistingOutput accepts 0 to 2; both 3 and -1 read as 0.
TEST(Configuration, MirrorSettingsKeepTheirRanges) {
  const struct {
    const char* text;
    std::string pathPattern;
    bool keepTree;
    int existing;
    bool copyUnchanged;
  } cases[] = {
      {"[Options]\r\nPathPattern=%artist%/%album%\r\nKeepFolderTree=TRUE\r\n"
       "ExistingOutput=2\r\nCopyUnchanged=1\r\n",
       "%artist%/%album%", true, 2, true},
      {"[Options]\r\nExistingOutput=3\r\n", "", false, 0, false},
      {"[Options]\r\nExistingOutput=-1\r\n", "", false, 0, false},
      {"[Options]\r\nExistingOutput=1\r\nKeepFolderTree=no\r\n", "", false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::TempDir dir;
    WriteFile(dir.File("options.ini"), c.text);
    const TConfiguration config(dir.File("options.ini").string());
    EXPECT_EQ(config.ReadPathPattern(), c.pathPattern);
    EXPECT_EQ(config.ReadKeepFolderTree(), c.keepTree);
    EXPECT_EQ(config.ReadExistingOutput(), c.existing);
    EXPECT_EQ(config.ReadCopyUnchanged(), c.copyUnchanged);
  }
}

TEST(Configuration, TheFileListKeepsEachRowsAddedFolderBesideItsItem) {
  test::TempDir dir;
  const fs::path file = dir.File("options.ini");
  TConfiguration c(file.string());
  // A row without a folder, one with, one left out (a line break), one with.
  c.WriteFileList({"/single.mp3", "/lib/a/x.flac", "/bad\nname.mp3", "/lib/y.flac"},
                  {"", "/lib", "/lib", "/lib/"});
  ASSERT_TRUE(c.Save());
  // Input rows 0, 1 and 3 become Item0, Item1 and Item2. A folder is numbered like its stored
  // item, not like its input row, so "/lib/" moves from row 3 to Folder2; numbering by input row
  // would attach folders to the wrong files after a dropped entry. Its trailing slash is kept, and
  // a row without a folder gets no Folder key.
  EXPECT_EQ(ReadFile(file),
            "[Files]\r\nItem0=/single.mp3\r\nItem1=/lib/a/x.flac\r\nFolder1=/lib\r\n"
            "Item2=/lib/y.flac\r\nFolder2=/lib/\r\nCount=3\r\n\r\n");

  std::vector<std::string> files, folders;
  // The second argument is optional. When given, it is filled in step with the files, with an
  // empty string for a row that has no folder, so both lists can be used with the same index.
  TConfiguration(file.string()).ReadFileList(files, &folders);
  EXPECT_EQ(files, (std::vector<std::string>{"/single.mp3", "/lib/a/x.flac", "/lib/y.flac"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"", "/lib", "/lib/"}));

  // Fewer rows, and one without its folder now: the stale folders go (a
  // new key joins the section's end).
  TConfiguration again(file.string());
  // The folder list may be shorter than the file list; rows past its end count as having no
  // folder.
  again.WriteFileList({"/lib/a/x.flac", "/other.mp3"}, {"/lib"});
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadFile(file),
            "[Files]\r\nItem0=/lib/a/x.flac\r\nItem1=/other.mp3\r\nCount=2\r\nFolder0=/lib\r\n"
            "\r\n");

  // A list an older version rewrote: a folder its item does not lie in is
  // no added folder of it; a list without folders reads as before.
  const struct {
    const char* text;
    std::vector<std::string> folders;
  } lists[] = {
      {"[Files]\r\nCount=2\r\nItem0=/other/x.flac\r\nFolder0=/lib\r\nItem1=/libx/y.flac\r\n"
       "Folder1=/lib\r\n",
       {"", ""}},
      {"[Files]\r\nCount=2\r\nItem0=/a.mp3\r\nItem1=/b.mp3\r\n", {"", ""}},
      {"[Files]\r\nCount=1\r\nItem0=/lib/x.flac\r\nfolder0=/lib\r\n", {"/lib"}},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.text);
    WriteFile(file, l.text);
    std::vector<std::string> read, readFolders;
    TConfiguration(file.string()).ReadFileList(read, &readFolders);
    EXPECT_EQ(readFolders, l.folders);
  }
}

// Damaged lists: the stored Count is no number, or far larger than the file.
TEST(Configuration, ADamagedFileListCountNeitherBlocksSavingNorFloodsTheList) {
  using List = std::vector<std::string>;
  const struct {
    const char* label;
    std::string stored;                // the [Files] section's lines
    // Reading goes by the items that are present instead of counting up to Count, which with two
    // billion would fill the list with empty entries. In these cases a gap becomes a single empty
    // string: Item2 followed by Item7 gives "c", "", "h", and Item0 followed by Item1999999999
    // gives "a", "", "z".
    std::vector<std::string> read;     // ReadFileList
    // Which old items are removed depends on the stored Count. When it is no number, every
    // numbered item goes, Item7 included, but Item01 stays because its leading zero makes it a
    // different key. When it can be read, items numbered below it go, so with Count=1 the stray
    // Item1 survives.
    std::vector<std::string> written;  // WriteFileList of this list ...
    std::string saved;                 // ... gives this file
  } cases[] = {
      {"Count no number: every item is read, every stale item goes",
       "Count=lots\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\nItem7=h\r\nItem01=z\r\nOther=o\r\n",
       List{"a", "b", "c", "", "h"},
       {"x"},
       "[Files]\r\nCount=1\r\nItem0=x\r\nItem01=z\r\nOther=o\r\n\r\n"},
      {"Count two billion, three items",
       "Count=2000000000\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\n",
       List{"a", "b", "c"},
       {"x", "y"},
       "[Files]\r\nCount=2\r\nItem0=x\r\nItem1=y\r\n\r\n"},
      {"Count two billion, a far item",
       "Count=2000000000\r\nItem0=a\r\nItem1999999999=z\r\n",
       List{"a", "", "z"},
       {},
       "[Files]\r\nCount=0\r\n\r\n"},
      {"Count two billion, no item",
       "Count=2000000000\r\n",
       std::vector<std::string>{},
       {"x"},
       "[Files]\r\nCount=1\r\nItem0=x\r\n\r\n"},
      {"Count 3, Item1 missing",
       "Count=3\r\nItem0=a\r\nItem2=c\r\n",
       List{"a", "", "c"},
       {"x"},
       "[Files]\r\nCount=1\r\nItem0=x\r\n\r\n"},
      // Items at or beyond a readable Count are not the list's: they stay.
      {"Count 1, more items",
       "Count=1\r\nItem0=a\r\nItem1=b\r\n",
       List{"a"},
       {},
       "[Files]\r\nCount=0\r\nItem1=b\r\n\r\n"},
      {"Count negative",
       "Count=-5\r\nItem0=a\r\n",
       std::vector<std::string>{},
       {"x"},
       "[Files]\r\nCount=1\r\nItem0=x\r\n\r\n"},
  };
  test::TempDir dir;
  const fs::path file = dir.File("options.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(file, "[Files]\r\n" + c.stored);
    TConfiguration config(file.string());
    std::vector<std::string> list;
    config.ReadFileList(list);
    EXPECT_EQ(list, c.read);
    // The same object reads first and writes afterwards, so reading a damaged list must not change
    // what the write finds to remove.
    config.WriteFileList(c.written);
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(ReadFile(file), c.saved);
  }
}

// A CR or LF in a value would end its line early, and the rest would be
// read back as lines of its own: other keys, even other sections.
TEST(Configuration, ValuesWithLineBreaksAreNeverWritten) {
  // Item0 stands before Count here on purpose: a second item is a new key and must then show up
  // after Count, while Item0 and Count keep their places.
  const std::string before =
      "[Options]\r\nDir=/music/out\r\nFileNamePattern=%f\r\n\r\n"
      "[Files]\r\nItem0=/old.mp3\r\nCount=1\r\n\r\n";
  const struct {
    const char* label;
    std::function<void(TConfiguration&)> write;
    std::string saved;
  } cases[] = {
      {"folder with LF", [](auto& c) { c.WriteDir("/tmp\nDirAsSource=FALSE"); }, before},
      {"folder with CR", [](auto& c) { c.WriteDir("/tmp\r"); }, before},
      {"folder with CR LF and a section", [](auto& c) { c.WriteDir("/x\r\n[Eq]\r\nPreamp=15"); },
       before},
      {"pattern with LF", [](auto& c) { c.WriteFileNamePattern("%f\nDir=/etc"); }, before},
      {"list entries with line breaks are left out",
       [](auto& c) {
         // Three of the five entries contain a CR or LF and are dropped, and the rest are numbered
         // without a gap: "/a/four.mp3" becomes Item1 and Count is 2.
         c.WriteFileList({"/a/one.mp3", "/a/two\n.mp3", "/a/x.mp3\r\nDir=/etc", "/a/three\r.mp3",
                          "/a/four.mp3"});
       },
       "[Options]\r\nDir=/music/out\r\nFileNamePattern=%f\r\n\r\n"
       "[Files]\r\nItem0=/a/one.mp3\r\nCount=2\r\nItem1=/a/four.mp3\r\n\r\n"},
      {"a list of nothing else",
       [](auto& c) {
         // Dropping every entry still writes a list, an empty one: the old Item0 is removed and
         // Count becomes 0. That differs from a refused single value such as Dir, where the old
         // value stays.
         c.WriteFileList({"\n", "\r"});
       },
       "[Options]\r\nDir=/music/out\r\nFileNamePattern=%f\r\n\r\n"
       "[Files]\r\nCount=0\r\n\r\n"},
      // Other control characters split nothing and are kept.
      {"folder with a tab", [](auto& c) { c.WriteDir("/music/a\tb"); },
       "[Options]\r\nDir=/music/a\tb\r\nFileNamePattern=%f\r\n\r\n"
       "[Files]\r\nItem0=/old.mp3\r\nCount=1\r\n\r\n"},
  };
  test::TempDir dir;
  const fs::path file = dir.File("options.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(file, before);
    TConfiguration config(file.string());
    c.write(config);
    // A refused value is no error at this level: the write does not throw and Save still succeeds,
    // with the previous value in the file.
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(ReadFile(file), c.saved);
  }
}

TEST(IniStore, RefusesEntriesWithLineBreaksAndChangesNothing) {
  test::TempDir dir;
  TIniStore ini(dir.File("x.ini").string(), "Options");
  // An empty section name stands for the default section passed to the constructor, so this entry
  // lands under [Options].
  ini.Write("", "Dir", "/kept");
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"", "Dir", "/a\nb"},  {"", "Dir", "/a\rb"},      {"", "Dir", "\r\n"},
      {"", "New\nKey", "v"}, {"Sec\r\ntion", "K", "v"}, {"Files", "Item0", "x\n"},
  };
  for (const auto& c : cases) {
    // The store itself throws, and it checks section and key names as well as values, since a line
    // break in any of the three would split the line.
    EXPECT_THROW(ini.Write(c.section, c.key, c.value), EIniFileException) << c.key;
  }
  // The refusal has to come before anything is created: not even an empty [Files] section may
  // remain from the failed writes.
  EXPECT_EQ(ini.Serialize(), "[Options]\r\nDir=/kept\r\n\r\n");
}

// Keys match whatever their letter case, also once deletions have moved the
// entries after them: a later duplicate gives its value to the first
// spelling, and writes after a deletion find the moved entries.
TEST(IniStore, KeysMatchInAnyLetterCaseAlsoAfterDeletions) {
  test::TempDir dir;
  TIniStore ini(dir.File("keys.ini").string(), "Options");
  ini.Parse("[Files]\r\nItem0=a\r\nITEM1=b\r\nitem0=c\r\nCount=2\r\n");
  ASSERT_NE(ini.Find("files", "ITEM0"), nullptr);
  // The third entry, item0=c, is the same key as Item0, so it replaces the value a but keeps the
  // place and spelling of the first entry.
  EXPECT_EQ(*ini.Find("files", "ITEM0"), "c");
  EXPECT_EQ(ini.Serialize(), "[Files]\r\nItem0=c\r\nITEM1=b\r\nCount=2\r\n\r\n");

  ini.DeleteKeys("Files", [](std::string_view key) { return key == "Item0"; });
  EXPECT_EQ(ini.Find("Files", "item0"), nullptr);
  ASSERT_NE(ini.Find("Files", "Item1"), nullptr);
  EXPECT_EQ(*ini.Find("Files", "Item1"), "b");
  // Deleting Item0 moved ITEM1 from the first place to the second entry's former neighbour
  // position at the front, so a lookup by its old position would hit the wrong entry. The write
  // changes the value and keeps the spelling ITEM1.
  ini.Write("Files", "item1", "B");
  ini.Write("Files", "Item2", "x");
  // Count stands between ITEM1 and Item2, so removing it shifts Item2 forward; the next write must
  // change that entry and not add a second one.
  ini.DeleteKey("Files", "COUNT");
  ini.Write("Files", "ITEM2", "y");
  EXPECT_EQ(ini.Serialize(), "[Files]\r\nITEM1=B\r\nItem2=y\r\n\r\n");
}

TEST(Configuration, SaveKeepsUnknownSectionsAndKeysInTheirPlaces) {
  test::TempDir dir;
  const fs::path file = dir.Path() / "deep" / "Tonmeld" / "options.ini";
  fs::create_directories(file.parent_path());
  WriteFile(file,
            "; written by hand\r\n[Window]\r\nLeft=10\r\n\r\n[Options]\r\nFuture=on\r\n"
            "BitRate=192\r\nZeta= last \r\n[Eq]\r\nf30=3\r\n");
  TConfiguration c(file.string());
  // BitRate exists and is changed in place, while OutputFormat and DirAsSource are new and go to
  // the end of [Options] in the order they are written. Unknown entries such as Left and Future
  // survive, but the comment line is lost and the blanks around "last" are trimmed.
  c.WriteBitRate(320);
  c.WriteOutputFormat(2);
  c.WriteDirAsSource(false);
  TEqSetting eq;
  eq.Gains[0] = -2;
  eq.Preamp = 4;
  eq.Enabled = false;  // the switch is not stored
  // All fifteen bands are written even when they are 0; f30 keeps its place at the front and the
  // other bands and Preamp follow it.
  c.WriteEqualizer(eq);
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(ReadFile(file),
            "[Window]\r\nLeft=10\r\n\r\n"
            "[Options]\r\nFuture=on\r\nBitRate=320\r\nZeta=last\r\nOutputFormat=2\r\n"
            "DirAsSource=FALSE\r\n\r\n"
            "[Eq]\r\nf30=-2\r\nf50=0\r\nf75=0\r\nf120=0\r\nf190=0\r\nf300=0\r\nf480=0\r\n"
            "f760=0\r\nf1200=0\r\nf1900=0\r\nf3000=0\r\nf4800=0\r\nf7600=0\r\nf12000=0\r\n"
            "f19000=0\r\nPreamp=4\r\n\r\n");
  // The folder is created at the first save.
  TConfiguration created(dir.File("new/Tonmeld/options.ini").string());
  created.WriteCopyMp3Tag(false);
  ASSERT_TRUE(created.Save());
  EXPECT_EQ(ReadFile(dir.File("new/Tonmeld/options.ini")), "[Options]\r\nCopyMp3Tag=FALSE\r\n\r\n");
}

TEST(Configuration, AReadOnlyFileIsReadButNeverWritten) {
  test::TempDir dir;
  const fs::path file = dir.File("options.ini");
  const std::string text = "[Options]\r\nBitRate=64\r\n";
  WriteFile(file, text);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  TConfiguration c(file.string());
  EXPECT_TRUE(c.ReadOnly());
  // On a read-only file the write is ignored in memory too, so the reader still returns 64 and
  // never shows a value that cannot be saved.
  c.WriteBitRate(320);
  EXPECT_EQ(c.ReadBitRate(), 64);
  EXPECT_FALSE(c.Save());
  EXPECT_EQ(ReadFile(file), text);
}

TEST(Configuration, AnUnreadableFileGivesDefaultsAndStaysUntilASave) {
  test::TempDir dir;
  const fs::path file = dir.File("options.ini");
  // A folder in the file's place makes reading fail whatever the user's permissions are.
  fs::create_directory(file);  // exists, but no file can be read there
  TConfiguration c(file.string());
  EXPECT_EQ(c.ReadBitRate(), 128);
  EXPECT_TRUE(fs::is_directory(file));
}

// A settings file that is there but cannot be read still holds the user's
// settings: the run goes on with defaults and never saves over it.
TEST(Configuration, AFileThatCannotBeReadIsNeverSavedOver) {
  const std::string text = "[Options]\r\nBitRate=64\r\n\r\n[Files]\r\nItem0=/a.mp3\r\nCount=1\r\n";
  test::TempDir dir;
  const struct {
    const char* label;
    std::function<fs::path()> make;
  } cases[] = {
      // (the case that may have to be skipped comes last)
      {"a link that loops",
       [&] {
         const fs::path file = dir.File("loop.ini");
         // The link names itself as its target, so resolving it fails even though the entry
         // exists. It must not be taken for a missing file, which a save would be free to create.
         fs::create_symlink("loop.ini", file);
         return file;
       }},
      {"no read permission",
       [&] {
         const fs::path file = dir.File("locked.ini");
         WriteFile(file, text);
         // Write permission without read permission is the risky combination: overwriting would
         // work, although the old settings were never loaded.
         fs::permissions(file, fs::perms::owner_write);
         return file;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = c.make();
    {
      // This block ends the guard's lifetime before the permissions are restored and the content
      // is compared below.
      const test::PermissionBitsApply asUser;
      std::error_code ec;
      // The error code overload returns false for the looping link instead of throwing, so only
      // the locked file can lead to the skip. GTEST_SKIP leaves the whole test, not just this
      // case, which is why that case comes last.
      if (fs::is_regular_file(file, ec) && std::ifstream(file))
        GTEST_SKIP() << "permission bits do not bind here";
      TConfiguration config(file.string());
      EXPECT_EQ(config.ReadBitRate(), 128);
      config.WriteBitRate(320);  // the run itself goes on with its changes
      // Unlike a read-only file, an unreadable one accepts changes in memory; only Save refuses.
      EXPECT_EQ(config.ReadBitRate(), 320);
      config.WriteFileList({"/b.mp3"});
      EXPECT_FALSE(config.Save());
    }
    // symlink_status looks at the link itself; following it would fail on the loop.
    if (fs::is_symlink(fs::symlink_status(file))) {
      EXPECT_EQ(fs::read_symlink(file), "loop.ini");
    } else {
      // The permissions are checked before they are changed, as a replaced file could show
      // different ones. Read access is then added only so that the content can be compared.
      EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_write);
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(ReadFile(file), text);
    }
  }
}

// A failed save leaves the old file byte for byte.
class AtomicSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has to be written before the configuration is built, because the object loads it on
    // construction; that is also why config is a pointer filled in here.
    WriteFile(file, original);
    config = std::make_unique<TConfiguration>(file.string());
    // 2000 entries of 200 characters make at least 400,000 bytes, far above the 4096-byte limit
    // set in the write failure test.
    std::vector<std::string> many(2000, std::string(200, 'x'));
    config->WriteFileList(many);  // far larger than the old file
  }
  // Must stay declared before file: members are initialised in declaration order, and the
  // initialiser of file uses dir.
  test::TempDir dir;
  fs::path file = dir.File("options.ini");
  std::string original = "[Options]\r\nBitRate=192\r\n\r\n";
  std::unique_ptr<TConfiguration> config;
};

TEST_F(AtomicSave, AWriteFailureLeavesTheOldFile) {
  // A disk that fills up: writes beyond 4 KiB fail.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; when it is ignored, the oversized write fails with an
  // error that Save can report.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // extra privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later because the limit applies to the whole process, including
  // any file the test framework writes to.
  const bool saved = config->Save();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(file), original);
  // A failed save must also clean up: the settings file has to be the only entry left in the
  // folder.
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    EXPECT_EQ(entry.path().filename(), "options.ini") << "left behind: " << entry.path();
}

TEST_F(AtomicSave, AFolderThatRefusesTheRenameLeavesTheOldFile) {
  // An append-only folder takes new files but refuses to replace one.
  if (!test::RunProgram({"chattr", "+a", dir.Path().string()}).Ok())
    GTEST_SKIP() << "this file system cannot make a folder append-only";
  const bool saved = config->Save();
  // The flag is cleared before the checks, since an append-only folder also refuses deletions and
  // the temporary folder could not be removed. For the same reason this test does not look for
  // leftover files.
  test::RunProgram({"chattr", "-a", dir.Path().string()});
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(file), original);
}

TEST(DefaultConfigurationFile, FollowsTheUserConfigFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because changing the environment can invalidate the pointer from getenv;
  // after that, saved serves only to tell whether the variable was set.
  const std::string keep = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
  EXPECT_EQ(DefaultConfigurationFile(), "/tmp/cfg-home/Tonmeld/options.ini");
  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (home) {
    EXPECT_EQ(DefaultConfigurationFile(), std::string(home) + "/.config/Tonmeld/options.ini");
  }
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  // The checks use EXPECT, which does not return early, so this line is reached even after a
  // failed one.
  if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace tonmeld
