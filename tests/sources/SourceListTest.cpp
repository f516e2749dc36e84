#include "sources/SourceList.h"

#include <gtest/gtest.h>

namespace tonmeld {
namespace {

TSourceList Five() {
  TSourceList list;
  for (int i = 0; i < 5; ++i)
    list.Append({{"/m/" + std::to_string(i) + ".mp3", "00:0" + std::to_string(i), 100 + i}});
  return list;
}

TEST(SourceListTest, RemovingRowsKeepsTheOthersInOrder) {
  struct Case {
    const char* name;
    std::vector<std::size_t> remove;
    std::vector<std::string> left;
    std::size_t removed;
  } cases[] = {
      {"rows 2 and 3", {1, 2}, {"/m/0.mp3", "/m/3.mp3", "/m/4.mp3"}, 2},
      {"any order, repeats", {4, 0, 4, 2}, {"/m/1.mp3", "/m/3.mp3"}, 3},
      {"past the end", {7, 5}, {"/m/0.mp3", "/m/1.mp3", "/m/2.mp3", "/m/3.mp3", "/m/4.mp3"}, 0},
      {"all", {0, 1, 2, 3, 4}, {}, 5},
      {"none", {}, {"/m/0.mp3", "/m/1.mp3", "/m/2.mp3", "/m/3.mp3", "/m/4.mp3"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSourceList list = Five();
    EXPECT_EQ(list.Remove(c.remove), c.removed);
    EXPECT_EQ(list.Paths(), c.left);
    // Lengths and durations travel with their paths.
    for (std::size_t i = 0; i < list.Count(); ++i) {
      const char digit = list.At(i).Path[3];
      EXPECT_EQ(list.At(i).ByteLength, 100 + (digit - '0'));
      EXPECT_EQ(list.At(i).Duration, std::string("00:0") + digit);
    }
  }
}

TEST(SourceListTest, SelectedRowsComeInListOrder) {
  const TSourceList list = Five();
  EXPECT_EQ(list.Paths({3, 1, 3, 9}), (std::vector<std::string>{"/m/1.mp3", "/m/3.mp3"}));
  EXPECT_EQ(list.ByteLengths({3, 1}), (std::vector<std::int64_t>{101, 103}));
  EXPECT_EQ(list.ByteLengths(), (std::vector<std::int64_t>{100, 101, 102, 103, 104}));
  EXPECT_EQ(list.InListOrder({4, 0, 4, 5}), (std::vector<std::size_t>{0, 4}));
}

TEST(SourceListTest, PathsAreKeptAsBytes) {
  TSourceList list;
  const std::string latin1 = "/m/caf\xE9.wav";
  const std::string invalidFolder = "/m/\xFF\xFE dir/a.flac";
  list.Append({{latin1, "00:01", 1}, {invalidFolder, "00:02", 2}});
  list.Append({{latin1, "00:01", 1}});  // no duplicate check
  EXPECT_EQ(list.PathAt(0), latin1);
  EXPECT_EQ(list.PathAt(1), invalidFolder);
  EXPECT_EQ(list.PathAt(2), latin1);
  EXPECT_EQ(list.PathAt(3), "");
  EXPECT_EQ(list.PathAt(-1), "");
}

TEST(SourceListTest, ClearEmptiesTheList) {
  TSourceList list = Five();
  list.Remove({0});
  EXPECT_EQ(list.Count(), 4u);
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Paths(), std::vector<std::string>{});
}

// The current row after a removal: its entry when it stays, else the next
// entry that stays, else the last row left; none when none is left.
TEST(SourceListTest, TheCurrentRowAfterARemoval) {
  const struct {
    const char* name;
    std::ptrdiff_t current;
    std::vector<std::size_t> removed;  // in list order
    std::ptrdiff_t after;
  } cases[] = {
      {"a row before it goes: the same entry, one place up", 3, {1}, 2},
      {"a row after it goes: it stays", 1, {3}, 1},
      {"it goes: the next entry that stays", 1, {1, 2}, 1},
      {"the last row goes: the new last row", 4, {4}, 3},
      {"the last rows go, it among them: the new last row", 3, {3, 4}, 2},
      {"the last row goes with rows before it", 4, {0, 2, 4}, 1},
      {"every row goes: none", 2, {0, 1, 2, 3, 4}, -1},
      {"none was current: none", -1, {1}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TSourceList list = Five();
    EXPECT_EQ(list.CurrentAfterRemoval(c.current, c.removed), c.after);
  }
}

}  // namespace
}  // namespace tonmeld
