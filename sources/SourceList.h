// The list of source files the program converts and plays: each entry keeps
// the exact bytes of its path (a Linux name is any bytes but "/" and NUL),
// its duration text and the stream length in bytes measured when it was
// added. Rows are numbered by their place; nothing is sorted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tonmeld {

struct TSourceEntry {
  std::string Path;  // bytes, exactly as they were given
  std::string Duration;
  std::int64_t ByteLength = 0;
  // The folder a search found it in (Add Folder, a dropped or named
  // folder); empty for a file added by itself.
  std::string AddedFolder = {};
};

class TSourceList {
 public:
  std::size_t Count() const { return FEntries.size(); }
  bool Empty() const { return FEntries.empty(); }
  const TSourceEntry& At(std::size_t Row) const { return FEntries.at(Row); }
  // Empty for a row that does not exist.
  std::string PathAt(std::ptrdiff_t Row) const;

  void Append(std::vector<TSourceEntry> Entries);
  // Removes the given rows (any order, repeats and rows past the end
  // allowed) in one pass; the others keep their order. Returns how many
  // went.
  std::size_t Remove(std::vector<std::size_t> Rows);
  void Clear();

  // Rows sorted into list order, repeats and rows past the end dropped.
  std::vector<std::size_t> InListOrder(std::vector<std::size_t> Rows) const;
  // The current row once Rows (in list order) are removed, when Current
  // was current before (-1: none): its entry when that stays, else the next
  // entry that stays, else the last one; -1 when no row is left or none was
  // current.
  std::ptrdiff_t CurrentAfterRemoval(std::ptrdiff_t Current,
                                     const std::vector<std::size_t>& Rows) const;

  // Paths and stored lengths of every row, or of the given rows in list
  // order.
  std::vector<std::string> Paths() const;
  std::vector<std::string> Paths(const std::vector<std::size_t>& Rows) const;
  std::vector<std::int64_t> ByteLengths() const;
  std::vector<std::int64_t> ByteLengths(const std::vector<std::size_t>& Rows) const;
  std::vector<std::string> AddedFolders() const;
  std::vector<std::string> AddedFolders(const std::vector<std::size_t>& Rows) const;

 private:
  std::vector<TSourceEntry> FEntries;
};

}  // namespace tonmeld
