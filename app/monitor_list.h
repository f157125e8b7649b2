// The monitor list: the list that takes the hop list's place while a monitor runs, one row per
// hop with the columns Nr., Loss %, Sent, Last, Avg, Best, Worst, StDev, Jitter, IP, Host-Name.
//
// Threading: UI thread only.
#pragma once

#include <QRect>
#include <string>
#include <vector>

class QTreeWidget;
class QWidget;

namespace korvelin {

// Creates the list in `parent` at `geometry`, hidden, with the object name "monitor_list".
QTreeWidget* CreateMonitorList(QWidget* parent, const QRect& geometry);

// Puts the column headers of the current language on the list.
void ApplyMonitorListTexts(QTreeWidget* list);

// Shows `rows` (each kMonitorColumns cells): rows are changed in place, added or removed, so the
// selection and the scroll position stay.
void ShowMonitorRows(QTreeWidget* list, const std::vector<std::vector<std::u16string>>& rows);

}  // namespace korvelin
