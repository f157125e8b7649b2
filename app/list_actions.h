// What every result list offers besides showing rows: Ctrl+C copies rows as tab-separated text,
// and a context menu (also on the menu key and Shift+F10) offers Copy, Copy address, Trace this
// address and Monitor this address.
//
// The menu ("list_menu") is built at each opening, in the current language, with the actions
// "list_copy", "list_copy_address", "list_trace_address" and "list_monitor_address"; the address
// entries are disabled when the row holds no address.
//
// Threading: UI thread only.
#pragma once

#include <QString>
#include <functional>

class QAbstractItemView;
class QMenu;

namespace korvelin {

// The header line and the selected rows (every row when none is selected), in row order: cells
// separated by a TAB, each line ended by a LF. Line breaks and TABs inside a cell become spaces,
// and the cell is trimmed, so every row stays one line. Hidden columns are left out.
QString ListRowsAsText(const QAbstractItemView* view);

// The first IPv4 or IPv6 address written in the cells of `row`, as written; empty when none.
QString AddressInRow(const QAbstractItemView* view, int row);

// The first IPv4 or IPv6 address in `text`, as written there; empty when none.
QString FirstAddressIn(const QString& text);

struct ListActionHandlers {
  std::function<void(const QString& address)> trace;
  std::function<void(const QString& address)> monitor;
};

// Gives `view` its Ctrl+C and its context menu.
void InstallListActions(QAbstractItemView* view, ListActionHandlers handlers);

// Builds the context menu for `row` of `view` (-1: no row under the pointer) without showing it;
// the caller owns it. For tests and for InstallListActions.
QMenu* BuildListMenu(QAbstractItemView* view, int row, const ListActionHandlers& handlers);

}  // namespace korvelin
