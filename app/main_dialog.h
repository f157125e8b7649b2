// The main dialog: the program's one window (template 145), the object behind it, its
// initialisation, its texts and the dispatch of every command it receives.
//
// The window is a fixed-size QDialog whose controls are placed from dialog units (x pixels =
// units × average character width / 4, y pixels = units × character height / 8) and carry their
// template ids as object names ("1003" host field, "1001" hop list, "1004" message list, "1005"
// ping list, "1021" label, "1023" group box, "1024" link place holder, "1046" hint, "107" the two
// program icons). The command bar goes into the strip returned by CommandBarPlace().
//
// Threading: every member runs on the UI thread. Workers reach the lists only through the
// QtListViews (m_hop_view, ...) and the trace run's gates.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QSize>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/report_save.h"
#include "app/static_text.h"
#include "settings/window_placement.h"

class QCompleter;
class QGroupBox;
class QLabel;
class QLineEdit;
class QStatusBar;
class QStringListModel;
class QTimer;
class QToolBar;
class QAction;
class QAbstractItemView;
class QTreeView;
class QTreeWidget;
class QWidget;

namespace korvelin {

class CCustomAutoCompleteIni;
class CWinCmdBar2;
class LatencyChartView;
class MonitorRunner;
class QtListView;
class TraceRunEngine;
class TraceRunner;
class UiBridge;

// Command ids of the window.
inline constexpr int kCmdTrace = 1;
inline constexpr int kCmdClose = 2;
inline constexpr int kCmdLinkButton = 1024;
inline constexpr int kCmdExportHtml = 4300;
inline constexpr int kCmdLngMenu = 32776;
inline constexpr int kCmdFaq = 32790;
inline constexpr int kCmdHomepage = 32791;
inline constexpr int kCmdDonate = 32792;
inline constexpr int kCmdEula = 32793;
inline constexpr int kCmdOpenIni = 32794;
// "Save report..." at the end of the Settings popup (also Ctrl+S).
inline constexpr int kCmdSaveReport = 36000;

// The host pre-filled into the host field: the "host" value read at dialog start.
std::u16string& LastHost();

// The images of the message list: information, error, warning (16 × 16).
const std::vector<QIcon>& MsgImages();

// The program icon 107 (our own SVG, a Qt resource).
QIcon ProgramIcon();

class CMainDialog {
 public:
  // `engine` drives the runs; null means the real one.
  explicit CMainDialog(std::shared_ptr<TraceRunEngine> engine = nullptr);
  virtual ~CMainDialog();
  CMainDialog(const CMainDialog&) = delete;
  CMainDialog& operator=(const CMainDialog&) = delete;

  // Creates the window from template 145 (hidden) and runs its initialisation; stores it in
  // m_dlg and returns it. The window is owned by this object.
  QDialog* CreateMainDialog();

  // The control set-up, in the order of the initialisation; ends with ApplyLngTexts.
  void InitControls();

  // Puts the texts of the current language on the window: title, 1023, 1046, the status bar,
  // the link button, the columns with their widths, and the three legend lines (which empties the
  // message list). The menu bar and the command bar's buttons are set here too once they exist.
  void ApplyLngTexts();

  // First-level dispatch: 1 (with the state of Ctrl as Enter was pressed), 2 and 32790-32794
  // here, everything else through OnCommand. `sender` is the sending control, or null.
  void OnDialogCommand(int command, QObject* sender, bool ctrl_down = false);
  void OnCommand(int command, QObject* sender);

  // Ends the previous run and starts a new one at once.
  void StartTraceRun(bool ctrl_down);

  // Shift+Enter: ends the trace or monitor running and monitors the host in the host field, with
  // the monitor list in the hop list's place.
  void StartMonitorRun();
  // Puts the monitor list, empty, and the chart below it in the hop list's place and shows them.
  void ShowMonitorPlace();
  // True while the monitor list is shown.
  bool MonitorListShown() const;
  // While the monitor runs, the status bar shows its round count and running time (h:mm:ss);
  // the trace and the ping keep the status bar's own text.
  void ShowMonitorStatus();
  // The chart below the list shows the selected hop, or the path's last hop when none is.
  void ShowChosenHopChart();
  int ChartedHopRow() const;
  void EndMonitorStatus();

  // Writes the hop list (the monitor list while it is shown) as HTML to the private temporary
  // folder and opens it.
  void ExportHopListHtml();

  // "Save report...": asks for a file ("save_report_dialog", a filter per format) and saves the
  // list in view (the monitor, ping or hop list) there; a failure is shown in a message box
  // ("save_report_error") and leaves any old file as it was.
  void SaveReportWithDialog();
  // Saves the list in view to `path` in `format`; false with `error` when it could not.
  bool SaveShownList(const std::string& path, ReportFormat format, std::string* error) const;
  // The result list in view: the monitor list, the ping list or the hop list.
  QAbstractItemView* ShownResultList() const;

