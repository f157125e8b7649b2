#include "app/monitor_list.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTreeWidget>

#include "report/monitor_report.h"

namespace korvelin {
namespace {

// Pixels: the numbers narrow, the address and the name wide.
constexpr int kColumnWidths[kMonitorColumns] = {34, 52, 44, 52, 52, 52, 52, 52, 52, 100, 160};

}  // namespace

QTreeWidget* CreateMonitorList(QWidget* parent, const QRect& geometry) {
  auto* list = new QTreeWidget(parent);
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
  list->header()->setStretchLastSection(false);
  list->header()->setSectionsMovable(false);
  list->setColumnCount(kMonitorColumns);
  ApplyMonitorListTexts(list);
  list->hide();
  return list;
}

void ApplyMonitorListTexts(QTreeWidget* list) {
  QStringList headers;
  for (const std::u16string& text : MonitorColumnHeaders()) {
    headers.append(QString::fromStdU16String(text));
  }
  list->setHeaderLabels(headers);
  for (int c = 0; c < kMonitorColumns; ++c) {
    list->setColumnWidth(c, kColumnWidths[c]);
    // Numbers to the right, so their decimals line up.
    list->headerItem()->setTextAlignment(
        c, (c < kMonitorIpColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
}

void ShowMonitorRows(QTreeWidget* list, const std::vector<std::vector<std::u16string>>& rows) {
  const int count = static_cast<int>(rows.size());
  while (list->topLevelItemCount() > count) delete list->takeTopLevelItem(count);
  for (int r = 0; r < count; ++r) {
    QTreeWidgetItem* item = list->topLevelItem(r);
    if (item == nullptr) {
      item = new QTreeWidgetItem(list);
      for (int c = 0; c < kMonitorIpColumn; ++c) {
        item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
      }
    }
    for (int c = 0; c < kMonitorColumns && c < static_cast<int>(rows[r].size()); ++c) {
      const QString text = QString::fromStdU16String(rows[r][c]);
      if (item->text(c) != text) item->setText(c, text);
    }
  }
}

}  // namespace korvelin
