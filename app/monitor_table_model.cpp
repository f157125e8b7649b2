#include "app/monitor_table_model.h"

#include "report/monitor_columns.h"

namespace korvelin {
namespace {

const MonitorColumn* ColumnAt(int section) {
  const std::vector<const MonitorColumn*>& columns = MonitorTableColumns();
  if (section < 0 || section >= static_cast<int>(columns.size())) return nullptr;
  return columns[static_cast<size_t>(section)];
}

QVariant Alignment(const MonitorColumn& column) {
  // Numbers to the right, so their decimals line up.
  return QVariant::fromValue(
      Qt::Alignment((column.align_left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter));
}

}  // namespace

MonitorTableModel::MonitorTableModel(QObject* parent) : QAbstractTableModel(parent) {
  setObjectName(QStringLiteral("monitor_model"));
}

void MonitorTableModel::SetSnapshot(MonitorSnapshotPtr snapshot) {
  const int old_rows = rowCount();
  const int new_rows = snapshot ? static_cast<int>(snapshot->hops.size()) : 0;
  if (new_rows < old_rows) {
    beginRemoveRows(QModelIndex(), new_rows, old_rows - 1);
    snapshot_ = std::move(snapshot);
    endRemoveRows();
  } else if (new_rows > old_rows) {
    beginInsertRows(QModelIndex(), old_rows, new_rows - 1);
    snapshot_ = std::move(snapshot);
    endInsertRows();
  } else {
    snapshot_ = std::move(snapshot);
  }
  const int changed = std::min(old_rows, new_rows);
  if (changed > 0) {
    emit dataChanged(index(0, 0), index(changed - 1, columnCount() - 1), {Qt::DisplayRole});
  }
}

const MonitorHop* MonitorTableModel::HopAt(int row) const {
  if (!snapshot_ || row < 0 || row >= static_cast<int>(snapshot_->hops.size())) return nullptr;
  return &snapshot_->hops[static_cast<size_t>(row)];
}

void MonitorTableModel::RetranslateHeaders() {
  if (columnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int MonitorTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !snapshot_) return 0;
  return static_cast<int>(snapshot_->hops.size());
}

int MonitorTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(MonitorTableColumns().size());
}

QVariant MonitorTableModel::data(const QModelIndex& index, int role) const {
  const MonitorColumn* column = ColumnAt(index.column());
  const MonitorHop* hop = HopAt(index.row());
  if (column == nullptr || hop == nullptr || index.parent().isValid()) return {};
  if (role == Qt::DisplayRole) {
    return QString::fromStdString(MonitorCellText(*column, *snapshot_, *hop));
  }
  if (role == Qt::TextAlignmentRole) return Alignment(*column);
  return {};
}

QVariant MonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  const MonitorColumn* column = ColumnAt(section);
  if (orientation != Qt::Horizontal || column == nullptr) return {};
  if (role == Qt::DisplayRole) return QString::fromStdU16String(MonitorColumnHeader(*column));
  if (role == Qt::TextAlignmentRole) return Alignment(*column);
  return {};
}

}  // namespace korvelin
