// The source list as the window shows it: a table model over the core list.
// Column 0 is the row's number, column 1 the file name, column 2 the
// duration; the tip is the full path. Only the shown texts are decoded
// (bytes that are no UTF-8 show as U+FFFD); the paths stay bytes.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "common/SourceList.h"

namespace tonmeld {

class TSourceListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The row's path bytes, as a QByteArray.
  static constexpr int PathRole = Qt::UserRole;

  using QAbstractTableModel::QAbstractTableModel;

  const TSourceList& List() const { return FList; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Appends the entries as rows, in their order, in one insertion.
  void Append(std::vector<TSourceEntry> Entries);
  // Removes the given rows (any order) at once.
  void Remove(std::vector<std::size_t> Rows);
  void Clear();
  // The numbers from the row on are shown again.
  void Renumber(int FirstRow);

 private:
  TSourceList FList;
};

}  // namespace tonmeld
