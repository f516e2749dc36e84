#include "common/Paths.h"

#include <gtest/gtest.h>

namespace tonmeld {
namespace {

// The name parts as the file name functions of the Windows toolkits have
// them: the extension runs from the last dot of the name, dot included, and
// a dot in a folder's name is no extension.
TEST(NameParts, TheExtensionRunsFromTheLastDotOfTheFileName) {
  const struct {
    const char* path;
    const char* name;
    const char* extension;
    const char* without;
  } cases[] = {
      {"song.mp3", "song.mp3", ".mp3", "song"},
      {"/music/song.MP3", "song.MP3", ".MP3", "/music/song"},
      {"/music/live.2020/song", "song", "", "/music/live.2020/song"},
      {"/music/archive.tar.gz", "archive.tar.gz", ".gz", "/music/archive.tar"},
      {"/eq/.eqc", ".eqc", ".eqc", "/eq/"},
      {"/music/song.", "song.", ".", "/music/song"},
      {"/music/", "", "", "/music/"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
    EXPECT_EQ(FileExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(WithoutExtension(c.path), c.without) << c.path;
  }
}

#ifndef _WIN32
// On Linux a backslash and a colon are ordinary characters of a name.
TEST(NameParts, OnlyTheSlashSeparatesHere) {
  EXPECT_EQ(FileNamePart("C:\\music\\song.mp3"), "C:\\music\\song.mp3");
  EXPECT_EQ(FileExtension("a.b\\c"), ".b\\c");
}
#endif

}  // namespace
}  // namespace tonmeld
