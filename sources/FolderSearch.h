// The search that fills the file list from folders: the folder-scan masks,
// the extensions a dropped file must have, and a walk that reports every
// file found and every entry examined through callbacks that can end it.
// The window's scans and drops and the command line's folders share it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace tonmeld {

// Names a folder search takes, matched without regard to letter case. The
// classic list first, then the further formats.
inline constexpr std::array<std::string_view, 23> FolderScanMasks = {
    ".mp3",  ".mp2", ".mp1", ".wma", ".ogg", ".ape",  ".flac", ".mid",
    ".midi", ".wav", ".aac", ".m4a", ".wv",  ".aiff", ".aif",  ".opus",
    ".mpc",  ".tta", ".spx", ".tak", ".shn", ".dsf",  ".caf"};

// Extensions a plain dropped file must have, letter case included. MIDI
// files reach the list only through folder searches.
inline constexpr std::array<std::string_view, 21> SupportedExtensions = {
    ".mp3",  ".mp2", ".mp1",  ".wma", ".ogg", ".ape", ".flac", ".wav", ".aac", ".m4a", ".wv",
    ".aiff", ".aif", ".opus", ".mpc", ".tta", ".spx", ".tak",  ".shn", ".dsf", ".caf"};

// The name's extension (from the last dot of its name part) is one of the
// masks, in any letter case.
bool MatchesFolderScanMask(std::string_view path);
// The extension is one of SupportedExtensions exactly.
bool IsSupportedExtension(std::string_view path);

struct TFolderSearch {
  // Called for each matching file with its full path; false ends the search
  // (the file it was called for counts as found).
  std::function<bool(const std::string& path)> OnFile;
  // Called for every entry examined (files and folders, matching or not);
  // false ends the search before the next entry.
  std::function<bool(const std::string& path)> OnEntry;
  bool IncludeSubfolders = true;
};

enum class TSearchResult { Complete, Aborted };

// Walks `folder`: its matching files first, in name order, then each
// sub-folder the same way, depth first, in name order. A folder that cannot
// be listed (refused, or gone meanwhile) is passed over. A folder is entered
// at most once (folder links are followed, but never into a loop), and on
// Windows entries that are both hidden and system are skipped.
TSearchResult SearchFolder(const std::string& folder, const TFolderSearch& search);

}  // namespace tonmeld
