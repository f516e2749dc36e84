#include "common/Text.h"

#include <gtest/gtest.h>

#include <optional>

namespace tonmeld {
namespace {

TEST(AsciiLower, LowersAsciiLettersAndLeavesEveryOtherByte) {
  // "ÄÖ" in UTF-8 and in ISO-8859-1: no byte of either is an ASCII letter.
  EXPECT_EQ(AsciiLower("BASSFLAC.DLL"), "bassflac.dll");
  EXPECT_EQ(AsciiLower("\xC3\x84\xC3\x96 @[`{"), "\xC3\x84\xC3\x96 @[`{");
  EXPECT_EQ(AsciiLower("\xC4\xD6Z"), "\xC4\xD6z");
  EXPECT_TRUE(SameText("Item", "iTEM"));
  EXPECT_FALSE(SameText("\xC4", "\xE4"));  // Ä and ä in ISO-8859-1 stay apart
}

TEST(Trim, RemovesOnlyTheGivenCharactersAtTheEnds) {
  EXPECT_EQ(Trim(" \t 12 3\t ", " \t"), "12 3");
  EXPECT_EQ(Trim("\r12\n", " \t"), "\r12\n");
  EXPECT_EQ(TrimBlanks("\r\n\v\f 12 \t"), "12");
  EXPECT_EQ(TrimBlanks(" \t "), "");
}

// The decimal form the settings, the track numbers and the list keys read.
TEST(ParseDecimal, TakesAnOptionalPlusThenASignedIntAndNothingElse) {
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"$10", std::nullopt},
      {"1e3", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tonmeld
