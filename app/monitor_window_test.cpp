// The monitor in the real window (offscreen), on loopback: Shift+Enter, the list's rounds, the
// way back to the trace, the export of the monitor list, Esc while monitoring.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>

#include "app/html_export.h"
#include "app/main_dialog.h"
#include "app/monitor_run.h"
#include "ui/latency_chart_view.h"
#include "app/trace_run.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/utf.h"
#include "settings/host_history.h"
#include "settings/monitor_settings.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"
#include "testing/netns_test_util.h"
#include "testing/recording_desktop_opener.h"
#include "testing/utf16_file.h"
#include "testing/window_test_env.h"
#include "ui/desktop_open.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void PressEnter(QWidget* target, Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, modifiers);
  QApplication::sendEvent(target, &press);
}

constexpr int kSentColumn = 4;

class MonitorWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WindowTestEnv::SetUpProcess(); }
  void SetUp() override {
    // Rounds every 100 ms, no name look-ups (loopback's name is the machine's business).
    ASSERT_NO_FATAL_FAILURE(env_.SetUp(
        "mon", "[Edit]\nhost=127.0.0.1\n[Korvelin]\nm_monitor_interval=100\nm_monitor_names=0\n"));
    dialog_ = std::make_unique<CMainDialog>();
    dialog_->CreateMainDialog()->show();
  }
  void TearDown() override {
    if (dialog_) {
      EXPECT_TRUE(dialog_->StopRuns(10000)) << "waited 10 s for the runs to end";
    }
    dialog_.reset();
    env_.TearDown();
  }
  int Sent() {
    const QAbstractItemModel* model = dialog_->m_monitor_list->model();
    return model->rowCount() == 1 ? model->index(0, kSentColumn).data().toInt() : 0;
  }

  WindowTestEnv env_;
  RecordingDesktopOpener& opener_ = env_.opener;
  std::unique_ptr<CMainDialog> dialog_;
};

TEST_F(MonitorWindowTest, ShiftEnterMonitorsAndEnterGoesBackToTheTrace) {
  CMainDialog& d = *dialog_;
  const QRect hop_place = d.m_hop_list->geometry();
  d.m_host_edit->setText("127.0.0.1");
  PressEnter(d.m_host_edit, Qt::ShiftModifier);
  ASSERT_TRUE(PumpUntil([&] { return Sent() >= 3; }))
      << "waited for the monitor list to show three rounds to loopback";
  QTreeView* list = d.m_monitor_list;
  const QAbstractItemModel* model = list->model();
  EXPECT_EQ(model->objectName(), "monitor_model");
  EXPECT_TRUE(d.MonitorListShown());
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(d.m_hop_list->isVisible());
  // The list and the chart of the chosen hop below it, in the hop list's place.
  EXPECT_TRUE(d.m_hop_chart->isVisible());
  EXPECT_EQ(list->geometry().united(d.m_hop_chart->geometry()), hop_place);
  EXPECT_GE(d.m_hop_chart->height(), 60);
  QStringList headers;
  for (int c = 0; c < model->columnCount(); ++c)
    headers << model->headerData(c, Qt::Horizontal).toString();
  // The host (its name, or its address while it has none) right after the hop's number, so it is
  // in view whatever the other columns' widths, then the loss and the recent probes' chart.
  EXPECT_EQ(headers,
            (QStringList{"Nr.", "Host", "Loss %", "Recent", "Sent", "Last", "Avg", "Best", "Worst",
                         "StDev", "Jitter", "!", "AS", "Country", "AS name", "City"}));
  auto cell = [&](int column) { return model->index(0, column).data().toString(); };
  EXPECT_EQ(cell(0), "1");
  EXPECT_EQ(cell(1), "127.0.0.1");  // look-ups are off
  EXPECT_EQ(model->index(0, 1).data(Qt::ToolTipRole).toString(), "127.0.0.1");
  EXPECT_EQ(cell(5).right(3).at(0), QChar('.'));  // milliseconds with two decimals
  // Numbers to the right, the host to the left.
  EXPECT_EQ(model->index(0, 5).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
                Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  EXPECT_EQ(model->index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
                Qt::AlignHorizontal_Mask,
            Qt::AlignLeft);
  EXPECT_EQ(d.m_msg_list->topLevelItem(0)->text(0),
            "Monitoring 127.0.0.1 [127.0.0.1], a round every 100 ms");
  // The list is updated round after round.
  const int seen = Sent();
  ASSERT_TRUE(PumpUntil([&] { return Sent() >= seen + 2; })) << "waited for two more rounds";

  // Export: the monitor list is the list in view.
  d.OnDialogCommand(kCmdExportHtml, nullptr);
  ASSERT_EQ(opener_.files.size(), 1u);
  EXPECT_TRUE(opener_.files[0].ends_with(kHtmlExportFileName));
  const std::u16string page = testing::ReadUtf16File(opener_.files[0]);
  EXPECT_NE(page.find(u"<td>Nr.</td><td>Loss %</td><td>Sent</td>"), std::u16string::npos);
  // The report's columns, and the hop's chart as inline SVG in the last one.
  EXPECT_NE(page.find(u"<td>127.0.0.1</td><td></td><td></td><td><svg "), std::u16string::npos);
  EXPECT_NE(page.find(u"</svg></td></tr>"), std::u16string::npos);

  // Enter: the monitor ends, the hop list is back and the trace runs.
  PressEnter(d.m_host_edit, Qt::NoModifier);
  EXPECT_FALSE(d.MonitorListShown());
  EXPECT_TRUE(d.m_hop_list->isVisible());
  ASSERT_TRUE(PumpUntil([&] {
    return d.m_hop_list->topLevelItemCount() == 1 && d.m_trace_thread->WaitIdle(0);
  })) << "waited for the trace's loopback row and the end of the run";
  EXPECT_TRUE(d.m_monitor->WaitIdle(10000)) << "waited 10 s for the monitor's threads to end";
  const int frozen = Sent();
  QTest::qWait(300);
  EXPECT_EQ(Sent(), frozen);  // an ended monitor writes nothing

  // Shift+Enter again: a new monitor, counting from the start.
  PressEnter(d.m_host_edit, Qt::ShiftModifier);
  EXPECT_TRUE(d.MonitorListShown());
  EXPECT_FALSE(d.m_hop_list->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return Sent() >= 1 && Sent() < frozen; }))
      << "waited for the restarted monitor's first rounds";
}

