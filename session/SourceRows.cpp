#include "session/SourceRows.h"

#include <utility>

namespace tonmeld {

void TSourceRows::MoveCurrentRow(int Row, TRowMove How) {
  if (!Has(Row)) return;
  FCurrent = Row;
  emit CurrentRowMoved(Row, How);
}

void TSourceRows::SelectRows(const std::vector<std::size_t>& Rows) {
  std::vector<int> rows;
  for (const std::size_t row : FList.InListOrder(Rows))
    if (Has(static_cast<int>(row))) rows.push_back(static_cast<int>(row));
  if (rows.empty()) return;
  FCurrent = rows.front();
  emit RowsSelected(rows);
}

void TSourceRows::Append(std::vector<TSourceEntry> Rows) {
  if (Rows.empty()) return;
  emit AboutToAppend(Count(), static_cast<int>(Rows.size()));
  FList.Append(std::move(Rows));
  emit Appended();
}

void TSourceRows::Remove(std::vector<std::size_t> Rows) {
  Rows = FList.InListOrder(std::move(Rows));
  if (Rows.empty()) return;
  const auto next = static_cast<int>(FList.CurrentAfterRemoval(FCurrent, Rows));
  // One reset rather than a removal per range: scattered rows of a long list
  // would make a view lay itself out once per range.
  emit AboutToReset();
  FList.Remove(std::move(Rows));
  FCurrent = -1;
  emit Reset();
  if (next >= 0) MoveCurrentRow(next, TRowMove::CurrentOnly);
}

void TSourceRows::Clear() {
  if (FList.Empty()) return;
  emit AboutToReset();
  FList.Clear();
  FCurrent = -1;
  emit Reset();
}

}  // namespace tonmeld
