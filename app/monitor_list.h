// The monitor list: the view that takes the hop list's place while a monitor runs, one row per
// hop with the registry's table columns (Nr., Loss %, Sent, Last, Avg, Best, Worst, StDev,
// Jitter, IP, Host-Name and whatever columns are added), shown through a MonitorTableModel.
//
// Threading: UI thread only.
#pragma once

#include <QRect>

#include "monitor/monitor_snapshot.h"

class QTreeView;
class QWidget;

namespace korvelin {

class MonitorTableModel;

// Creates the list in `parent` at `geometry`, hidden, with the object name "monitor_list" and a
// model ("monitor_model") owned by the list.
QTreeView* CreateMonitorList(QWidget* parent, const QRect& geometry);

// The model of a list made by CreateMonitorList.
MonitorTableModel* MonitorListModel(QTreeView* list);

// The width `column`'s header text needs in the header's font and style.
int MonitorHeaderWidth(const QTreeView* list, int column);

// Puts the column headers of the current language and the default widths on the list, each at
// least as wide as its header.
void ApplyMonitorListTexts(QTreeView* list);

// Shows `snapshot` (null: no rows), keeping the selection and the scroll position.
void ShowMonitorSnapshot(QTreeView* list, MonitorSnapshotPtr snapshot);

}  // namespace korvelin
