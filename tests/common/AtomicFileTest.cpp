/*
 * Checks that a file is replaced as a whole or not at all. One test goes through the one-call
 * function and compares contents and permissions; the others take an AtomicFile through Ok, Write
 * and Commit by hand. The names left in the folder show whether a temporary file stayed behind.
 */
#include "common/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

// A directory iterator gives entries in no fixed order, so the names are sorted to compare with a
// literal list.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, ACommittedFileReplacesTheTargetAndKeepsItsPermissions) {
  test::TempDir dir;
  // A new file gets what any new file gets here; compare with one made
  // the ordinary way.
  const fs::path plain = dir.File("plain");
  std::ofstream(plain) << "x";
  const fs::path target = dir.File("options.ini");
  ASSERT_TRUE(ReplaceFileAtomically(PathToUtf8(target), "first"));
  EXPECT_EQ(test::ReadFile(target), "first");
  EXPECT_EQ(fs::status(target).permissions(), fs::status(plain).permissions());

  // The read-only mode 0444 works too: a rename needs write permission on the folder, not on the
  // file it replaces.
  for (const fs::perms perms : {fs::perms(0600), fs::perms(0640), fs::perms(0444)}) {
    fs::permissions(target, perms);
    ASSERT_TRUE(ReplaceFileAtomically(PathToUtf8(target), "next"));
    EXPECT_EQ(test::ReadFile(target), "next");
    EXPECT_EQ(fs::status(target).permissions(), perms) << static_cast<int>(perms);
  }
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"options.ini", "plain"}));
}

// Whatever fails, the target is as it was and no temporary file stays.
TEST(AtomicFile, AFailureLeavesTheTargetAndNoTemporaryFile) {
  const struct {
    const char* name;
    bool commit;
    bool folderTarget;  // the target is a folder: the rename fails
  } cases[] = {
      {"abandoned before the commit", false, false},
      {"the rename refused", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path target = dir.File("target");
    if (c.folderTarget) {
      // A file can't be renamed over a folder; the file inside shows that the folder kept its
      // contents.
      fs::create_directory(target);
      test::WriteFile(target / "inside", "kept");
    } else {
      test::WriteFile(target, "old");
    }
    {
      // The block ends this object's life before the folder is listed again. In the abandoned case
      // Commit is never called, so the clean-up is left to the destructor.
      AtomicFile file(target, ".t-");
      ASSERT_TRUE(file.Ok());
      EXPECT_EQ(Names(dir.Path()).size(), 2u);  // the temporary file is there
      EXPECT_TRUE(file.Write("new", 3));
      if (c.commit) {
        EXPECT_FALSE(file.Commit());
      }
    }
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"target"});
    EXPECT_EQ(test::ReadFile(c.folderTarget ? target / "inside" : target),
              c.folderTarget ? "kept" : "old");
  }
}

TEST(AtomicFile, AFolderThatIsNotThereFailsAtOnce) {
  test::TempDir dir;
  const fs::path target = dir.File("missing") / "target";
  AtomicFile file(target, ".t-");
  // Write and Commit may still be called on an object that isn't Ok: they return false, and the
  // missing folder isn't created.
  EXPECT_FALSE(file.Ok());
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_FALSE(file.Commit());
  EXPECT_FALSE(fs::exists(dir.File("missing")));
}

}  // namespace
}  // namespace tonmeld
