// Files whose tags hold a hundred thousand entries, the kind that keep
// FFmpeg's tag reading busy for minutes (its work grows with the square of
// the entries): refused before their tags are read, with a clear message,
// by a probe, a list made from a folder and a conversion. The times are
// measured and printed; the bound asserted is far above what a refusal
// takes (about 0.3 s here, a few times that under the sanitizers) and far
// below what reading those tags took (78 s for the MP3 below).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/TagFixtures.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

constexpr double kBoundSeconds = 15;
const std::string kRefused = "Can't open file. Its tags hold too many entries.(2000)";

struct Timed {
  test::ProcessResult result;
  double seconds = 0;
};

Timed Cli(std::vector<std::string> args) {
  args.insert(args.begin(), PathToUtf8(test::BinDir() / "tonmeld-cli"));
  const auto start = std::chrono::steady_clock::now();
  Timed timed{test::RunProgram(args), 0};
  timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return timed;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The 100,000-frame ID3v2 tag: probed, listed from a folder beside a
// genuine MP3 of about its size, and converted.
TEST(HostileTags, AnMp3OfAHundredThousandId3FramesIsRefusedAtOnceEverywhere) {
  const test::TempDir dir("tonmeld-hostile");
  const fs::path folder = dir.File("folder");
  fs::create_directories(folder);
  const fs::path hostile = folder / "hostile.mp3";
  test::TagStructures().front().write(hostile, 100000);
  // Genuine: the same audio behind a tag of one 1.9 MB picture frame.
  const fs::path genuine = folder / "genuine.mp3";
  {
    const std::string picture(1900000, '\x5A');
    const std::string body = std::string(1, '\0') + "image/jpeg" + '\0' + '\3' + '\0' + picture;
    std::string size;
    for (int shift = 21; shift >= 0; shift -= 7)
      size += static_cast<char>((body.size() >> shift) & 0x7F);
    std::string tagSize;
    for (int shift = 21; shift >= 0; shift -= 7)
      tagSize += static_cast<char>(((body.size() + 10) >> shift) & 0x7F);
    test::WriteFile(genuine, std::string("ID3\4\0\0", 6) + tagSize + "APIC" + size +
                                 std::string(2, '\0') + body +
                                 test::ReadFile(test::Fixture(test::Kind::Mp3Cbr)));
  }
  std::printf("hostile %llu bytes, genuine %llu bytes\n",
              static_cast<unsigned long long>(fs::file_size(hostile)),
              static_cast<unsigned long long>(fs::file_size(genuine)));

  const Timed probe = Cli({"probe", PathToUtf8(hostile)});
  EXPECT_EQ(probe.result.exitStatus, 1);
  EXPECT_EQ(probe.result.out, PathToUtf8(hostile) + "\terror\t" + kRefused + "\n");
  const Timed genuineProbe = Cli({"probe", PathToUtf8(genuine)});
  EXPECT_EQ(genuineProbe.result.exitStatus, 0) << genuineProbe.result.out;

  const fs::path out = dir.File("out");
  const Timed single = Cli({"convert", "--settings", PathToUtf8(dir.File("none.ini")), "-f", "flac",
                            "-o", PathToUtf8(out), PathToUtf8(hostile)});
  EXPECT_EQ(single.result.exitStatus, 1);
  EXPECT_TRUE(Contains(single.result.err, PathToUtf8(hostile) + ": " + kRefused))
      << single.result.err;
  EXPECT_FALSE(fs::exists(out / "hostile.flac"));

  // The folder's list skips the refused file and converts the other.
  const Timed scan = Cli({"convert", "--settings", PathToUtf8(dir.File("none.ini")), "-f", "flac",
                          "-o", PathToUtf8(out), PathToUtf8(folder)});
  EXPECT_EQ(scan.result.exitStatus, 0) << scan.result.err;
  EXPECT_TRUE(Contains(scan.result.err, "skipped " + PathToUtf8(hostile) + ": " + kRefused))
      << scan.result.err;
  EXPECT_TRUE(fs::exists(out / "genuine.flac"));
  EXPECT_FALSE(fs::exists(out / "hostile.flac"));

  std::printf(
      "probe: hostile %.2f s, genuine %.2f s; convert: hostile %.2f s; folder of both %.2f s\n",
      probe.seconds, genuineProbe.seconds, single.seconds, scan.seconds);
  for (const Timed* t : {&probe, &single, &scan}) EXPECT_LT(t->seconds, kBoundSeconds);
}

// Every tag structure FFmpeg reads, each at a hundred thousand entries (or
// as many as it can hold): refused with the same message, without reading.
TEST(HostileTags, EveryTagStructureOfTooManyEntriesIsRefused) {
  const test::TempDir dir("tonmeld-hostile");
  for (const test::TagStructure& structure : test::TagStructures()) {
    SCOPED_TRACE(structure.name);
    const fs::path file = dir.File("hostile." + structure.extension);
    const std::size_t entries = std::min<std::size_t>(100000, structure.maxEntries);
    structure.write(file, entries);
    const Timed probe = Cli({"probe", PathToUtf8(file)});
    EXPECT_EQ(probe.result.exitStatus, 1);
    EXPECT_EQ(probe.result.out, PathToUtf8(file) + "\terror\t" + kRefused + "\n");
    EXPECT_LT(probe.seconds, kBoundSeconds);
    std::printf("%-40s %6zu entries, %8llu bytes: refused in %.2f s\n", structure.name.c_str(),
                entries, static_cast<unsigned long long>(fs::file_size(file)), probe.seconds);
  }
}

}  // namespace
}  // namespace tonmeld
