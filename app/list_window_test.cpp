// The window beyond its template: growing with the window, the size kept in the settings file,
// Ctrl+C and the lists' context menu (offscreen, on loopback).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/list_actions.h"
#include "app/main_dialog.h"
#include "app/monitor_run.h"
#include "app/trace_run.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/utf.h"
#include "settings/host_history.h"
#include "settings/menu_model.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"
#include "testing/recording_desktop_opener.h"
#include "testing/window_test_env.h"
#include "ui/desktop_open.h"
#include "ui/latency_chart_view.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ListWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WindowTestEnv::SetUpProcess(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(env_.SetUp("lists",
                                       "[Edit]\nhost=127.0.0.1\n[Korvelin]\n"
                                       "m_monitor_interval=100\nm_monitor_names=0\n"
                                       "[Program]\nlng=1\n"));
  }
  void TearDown() override {
    if (dialog_) {
      EXPECT_TRUE(dialog_->StopRuns(10000)) << "waited 10 s for the runs to end";
    }
    dialog_.reset();
    env_.TearDown();
  }
  std::string Ini() const { return env_.Ini(); }
  CMainDialog& Open() {
    if (dialog_) dialog_->StopRuns(10000);
    dialog_ = std::make_unique<CMainDialog>();
    dialog_->CreateMainDialog()->show();
    QCoreApplication::processEvents();
    return *dialog_;
  }
  static void AddRows(QTreeWidget* list, const std::vector<QStringList>& rows) {
    for (const QStringList& row : rows) new QTreeWidgetItem(list, row);
  }

  WindowTestEnv env_;
  std::unique_ptr<CMainDialog> dialog_;
};

TEST_F(ListWindowTest, ListsTakeTheRoomOfALargerWindowAndTheTemplateComesBack) {
  CMainDialog& d = Open();
  QDialog* dlg = d.m_dlg;
  const QSize base = d.DefaultSize();
  const QRect hop = d.DialogUnitsToPixels(7, 69, 310, 150);
  const QRect msg = d.DialogUnitsToPixels(7, 220, 310, 55);
  const QRect host = d.m_host_edit->geometry();
  const QRect group = d.m_group->geometry();
  const QRect link = d.m_link_bar->geometry();
  EXPECT_EQ(dlg->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

  struct Case {
    int dx, dy;
  };
  for (const Case& c : {Case{200, 150}, Case{37, 0}, Case{0, 91}, Case{640, 480}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "grown by " << c.dx << " x " << c.dy);
    dlg->resize(base + QSize(c.dx, c.dy));
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg->size(), base + QSize(c.dx, c.dy));
    EXPECT_EQ(d.m_hop_list->geometry(), hop.adjusted(0, 0, c.dx, c.dy));
    EXPECT_EQ(d.m_msg_list->geometry(), msg.translated(0, c.dy).adjusted(0, 0, c.dx, 0));
    EXPECT_EQ(d.m_link_bar->geometry(), link.translated(0, c.dy));
    EXPECT_EQ(d.m_status_bar->geometry().bottom(), dlg->height() - 1);
    EXPECT_EQ(d.m_status_bar->width(), dlg->width());
    EXPECT_EQ(d.CommandBarPlace()->width(), dlg->width());
    EXPECT_EQ(d.m_host_edit->geometry(), host);
    EXPECT_EQ(d.m_group->geometry(), group);
  }
  // Never smaller than the template.
  dlg->resize(base - QSize(50, 50));
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg->size(), base);
  EXPECT_EQ(d.m_hop_list->geometry(), hop);

  // A ping run's list sits where the hop list is and grows with it; so does the monitor list.
  dlg->resize(base + QSize(100, 60));
  d.m_host_edit->setText("127.0.0.1");
  d.OnDialogCommand(kCmdTrace, nullptr, /*ctrl_down=*/true);
  ASSERT_TRUE(PumpUntil([&] { return d.m_ping_list->isVisible(); })) << "waited for the ping list";
  EXPECT_EQ(d.m_ping_list->geometry(), d.m_hop_list->geometry());
  dlg->resize(base + QSize(10, 20));
  QCoreApplication::processEvents();
  EXPECT_EQ(d.m_ping_list->geometry(), hop.adjusted(0, 0, 10, 20));
  d.StartMonitorRun();
  // The monitor list with the chart below it fill the hop list's place.
  auto monitor_place = [&] {
    EXPECT_EQ(d.m_monitor_list->geometry().bottom() + 1, d.m_hop_chart->geometry().top());
    return d.m_monitor_list->geometry().united(d.m_hop_chart->geometry());
  };
  EXPECT_EQ(monitor_place(), hop.adjusted(0, 0, 10, 20));
  const int chart_height = d.m_hop_chart->height();
  dlg->resize(base);
  QCoreApplication::processEvents();
  EXPECT_EQ(monitor_place(), hop);
  EXPECT_EQ(d.m_hop_chart->height(), chart_height);  // the list takes the extra height
}

