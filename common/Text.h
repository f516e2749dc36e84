// Text helpers: ASCII letter case, trimming, whole numbers, and the
// conversions between UTF-8 (the program's texts) and ISO-8859-1 (ID3v1
// fields, old tag texts).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tonmeld {

// ASCII letters in lower case; every other byte as it is.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);
// ASCII case-insensitive equality.
bool SameText(std::string_view a, std::string_view b);

// `text` without the characters of `chars` at either end.
std::string_view Trim(std::string_view text, std::string_view chars);
// Blanks (space, tab, CR, LF, VT, FF) trimmed from both ends.
std::string_view TrimBlanks(std::string_view text);

// A whole number in decimal and nothing else: an optional "+", then what
// std::from_chars reads as an int (an optional "-" and digits). Nothing when
// it is out of range.
std::optional<int> ParseDecimal(std::string_view text);
// A whole 32-bit number as INI files write it: blanks around it, an
// optional sign, then decimal digits or hexadecimal ones after "0x" or "$"
// (a 32-bit pattern: $FFFFFFFF is -1).
std::optional<int> ParseIniInteger(std::string_view text);

// The code point starting at text[i]: its length in bytes, or 0 when the
// bytes there are no well-formed UTF-8.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp);
bool IsValidUtf8(std::string_view text);
// ISO-8859-1 bytes as UTF-8.
std::string Latin1ToUtf8(std::string_view text);
// UTF-8 as ISO-8859-1: characters above U+00FF and malformed bytes become '?'.
std::string Utf8ToLatin1(std::string_view text);

}  // namespace tonmeld
