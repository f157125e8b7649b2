#include "app/list_actions.h"

#include <arpa/inet.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeView>
#include <algorithm>
#include <vector>

#include "lang/string_lookup.h"

namespace korvelin {
namespace {

constexpr int kStrCopy = 140;
constexpr int kStrCopyAddress = 141;
constexpr int kStrTraceAddress = 142;
constexpr int kStrMonitorAddress = 143;

QString Lng(int id) { return QString::fromStdU16String(GetLngString(id)); }

bool ColumnHidden(const QAbstractItemView* view, int column) {
  if (auto* tree = qobject_cast<const QTreeView*>(view)) return tree->isColumnHidden(column);
  return false;
}

QString OneLine(QString text) {
  for (QChar c : {QChar('\n'), QChar('\r'), QChar('\t'), QChar(QChar::LineSeparator)}) {
    text.replace(c, QLatin1Char(' '));
  }
  return text.simplified();
}

bool IsAddressChar(QChar c) {
  return c.isDigit() || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

bool IsAddress(const QString& token) {
  const QByteArray bytes = token.toLatin1();
  unsigned char buffer[16];
  if (token.contains(QLatin1Char(':'))) return inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
  return inet_pton(AF_INET, bytes.constData(), buffer) == 1;
}

// Copies on Ctrl+C, before the view's own handling (which copies the current cell only).
class CopyKeyFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      QApplication::clipboard()->setText(ListRowsAsText(static_cast<QAbstractItemView*>(watched)));
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// The context menu asked for from the keyboard goes to the current row, wherever the pointer is.
class KeyboardMenuFilter : public QObject {
 public:
  KeyboardMenuFilter(QAbstractItemView* view,
                     std::function<void(QModelIndex, const QPoint&)> show_menu)
      : QObject(view), view_(view), show_menu_(std::move(show_menu)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
      const QModelIndex index = view_->currentIndex();
      const QPoint pos = index.isValid() ? view_->visualRect(index).center() : QPoint(0, 0);
      show_menu_(index, pos);
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QAbstractItemView* view_;
  std::function<void(QModelIndex, const QPoint&)> show_menu_;
};

}  // namespace

QString ListRowsAsText(const QAbstractItemView* view) {
  const QAbstractItemModel* model = view->model();
  if (model == nullptr) return QString();
  const QModelIndex root = view->rootIndex();
  std::vector<int> rows;
  if (const QItemSelectionModel* selection = view->selectionModel()) {
    for (const QModelIndex& index : selection->selectedIndexes()) {
      if (index.parent() == root) rows.push_back(index.row());
    }
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty()) {
    for (int r = 0; r < model->rowCount(root); ++r) rows.push_back(r);
  }
  std::vector<int> columns;
  for (int c = 0; c < model->columnCount(root); ++c) {
    if (!ColumnHidden(view, c)) columns.push_back(c);
  }
  QString text;
  QStringList cells;
  for (int c : columns) cells << OneLine(model->headerData(c, Qt::Horizontal).toString());
  text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
  for (int r : rows) {
    cells.clear();
    for (int c : columns) cells << OneLine(model->index(r, c, root).data().toString());
    text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
  }
  return text;
}

QString FirstAddressIn(const QString& text) {
  int i = 0;
  while (i < text.size()) {
    if (!IsAddressChar(text[i])) {
      ++i;
      continue;
    }
    int end = i;
    while (end < text.size() && IsAddressChar(text[end])) ++end;
    QString token = text.mid(i, end - i);
    // "IP:10.0.0.2" and "10.0.0.2:" leave colons around an IPv4 address; "::1" keeps its own.
    while (!token.isEmpty() && !IsAddress(token) && token.startsWith(QLatin1Char(':'))) {
      token.remove(0, 1);
    }
    while (!token.isEmpty() && !IsAddress(token) && token.endsWith(QLatin1Char(':'))) {
      token.chop(1);
    }
    if (!token.isEmpty() && IsAddress(token)) return token;
    i = end;
  }
  return QString();
}

QString AddressInRow(const QAbstractItemView* view, int row) {
  const QAbstractItemModel* model = view->model();
  if (model == nullptr || row < 0 || row >= model->rowCount(view->rootIndex())) return QString();
  for (int c = 0; c < model->columnCount(view->rootIndex()); ++c) {
    const QModelIndex index = model->index(row, c, view->rootIndex());
    // A cell may keep the full address for its tooltip while it shows a shorter text.
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
      const QString address = FirstAddressIn(index.data(role).toString());
      if (!address.isEmpty()) return address;
    }
  }
  return QString();
}

QMenu* BuildListMenu(QAbstractItemView* view, int row, const ListActionHandlers& handlers) {
  auto* menu = new QMenu(view);
  menu->setObjectName(QStringLiteral("list_menu"));
  QAction* copy = menu->addAction(Lng(kStrCopy));
  copy->setObjectName(QStringLiteral("list_copy"));
  copy->setShortcut(QKeySequence::Copy);
  QObject::connect(copy, &QAction::triggered, view,
                   [view] { QApplication::clipboard()->setText(ListRowsAsText(view)); });
  const QString address = AddressInRow(view, row);
  QAction* copy_address = menu->addAction(Lng(kStrCopyAddress));
  copy_address->setObjectName(QStringLiteral("list_copy_address"));
  QObject::connect(copy_address, &QAction::triggered, view,
                   [address] { QApplication::clipboard()->setText(address); });
  menu->addSeparator();
  QAction* trace = menu->addAction(Lng(kStrTraceAddress));
  trace->setObjectName(QStringLiteral("list_trace_address"));
  QObject::connect(trace, &QAction::triggered, view, [address, fn = handlers.trace] {
    if (fn) fn(address);
  });
  QAction* monitor = menu->addAction(Lng(kStrMonitorAddress));
  monitor->setObjectName(QStringLiteral("list_monitor_address"));
  QObject::connect(monitor, &QAction::triggered, view, [address, fn = handlers.monitor] {
    if (fn) fn(address);
  });
  for (QAction* action : {copy_address, trace, monitor}) action->setEnabled(!address.isEmpty());
  return menu;
}

void InstallListActions(QAbstractItemView* view, ListActionHandlers handlers) {
  view->installEventFilter(new CopyKeyFilter(view));
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  auto show_menu = [view, handlers](QModelIndex index, const QPoint& pos) {
    if (index.isValid() && !view->selectionModel()->isRowSelected(index.row(), index.parent())) {
      view->selectionModel()->select(
          index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QMenu* menu = BuildListMenu(view, index.isValid() ? index.row() : -1, handlers);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view->viewport()->mapToGlobal(pos));
  };
  // The mouse: the row under the pointer (the current row when there is none).
  QObject::connect(view, &QWidget::customContextMenuRequested, view,
                   [view, show_menu](const QPoint& pos) {
                     QModelIndex index = view->indexAt(pos);
                     if (!index.isValid()) index = view->currentIndex();
                     show_menu(index, pos);
                   });
  // The menu key and Shift+F10: the current row, with the menu at it.
  view->viewport()->installEventFilter(new KeyboardMenuFilter(view, show_menu));
}

}  // namespace korvelin