TEST_F(ListWindowTest, SizeAndMaximisedStateAreKeptAtTheEndOfTheSettingsSection) {
  {
    CMainDialog& d = Open();
    const std::string before = ReadFile(Ini());
    QTest::qWait(600);  // longer than the write's delay: a window left as it is stores nothing
    EXPECT_EQ(ReadFile(Ini()), before);
    d.m_dlg->resize(d.DefaultSize() + QSize(120, 80));
    ASSERT_TRUE(PumpUntil([&] {
      return ReadIniInt(kSettingsSection, u"m_window_width", 0) == d.DefaultSize().width() + 120;
    })) << "waited for the new size in the settings file once the resize paused";
    EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_window_height", 0), d.DefaultSize().height() + 80);
    // The new keys follow the section's existing ones.
    const std::string text = ReadFile(Ini());
    EXPECT_LT(text.find("m_monitor_names=0"), text.find("m_window_width="));
    EXPECT_LT(text.find("m_window_width="), text.find("[Program]"));
  }
  {
    CMainDialog& d = Open();
    EXPECT_EQ(d.m_dlg->size(), d.DefaultSize() + QSize(120, 80));
    EXPECT_EQ(d.m_hop_list->geometry(),
              d.DialogUnitsToPixels(7, 69, 310, 150).adjusted(0, 0, 120, 80));
    d.m_dlg->showMaximized();
    QCoreApplication::processEvents();
    d.OnDialogCommand(kCmdClose, nullptr);  // written at once on closing
    EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_window_maximized", 0), 1);
    EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_window_width", 0), d.DefaultSize().width() + 120);
  }
  {
    CMainDialog& d = Open();
    EXPECT_TRUE(d.m_dlg->windowState() & Qt::WindowMaximized);
  }
  // A stored size below the template's or beyond the screen is brought into range.
  WriteIniInt(kSettingsSection, u"m_window_maximized", 0);
  WriteIniInt(kSettingsSection, u"m_window_width", 10);
  WriteIniInt(kSettingsSection, u"m_window_height", 100000);
  {
    CMainDialog& d = Open();
    EXPECT_EQ(d.m_dlg->width(), d.DefaultSize().width());
    EXPECT_LE(d.m_dlg->height(), d.m_dlg->screen()->availableGeometry().height());
  }
}

