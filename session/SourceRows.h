// The session's source list with its current row (the row the user points
// at, which Play takes), and notices before and after every change, so that
// a view (a table, the desktop's media player) can follow it.
#pragma once

#include <QObject>
#include <cstddef>
#include <string>
#include <vector>

#include "sources/SourceList.h"

namespace tonmeld {

// How a view shows a current row that the session moved.
enum class TRowMove {
  CurrentOnly,    // the selection stays as it is
  Select,         // the only selected row
  SelectAndShow,  // the only selected row, scrolled into view
};

class TSourceRows final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  const TSourceList& List() const { return FList; }
  int Count() const { return static_cast<int>(FList.Count()); }
  bool Has(int Row) const { return Row >= 0 && Row < Count(); }
  // Empty for a row that does not exist.
  std::string PathAt(int Row) const { return FList.PathAt(Row); }

  // -1 when there is none.
  int CurrentRow() const { return FCurrent; }
  // The view's cursor moved: told without a notice.
  void SetCurrentRow(int Row) { FCurrent = Has(Row) ? Row : -1; }
  // The session moves the current row (a row that does not exist changes
  // nothing) and tells the view how to show it.
  void MoveCurrentRow(int Row, TRowMove How);
  // The rows become the selection (rows that do not exist are left out),
  // the first of them current and in view.
  void SelectRows(const std::vector<std::size_t>& Rows);

  void Append(std::vector<TSourceEntry> Rows);
  // Removes the rows (any order); the current row stays on its entry, or
  // moves to the next entry that stays (the last one when none follows).
  void Remove(std::vector<std::size_t> Rows);
  void Clear();

 signals:
  // Rows First .. First + Count - 1 are about to be added, and were added.
  void AboutToAppend(int First, int Count);
  void Appended();
  // Rows are about to go (any of them), and went.
  void AboutToReset();
  void Reset();
  void CurrentRowMoved(int Row, TRowMove How);
  // The selection is these rows (in list order), the first current.
  void RowsSelected(const std::vector<int>& Rows);

 private:
  TSourceList FList;
  int FCurrent = -1;
};

}  // namespace tonmeld
