#include "app/ui_bridge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/qt_list_view.h"
#include "testing/test_app.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;

// Runs the UI thread's event loop until the worker's `done` is ready. After 10 s the test fails
// saying so and `bridge` is closed, which releases the worker, so the result always comes.
template <typename T>
T Pump(std::future<T>& done, UiBridge& bridge) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (done.wait_for(0ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited 10 s for the worker's calls to the UI thread to return";
      bridge.BeginClosing();
      break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return done.get();
}

TEST(UiBridgeTest, WorkerCallRunsOnUiThreadAndWaits) {
  EnsureTestApp();
  auto bridge = UiBridge::Create();
  std::thread::id ran_on;
  auto done = std::async(std::launch::async, [&] {
    int value = 0;
    bool ok = bridge->Call([&] {
      ran_on = std::this_thread::get_id();
      value = 42;
    });
    return ok ? value : -1;
  });
  EXPECT_EQ(Pump(done, *bridge), 42);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // On the UI thread itself the function runs directly.
  bool direct = false;
  EXPECT_TRUE(bridge->Call([&] { direct = true; }));
  EXPECT_TRUE(direct);
}

TEST(UiBridgeTest, ClosingReleasesWaitingWorkerAndDropsItsWork) {
  EnsureTestApp();
  auto bridge = UiBridge::Create();
  std::atomic<bool> ran{false};
  std::atomic<bool> waiting{false};
  auto done = std::async(std::launch::async, [&] {
    waiting = true;
    return bridge->Call([&] { ran = true; });
  });
  const auto started = std::chrono::steady_clock::now();
  while (!waiting && std::chrono::steady_clock::now() - started < 5s) {
    std::this_thread::sleep_for(1ms);
  }
  if (!waiting) bridge->BeginClosing();  // lets the worker's call return once it starts
  ASSERT_TRUE(waiting) << "waited 5 s for the worker thread to start";
  std::this_thread::sleep_for(20ms);  // the worker is now blocked: the UI thread pumps nothing
  bridge->BeginClosing();
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  QCoreApplication::processEvents();  // the queued work is discarded, not run
  EXPECT_FALSE(ran);
  auto later = std::async(std::launch::async, [&] { return bridge->Call([&] { ran = true; }); });
  ASSERT_EQ(later.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(later.get());
  EXPECT_FALSE(ran);
}

TEST(QtListViewTest, WorkerRowsAndCellsReachTheTree) {
  EnsureTestApp();
  auto bridge = UiBridge::Create();
  QTreeWidget tree;
  tree.setColumnCount(3);
  QIcon icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
  QtListView list(&tree, bridge, {QIcon(), QIcon(), icon});
  auto done = std::async(std::launch::async, [&] {
    EXPECT_EQ(list.AppendRow(u"first"), 0);
    EXPECT_EQ(list.AppendRow(u"second"), 1);
    EXPECT_EQ(list.InsertRow(0, u"top", kImageWarning), 0);
    EXPECT_EQ(list.InsertRow(99, u"end", kImageInfo), 3);
    list.SetCellText(1, 2, u"name");
    list.SetCellText(1, 3, u"ignored");
    list.SetCellText(9, 0, u"ignored");
    list.SetVisible(false);
    return list.RowCount() * 100 + (list.IsVisible() ? 1 : 0);
  });
  EXPECT_EQ(Pump(done, *bridge), 400);
  ASSERT_EQ(tree.topLevelItemCount(), 4);
  EXPECT_EQ(tree.topLevelItem(0)->text(0), "top");
  EXPECT_EQ(tree.topLevelItem(0)->data(0, kImageRole).toInt(), kImageWarning);
  EXPECT_FALSE(tree.topLevelItem(0)->icon(0).isNull());
  EXPECT_EQ(tree.topLevelItem(1)->data(0, kImageRole).toInt(), kImageNone);
  EXPECT_EQ(tree.topLevelItem(1)->text(2), "name");
  EXPECT_EQ(list.CellText(1, 2), u"name");
  EXPECT_EQ(list.CellText(1, 5), u"");
  EXPECT_TRUE(tree.isHidden());
  list.DeleteAllRows();
  EXPECT_EQ(list.RowCount(), 0);
}

}  // namespace
}  // namespace korvelin