TEST(ListTextTest, FirstAddressInTheCellTexts) {
  struct Case {
    const char* text;
    const char* address;
  };
  for (const Case& c : {
           Case{"(IP:10.0.0.2\n)", "10.0.0.2"},
           Case{"Ping-Result: 3, IP: fd00:77:3::2, RTT: 2", "fd00:77:3::2"},
           Case{"::1", "::1"},
           Case{"Reply from 192.0.2.7: bytes=32", "192.0.2.7"},
           Case{"Host-Name", ""},
           Case{"12.50 ms", ""},
           Case{"10.0.0.256", ""},
           Case{"Best Dead beef", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(FirstAddressIn(QString::fromUtf8(c.text)), QString::fromUtf8(c.address)) << c.text;
  }
}

TEST_F(ListWindowTest, CtrlCCopiesTheSelectedRowsOrAllAsTabSeparatedText) {
  CMainDialog& d = Open();
  QTreeWidget* hops = d.m_hop_list;
  AddRows(hops, {{"1  0 ms", "(IP:10.0.0.1\n)", "r1.test"},
                 {"2  1\tms", "(IP:10.0.0.2\n)", "r2.test"},
                 {"3  2 ms", "(IP:10.0.0.3\n)", ""}});
  const QString header = "Nr./Duration\tIP\tHost-Name\n";
  hops->setFocus();
  QTest::keyClick(hops, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            header +
                "1 0 ms\t(IP:10.0.0.1 )\tr1.test\n2 1 ms\t(IP:10.0.0.2 )\tr2.test\n"
                "3 2 ms\t(IP:10.0.0.3 )\t\n");
  // Selected rows, in list order whatever the order of selecting.
  hops->topLevelItem(2)->setSelected(true);
  hops->topLevelItem(0)->setSelected(true);
  QTest::keyClick(hops, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            header + "1 0 ms\t(IP:10.0.0.1 )\tr1.test\n3 2 ms\t(IP:10.0.0.3 )\t\n");
  // The message list too, with its one column.
  QTest::keyClick(d.m_msg_list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "Messages\nWarning\nError\nInfo\n");
}

TEST_F(ListWindowTest, ContextMenuCopiesTracesAndMonitorsTheRowsAddress) {
  CMainDialog& d = Open();
  QTreeWidget* hops = d.m_hop_list;
  AddRows(hops, {{"1  0 ms", "(IP:127.0.0.1\n)", "localhost"}});
  auto open_menu = [&](QTreeView* list, int row) -> QMenu* {
    for (QMenu* old : list->findChildren<QMenu*>("list_menu")) delete old;
    const QPoint pos = row < 0 ? QPoint(5, list->viewport()->height() - 5)
                               : list->visualRect(list->model()->index(row, 0)).center();
    emit list->customContextMenuRequested(pos);
    return list->findChild<QMenu*>("list_menu");
  };
  auto action = [](QMenu* menu, const char* name) {
    return menu == nullptr ? nullptr : menu->findChild<QAction*>(name);
  };

  QMenu* menu = open_menu(hops, 0);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(action(menu, "list_copy")->text(), "Copy");
  EXPECT_EQ(action(menu, "list_copy")->shortcut(), QKeySequence(QKeySequence::Copy));
  EXPECT_EQ(action(menu, "list_copy_address")->text(), "Copy address");
  EXPECT_EQ(action(menu, "list_trace_address")->text(), "Trace this address");
  EXPECT_EQ(action(menu, "list_monitor_address")->text(), "Monitor this address");
  action(menu, "list_copy_address")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "127.0.0.1");
  action(menu, "list_copy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(),
            "Nr./Duration\tIP\tHost-Name\n1 0 ms\t(IP:127.0.0.1 )\tlocalhost\n");
  menu->close();

  // No address in the row: only Copy.
  menu = open_menu(d.m_msg_list, 0);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(action(menu, "list_copy")->isEnabled());
  for (const char* name : {"list_copy_address", "list_trace_address", "list_monitor_address"}) {
    EXPECT_FALSE(action(menu, name)->isEnabled()) << name;
  }
  menu->close();

  // In German, at the next opening.
  SetCurrentLng(0);
  menu = open_menu(hops, 0);
  EXPECT_EQ(action(menu, "list_copy")->text(), "Kopieren");
  EXPECT_EQ(action(menu, "list_trace_address")->text(), "Diese Adresse verfolgen");
  SetCurrentLng(1);

  d.m_host_edit->setText("somewhere.else");
  action(menu, "list_monitor_address")->trigger();
  EXPECT_EQ(d.m_host_edit->text(), "127.0.0.1");
  EXPECT_TRUE(d.MonitorListShown());
  ASSERT_TRUE(PumpUntil([&] { return d.m_monitor_list->model()->rowCount() == 1; }))
      << "waited for the monitor's loopback row";

  // From the monitor list's row back to a trace of its address.
  menu = open_menu(d.m_monitor_list, 0);
  d.m_host_edit->setText("somewhere.else");
  action(menu, "list_trace_address")->trigger();
  EXPECT_EQ(d.m_host_edit->text(), "127.0.0.1");
  EXPECT_FALSE(d.MonitorListShown());
  ASSERT_TRUE(PumpUntil([&] {
    return hops->topLevelItemCount() == 1 && d.m_trace_thread->WaitIdle(0);
  })) << "waited for the trace's loopback row";
}

TEST_F(ListWindowTest, SaveReportAtTheEndOfTheSettingsMenuWritesTheListOrSaysWhyNot) {
  CMainDialog& d = Open();
  // Last but the probe submenu and its separator, which were added after it.
  const std::vector<MenuItem>& items = CurrentMenuBar()->items[0].submenu->items;
  ASSERT_GE(items.size(), 3u);
  const MenuItem& last = items[items.size() - 3];
  EXPECT_EQ(last.id, kCmdSaveReport);
  EXPECT_EQ(last.text, u"Save report...");
  EXPECT_EQ(items.back().text, u"Probe");
  AddRows(d.m_hop_list, {{"1  0 ms", "(IP:127.0.0.1\n)", "localhost"}});
  const std::string path = env_.folder + "/saved";
  auto choose = [&](const char* filter) {
    Whenever("the save dialog", [this, path, filter] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || dialog->objectName() != "save_report_dialog") return false;
      EXPECT_EQ(dialog->nameFilters(),
                (QStringList{"Text (*.txt)", "JSON (*.json)", "CSV (*.csv)", "HTML (*.html)"}));
      dialog->selectNameFilter(filter);
      ChooseInFileDialog(dialog, QString::fromStdString(path));
      return true;
    });
  };
  // A name without an extension gets the chosen format's.
  choose("CSV (*.csv)");
  d.OnDialogCommand(kCmdSaveReport, nullptr);
  const std::string saved = ReadFile(path + ".csv");
  EXPECT_TRUE(
      saved.starts_with("Nr./Duration,IP,Host-Name,host,started,version\n"
                        "1  0 ms,(IP:127.0.0.1),localhost,127.0.0.1,"))
      << saved;

  // A read-only file: the message says why, the file stays as it was.
  chmod((path + ".csv").c_str(), 0444);
  choose("CSV (*.csv)");
  QString message;
  Whenever("the message of the failed save", [&message] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->objectName() != "save_report_error") return false;
    message = box->text();
    box->accept();
    return true;
  });
  d.OnDialogCommand(kCmdSaveReport, nullptr);
  EXPECT_TRUE(message.startsWith("The report could not be saved: ")) << message.toStdString();
  EXPECT_TRUE(message.endsWith("read-only file")) << message.toStdString();
  EXPECT_EQ(ReadFile(path + ".csv"), saved);
  EndPendingSteps();
}

