#include "ui/SourceListModel.h"

#include <QString>

#include "common/Paths.h"
#include "session/SourceRows.h"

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

TSourceListModel::TSourceListModel(const TSourceRows& Rows, QObject* Parent)
    : QAbstractTableModel(Parent), FRows(Rows) {
  connect(&Rows, &TSourceRows::AboutToAppend, this, [this](int first, int count) {
    beginInsertRows(QModelIndex(), first, first + count - 1);
  });
  connect(&Rows, &TSourceRows::Appended, this, [this] { endInsertRows(); });
  connect(&Rows, &TSourceRows::AboutToReset, this, [this] { beginResetModel(); });
  connect(&Rows, &TSourceRows::Reset, this, [this] { endResetModel(); });
}

int TSourceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FRows.Count();
}

int TSourceListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant TSourceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TSourceEntry& entry = FRows.List().At(static_cast<std::size_t>(index.row()));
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

}  // namespace tonmeld
