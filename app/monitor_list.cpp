#include "app/monitor_list.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "app/monitor_table_model.h"
#include "report/loss_severity.h"
#include "report/monitor_columns.h"
#include "ui/latency_chart_view.h"
#include "ui/loss_colors.h"

namespace korvelin {
namespace {

// Colours the loss cells by severity in the view's palette, sets the destination's row in bold,
// and draws the recent probes' chart in its column.
class MonitorItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(MonitorTableModel::kDestinationRole).toBool()) option->font.setBold(true);
    const auto severity =
        static_cast<LossSeverity>(index.data(MonitorTableModel::kLossSeverityRole).toInt());
    const auto kind = static_cast<LossKind>(index.data(MonitorTableModel::kLossKindRole).toInt());
    if (IsLossColumn(index) && severity != LossSeverity::kNone) {
      option->palette.setColor(QPalette::Text, LossColor(severity, kind, option->palette));
      option->font.setBold(true);
    }
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (index.column() != MonitorTableModel::RecentColumn()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);
    const auto* model = dynamic_cast<const MonitorTableModel*>(index.model());
    const MonitorHop* hop = model != nullptr ? model->HopAt(index.row()) : nullptr;
    if (hop == nullptr) return;
    ChartPaintOptions chart;
    chart.sparkline = true;
    chart.loss_kind = static_cast<LossKind>(index.data(MonitorTableModel::kLossKindRole).toInt());
    QPalette palette = option.palette;
    if (option.state & QStyle::State_Selected) {
      palette.setColor(QPalette::Text, palette.color(QPalette::HighlightedText));
    }
    PaintLatencyChart(painter, QRectF(option.rect).adjusted(2, 1, -2, -1), *hop, palette, chart);
  }

 private:
  static bool IsLossColumn(const QModelIndex& index) {
    const std::vector<const MonitorColumn*>& columns = MonitorWindowColumns();
    const int c = index.column();
    return c >= 0 && c < static_cast<int>(columns.size()) &&
           std::string_view(columns[c]->id) == "loss";
  }
};

}  // namespace

QTreeView* CreateMonitorList(QWidget* parent, const QRect& geometry) {
  auto* list = new QTreeView(parent);
  list->setObjectName(QStringLiteral("monitor_list"));
  list->setGeometry(geometry);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSortingEnabled(false);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setItemDelegate(new MonitorItemDelegate(list));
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

int MonitorHeaderWidth(const QTreeView* list, int column) {
  const QHeaderView* header = list->header();
  QStyleOptionHeader option;
  option.initFrom(header);
  option.section = column;
  option.text = list->model()->headerData(column, Qt::Horizontal).toString();
  option.fontMetrics = QFontMetrics(header->font());
  // What the style needs for the text, its margins and frame, and a little room.
  const QSize size =
      header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header);
  return std::max(size.width(), option.fontMetrics.horizontalAdvance(option.text) + 12);
}

void ApplyMonitorListTexts(QTreeView* list) {
  MonitorListModel(list)->RetranslateHeaders();
  const std::vector<const MonitorColumn*>& columns = MonitorWindowColumns();
  for (size_t c = 0; c < columns.size(); ++c) {
    const int column = static_cast<int>(c);
    // Never narrower than its header in the language shown, so no header is cut.
    list->setColumnWidth(column, std::max(columns[c]->width_px, MonitorHeaderWidth(list, column)));
  }
}

void ShowMonitorSnapshot(QTreeView* list, MonitorSnapshotPtr snapshot) {
  MonitorListModel(list)->SetSnapshot(std::move(snapshot));
}

}  // namespace korvelin
