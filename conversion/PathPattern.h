// Output folders and names made from a source's tags: a pattern such as
// "%albumartist%/%album%/%track% %title%", each folder and the name made
// safe on every file system a library is copied to (FAT32 and exFAT cards,
// NTFS, network shares).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tags/NamingTags.h"

namespace tonmeld {

// The longest name of one folder or file, in bytes, that those systems take.
inline constexpr std::size_t kMaxNameBytes = 255;

// The pattern as a run uses it: IllegalFileNameChars but "/" and control
// characters dropped, the others kept in their order.
std::string CleanPathPattern(const std::string& Pattern);

// Whether Pattern holds a character the options dialog refuses: one of
// IllegalFileNameChars other than "/", or a line break.
bool PathPatternHasIllegalChars(const std::string& Pattern);

// Whether Pattern names any tag (a pattern of %filename% and plain text
// needs no source opened).
bool PathPatternUsesTags(const std::string& Pattern);

// Text from a tag made fit for one name: "/", the characters of
// IllegalFileNameChars and control characters become "_".
std::string ReplaceUnsafeNameChars(std::string_view Text);

// One folder or file name made safe: leading blanks, trailing dots and
// blanks dropped, cut
// to MaxBytes at a UTF-8 character boundary, and an empty, "." or ".."
// name given as "_".
std::string SafeName(std::string Name, std::size_t MaxBytes = kMaxNameBytes);

// The output's path below its folder, without extension, with the native
// separator between folders. Tokens, any letter case: %artist%,
// %albumartist% (the artist when absent), %album%, %title% (the source's
// name when absent), %track% (two digits at least), %disc%, %year% (the
// first four digits of the date), %genre%, %composer%, %filename% (the
// source's name without extension); "/" separates folders, other text is
// copied. An absent artist or album gives "Unknown Artist" / "Unknown
// Album". The file name is cut so that "." + Ext still fits.
std::string ExpandPathPattern(const std::string& SourceFile, const std::string& Pattern,
                              const TNamingTags& Tags, std::string_view Ext);

// The tags the options dialog shows its example with.
TNamingTags SampleNamingTags();

}  // namespace tonmeld
