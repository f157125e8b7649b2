#include "trace/host_name_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "hopinfo/lookup_pool.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/cancel.h"
#include "platform/debug_log.h"
#include "platform/utf.h"
#include "trace/memory_list_view.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;

// Answers reverse look-ups from a table; addresses in `held` wait until Release().
class ScriptedResolver : public Resolver {
 public:
  bool ResolveV4(const std::string&, std::vector<uint32_t>*, uint32_t* error) override {
    *error = 11001;
    return false;
  }
  bool ReverseLookupV4(uint32_t addr, std::string* name) override {
    std::unique_lock lock(mutex_);
    ++lookups_;
    std::string text = InetNtoa(addr);
    if (held_.count(text)) released_.wait(lock, [&] { return released_flag_; });
    last_answer_ = std::chrono::steady_clock::now();
    auto it = names_.find(text);
    if (it == names_.end()) return false;
    *name = it->second;
    return true;
  }
  // When the latest look-up answered.
  std::chrono::steady_clock::time_point last_answer() {
    std::lock_guard lock(mutex_);
    return last_answer_;
  }
  void SetName(const std::string& ip, const std::string& name) {
    std::lock_guard lock(mutex_);
    names_[ip] = name;
  }
  void Hold(const std::string& ip) {
    std::lock_guard lock(mutex_);
    held_[ip] = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_flag_ = true;
    released_.notify_all();
  }
  int lookups() {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_flag_ = false;
  std::map<std::string, std::string> names_;
  std::map<std::string, bool> held_;
  int lookups_ = 0;
  std::chrono::steady_clock::time_point last_answer_;
};

std::shared_ptr<MemoryListView> HopList(const std::vector<std::u16string>& ips) {
  auto list = std::make_shared<MemoryListView>();
  for (const auto& ip : ips) {
    int row = list->AppendRow(u"  1 / 0 ms | 0 ms | 0 ms");
    list->SetCellText(row, 1, ip);
  }
  return list;
}

// Waits (bounded) until `done` holds.
template <typename F>
bool Eventually(F done) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class HostNameQueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadLngTable(); }
  void SetUp() override { SetCurrentLng(1); }
};

TEST_F(HostNameQueryTest, WaitArithmetic) {
  EXPECT_EQ(HostNameWaitMs(250), 150);
  EXPECT_EQ(HostNameWaitMs(300), 150);
  EXPECT_EQ(HostNameWaitMs(1000), 900);
  EXPECT_EQ(HostNameWaitMs(3000), 2850);
}

TEST_F(HostNameQueryTest, FastAnswersEndAfterOnePollWithNamesAndUnknowns) {
  auto resolver = std::make_shared<ScriptedResolver>();
  resolver->SetName("10.0.0.1", "r1.test");
  resolver->SetName("10.0.0.3", "target.test");
  auto hops = HopList({u"10.0.0.1\n", u"10.0.0.2\n", u"10.0.0.3\n", u""});
  auto msgs = std::make_shared<MemoryListView>();
  HostNameQuery query(resolver);
  SetDebugLogEnabled(true);
  testing::internal::CaptureStderr();
  query.QueryHostNames(hops, msgs, 3000);
  std::string log = testing::internal::GetCapturedStderr();
  SetDebugLogEnabled(false);
  EXPECT_EQ(log.find("Warte"), std::string::npos);  // done at the first poll
  EXPECT_EQ(hops->CellText(0, 2), u"r1.test");
  EXPECT_EQ(hops->CellText(1, 2), GetLngString(29));
  EXPECT_EQ(hops->CellText(2, 2), u"target.test");
  EXPECT_EQ(hops->CellText(3, 2), GetLngString(29));  // an empty IP text is no address
  EXPECT_EQ(msgs->RowCount(), 0);
  EXPECT_EQ(resolver->lookups(), 3);
}