  // The strip along the top (20 pixels high, the dialog's width) that holds the command bar.
  QWidget* CommandBarPlace() const { return m_cmd_bar_place; }

  // The maker's web address in the current language (base string 20 or 21), and the address a
  // link command opens (empty for other commands).
  static std::u16string WebAddress();
  static std::u16string LinkForCommand(int command);

  // Ends the running trace and waits up to `timeout_ms` for its worker; true when it ended.
  bool StopRuns(int timeout_ms);
  // Waits up to `timeout_ms` for a history or settings write of a run or the monitor that is
  // still under way; true when none is left.
  bool WaitForFileWork(int timeout_ms);

  // Fields of the window.
  std::unique_ptr<TraceRunner> m_trace_thread;  // the run driver; its worker is the trace thread
  uint32_t m_trace_thread_id = 0;
  QStatusBar* m_status_bar = nullptr;
  QToolBar* m_link_bar = nullptr;
  QTreeWidget* m_hop_list = nullptr;
  QDialog* m_dlg = nullptr;
  QTreeWidget* m_msg_list = nullptr;
  QTreeWidget* m_ping_list = nullptr;
  QLineEdit* m_host_edit = nullptr;
  // The monitor list ("monitor_list") in the hop list's place, and the monitor's runs.
  QTreeView* m_monitor_list = nullptr;
  // The chart of the chosen hop ("hop_chart") below the monitor list.
  LatencyChartView* m_hop_chart = nullptr;
  std::unique_ptr<MonitorRunner> m_monitor;

  // The thread-safe views of the three lists, and the bridge they use.
  std::shared_ptr<UiBridge> m_bridge;
  std::shared_ptr<QtListView> m_hop_view;
  std::shared_ptr<QtListView> m_msg_view;
  std::shared_ptr<QtListView> m_ping_view;

  // Other controls.
  QLabel* m_status_text = nullptr;
  QAction* m_link_action = nullptr;
  QWidget* m_cmd_bar_place = nullptr;
  // The command bar with the menus and the extra strip, in m_cmd_bar_place.
  std::unique_ptr<CWinCmdBar2> m_cmd_bar;
  QGroupBox* m_group = nullptr;
  StaticText* m_hint = nullptr;  // its font shrinks until the wrapped hint fits
  QCompleter* m_completer = nullptr;
  QStringListModel* m_completer_model = nullptr;
  CCustomAutoCompleteIni* m_autocomplete = nullptr;
  bool m_owns_autocomplete_clone = false;

  // Dialog units to pixels for the window's font.
  QRect DialogUnitsToPixels(int x, int y, int width, int height) const;

  // Refills the completer's list from the enumerator (Reset, then Next until it is done).
  void RefreshSuggestions();

  // Places the controls for the window's size: at the template's size exactly the template;
  // beyond it the hop, ping and monitor lists take the extra width and height, the message list
  // the extra width, and the link bar and the status bar follow the bottom edge.
  void LayoutControls();
  // The size or the maximised state changed: written to the settings file shortly after the last
  // change (SavePlacement at once).
  void PlacementChanged();
  void SavePlacement();
  // The template's size, also the smallest the window can be made.
  QSize DefaultSize() const { return default_size_; }

  // The window's palette changed (a new desktop theme): the controls that keep a palette of
  // their own (the link button) take the new one.
  void FollowPalette();

 private:
  void BuildTemplate();
  // The list's columns and cells as shown, with the page's other pieces.
  HopListPage PageOfList(const QAbstractItemView* list) const;
  // The monitor's report (its table's columns) with each hop's chart as inline SVG.
  HopListPage PageOfShownMonitor() const;
  // Applies the stored size and state (before the window is shown) and starts following changes.
  void RestorePlacement();
  // The lists in the hop list's place, which grow with the window.
  std::vector<QWidget*> ResultLists() const;
  void BindAutoComplete();
  void CloseDialog();
  // Until the menus arrive: the settings ranges and the language menu.
  void ShowLngMenu(QObject* sender);
  // "GeoIP database ...": asks for a .mmdb file and keeps it when it opens; otherwise an error
  // line (string 177) says why and the setting stays as it was.
  void PickGeoIpFile();

  std::shared_ptr<TraceRunEngine> engine_;
  int base_unit_x_ = 6;
  int base_unit_y_ = 13;
  bool closing_ = false;
  int64_t run_started_unix_us_ = 0;  // when the latest trace, ping or monitor began
  std::u16string monitor_host_;      // the host the latest monitor was started on
  bool monitor_hop_info_ = false;    // it had AS look-ups or a database: its pages show them
  QSize default_size_;
  QSize applied_extra_{0, 0};
  int status_height_ = 20;
  QTimer* placement_timer_ = nullptr;
  QTimer* monitor_status_timer_ = nullptr;
  bool placement_tracked_ = false;
  WindowPlacement placement_written_;
};

}  // namespace korvelin
