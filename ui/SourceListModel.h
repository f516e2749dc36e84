// The source list as the window shows it: a table model over the session's
// rows, following their notices. Column 0 is the row's number, column 1 the
// file name, column 2 the duration; the tip is the full path. Only the
// shown texts are decoded (bytes that are no UTF-8 show as U+FFFD); the
// paths stay bytes.
#pragma once

#include <QAbstractTableModel>

namespace tonmeld {

class TSourceRows;

class TSourceListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  TSourceListModel(const TSourceRows& Rows, QObject* Parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const TSourceRows& FRows;
};

}  // namespace tonmeld