TEST_F(HostNameQueryTest, WaitEndsWithTheLastAnswerNotAtTheEndOfItsStep) {
  // The query returns right after the last answer, not at the end of the 150 ms step in which it
  // came (measured from that answer, so slow thread starts do not count).
  for (int rows : {1, 30}) {
    SCOPED_TRACE(rows);
    auto resolver = std::make_shared<ScriptedResolver>();
    std::vector<std::u16string> ips;
    for (int i = 1; i <= rows; ++i) {
      const std::string ip = "10.0.0." + std::to_string(i);
      resolver->SetName(ip, "hop" + std::to_string(i) + ".test");
      ips.push_back(FromUtf8(ip) + u"\n");
    }
    auto hops = HopList(ips);
    HostNameQuery query(resolver);
    query.QueryHostNames(hops, std::make_shared<MemoryListView>(), 3000);
    const auto after_last_answer = std::chrono::steady_clock::now() - resolver->last_answer();
    EXPECT_LT(after_last_answer, 100ms) << "the wait sat out its step";
    for (int i = 0; i < rows; ++i) {
      EXPECT_EQ(hops->CellText(i, 2), u"hop" + FromUtf8(std::to_string(i + 1)) + u".test");
    }
  }
  // A list without rows is not waited for at all.
  HostNameQuery query(std::make_shared<ScriptedResolver>());
  const auto start = std::chrono::steady_clock::now();
  query.QueryHostNames(std::make_shared<MemoryListView>(), std::make_shared<MemoryListView>(),
                       3000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(HostNameQueryTest, LateAnswerGetsTimeoutTextAndWarningAndIsThenDiscarded) {
  auto resolver = std::make_shared<ScriptedResolver>();
  resolver->SetName("10.0.0.1", "r1.test");
  resolver->SetName("10.0.0.2", "late.test");
  resolver->Hold("10.0.0.2");
  auto hops = HopList({u"10.0.0.1\n", u"10.0.0.2\n"});
  auto msgs = std::make_shared<MemoryListView>();
  HostNameQuery query(resolver);
  SetDebugLogEnabled(true);
  testing::internal::CaptureStderr();
  query.QueryHostNames(hops, msgs, 250);
  std::string log = testing::internal::GetCapturedStderr();
  SetDebugLogEnabled(false);
  EXPECT_NE(log.find("Warte"), std::string::npos);
  std::u16string expected = GetLngString(28) + u" 250 Msek. (IP:10.0.0.2\n)";
  EXPECT_EQ(hops->CellText(0, 2), u"r1.test");
  EXPECT_EQ(hops->CellText(1, 2), expected);
  ASSERT_EQ(msgs->RowCount(), 1);
  EXPECT_EQ(msgs->Rows()[0].cells[0], expected);
  EXPECT_EQ(msgs->Rows()[0].image, kImageWarning);
  // The abandoned look-up is still alive and counted, so an ending process knows not to tear
  // down its objects; the answered one has ended.
  EXPECT_TRUE(Eventually([] { return HostNameQuery::ActiveLookups() == 1; }));
  resolver->Release();
  EXPECT_TRUE(Eventually([] { return HostNameQuery::ActiveLookups() == 0; }));
  EXPECT_EQ(hops->CellText(1, 2), expected);
}

TEST_F(HostNameQueryTest, OldRunsNamesNeverReachTheNewRows) {
  auto resolver = std::make_shared<ScriptedResolver>();
  resolver->SetName("10.0.0.1", "old.test");
  resolver->SetName("10.9.9.1", "new.test");
  resolver->Hold("10.0.0.1");
  HostNameQuery query(resolver);
  // The first run's query is still waiting (long time-out) when its run is cancelled.
  auto old_hops = HopList({u"10.0.0.1\n"});
  auto token = std::make_shared<CancelToken>();
  std::thread old_run([&] {
    ScopedCancelToken scope(token);
    query.QueryHostNames(old_hops, std::make_shared<MemoryListView>(), 3000);
  });
  ASSERT_TRUE(Eventually([&] { return old_hops->CellText(0, 2) == GetLngString(30); }));
  token->Cancel();
  old_run.join();
  // The new run reuses the same list, as the window does.
  old_hops->DeleteAllRows();
  int row = old_hops->AppendRow(u"  1 / 0 ms | 0 ms | 0 ms");
  old_hops->SetCellText(row, 1, u"10.9.9.1\n");
  std::thread new_run(
      [&] { query.QueryHostNames(old_hops, std::make_shared<MemoryListView>(), 3000); });
  resolver->Release();  // the old look-up answers now, during the new query
  new_run.join();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(old_hops->CellText(0, 2), u"new.test");
}

// The rows' name cells and the message lines, for comparing two queries.
std::vector<std::u16string> Cells(MemoryListView& hops, MemoryListView& msgs) {
  std::vector<std::u16string> cells;
  for (int row = 0; row < hops.RowCount(); ++row) cells.push_back(hops.CellText(row, 2));
  for (const MemoryListView::Row& line : msgs.Rows()) {
    cells.push_back((line.image == kImageWarning ? u"warning: " : u"other: ") + line.cells[0]);
  }
  return cells;
}

// The console's query on the look-up pool gives the rows and lines of the query with a thread
// per row, whether the look-ups started during the trace or with the query, and it returns with
// the last answer.
TEST_F(HostNameQueryTest, QueryOnThePoolGivesTheRowsAndLinesOfTheThreadedQuery) {
  const struct {
    const char* name;
    std::vector<std::u16string> ips;
    std::vector<std::string> held;
    int timeout_ms;
  } cases[] = {
      {"answers", {u"10.0.0.1\n", u"10.0.0.2\n", u"", u"fd00::1\n", u"10.0.0.3\n"}, {}, 3000},
      {"late", {u"10.0.0.1\n", u"10.0.0.2\n", u"10.0.0.3\n"}, {"10.0.0.2"}, 250},
  };
  for (const auto& c : cases) {
    for (bool early : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (early ? " early" : ""));
      auto resolver = std::make_shared<ScriptedResolver>();
      resolver->SetName("10.0.0.1", "r1.test");
      resolver->SetName("10.0.0.2", "r2.test");
      for (const std::string& ip : c.held) resolver->Hold(ip);
      auto threaded_hops = HopList(c.ips);
      auto threaded_msgs = std::make_shared<MemoryListView>();
      HostNameQuery(resolver).QueryHostNames(threaded_hops, threaded_msgs, c.timeout_ms);

      LookupPool pool;
      HopNameCache names(resolver, c.timeout_ms, &pool);
      auto hops = HopList(c.ips);
      MemoryListView msgs;
      if (early) {
        for (const std::u16string& ip : c.ips) {
          if (HostNameAddress(ip).family != IpFamily::kNone) names.Request(HostNameAddress(ip));
        }
      }
      const auto start = std::chrono::steady_clock::now();
      QueryHostNamesFrom(&names, hops.get(), &msgs, c.timeout_ms);
      // Nothing held: it returns with the last answer, not at the time-out (half of it is left
      // as room for a loaded machine).
      if (c.held.empty()) {
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(c.timeout_ms / 2));
      }
      EXPECT_EQ(Cells(*hops, msgs), Cells(*threaded_hops, *threaded_msgs));
      resolver->Release();
      EXPECT_TRUE(names.WaitPending(5000));
    }
  }
  // A look-up still queued behind a busy pool (one thread, held by the first look-up) when the
  // time-out is over counts as one that did not answer; the pool then drops it.
  auto resolver = std::make_shared<ScriptedResolver>();
  resolver->Hold("10.0.0.1");
  LookupPool pool(1);
  HopNameCache names(resolver, 250, &pool);
  auto hops = HopList({u"10.0.0.1\n", u"10.0.0.2\n"});
  MemoryListView msgs;
  QueryHostNamesFrom(&names, hops.get(), &msgs, 250);
  const std::u16string late = GetLngString(28) + u" 250 Msek. (IP:10.0.0.2\n)";
  EXPECT_EQ(hops->CellText(1, 2), late);
  EXPECT_EQ(msgs.RowCount(), 2);
  resolver->Release();
  EXPECT_TRUE(names.WaitPending(5000));
}

}  // namespace
}  // namespace korvelin
