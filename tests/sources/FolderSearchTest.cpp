#include "sources/FolderSearch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/Permissions.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// Paths found, relative to the root, with "/" between the parts.
std::vector<std::string> Found(const fs::path& root, TFolderSearch search = {}) {
  std::vector<std::string> found;
  search.OnFile = [&](const std::string& path) {
    found.push_back(fs::path(path).lexically_relative(root).generic_string());
    return true;
  };
  EXPECT_EQ(SearchFolder(root.string(), search), TSearchResult::Complete);
  return found;
}

TEST(FolderSearch, FilesFirstThenSubFoldersDepthFirstInNameOrder) {
  TempDir dir;
  const fs::path& root = dir.Path();
  for (const char* name :
       {"b.flac", "A.MP3", "c.txt", "noext", "d.Mid", "e.midi", "f.AIF", "z/x.wav", "z/deep/w.ogg",
        "Y/y.wv", ".dot/h.ape", "m.mp3/inside.m4a", "g.mp3.txt", "h.txt.mp3"})
    Touch(root / name);
  EXPECT_EQ(Found(root), (std::vector<std::string>{"A.MP3", "b.flac", "d.Mid", "e.midi", "f.AIF",
                                                   "h.txt.mp3", ".dot/h.ape", "m.mp3/inside.m4a",
                                                   "Y/y.wv", "z/x.wav", "z/deep/w.ogg"}));

  TFolderSearch flat;
  flat.IncludeSubfolders = false;
  EXPECT_EQ(Found(root, flat),
            (std::vector<std::string>{"A.MP3", "b.flac", "d.Mid", "e.midi", "f.AIF", "h.txt.mp3"}));
}

TEST(FolderSearch, LinksAreFollowedButNoFolderIsEnteredTwice) {
  TempDir dir;
  const fs::path& root = dir.Path();
  Touch(root / "a/1.mp3");
  Touch(root / "b/2.mp3");
  fs::create_directory_symlink("..", root / "a/up");          // a loop back to the root
  fs::create_directory_symlink("../b", root / "a/tob");       // a second way into b
  fs::create_directory_symlink(root / "a", root / "a/self");  // a folder into itself
  EXPECT_EQ(Found(root), (std::vector<std::string>{"a/1.mp3", "a/tob/2.mp3"}));
}

