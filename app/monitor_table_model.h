// The monitor list's model: one row per hop of the latest snapshot, one column per entry of the
// window columns of the registry (report/monitor_columns.h). Cells are rendered when the view asks
// for them, from the snapshot the model holds; a new snapshot replaces the old one whole (the
// prober never waits for the view, and the view never sees a half-updated round). The host cell
// of a hop that answered from several addresses ends in "(+N)", N the addresses beyond the one
// shown; its tooltip lists them all, the latest first.
//
// Threading: UI thread only (Qt models are). Snapshots are immutable, so SetSnapshot only swaps
// a shared pointer and announces what changed.
#pragma once

#include <QAbstractTableModel>

#include "monitor/monitor_snapshot.h"

namespace korvelin {

class MonitorTableModel : public QAbstractTableModel {
 public:
  // Beyond the standard roles: the loss severity (int of LossSeverity) and kind (LossKind) of the
  // row's hop, and whether it is the destination (bool), for the delegate's colours and marks.
  static constexpr int kLossSeverityRole = Qt::UserRole + 1;
  static constexpr int kLossKindRole = Qt::UserRole + 2;
  static constexpr int kDestinationRole = Qt::UserRole + 3;

  // The object name is "monitor_model".
  explicit MonitorTableModel(QObject* parent = nullptr);

  // Shows `snapshot` (null: no rows). Rows are added or removed at the end and the others
  // changed in place, so a view keeps its selection and scroll position.
  void SetSnapshot(MonitorSnapshotPtr snapshot);
  // The snapshot shown; may be null.
  const MonitorSnapshotPtr& snapshot() const { return snapshot_; }
  // The hop of `row`; null outside the rows.
  const MonitorHop* HopAt(int row) const;
  // The column showing the chart of the recent probes (-1 when none).
  static int RecentColumn();
  // The headers follow the current language: call after it changed.
  void RetranslateHeaders();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  static QString AddressesText(const MonitorHop& hop);

  MonitorSnapshotPtr snapshot_;
};

}  // namespace korvelin
