/*
 * Keeps the source rows in the order they were appended and answers questions about all of them or
 * a selection. Selections may come unsorted and with repeats: InListOrder brings them into one
 * clean form, on which Remove and the selective getters rely. CurrentAfterRemoval expects that
 * form already and has to be asked before Remove, because it counts with the size the list still
 * has.
 */
#include "sources/SourceList.h"

#include <algorithm>
#include <iterator>

namespace tonmeld {

// Row is signed so that -1, meaning no row, can be passed straight in.
std::string TSourceList::PathAt(std::ptrdiff_t Row) const {
  if (Row < 0 || static_cast<std::size_t>(Row) >= FEntries.size()) return {};
  return FEntries[static_cast<std::size_t>(Row)].Path;
}

void TSourceList::Append(std::vector<TSourceEntry> Entries) {
  // A range insert grows the storage geometrically; reserving the exact sum
  // would copy the whole list again for every row a scan appends.
  FEntries.insert(FEntries.end(), std::make_move_iterator(Entries.begin()),
                  std::make_move_iterator(Entries.end()));
}

std::vector<std::size_t> TSourceList::InListOrder(std::vector<std::size_t> Rows) const {
  std::sort(Rows.begin(), Rows.end());
  Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
  // The rows are sorted by now, so everything from the first one past the end can be cut off. With
  // 5 entries, 4, 1, 1, 9 becomes 1, 4.
  Rows.erase(std::lower_bound(Rows.begin(), Rows.end(), FEntries.size()), Rows.end());
  return Rows;
}

std::ptrdiff_t TSourceList::CurrentAfterRemoval(std::ptrdiff_t Current,
                                                const std::vector<std::size_t>& Rows) const {
  if (Current < 0) return -1;
  const auto current = static_cast<std::size_t>(Current);
  // The distance to this position is the number of removed rows above the current one, which is
  // how far it moves up.
  const auto before = std::lower_bound(Rows.begin(), Rows.end(), current);
  const bool gone = before != Rows.end() && *before == current;
  const auto left = static_cast<std::ptrdiff_t>(FEntries.size() - Rows.size());
  const std::ptrdiff_t next = Current - (before - Rows.begin());
  // With 5 entries, removing 1 and 3 while 3 is current gives 3 - 1 = 2, the place old row 4 moves
  // to. Removing 3 and 4 while 4 is current gives 3, which is past the 3 rows left, so the answer
  // is 2. When no row is left it is -1.
  if (gone && next >= left) return left - 1;
  return next;
}

std::size_t TSourceList::Remove(std::vector<std::size_t> Rows) {
  Rows = InListOrder(std::move(Rows));
  if (Rows.empty()) return 0;
  // One pass: each kept entry moves down at most once.
  std::size_t write = Rows.front();
  std::size_t next = 0;
  // Removing 1 and 3 of 5: row 2 moves to 1, row 4 moves to 2, and the erase below cuts from 3 on.
  for (std::size_t read = Rows.front(); read < FEntries.size(); ++read) {
    if (next < Rows.size() && Rows[next] == read) {
      ++next;
      continue;
    }
    if (write != read) FEntries[write] = std::move(FEntries[read]);
    ++write;
  }
  FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(write), FEntries.end());
  return Rows.size();
}

void TSourceList::Clear() {
  // Give the memory back: a library's list can be large.
  std::vector<TSourceEntry>().swap(FEntries);
}

std::vector<std::string> TSourceList::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(FEntries.size());
  for (const TSourceEntry& e : FEntries) paths.push_back(e.Path);
  return paths;
}

std::vector<std::string> TSourceList::Paths(const std::vector<std::size_t>& Rows) const {
  std::vector<std::string> paths;
  for (std::size_t row : InListOrder(Rows)) paths.push_back(FEntries[row].Path);
  return paths;
}

std::vector<std::int64_t> TSourceList::ByteLengths() const {
  std::vector<std::int64_t> lengths;
  lengths.reserve(FEntries.size());
  for (const TSourceEntry& e : FEntries) lengths.push_back(e.ByteLength);
  return lengths;
}

std::vector<std::int64_t> TSourceList::ByteLengths(const std::vector<std::size_t>& Rows) const {
  std::vector<std::int64_t> lengths;
  for (std::size_t row : InListOrder(Rows)) lengths.push_back(FEntries[row].ByteLength);
  return lengths;
}

std::vector<std::string> TSourceList::AddedFolders() const {
  std::vector<std::string> folders;
  folders.reserve(FEntries.size());
  for (const TSourceEntry& e : FEntries) folders.push_back(e.AddedFolder);
  return folders;
}

std::vector<std::string> TSourceList::AddedFolders(const std::vector<std::size_t>& Rows) const {
  std::vector<std::string> folders;
  for (std::size_t row : InListOrder(Rows)) folders.push_back(FEntries[row].AddedFolder);
  return folders;
}

}  // namespace tonmeld
