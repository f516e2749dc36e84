// Splitting command strings by the Windows rules, and the escaping that
// carries any value through them unchanged.
#include "common/CommandLine.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tonmeld::process {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  const struct {
    std::string_view line;
    Args expected;
  } cases[] = {
      // Nothing to split.
      {"", {}},
      {" \t  ", {}},
      // Separators: runs of blanks and tabs, nothing else.
      {"prog", {"prog"}},
      {"prog a b", {"prog", "a", "b"}},
      {"prog  a\t\tb \t ", {"prog", "a", "b"}},
      {"  \tprog a", {"prog", "a"}},
      {"p a\nb", {"p", "a\nb"}},
      {"p a\r\nb", {"p", "a\r\nb"}},
      {"p a\vb", {"p", "a\vb"}},
      // The program name: quoted up to the next quote, no escapes.
      {R"("C:\Program Files\lame.exe" -V 2)", {R"(C:\Program Files\lame.exe)", "-V", "2"}},
      {R"("C:\tools\" x)", {R"(C:\tools\)", "x"}},
      {R"("prog"x y)", {"prog", "x", "y"}},
      {R"("prog""a b")", {"prog", "a b"}},
      {R"("" a)", {"", "a"}},
      {R"("unclosed prog name)", {"unclosed prog name"}},
      {R"(a"b c)", {R"(a"b)", "c"}},
      {R"(C:\a\"b" c)", {R"(C:\a\"b")", "c"}},
      {R"(/usr/bin/fl\ac x)", {R"(/usr/bin/fl\ac)", "x"}},
      // Quoted sections.
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p a"b"c)", {"p", "abc"}},
      {R"(p "a""b")", {"p", "ab"}},
      {"p \"tab\there\"", {"p", "tab\there"}},
      {R"(p "a b   )", {"p", "a b   "}},
      {R"(p "abc)", {"p", "abc"}},
      // Empty arguments.
      {R"(p "")", {"p", ""}},
      {R"(p "" "")", {"p", "", ""}},
      {R"(p a "" b)", {"p", "a", "", "b"}},
      {R"(p ")", {"p", ""}},
      {R"(p "" )", {"p", ""}},
      // Backslashes not before a quote are literal.
      {R"(p a\b)", {"p", R"(a\b)"}},
      {R"(p a\\b)", {"p", R"(a\\b)"}},
      {R"(p \\\\)", {"p", R"(\\\\)"}},
      {R"(p C:\dir\ x)", {"p", R"(C:\dir\)", "x"}},
      // 2n backslashes before a quote: n backslashes, and the quote toggles.
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
      {R"(p "a\\")", {"p", R"(a\)"}},
      {R"(p "a\\\\")", {"p", R"(a\\)"}},
      {R"(p \\"a b")", {"p", R"(\a b)"}},
      {R"(p "C:\dir\\" x)", {"p", R"(C:\dir\)", "x"}},
      // 2n+1 backslashes before a quote: n backslashes and a literal quote.
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p \")", {"p", R"(")"}},
      {R"(p "a\" b")", {"p", R"(a" b)"}},
      {R"(p "a\"" b)", {"p", R"(a")", "b"}},
      // Shell characters mean nothing here.
      {"p $(rm -rf x) ;|& `id` 'a b'", {"p", "$(rm", "-rf", "x)", ";|&", "`id`", "'a", "b'"}},
      // UTF-8 passes through as bytes.
      {R"("C:\Müsik\kodér.exe" "Grüße 𝄞")", {R"(C:\Müsik\kodér.exe)", "Grüße 𝄞"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.expected) << "line: [" << c.line << "]";
  }
}

TEST(EscapeQuotedArgument, DoublesBackslashRunsBeforeQuotesAndAtTheEnd) {
  const struct {
    std::string_view value;
    std::string_view escaped;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a b\tc", "a b\tc"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\\b)", R"(a\\b)"},
      {R"(")", R"(\")"},
      {R"(a"b)", R"(a\"b)"},
      {R"("")", R"(\"\")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(a\)", R"(a\\)"},
      {R"(a\\)", R"(a\\\\)"},
      {R"(\)", R"(\\)"},
      {R"(C:\Program Files\)", R"(C:\Program Files\\)"},
      {R"(\a\)", R"(\a\\)"},
      {"$(x) `y` ;|& \n", "$(x) `y` ;|& \n"},
      {"Grüße", "Grüße"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeQuotedArgument(c.value), c.escaped) << "value: [" << c.value << "]";
    EXPECT_EQ(QuoteArgument(c.value), '"' + std::string(c.escaped) + '"')
        << "value: [" << c.value << "]";
  }
}

// Random values built from the characters that matter to the rules (and to
// shells, which must not matter at all).
class RandomValues {
 public:
  explicit RandomValues(unsigned seed) : engine_(seed) {}

  std::string Next() {
    static constexpr std::string_view kPieces[] = {
        "\"", "\\", "\\\\", "\"\"", "\\\"", " ", "\t", "$", "(", ")", "`", ";",
        "|",  "&",  "\n",   "\r",   "'",    "*", "a",  "Z", "ü", "€", "𝄞", "\xff"};
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::string value;
    for (std::size_t i = length(engine_); i > 0; --i) value += kPieces[piece(engine_)];
    return value;
  }

  std::size_t Count(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(engine_);
  }

 private:
  std::mt19937 engine_;
};

TEST(EscapeQuotedArgument, AnyValueSplitsBackUnchanged) {
  RandomValues values(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string value = values.Next();
    const Args split = SplitCommandLine("\"prog\" \"" + EscapeQuotedArgument(value) + "\"");
    ASSERT_EQ(split, (Args{"prog", value})) << "value: [" << value << "]";
  }
}

TEST(EscapeQuotedArgument, SeveralValuesInOneLineStaySeparate) {
  RandomValues values(777);
  for (int i = 0; i < 5000; ++i) {
    Args expected{"C:\\Program Files\\enc.exe"};
    std::string line = "\"" + expected[0] + "\"";
    for (std::size_t k = values.Count(1, 5); k > 0; --k) {
      expected.push_back(values.Next());
      // The first may follow the quoted program name without a blank; the
      // others need at least one, or two quoted sections would join.
      const std::size_t blanks = values.Count(expected.size() == 2 ? 0 : 1, 3);
      line += std::string(blanks, ' ') + QuoteArgument(expected.back());
    }
    ASSERT_EQ(SplitCommandLine(line), expected) << "line: [" << line << "]";
  }
}

}  // namespace
}  // namespace tonmeld::process