TEST(FolderSearch, CallbacksEndTheSearch) {
  TempDir dir;
  const fs::path& root = dir.Path();
  for (const char* name : {"1.mp3", "2.mp3", "3.mp3", "sub/4.mp3"}) Touch(root / name);

  struct Case {
    const char* what;
    int stopAtFile;   // OnFile answers false at this file (1-based), 0 never
    int stopAtEntry;  // OnEntry answers false at this entry, 0 never
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"file 2 ends it, and counts", 2, 0, {"1.mp3", "2.mp3"}},
      {"entry 3 ends it before its file", 0, 3, {"1.mp3", "2.mp3"}},
      {"the folder's entry ends it before it is entered", 0, 4, {"1.mp3", "2.mp3", "3.mp3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    int files = 0, entries = 0;
    TFolderSearch search;
    search.OnFile = [&](const std::string& path) {
      found.push_back(fs::path(path).lexically_relative(root).generic_string());
      return ++files != c.stopAtFile;
    };
    search.OnEntry = [&](const std::string&) { return ++entries != c.stopAtEntry; };
    EXPECT_EQ(SearchFolder(root.string(), search), TSearchResult::Aborted) << c.what;
    EXPECT_EQ(found, c.found) << c.what;
  }
}

TEST(FolderSearch, EveryEntryIsReportedAsExamined) {
  TempDir dir;
  const fs::path& root = dir.Path();
  for (const char* name : {"a.txt", "b.mp3", "sub/c.doc"}) Touch(root / name);
  std::vector<std::string> entries;
  TFolderSearch search;
  search.OnEntry = [&](const std::string& path) {
    entries.push_back(fs::path(path).lexically_relative(root).generic_string());
    return true;
  };
  EXPECT_EQ(Found(root, search).size(), 1u);
  EXPECT_EQ(entries, (std::vector<std::string>{"a.txt", "b.mp3", "sub", "sub/c.doc"}));
}

TEST(FolderSearch, FoldersThatCannotBeListedArePassedOver) {
  TempDir dir;
  const fs::path& root = dir.Path();
  for (const char* name : {"a/1.mp3", "gone/2.mp3", "z/3.mp3"}) Touch(root / name);
  TFolderSearch search;
  // The folder disappears between being listed and being entered.
  search.OnEntry = [&](const std::string& path) {
    if (fs::path(path).filename() == "gone") fs::remove_all(path);
    return true;
  };
  EXPECT_EQ(Found(root, search), (std::vector<std::string>{"a/1.mp3", "z/3.mp3"}));
  EXPECT_TRUE(Found(root / "missing").empty());
}

TEST(FolderSearch, UnreadableFoldersArePassedOver) {
  TempDir dir;
  const fs::path& root = dir.Path();
  for (const char* name : {"a/1.mp3", "z/3.mp3"}) Touch(root / name);
  fs::permissions(root / "a", fs::perms::none);
  {
    const test::PermissionBitsApply asUser;
    std::error_code ec;
    fs::directory_iterator opened(root / "a", ec);
    if (!ec) GTEST_SKIP() << "permission bits do not bind here";
    EXPECT_EQ(Found(root), (std::vector<std::string>{"z/3.mp3"}));
  }
  fs::permissions(root / "a", fs::perms::owner_all);
}

TEST(FolderSearch, DroppedFilesNeedASupportedExtensionInItsOwnCase) {
  struct Case {
    const char* path;
    bool supported;
  };
  const Case cases[] = {
      {"/m/a.mp3", true},      {"/m/a.MP3", false}, {"/m/a.mid", false},   {"/m/a.aif", true},
      {"/m/a.aiff", true},     {"/m/a", false},     {"/m/x.mp3/a", false}, {"/m/.flac", true},
      {"/m/a.mp3.txt", false}, {"/m/a.m4a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSupportedExtension(c.path), c.supported) << c.path;
  EXPECT_TRUE(MatchesFolderScanMask("/m/a.MID"));
  EXPECT_TRUE(MatchesFolderScanMask("/m/a.Midi"));
  EXPECT_FALSE(MatchesFolderScanMask("/m/a.txt"));
}

// Every extension a folder search takes, written out here rather than read
// from the mask list: the classic ones, then the further formats. Each is
// found in lower and in upper case; a plain dropped file needs it in lower
// case, and MIDI files are never taken from a drop.
TEST(FolderSearch, EveryListedExtensionIsFoundInEitherCaseAndDroppedInLowerCase) {
  const struct {
    const char* ext;
    bool droppable;
  } listed[] = {
      {".mp3", true},  {".mp2", true},  {".mp1", true},  {".wma", true},   {".ogg", true},
      {".ape", true},  {".flac", true}, {".mid", false}, {".midi", false}, {".wav", true},
      {".aac", true},  {".m4a", true},  {".wv", true},   {".aiff", true},  {".aif", true},
      {".opus", true}, {".mpc", true},  {".tta", true},  {".spx", true},   {".tak", true},
      {".shn", true},  {".dsf", true},  {".caf", true},
  };
  TempDir dir;
  const fs::path& root = dir.Path();
  std::vector<std::string> expected;
  for (const auto& l : listed) {
    std::string upper = l.ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& name : {std::string("lower") + l.ext, "UPPER" + upper}) {
      Touch(root / name);
      expected.push_back(name);
    }
    SCOPED_TRACE(l.ext);
    EXPECT_EQ(IsSupportedExtension(std::string("/m/lower") + l.ext), l.droppable);
    EXPECT_FALSE(IsSupportedExtension("/m/UPPER" + upper));
  }
  // Neighbours of listed extensions that are not listed.
  for (const char* name : {"n.mp4", "n.mpeg", "n.aifc", "n.oga", "n.opu", "n.mpcx", "n.dff",
                           "n.m4b", "n.wvc", "n.spxx", "n.ta", "n.cafe"}) {
    Touch(root / name);
    EXPECT_FALSE(IsSupportedExtension(std::string("/m/") + name)) << name;
  }
  std::vector<std::string> found = Found(root);
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace tonmeld
