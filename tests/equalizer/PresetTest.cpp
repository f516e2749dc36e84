/*
 * Runs the equalizer's preset files through real files in a temporary folder: reading one, loading
 * a folder of them, writing one, and the ini layer underneath. TEqPresetManager turns a file into
 * a TEqPreset and back, with the gains and preamp in [eq] and the index and name in [misc];
 * writing touches the [eq] entries only. Reading is lenient and falls back to defaults value by
 * value, while a failed write raises EIniFileException and must leave what was on disk as it was.
 * Each test owns its folder, so file names can repeat between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "equalizer/EqualizerUnit.h"
#include "platform/ini/IniFile.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Permissions.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// A gain or preamp outside -15..15 reads as 0 and is not clamped to the nearest limit: f120=16
// gives 0 where f120=-15 is kept, and Preamp=-16 gives 0.
TEST(ReadPreset, ReadsTheProfileFormWithItsDefaultsAndRanges) {
  test::TempDir dir;
  const struct {
    const char* file;
    const char* text;
    int band3;  // f120
    int preamp;
    // The index has no such range: -7 and $10 (16) come through, and an absent or non-numeric one
    // gives kDefaultIndex.
    int index;
    // An absent or empty name falls back to the file name without its last extension, so
    // two.dots.eqc becomes "two.dots".
    const char* name;
  } cases[] = {
      {"a.eqc", "[eq]\r\nf120=16\r\nPreamp=-15\r\n", 0, -15, TEqPreset::kDefaultIndex, "a"},
      {"b.eqc", "[eq]\r\nf120=-15\r\nPreamp=-16\r\n", -15, 0, TEqPreset::kDefaultIndex, "b"},
      {"misc-only.eqc", "[misc]\r\nindex=3\r\nname=Only misc\r\n", 0, 0, 3, "Only misc"},
      {"two.dots.eqc", "[eq]\r\nf120=1\r\n[misc]\r\nname=\r\n", 1, 0, TEqPreset::kDefaultIndex,
       "two.dots"},
      {"case.eqc", "[EQ]\r\nF120=4\r\nPREAMP=2\r\n[MISC]\r\nINDEX=-7\r\nNAME=Loud\r\n", 4, 2, -7,
       "Loud"},
      {"quotes.eqc", "[eq]\r\nf120=\"5\"\r\nPreamp='-3'\r\n[misc]\r\nname=\"Quoted\"\r\n", 5, -3,
       TEqPreset::kDefaultIndex, "Quoted"},
      {"hex.eqc", "[eq]\r\nf120=0x0A\r\nPreamp=$F\r\n[misc]\r\nindex=$10\r\n", 10, 15, 16, "hex"},
      {"blanks.eqc", "[eq]\r\nf120 =  7  \r\n", 7, 0, TEqPreset::kDefaultIndex, "blanks"},
      // Blanks around a value go first, then a pair of quotes; blanks inside
      // the quotes stay.
      {"quoted-in-blanks.eqc", "[eq]\r\nf120=  \"6\"  \r\n[misc]\r\nname= 'Soft rock'  \r\n", 6, 0,
       TEqPreset::kDefaultIndex, "Soft rock"},
      {"blanks-in-quotes.eqc", "[misc]\r\nname=\"  Wide  \"\r\n", 0, 0, TEqPreset::kDefaultIndex,
       "  Wide  "},
      {"junk.eqc", "[eq]\r\nf120=seven\r\nPreamp=3dB\r\n[misc]\r\nindex=x\r\n", 0, 0,
       TEqPreset::kDefaultIndex, "junk"},
      {"lf-only.eqc", "[eq]\nf120=-2\n", -2, 0, TEqPreset::kDefaultIndex, "lf-only"},
  };
  const TEqPresetManager manager(dir.Path().string());
  for (const auto& c : cases) {
    const fs::path path = dir.File(c.file);
    WriteFile(path, c.text);
    TEqPreset p;
    // Start from a value no case expects, so that a band ReadPreset failed to set would show up as
    // 9.
    p.Setting.Gains.fill(9);
    ASSERT_TRUE(manager.ReadPreset(path.string(), p)) << c.file;
    EXPECT_EQ(p.Setting.Gains[3], c.band3) << c.file;
    EXPECT_EQ(p.Setting.Gains[0], 0) << c.file;  // absent keys read as 0
    EXPECT_EQ(p.Setting.Preamp, c.preamp) << c.file;
    EXPECT_EQ(p.Index, c.index) << c.file;
    EXPECT_EQ(p.Name, c.name) << c.file;
  }
}

// The return value is the only sign of a missing file; a caller's preset keeps its earlier values,
// not defaults.
TEST(ReadPreset, AMissingFileLeavesThePresetUntouched) {
  test::TempDir dir;
  TEqPreset p;
  p.Name = "kept";
  p.Setting.Preamp = 4;
  EXPECT_FALSE(TEqPresetManager(dir.Path().string()).ReadPreset(dir.File("none.eqc").string(), p));
  EXPECT_EQ(p.Name, "kept");
  EXPECT_EQ(p.Setting.Preamp, 4);
}

// Order is by index, negatives first, and a file without an index comes after index 5. The two
// files with index 5 come out A before C although C is written first, so ties do not depend on
// creation order.
TEST(LoadPresets, SortsByIndexAndSkipsWhatIsNoPreset) {
  test::TempDir dir;
  const auto preset = [&](const char* file, const char* misc) {
    WriteFile(dir.File(file), std::string("[eq]\r\nf30=1\r\n[misc]\r\n") + misc);
  };
  preset("c.eqc", "index=5\r\nname=Five C\r\n");
  preset("a.eqc", "index=5\r\nname=Five A\r\n");
  preset("none.eqc", "name=No index\r\n");
  preset("neg.eqc", "index=-2\r\nname=Negative\r\n");
  preset("zero.eqc", "index=0\r\nname=Zero\r\n");
  // The extension is matched by case, so this one is left out; its index 1 would otherwise place
  // it between Zero and Five A.
  preset("upper.EQC", "index=1\r\nname=Upper\r\n");
  preset("other.txt", "index=1\r\nname=Text\r\n");
  preset("double.eqc.bak", "index=1\r\nname=Backup\r\n");
  // A folder is skipped even when its name ends like a preset's.
  fs::create_directory(dir.File("folder.eqc"));

  TEqPresetArray presets(3);  // replaced, not appended to
  TEqPresetManager(dir.Path().string()).LoadPresets(presets);
  std::vector<std::string> names;
  for (const auto& p : presets) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Negative", "Zero", "Five A", "Five C", "No index"}));

  TEqPreset missing;
  // The array still holds the five presets from above, so this shows that a missing folder empties
  // it and raises nothing.
  TEqPresetManager(dir.File("no-such-folder").string()).LoadPresets(presets);
  EXPECT_TRUE(presets.empty());
}

// The sixteen entries are the fifteen bands and the preamp.
TEST(WritePreset, WritesSixteenEntriesAndKeepsTheRestOfTheFile) {
  test::TempDir dir;
  const TEqPresetManager manager(dir.Path().string());
  TEqPreset p;
  // Gains run from -7 to 7, a different one for each band, so two swapped keys cannot go
  // unnoticed.
  for (int n = 0; n < kEqBandCount; ++n) p.Setting.Gains[n] = n - 7;
  p.Setting.Preamp = -4;
  p.Index = 3;  // neither is written
  p.Name = "Mine";

  const fs::path fresh = dir.File("fresh.eqc");
  ASSERT_TRUE(manager.WritePreset(fresh.string(), p));
  // The exact bytes matter here: CRLF line ends, bands in ascending order, Preamp last, and no
  // [misc] section in a new file.
  EXPECT_EQ(ReadFile(fresh),
            "[eq]\r\nf30=-7\r\nf50=-6\r\nf75=-5\r\nf120=-4\r\nf190=-3\r\nf300=-2\r\nf480=-1\r\n"
            "f760=0\r\nf1200=1\r\nf1900=2\r\nf3000=3\r\nf4800=4\r\nf7600=5\r\nf12000=6\r\n"
            "f19000=7\r\nPreamp=-4\r\n");

  const fs::path existing = dir.File("existing.eqc");
  WriteFile(existing,
            "; my favourite\r\n[misc]\r\nindex=2\r\nname=Old name\r\n\r\n[EQ]\r\nF30=9\r\n"
            "other=kept\r\n");
  // Sections and keys match whatever their case: the entries go into the existing [EQ], which
  // keeps its spelling, and f30 takes the place of F30.
  ASSERT_TRUE(manager.WritePreset(existing.string(), p));
  TEqPreset back;
  ASSERT_TRUE(manager.ReadPreset(existing.string(), back));
  EXPECT_EQ(back.Setting.Gains, p.Setting.Gains);
  EXPECT_EQ(back.Setting.Preamp, p.Setting.Preamp);
  // Index and name come from the file, not the 3 and "Mine" of the preset that was written.
  EXPECT_EQ(back.Index, 2);
  EXPECT_EQ(back.Name, "Old name");
  const std::string text = ReadFile(existing);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // everything ahead of the entries is unchanged, comment and blank line included.
  EXPECT_EQ(text.rfind("; my favourite\r\n[misc]\r\nindex=2\r\nname=Old name\r\n\r\n[EQ]\r\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("other=kept\r\n"), std::string::npos);
  EXPECT_EQ(text.find("F30"), std::string::npos);  // replaced, not doubled
  EXPECT_EQ(TProfileIniFile(existing.string()).ReadString("eq", "other", ""), "kept");
}

// The limits themselves must survive, since a value past them would read back as 0. Base -15 gives
// -15 for the first eight bands and then -14 up to -8; base 15 mirrors that at the top. The second
// and third rounds overwrite the file of the one before.
TEST(WritePreset, SaveThenLoadGivesBackTheValues) {
  test::TempDir dir;
  const TEqPresetManager manager(dir.Path().string());
  for (const int base : {-15, 0, 15}) {
    TEqPreset p;
    for (int n = 0; n < kEqBandCount; ++n) p.Setting.Gains[n] = std::clamp(base + n - 7, -15, 15);
    p.Setting.Preamp = base;
    const std::string path = dir.File("round.eqc").string();
    ASSERT_TRUE(manager.WritePreset(path, p));
    TEqPreset back;
    ASSERT_TRUE(manager.ReadPreset(path, back));
    EXPECT_EQ(back.Setting.Gains, p.Setting.Gains);
    EXPECT_EQ(back.Setting.Preamp, p.Setting.Preamp);
  }
}

// The folder of the read-only file is itself writable, and a rename needs permission on the folder
// only, so replacing the file would succeed unless the target's own permission is respected.
TEST(WritePreset, AFileThatCannotBeWrittenRaisesItsName) {
  test::TempDir dir;
  const fs::path readOnly = dir.File("locked.eqc");
  WriteFile(readOnly, "[eq]\r\nf30=1\r\n");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string cases[] = {dir.File("missing/folder.eqc").string(), readOnly.string()};
  for (const auto& path : cases) {
    try {
      TEqPresetManager(dir.Path().string()).WritePreset(path, TEqPreset{});
      ADD_FAILURE() << "wrote " << path;
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }
  EXPECT_EQ(ReadFile(readOnly), "[eq]\r\nf30=1\r\n");
}

// A preset file that is there but cannot be read must not be rebuilt from
// the sixteen entries alone: its other sections would be lost.
class UnreadablePreset : public ::testing::Test {
 protected:
  static constexpr const char* kText = "[misc]\r\nindex=2\r\nname=Mine\r\n\r\n[eq]\r\nf30=3\r\n";

  // WritePreset must raise "Unable to write to <path>".
  static void ExpectRefused(const fs::path& path) {
    TEqPreset p;
    // Differs from the f30=3 in kText, so a write that went through would change the content.
    p.Setting.Gains.fill(5);
    try {
      TEqPresetManager(path.parent_path().string()).WritePreset(path.string(), p);
      ADD_FAILURE() << "wrote " << path;
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
    }
  }

  // Sorted because directory iteration has no defined order. A temporary file left behind by a
  // refused write would appear here as an extra name.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
};

TEST_F(UnreadablePreset, WithoutReadPermissionTheFileStaysAsItWas) {
  const fs::path path = dir_.File("mine.eqc");
  WriteFile(path, kText);
  fs::permissions(path, fs::perms::owner_write);  // writable, not readable
  {
    const test::PermissionBitsApply asUser;
    // A process that may read the file regardless of its mode, such as one run as root, cannot
    // produce the failure, so the test is skipped.
    if (std::ifstream(path)) GTEST_SKIP() << "permission bits do not bind here";
    ExpectRefused(path);
  }
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_write);
  // Read permission has to come back before the content can be compared.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(path), kText);
  EXPECT_EQ(Names(), std::vector<std::string>{"mine.eqc"});
}

TEST_F(UnreadablePreset, NamesThatCannotBeReadAsAFileStayAsTheyWere) {
  const fs::path folder = dir_.File("folder");
  fs::create_directory(folder);
  WriteFile(folder / "inside.txt", "x");
  const struct {
    const char* name;
    fs::path linkTarget;  // empty: a folder of that name
  } cases[] = {
      {"loop.eqc", "loop.eqc"},    // reading fails with too many levels of links
      {"to-folder.eqc", folder},   // reading a folder fails
      {"folder.eqc", fs::path()},  // a folder itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_.File(c.name);
    if (c.linkTarget.empty())
      fs::create_directory(path);
    else
      fs::create_symlink(c.linkTarget, path);
    ExpectRefused(path);
    if (c.linkTarget.empty()) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
    } else {
      // symlink_status looks at the link itself, where status would follow it. A write that
      // replaced the link with a plain file fails here, before read_symlink would throw on it.
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(path)));
      EXPECT_EQ(fs::read_symlink(path), c.linkTarget);
    }
  }
  EXPECT_EQ(ReadFile(folder / "inside.txt"), "x");
  // Entries of the earlier cases stay in the folder, so the list covers all three and shows that
  // no temporary file remains.
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"folder", "folder.eqc", "loop.eqc", "to-folder.eqc"}));
}

// The file is replaced through a temporary file beside it, whose name must
// fit however long the preset's own name is.
TEST(WritePreset, NamesUpToTheFileSystemsLimitAreWritten) {
  test::TempDir dir;
  const TEqPresetManager manager(dir.Path().string());
  TEqPreset p;
  p.Setting.Gains.fill(-3);
  p.Setting.Preamp = 2;
  // 255 bytes is the usual limit for one file name, so at that length any suffix added to the
  // preset's name would be too long; 243 leaves room for twelve more.
  for (const std::size_t length : {std::size_t{243}, std::size_t{250}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const fs::path path = dir.File(std::string(length - 4, 'p') + ".eqc");
    ASSERT_TRUE(manager.WritePreset(path.string(), p));  // a new file
    WriteFile(path, "[misc]\r\nname=Long\r\n");
    ASSERT_TRUE(manager.WritePreset(path.string(), p));  // over an existing one
    TEqPreset back;
    ASSERT_TRUE(manager.ReadPreset(path.string(), back));
    EXPECT_EQ(back.Setting.Gains, p.Setting.Gains);
    EXPECT_EQ(back.Setting.Preamp, 2);
    EXPECT_EQ(back.Name, "Long");
    fs::remove(path);
    // With the preset removed, anything still here would be a leftover temporary file.
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
}

// Written as it stands, the first value would end its line and open a second [eq] with f30=15. A
// lone CR or LF is refused too, and keys and section names are held to the same rule.
TEST(ProfileIniFile, RefusesEntriesWithLineBreaksAndLeavesTheFile) {
  test::TempDir dir;
  const fs::path path = dir.File("p.eqc");
  const std::string text = "[eq]\r\nf30=1\r\n";
  WriteFile(path, text);
  TProfileIniFile ini(path.string());
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"misc", "name", "a\r\n[eq]\r\nf30=15"},
      {"misc", "name", "a\nb"},
      {"misc", "name", "a\r"},
      {"misc", "na\nme", "x"},
      {"mi\rsc", "name", "x"},
  };
  for (const auto& c : cases) {
    try {
      ini.WriteString(c.section, c.key, c.value);
      ADD_FAILURE() << "wrote " << testing::PrintToString(std::string(c.value));
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
    }
  }
  EXPECT_EQ(ReadFile(path), text);
}

// The sign goes before the prefix, so -$10 is -16. Hexadecimal covers all 32 bits and wraps,
// $FFFFFFFF being -1, while decimal 2147483648 is refused as too large. A prefix or sign without
// digits is no number.
TEST(ParseIniInteger, AcceptsDecimalAndHexadecimalOnly) {
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"0", 0},
      {"-15", -15},
      {"+7", 7},
      {" 12 ", 12},
      {"0x1f", 31},
      {"0X1F", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"12dB", std::nullopt},
      {"1.5", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"seven", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIniInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tonmeld