TEST_F(ListWindowTest, StatusBarCountsTheMonitorsRoundsAndTimeAndTheTraceKeepsItsText) {
  CMainDialog& d = Open();
  d.m_host_edit->setText("127.0.0.1");
  d.StartMonitorRun();
  ASSERT_TRUE(PumpUntil([&] {
    return d.m_status_text->text().startsWith("Monitoring: round 3, running for 0:00:0");
  })) << "waited for the third round in the status bar: "
      << d.m_status_text->text().toStdString();
  d.OnDialogCommand(kCmdTrace, nullptr);
  EXPECT_EQ(d.m_status_text->text(), "Ready");
  QTest::qWait(1100);  // the monitor's clock has stopped
  EXPECT_EQ(d.m_status_text->text(), "Ready");
}

TEST_F(ListWindowTest, TheKeyboardReachesTheContextMenuAndTheSave) {
  CMainDialog& d = Open();
  AddRows(d.m_hop_list, {{"1  0 ms", "(IP:10.0.0.1\n)", ""}, {"2  0 ms", "(IP:10.0.0.2\n)", ""}});
  QTreeWidget* hops = d.m_hop_list;
  hops->setFocus();
  hops->setCurrentItem(hops->topLevelItem(1));
  // The menu key (and Shift+F10) ask for the menu from the keyboard: it is for the current row.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(2, 2), hops->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(hops->viewport(), &key);
  QMenu* menu = hops->findChild<QMenu*>("list_menu");
  ASSERT_NE(menu, nullptr);
  QAction* copy_address = menu->findChild<QAction*>("list_copy_address");
  ASSERT_NE(copy_address, nullptr);
  copy_address->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "10.0.0.2");
  menu->close();

  // Ctrl+S opens the save dialog.
  bool asked = false;
  Whenever("the save dialog", [&asked] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog->objectName() != "save_report_dialog") return false;
    asked = true;
    dialog->reject();
    return true;
  });
  QTest::keyClick(d.m_host_edit, Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(asked);
  EndPendingSteps();
}

}  // namespace
}  // namespace korvelin
