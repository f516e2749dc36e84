// Paths in, probed rows out: the one way files reach a list, whether a
// folder is scanned, files and folders are dropped, handed over or named on
// a command line, or a stored list is read back. Rows come in the order of
// the paths (a folder's files in its search order), a batch at a time; a
// file that does not open is told in its place; a stop check can end the
// intake at any path or entry.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/AudioLibrary.h"
#include "sources/SourceList.h"

namespace tonmeld {

struct TIntake {
  // Folders among the paths are searched; off, every path is taken as a file.
  bool SearchFolders = true;
  // A search enters the sub-folders too.
  bool IncludeSubfolders = true;
  // A path given as a file is taken only with one of SupportedExtensions
  // (as a drop takes it); off, every file given is probed.
  bool SupportedNamesOnly = false;
  // The added folder of each path given, in the order of the paths (a
  // stored list's rows); a path without one, or beyond the end, has none.
  // Files found by searching a folder get that folder.
  std::vector<std::string> AddedFolders;
  // How many files are probed together, side by side; 0: all at once.
  std::size_t Batch = 16;

  // Asked before each path given (Found false) and each entry a search
  // examines (Found true); false ends the intake there, without that entry.
  // The files taken until then are still probed and told.
  std::function<bool(const std::string& Path, bool Found)> GoOn;
  // Each file taken to be probed, as it is taken.
  std::function<void(const std::string& Path)> OnTaken;
  // The files that opened, as rows, in order.
  std::function<void(std::vector<TSourceEntry> Rows)> OnRows;
  // A file that did not open, told after the rows before it. Named: the
  // path was given itself, not found by a search.
  std::function<void(const std::string& Path, const std::string& Error, bool Named)> OnRefused;
};

enum class TIntakeEnd { Complete, Stopped };

// Takes the paths as How says, opening every file with Flags to measure it.
// An error of the search itself reaches the caller after the files taken
// until then were told.
TIntakeEnd TakeSources(const std::vector<std::string>& Paths, DWORD Flags, const TIntake& How);

}  // namespace tonmeld
