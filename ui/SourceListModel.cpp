#include "ui/SourceListModel.h"

#include <QByteArray>
#include <QString>

#include "common/Paths.h"

namespace tonmeld {

namespace {

QString Shown(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Item tool tips are guessed to be rich text; a path is shown literally
// (a name may hold "<b>" or "&amp;"), on one line.
QString PathToolTip(const QString& path) {
  return "<p style='white-space:pre'>" + path.toHtmlEscaped() + "</p>";
}

}  // namespace

int TSourceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FList.Count());
}

int TSourceListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant TSourceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto row = static_cast<std::size_t>(index.row());
  const TSourceEntry& entry = FList.At(row);
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case 0:
          return QString::number(index.row() + 1);
        case 1:
          return Shown(FileNamePart(entry.Path));
        case 2:
          return Shown(entry.Duration);
        default:
          return {};
      }
    case Qt::ToolTipRole:
      return PathToolTip(Shown(entry.Path));
    case PathRole:
      return QByteArray(entry.Path.data(), static_cast<qsizetype>(entry.Path.size()));
    default:
      return {};
  }
}

QVariant TSourceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 1:
      return QStringLiteral("File");
    case 2:
      return QStringLiteral("Duration");
    default:
      return QString();
  }
}

Qt::ItemFlags TSourceListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void TSourceListModel::Append(std::vector<TSourceEntry> Entries) {
  if (Entries.empty()) return;
  const int first = rowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(Entries.size()) - 1);
  FList.Append(std::move(Entries));
  endInsertRows();
}

void TSourceListModel::Remove(std::vector<std::size_t> Rows) {
  Rows = FList.InListOrder(std::move(Rows));
  if (Rows.empty()) return;
  // One reset instead of a removal per range: scattered rows of a long list
  // would make the view lay itself out once per range.
  beginResetModel();
  FList.Remove(std::move(Rows));
  endResetModel();
}

void TSourceListModel::Clear() {
  if (FList.Empty()) return;
  beginResetModel();
  FList.Clear();
  endResetModel();
}

void TSourceListModel::Renumber(int FirstRow) {
  const int first = std::max(0, FirstRow);
  if (first >= rowCount()) return;
  emit dataChanged(index(first, 0), index(rowCount() - 1, 0), {Qt::DisplayRole});
}

}  // namespace tonmeld
