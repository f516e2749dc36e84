// Text helpers: names compared without regard to ASCII case, and the
// conversions between UTF-8 (the program's texts) and ISO-8859-1 (ID3v1
// fields, old tag texts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tonmeld {

// ASCII case-insensitive equality.
bool SameText(std::string_view a, std::string_view b);

// The code point starting at text[i]: its length in bytes, or 0 when the
// bytes there are no well-formed UTF-8.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp);
bool IsValidUtf8(std::string_view text);
// ISO-8859-1 bytes as UTF-8.
std::string Latin1ToUtf8(std::string_view text);
// UTF-8 as ISO-8859-1: characters above U+00FF and malformed bytes become '?'.
std::string Utf8ToLatin1(std::string_view text);

}  // namespace tonmeld
