// The tag census counts what FFmpeg would read from each tag structure: the
// few entries of an ordinary file, thousands where a file holds thousands,
// and what is there rather than what a header claims.
#include "platform/decode/TagCensus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagFixtures.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using audio::CountFileTags;
using audio::TagCensus;

TEST(TagCensus, CountsTheEntriesOfEveryTagStructure) {
  const test::TempDir dir("tonmeld-census");
  for (const test::TagStructure& structure : test::TagStructures()) {
    SCOPED_TRACE(structure.name);
    // Past the limit the census stops counting: the file is refused either way.
    for (const std::size_t entries : {std::size_t{3}, std::size_t{300}, std::size_t{5000}}) {
      SCOPED_TRACE(entries);
      const fs::path file = dir.File(std::to_string(entries) + "." + structure.extension);
      structure.write(file, entries);
      const TagCensus census = CountFileTags(PathToUtf8(file));
      if (entries > TagCensus::kMaxEntries) {
        EXPECT_TRUE(census.TooCostly());
        EXPECT_GT(census.entries, TagCensus::kMaxEntries);
      } else {
        EXPECT_FALSE(census.TooCostly());
        // The fixture's own few tags, its streams and its content description come on top.
        EXPECT_GE(census.entries, entries);
        EXPECT_LE(census.entries, entries + 8);
      }
    }
  }
}

std::string Le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

TEST(TagCensus, CountsWhatIsReadNotWhatAHeaderClaims) {
  const test::TempDir dir("tonmeld-census");
  const auto write = [](const fs::path& file, const std::string& bytes) {
    test::WriteFile(file, bytes);
  };
  const struct {
    const char* name;
    std::string extension;
    std::function<void(const fs::path&)> make;
    bool tooCostly;
  } cases[] = {
      {"an ID3v2 tag claiming 256 MB around one frame", "mp3",
       [&](const fs::path& f) {
         std::string tag = test::Id3v2TagOfFrames(1);
         tag.replace(6, 4, std::string("\x7F\x7F\x7F\x7F", 4));
         write(f, tag + test::ReadFile(test::Fixture(test::Kind::Mp3Cbr)));
       },
       false},
      {"a Vorbis comment block claiming 4,294,967,295 comments, holding one", "flac",
       [&](const fs::path& f) {
         test::WriteFlacWithComments(f, {"TITLE=t"});
         std::string flac = test::ReadFile(f);
         flac.replace(flac.find("tonmeld") + 7, 4, std::string(4, '\xFF'));
         write(f, flac);
       },
       false},
      {"an APEv2 footer claiming 65,536 items over the whole file, holding one", "wv",
       [&](const fs::path& f) {
         const std::string body = test::ReadFile(test::Fixture(test::Kind::WavPack)) + Le32(1) +
                                  Le32(0) + "Key" + '\0' + "v";
         write(f, body + "APETAGEX" + Le32(2000) + Le32(static_cast<std::uint32_t>(body.size())) +
                      Le32(65536) + Le32(0) + std::string(8, '\0'));
       },
       false},
      {"an ASF attribute object claiming 65,535 attributes, holding one", "wma",
       [&](const fs::path& f) {
         const std::string body = std::string("\xFF\xFF\x04\0K\0\0\0\0\0\x04\0v\0\0\0", 16);
         test::InsertAsfHeaderObject(
             test::Fixture(test::Kind::Wma), f, "D2D0A440-E307-11D2-97F0-00A0C95EA850",
             std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
             test::AsfPlace::First);
       },
       false},
      {"two values of one key", "flac",
       [](const fs::path& f) {
         test::WriteFlacWithComments(f, {"ARTIST=A", "ARTIST=B"});
       },
       false},
      // Each value of a repeated key is joined to all before it: 3,000
      // values of 4 KB make FFmpeg copy some 36 GB, in fewer entries than
      // the limit.
      {"3,000 values of one key, 4 KB each", "flac",
       [](const fs::path& f) {
         test::WriteFlacWithComments(
             f, std::vector<std::string>(3000, "ARTIST=" + std::string(4096, 'a')));
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.File(std::to_string(n++) + "." + c.extension);
    c.make(file);
    const TagCensus census = CountFileTags(PathToUtf8(file));
    EXPECT_EQ(census.TooCostly(), c.tooCostly)
        << census.entries << " entries, " << census.joinedBytes << " bytes joined";
    EXPECT_LE(census.entries, 3000u);
  }
}

}  // namespace
}  // namespace tonmeld
