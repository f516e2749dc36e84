// File-name helpers that follow the platform's separators: "/" on Linux
// (where a colon is an ordinary character), "\", "/" and the drive colon on
// Windows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tonmeld {

// The separator a path made here puts between folders.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

bool IsPathDelimiter(char c);
// The folder with a separator at its end (added when it has none), ready
// for a name to follow.
std::string WithTrailingSeparator(std::string folder);
// The index just past the last delimiter (0 when there is none).
std::size_t NamePartStart(std::string_view path);
// The file name: what follows the last delimiter.
std::string_view FileNamePart(std::string_view path);
// The extension of the file name, its dot included; empty when the name has
// no dot.
std::string_view FileExtension(std::string_view path);
// The path without the extension of its file name.
std::string_view WithoutExtension(std::string_view path);
// Paths travel as UTF-8 strings; this turns one into a filesystem path.
std::filesystem::path PathFromUtf8(std::string_view path);
std::string PathToUtf8(const std::filesystem::path& path);
// The folder of the running program.
std::filesystem::path ProgramFolder();
// A data folder of the program ("eq", "help"): beside the program (the build
// tree, Windows) when it is there, else share/tonmeld/<name> of an installed
// layout; the folder beside the program when neither exists.
std::filesystem::path DataFolder(std::string_view name);

}  // namespace tonmeld