TEST_F(MonitorWindowTest, MonitoredHostGoesIntoTheHistoryAndStays) {
  CMainDialog& d = *dialog_;
  d.m_host_edit->setText("127.0.0.2");
  PressEnter(d.m_host_edit, Qt::ShiftModifier);
  ASSERT_TRUE(PumpUntil([&] {
    std::u16string host;
    ReadIniString(kEditSection, u"host", &host);
    return host == u"127.0.0.2" && HostHistory().size() == 1;
  })) << "waited for the monitored host in the settings file and the history";
  EXPECT_EQ(HostHistory()[0].host, u"127.0.0.2");
}

TEST_F(MonitorWindowTest, CtrlEnterWhileMonitoringPings) {
  CMainDialog& d = *dialog_;
  d.m_host_edit->setText("127.0.0.1");
  PressEnter(d.m_host_edit, Qt::ShiftModifier);
  ASSERT_TRUE(PumpUntil([&] { return Sent() >= 1; })) << "waited for the first round";
  PressEnter(d.m_host_edit, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(PumpUntil([&] {
    return d.m_ping_list->topLevelItemCount() == 3 && d.m_trace_thread->WaitIdle(0);
  })) << "waited for three ping rows";
  EXPECT_TRUE(d.m_ping_list->isVisible());
  EXPECT_FALSE(d.MonitorListShown());
}

// Ctrl+Enter pings with the Probe submenu's kind and port: UDP answered by loopback's port
// unreachable, TCP by a closed port's reset, each line naming the protocol and the bytes carried;
// ICMP lines as they always were. In a network namespace of the test's own (loopback only),
// entered by the window's thread, whose run workers inherit it; left again at the end.
TEST_F(MonitorWindowTest, CtrlEnterPingsWithTheProbeSubmenusKind) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  const int own = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  struct BackHome {
    int fd;
    ~BackHome() {
      EXPECT_EQ(setns(fd, CLONE_NEWNET), 0);
      close(fd);
    }
  } back_home{own};
  ASSERT_TRUE(testing::EnterFreshNetworkNamespace());
  CMainDialog& d = *dialog_;
  const struct {
    int kind_command, port_command;
    const char* middle;  // after "Answer  N : 127.0.0.1", before the time
    const char* end;
  } cases[] = {
      {kCmdProbeUdp, kProbePortBase + 1, "  // 32 Byte //  ", " ms // 110 TTL (UDP 33434)"},
      {kCmdProbeTcp, kProbePortBase + 5, "  // 0 Byte //  ", " ms // 110 TTL (TCP 80)"},
      {kCmdProbeIcmp, kProbePortBase + 1, "  // 32 Byte //  ", " ms // 110 TTL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    d.OnDialogCommand(c.kind_command, nullptr);
    d.OnDialogCommand(c.port_command, nullptr);
    d.m_host_edit->setText("127.0.0.1");
    PressEnter(d.m_host_edit, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] {
      return d.m_ping_list->topLevelItemCount() == 3 && d.m_trace_thread->WaitIdle(0);
    })) << "waited for three ping rows";
    for (int row = 0; row < 3; ++row) {
      const QString line = d.m_ping_list->topLevelItem(row)->text(0);
      EXPECT_TRUE(line.startsWith(QString("Answer  %1 : 127.0.0.1").arg(3 - row) + c.middle))
          << line.toStdString();
      EXPECT_TRUE(line.endsWith(c.end)) << line.toStdString();
    }
  }
}

TEST_F(MonitorWindowTest, EscWhileMonitoringEndsTheLoopWithExitCodeZero) {
  CMainDialog& d = *dialog_;
  d.m_host_edit->setText("127.0.0.1");
  PressEnter(d.m_host_edit, Qt::ShiftModifier);
  QTimer::singleShot(250, [&] {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d.m_host_edit, &esc);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ExecWithDeadline("Esc to end the event loop while monitoring"), 0);
  const auto loop_ended = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.m_dlg->isVisible());
  // The prober may still be inside its history write, whose disk syncs a busy machine stretches
  // to seconds; the loop does not wait for it, the prober ends once it is done.
  EXPECT_TRUE(d.StopRuns(10000)) << "waited 10 s for the monitor's threads to end after the loop";
  EXPECT_LT(loop_ended - started, 5s) << "the loop ended only after 5 s";
}

TEST_F(MonitorWindowTest, MenuEntriesAtTheEndOfTheSettingsMenuAreStoredAtOnce) {
  CMainDialog& d = *dialog_;
  d.OnDialogCommand(kMonitorIntervalBase + 5, nullptr);  // 2000 ms
  d.OnDialogCommand(kCmdMonitorNames, nullptr);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_monitor_interval", 0), 2000);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_monitor_names", -1), 1);
}

}  // namespace
}  // namespace korvelin
