#include "app/monitor_list.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTreeView>

#include "app/monitor_table_model.h"
#include "report/monitor_columns.h"

namespace korvelin {

QTreeView* CreateMonitorList(QWidget* parent, const QRect& geometry) {
  auto* list = new QTreeView(parent);
  list->setObjectName(QStringLiteral("monitor_list"));
  list->setGeometry(geometry);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSortingEnabled(false);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setAllColumnsShowFocus(true);
  list->setModel(new MonitorTableModel(list));
  list->header()->setStretchLastSection(false);
  list->header()->setSectionsMovable(false);
  ApplyMonitorListTexts(list);
  list->hide();
  return list;
}

MonitorTableModel* MonitorListModel(QTreeView* list) {
  return static_cast<MonitorTableModel*>(list->model());
}

void ApplyMonitorListTexts(QTreeView* list) {
  MonitorListModel(list)->RetranslateHeaders();
  const std::vector<const MonitorColumn*>& columns = MonitorTableColumns();
  for (size_t c = 0; c < columns.size(); ++c) {
    list->setColumnWidth(static_cast<int>(c), columns[c]->width_px);
  }
}

void ShowMonitorSnapshot(QTreeView* list, MonitorSnapshotPtr snapshot) {
  MonitorListModel(list)->SetSnapshot(std::move(snapshot));
}

}  // namespace korvelin
