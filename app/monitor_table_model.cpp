#include "app/monitor_table_model.h"

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/ip_address.h"
#include "report/loss_severity.h"
#include "report/monitor_columns.h"
#include "report/report_text.h"

namespace korvelin {
namespace {

constexpr int kStrDestination = 153;
constexpr int kStrLossNone = 154;  // none, some, much, all
constexpr int kStrLimited = 162;
// Limited loss with the hop behind that shows it; real loss that carries on.
constexpr int kStrLimitedWhy = 175;
constexpr int kStrRealLoss = 176;

QString Lng(int id) { return QString::fromStdU16String(GetLngString(id)); }

const MonitorColumn* ColumnAt(int section) {
  const std::vector<const MonitorColumn*>& columns = MonitorWindowColumns();
  if (section < 0 || section >= static_cast<int>(columns.size())) return nullptr;
  return columns[static_cast<size_t>(section)];
}

QVariant Alignment(const MonitorColumn& column) {
  // Numbers to the right, so their decimals line up.
  return QVariant::fromValue(
      Qt::Alignment((column.align_left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter));
}

}  // namespace

// Every address the hop answered from, with its name where known, one a line; the latest first.
QString MonitorTableModel::AddressesText(const MonitorHop& hop) {
  QStringList lines;
  const auto& addresses = hop.stats.addresses();
  for (size_t i = 0; i < addresses.size(); ++i) {
    QString line = QString::fromStdString(IpAddressText(addresses[i].address));
    const std::string name = i < hop.address_names.size() ? hop.address_names[i] : std::string();
    if (!name.empty()) line += QStringLiteral(" (") + QString::fromStdString(CleanName(name)) + ')';
    if (addresses[i].address.SameHost(hop.stats.last_address())) {
      lines.prepend(line);
    } else {
      lines.append(line);
    }
  }
  return lines.join(QLatin1Char('\n'));
}

int MonitorTableModel::RecentColumn() {
  const std::vector<const MonitorColumn*>& columns = MonitorWindowColumns();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (std::string_view(columns[c]->id) == "recent") return static_cast<int>(c);
  }
  return -1;
}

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
    emit dataChanged(index(0, 0), index(changed - 1, columnCount() - 1));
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
  return parent.isValid() ? 0 : static_cast<int>(MonitorWindowColumns().size());
}

QVariant MonitorTableModel::data(const QModelIndex& index, int role) const {
  const MonitorColumn* column = ColumnAt(index.column());
  const MonitorHop* hop = HopAt(index.row());
  if (column == nullptr || hop == nullptr || index.parent().isValid()) return {};
  const std::string_view id = column->id;
  const LossSeverity severity = LossSeverityOf(hop->stats);
  switch (role) {
    case Qt::DisplayRole: {
      QString text = QString::fromStdString(MonitorCellText(*column, *snapshot_, *hop));
      // The loss's marker, so its colour is never the only sign.
      if (id == "loss" && severity != LossSeverity::kNone) {
        text += QLatin1Char(' ') + QString::fromUtf8(LossMarker(severity));
      }
      // A hop that answered from more addresses than the one shown says how many more; its
      // tooltip lists them.
      const size_t addresses = hop->stats.addresses().size();
      if (id == "host" && addresses > 1) text += QStringLiteral(" (+%1)").arg(addresses - 1);
      return text;
    }
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
      if (id == "host") return AddressesText(*hop);
      if (id == "loss") {
        QString text = Lng(kStrLossNone + static_cast<int>(severity));
        if (LossKindOf(*snapshot_, *hop) == LossKind::kLimited) {
          text += QLatin1Char('\n') + Lng(kStrLimited);
          // Why: the hop behind that lost clearly less over the same rounds.
          const LossVerdict& why = hop->loss;
          if (why.kind == LossKind::kLimited && why.behind_hop > 0) {
            text += QLatin1Char('\n') +
                    QString::fromStdU16String(FormatText(
                        GetLngString(kStrLimitedWhy),
                        {why.behind_hop, static_cast<int>(why.lost_behind),
                         static_cast<int>(why.compared_rounds), static_cast<int>(why.lost_here)}));
          }
        } else if (hop->loss.kind == LossKind::kReal) {
          text += QLatin1Char('\n') + Lng(kStrRealLoss);
        }
        return text;
      }
      if (IsDestinationHop(*snapshot_, *hop)) return Lng(kStrDestination);
      return {};
    case Qt::TextAlignmentRole:
      return Alignment(*column);
    case kLossSeverityRole:
      return static_cast<int>(severity);
    case kLossKindRole:
      return static_cast<int>(LossKindOf(*snapshot_, *hop));
    case kDestinationRole:
      return IsDestinationHop(*snapshot_, *hop);
    default:
      return {};
  }
}

QVariant MonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  const MonitorColumn* column = ColumnAt(section);
  if (orientation != Qt::Horizontal || column == nullptr) return {};
  if (role == Qt::DisplayRole) return QString::fromStdU16String(MonitorColumnHeader(*column));
  if (role == Qt::TextAlignmentRole) return Alignment(*column);
  return {};
}

}  // namespace korvelin
