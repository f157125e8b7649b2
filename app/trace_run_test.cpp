#include "app/trace_run.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "hopinfo/geoip_database.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/utf.h"
#include "settings/host_history.h"
#include "settings/settings_store.h"
#include "testing/table_txt_resolver.h"
#include "testing/test_folder.h"
#include "testing/test_mmdb.h"
#include "trace/memory_list_view.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The host field and the list swap of a window, in memory.
class FakeWindow : public TraceRunWindow {
 public:
  explicit FakeWindow(std::shared_ptr<MemoryListView> hop, std::shared_ptr<MemoryListView> ping)
      : hop_(std::move(hop)), ping_(std::move(ping)) {}
  std::u16string HostText() override {
    std::lock_guard lock(mutex);
    return host;
  }
  void ResetHostText(const std::u16string& text) override {
    std::lock_guard lock(mutex);
    host = text;
    selected = std::min<size_t>(text.size(), 1000);
    ++resets;
  }
  void MoveFocusFromHostField() override { focus_moved = true; }
  void ShowPingListInHopListPlace() override {
    ping_->SetVisible(true);
    hop_->SetVisible(false);
    ping_in_hop_place = true;
  }
  void ShowHopList() override {
    ping_->SetVisible(false);
    hop_->SetVisible(true);
    ping_in_hop_place = false;
  }
  void ShowHopInfoColumns(bool shown) override { hop_info_columns = shown ? 1 : 0; }

  std::mutex mutex;
  std::u16string host;
  size_t selected = 0;
  int resets = 0;
  std::atomic<bool> focus_moved{false};
  std::atomic<bool> ping_in_hop_place{false};
  std::atomic<int> hop_info_columns{-1};  // -1: never set

 private:
  std::shared_ptr<MemoryListView> hop_, ping_;
};

// An engine that writes what a script says. With `block_until_cancelled`, the trace waits (as an
// echo would) until its run's token is cancelled, then tries to write more.
class ScriptedEngine : public TraceRunEngine {
 public:
  void Trace(ListView* hop_list, ListView* msg_list, const std::u16string& host, uint8_t max_hops,
             uint32_t ping_timeout, uint32_t pings_per_hop) override {
    ++traces;
    traced_host = host;
    got_max_hops = max_hops;
    got_timeout = ping_timeout;
    got_pings = pings_per_hop;
    if (block_until_cancelled.exchange(false)) {
      hop_list->AppendRow(u"old row");
      in_trace = true;
      CancelToken* token = CurrentCancelToken();
      pollfd p{token->fd(), POLLIN, 0};
      poll(&p, 1, 10000);
      saw_cancel = CurrentThreadCancelled();
      hop_list->AppendRow(u"late row");
      msg_list->InsertRow(0, u"late line", kImageInfo);
      return;
    }
    if (error_line) msg_list->InsertRow(0, u"Couldn't resolve host", kImageError);
    for (int i = 0; i < rows; ++i) {
      int row = hop_list->AppendRow(u"Please Wait ...");
      hop_list->SetCellText(row, 1, u"10.0.0." + FromUtf8(std::to_string(i + 1)) + u"\n");
    }
    for (const std::u16string& ip : ip_texts) {
      hop_list->SetCellText(hop_list->AppendRow(u"Please Wait ..."), 1, ip);
    }
  }
  void QueryHostNames(const std::shared_ptr<ListView>&, const std::shared_ptr<ListView>&,
                      int32_t timeout_ms) override {
    ++queries;
    got_query_timeout = timeout_ms;
    if (during_query) during_query();
  }
  void PingRun(ListView* ping_list, TraceTextOwner* owner,
               const std::function<std::u16string()>& read_host, int32_t ping_cnt) override {
    ++pings;
    ping_host = read_host();
    ping_list->DeleteAllRows();
    ping_list->InsertRow(0, u"Answer  1", kImageNone);
    owner->OnTraceText(u"Error 11010\n");
    got_ping_cnt = ping_cnt;
  }

  int rows = 2;
  std::vector<std::u16string> ip_texts;  // rows after `rows`, with these IP cells
  std::function<void()> during_query;    // runs inside the name query
  bool error_line = false;
  std::atomic<bool> block_until_cancelled{false};
  std::atomic<bool> in_trace{false}, saw_cancel{false};
  std::atomic<int> traces{0}, queries{0}, pings{0};
  std::u16string traced_host, ping_host;
  int got_max_hops = 0, got_timeout = 0, got_pings = 0, got_query_timeout = 0, got_ping_cnt = 0;
};

class TraceRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadLngTable(); }
  void SetUp() override {
    SetCurrentLng(1);
    char pattern[] = "/tmp/korvelin-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    SetIniPathForTest(FromUtf8(folder_ + "/Korvelin.ini"));
    ResetHostHistoryForTest();
    now_ = 1000;
    host_writes_ = 0;
    SetHistoryClockForTest([this] { return now_.load(); });
    ResetSettingsForTest();
    hop_ = std::make_shared<MemoryListView>();
    msg_ = std::make_shared<MemoryListView>();
    ping_ = std::make_shared<MemoryListView>();
    ping_->SetVisible(false);
    window_ = std::make_shared<FakeWindow>(hop_, ping_);
    engine_ = std::make_shared<ScriptedEngine>();
    parts_.hop_list = hop_;
    parts_.msg_list = msg_;
    parts_.ping_list = ping_;
    parts_.window = window_;
    parts_.engine = engine_;
    auto real = RealTraceRunFiles();
    parts_.files.add_host_to_history = real.add_host_to_history;
    parts_.files.write_last_host = [this, real](const std::u16string& host) {
      ++host_writes_;
      real.write_last_host(host);
    };
    parts_.counter = std::make_shared<RunCounter>();
    parts_.ui_gate = std::make_shared<LockedRunGate>(parts_.counter);
  }
  void TearDown() override {
    SetHistoryClockForTest(nullptr);
    ResetHostHistoryForTest();
    fs::remove_all(folder_);
  }
  // One run to its end on this thread, with `host` in the host field.
  void RunOnce(const std::u16string& host, bool ctrl = false) {
    window_->host = host;
    TraceRun(parts_, parts_.counter->BeginRun(), ctrl);
  }
  std::vector<std::u16string> MessageTexts() {
    std::vector<std::u16string> texts;
    for (auto& row : msg_->Rows()) texts.push_back(row.cells[0]);
    return texts;
  }
  std::u16string StoredHost() {
    std::u16string value = u"<none>";
    ReadIniString(kEditSection, u"host", &value);
    return value;
  }

  std::string folder_;
  std::atomic<int64_t> now_{1000};
  std::atomic<int> host_writes_{0};
  std::shared_ptr<MemoryListView> hop_, msg_, ping_;
  std::shared_ptr<FakeWindow> window_;
  std::shared_ptr<ScriptedEngine> engine_;
  TraceRunParts parts_;
};

TEST_F(TraceRunTest, TraceWithRowsFollowsTheOrderAndQueriesNames) {
  msg_->InsertRow(0, u"legend", kImageInfo);
  hop_->AppendRow(u"row of an earlier run");
  RunOnce(u"example.test");
  EXPECT_EQ(engine_->traces, 1);
  EXPECT_EQ(engine_->traced_host, u"example.test");
  EXPECT_EQ(hop_->RowCount(), 2);  // the earlier row is gone
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::u16string>{GetLngString(27), GetLngString(31), u"legend"}));
  EXPECT_EQ(msg_->Rows()[0].image, kImageInfo);
  EXPECT_EQ(engine_->queries, 1);
  EXPECT_EQ(window_->host, u"example.test");
  EXPECT_EQ(window_->selected, 12u);
  EXPECT_TRUE(window_->focus_moved);
  EXPECT_TRUE(hop_->IsVisible());
  EXPECT_FALSE(ping_->IsVisible());
  EXPECT_EQ(StoredHost(), u"example.test");
}

TEST_F(TraceRunTest, HistoryCases) {
  struct Case {
    const char* name;
    std::vector<std::u16string> hosts;
    std::vector<HostEntry> history;
    int host_writes;
  };
  const Case cases[] = {
      {"same host twice keeps the first stamp", {u"a.test", u"a.test"}, {{u"a.test", 1000}}, 2},
      {"letter case makes a new entry",
       {u"a.test", u"A.test"},
       {{u"a.test", 1000}, {u"A.test", 1001}},
       2},
      {"empty host changes nothing but is written", {u""}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (const auto& host : c.hosts) {
      RunOnce(host);
      ++now_;
    }
    EXPECT_EQ(HostHistory(), c.history);
    EXPECT_EQ(host_writes_, c.host_writes);
    EXPECT_EQ(StoredHost(), c.hosts.back());
    EXPECT_EQ(engine_->traces, static_cast<int>(c.hosts.size()));  // an empty host still runs
  }
}

TEST_F(TraceRunTest, SettingsAreClampedInMemoryOnly) {
  WriteIniInt(kSettingsSection, u"m_ping_cnt", 1);
  WriteIniInt(kSettingsSection, u"m_host_cnt", 500);
  WriteIniInt(kSettingsSection, u"m_hostname_time_out", 100);
  WriteIniInt(kSettingsSection, u"m_ping_time_out", 5000);
  Settings& s = GetSettings();
  ReadIniIntInto(kSettingsSection, u"m_ping_cnt", &s.m_ping_cnt);
  ReadIniIntInto(kSettingsSection, u"m_host_cnt", &s.m_host_cnt);
  ReadIniIntInto(kSettingsSection, u"m_hostname_time_out", &s.m_hostname_time_out);
  ReadIniIntInto(kSettingsSection, u"m_ping_time_out", &s.m_ping_time_out);
  RunOnce(u"h");
  EXPECT_EQ(engine_->got_pings, 3);
  EXPECT_EQ(engine_->got_max_hops, 100);
  EXPECT_EQ(engine_->got_timeout, 3000);
  EXPECT_EQ(engine_->got_query_timeout, 250);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_ping_cnt", -1), 1);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_host_cnt", -1), 500);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_hostname_time_out", -1), 100);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_ping_time_out", -1), 5000);
}

TEST_F(TraceRunTest, CtrlRunsPingModeInsteadOfTraceAndQuery) {
  hop_->AppendRow(u"row of an earlier run");
  RunOnce(u"ping.test", /*ctrl=*/true);
  EXPECT_EQ(engine_->pings, 1);
  EXPECT_EQ(engine_->traces, 0);
  EXPECT_EQ(engine_->queries, 0);
  EXPECT_EQ(engine_->ping_host, u"ping.test");
  EXPECT_EQ(engine_->got_ping_cnt, 3);
  EXPECT_TRUE(window_->ping_in_hop_place);
  EXPECT_TRUE(ping_->IsVisible());
  EXPECT_FALSE(hop_->IsVisible());
  EXPECT_EQ(hop_->RowCount(), 0);
  // The failure text arrives as an error line without its line feed; no string 27.
  EXPECT_EQ(MessageTexts(), (std::vector<std::u16string>{u"Error 11010", GetLngString(31)}));
  EXPECT_EQ(msg_->Rows()[0].image, kImageError);
  // The next run without Ctrl swaps back.
  RunOnce(u"ping.test");
  EXPECT_TRUE(hop_->IsVisible());
  EXPECT_FALSE(ping_->IsVisible());
}

TEST_F(TraceRunTest, NoRowMeansNoQuery) {
  engine_->rows = 0;
  engine_->error_line = true;
  RunOnce(u"unresolvable.test");
  EXPECT_EQ(engine_->queries, 0);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::u16string>{u"Couldn't resolve host", GetLngString(31)}));
}

TEST_F(TraceRunTest, NewEnterEndsTheOldRunWhichAddsNothingMore) {
  TraceRunner runner(parts_);
  engine_->block_until_cancelled = true;
  window_->host = u"first.test";
  runner.Start(false);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!engine_->in_trace && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(engine_->in_trace);
  ASSERT_EQ(hop_->RowCount(), 1);
  window_->host = u"second.test";
  auto started = std::chrono::steady_clock::now();
  runner.Start(false);
  ASSERT_TRUE(runner.WaitIdle(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // the old wait was interrupted
  EXPECT_TRUE(engine_->saw_cancel);
  // Only the new run's rows and lines: nothing "late" from the old one.
  std::vector<std::u16string> rows;
  for (auto& row : hop_->Rows()) rows.push_back(row.cells[0]);
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"Please Wait ...", u"Please Wait ..."}));
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::u16string>{GetLngString(27), GetLngString(31), GetLngString(31)}));
  EXPECT_EQ(engine_->queries, 1);
  EXPECT_EQ(HostHistory().size(), 2u);
  EXPECT_EQ(StoredHost(), u"second.test");
}

// A copy whose release takes a while and is counted, so a share still being let go shows.
struct SlowToRelease {
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(1);
  SlowToRelease() = default;
  SlowToRelease(const SlowToRelease& other) : live(other.live) { ++*live; }
  SlowToRelease& operator=(const SlowToRelease&) = delete;
  ~SlowToRelease() {
    std::this_thread::sleep_for(50ms);
    --*live;
  }
};

// Once the runner counts a run as ended, its worker holds no share of the run's parts any more:
// the window takes them down right after (a worker still releasing them would race that).
TEST_F(TraceRunTest, AnEndedRunHoldsNoShareOfItsParts) {
  const SlowToRelease guard;
  parts_.hop_info = [guard](std::string*) { return std::shared_ptr<HopAsCache>(); };
  TraceRunner runner(parts_);
  const int held = guard.live->load();  // the guard, the fixture's parts and the runner's
  runner.Start(false);
  ASSERT_TRUE(runner.WaitIdle(5000)) << "waited 5 s for the run to end";
  EXPECT_EQ(guard.live->load(), held);
}

// The close while the run is inside its history write (whose disk syncs may take seconds): the
// stop returns at once, the write under way finishes and lands, the run's later writes do not.
TEST_F(TraceRunTest, StopDuringAHistoryWriteDoesNotWaitForIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool in_write = false, released = false;
  auto real = RealTraceRunFiles();
  parts_.files.add_host_to_history = [&, real](const std::u16string& host) {
    std::unique_lock lock(mutex);
    in_write = true;
    changed.notify_all();
    // Held until the test lets go; 10 s at most, so a fault cannot hang the test.
    changed.wait_for(lock, 10s, [&] { return released; });
    lock.unlock();
    real.add_host_to_history(host);
  };
  TraceRunner runner(parts_);
  window_->host = u"closing.test";
  runner.Start(false);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return in_write; }))
        << "waited 5 s for the run to begin its history write";
  }
  runner.Stop();
  EXPECT_FALSE(runner.WaitForFileWork(0)) << "the stop waited for the history write";
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(runner.WaitForFileWork(5000)) << "waited 5 s for the history write to end";
  EXPECT_TRUE(runner.WaitIdle(5000)) << "waited 5 s for the run to end";
  EXPECT_EQ(HostHistory(), (std::vector<HostEntry>{{u"closing.test", 1000}}));
  std::ifstream file(folder_ + "/Korvelin.ini");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nclosing.test="), std::string::npos) << text;
  EXPECT_EQ(host_writes_, 0);
  EXPECT_EQ(engine_->traces, 0);
}

// The window's gate once closing has begun: it runs nothing, while the run's number is still
// current (the close has not reached the run counter yet).
class ClosingGate : public RunGate {
 public:
  bool IfCurrent(uint64_t, const std::function<void()>&) override { return false; }
};

TEST_F(TraceRunTest, ARunThatCannotReadTheHostWritesNothing) {
  std::ofstream(folder_ + "/Korvelin.ini") << "[Edit]\nhost=saved.test\n";
  parts_.ui_gate = std::make_shared<ClosingGate>();
  window_->host = u"saved.test";
  TraceRun(parts_, parts_.counter->BeginRun(), false);
  EXPECT_EQ(host_writes_, 0);
  EXPECT_EQ(StoredHost(), u"saved.test");
  EXPECT_TRUE(HostHistory().empty());
  EXPECT_EQ(engine_->traces, 0);
}

TEST_F(TraceRunTest, StaleRunWritesNothing) {
  uint64_t old_run = parts_.counter->BeginRun();
  parts_.counter->BeginRun();
  window_->host = u"stale.test";
  TraceRun(parts_, old_run, false);
  EXPECT_EQ(msg_->RowCount(), 0);
  EXPECT_EQ(engine_->traces, 0);
  EXPECT_TRUE(HostHistory().empty());
  EXPECT_EQ(host_writes_, 0);
}

class TraceRunHopInfoTest : public TraceRunTest {
 protected:
  void SetUp() override {
    TraceRunTest::SetUp();
    // The chain's plan: router 1, a silent hop, router 3, the target.
    engine_->rows = 0;
    engine_->ip_texts = {u"10.77.0.2\n", u"", u"10.77.2.2\n", u"10.77.3.2\n"};
  }
  // The chain's database, written once for the test; empty when the writer is missing.
  const std::string& Mmdb() {
    if (mmdb_.empty() && testing::MakeTestMmdb(files_.File("chain.mmdb"),
                                               testing::ChainMmdbEntries())) {
      mmdb_ = files_.File("chain.mmdb");
    }
    return mmdb_;
  }
  std::shared_ptr<GeoIpDatabase> Database() {
    auto database = std::make_shared<GeoIpDatabase>();
    std::string error;
    if (Mmdb().empty() || !database->Open(Mmdb(), &error)) return nullptr;
    return database;
  }
  std::vector<std::u16string> Cells(int column) {
    std::vector<std::u16string> cells;
    for (auto& row : hop_->Rows()) cells.push_back(row.cells[column]);
    return cells;
  }

  TestFolder files_;
  std::string mmdb_;
};

// The database answers as the trace writes each address; the DNS answers arrive later and are
// written while the name query still waits, not after it. Hostile AS names stay as they came:
// escaping is the views' and exports' work.
TEST_F(TraceRunHopInfoTest, DatabaseCellsComeAtOnceAndDnsCellsWhileTheNamesAreAskedFor) {
  std::shared_ptr<GeoIpDatabase> database = Database();
  if (!database) GTEST_SKIP() << "perl with MaxMind::DB::Writer (libmaxmind-db-writer-perl) is missing";
  const std::string hostile = "<script>alert(1)</script> & <b>Net</b>";
  // The name server holds its answers until the test releases them.
  auto resolver = std::make_shared<testing::TableTxtResolver>(
      std::map<std::string, std::vector<std::string>>{
          {"2.0.77.10.origin.asn.test", {"64500 | 10.77.0.0/24 | DE | ripencc | 2001-01-01"}},
          {"AS64500.asn.test", {"64500 | DE | ripencc | 2001-01-01 | " + hostile}},
      },
      /*held=*/true);
  HopAsOptions options = testing::DnsOptions(resolver, /*own_zones=*/true);
  options.geoip = database;
  parts_.hop_info = [options](std::string*) { return std::make_shared<HopAsCache>(options); };
  const std::u16string dns_as = u"AS64500 " + FromUtf8(hostile);
  std::vector<std::u16string> as_at_query, as_before_query_ended;
  engine_->during_query = [&] {
    as_at_query = Cells(kHopAsColumn);
    resolver->Release();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (hop_->CellText(0, kHopAsColumn) != dns_as && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    as_before_query_ended = Cells(kHopAsColumn);
  };
  RunOnce(u"target.chain.test");
  EXPECT_EQ(window_->hop_info_columns, 1);
  EXPECT_EQ(as_at_query, (std::vector<std::u16string>{u"AS64500 Chain-Net One", u"",
                                                      u"AS64502 Chain-Net Three",
                                                      u"AS64503 Chain-Net Four"}));
  ASSERT_FALSE(as_before_query_ended.empty());
  EXPECT_EQ(as_before_query_ended[0], dns_as) << "the DNS answer waited for the name query";
  EXPECT_EQ(Cells(kHopAsColumn), (std::vector<std::u16string>{dns_as, u"", u"AS64502 Chain-Net Three",
                                                              u"AS64503 Chain-Net Four"}));
  EXPECT_EQ(Cells(kHopCountryColumn), (std::vector<std::u16string>{u"DE", u"", u"FR", u"JP"}));
  // The trace's own cells are as they were.
  EXPECT_EQ(Cells(1), (std::vector<std::u16string>{u"10.77.0.2\n", u"", u"10.77.2.2\n",
                                                   u"10.77.3.2\n"}));
}

// Whether the columns are there, and what the run says, for each way the settings can stand.
TEST_F(TraceRunHopInfoTest, ColumnsOnlyWithASourceAndOneLineForAnUnusableDatabase) {
  const std::string unusable = "cannot open /nowhere/x.mmdb: No such file or directory";
  struct Case {
    const char* name;
    bool needs_database;
    TraceRunHopInfo hop_info;
    int columns;
    std::vector<std::u16string> as_cells, country_cells;
    bool error_line;
  };
  const std::vector<std::u16string> none(4);
  const Case cases[] = {
      {"no hop information at all", false, nullptr, 0, none, none, false},
      {"no source on", false, [](std::string*) { return std::shared_ptr<HopAsCache>(); }, 0, none,
       none, false},
      {"only a database that cannot be used", false,
       [unusable](std::string* error) {
         *error = unusable;
         return std::shared_ptr<HopAsCache>();
       },
       0, none, none, true},
      {"the database alone", true,
       [this](std::string*) {
         HopAsOptions options;
         options.geoip = Database();
         return std::make_shared<HopAsCache>(options);
       },
       1,
       {u"AS64500 Chain-Net One", u"", u"AS64502 Chain-Net Three", u"AS64503 Chain-Net Four"},
       {u"DE", u"", u"FR", u"JP"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_database && Mmdb().empty()) {
      std::fprintf(stderr, "skipped: libmaxmind-db-writer-perl is missing\n");
      continue;
    }
    parts_.hop_info = c.hop_info;
    msg_->DeleteAllRows();
    RunOnce(u"target.chain.test");
    EXPECT_EQ(window_->hop_info_columns, c.columns);
    EXPECT_EQ(Cells(kHopAsColumn), c.as_cells);
    EXPECT_EQ(Cells(kHopCountryColumn), c.country_cells);
    const std::u16string line = FormatText(GetLngString(177), {FromUtf8(unusable)});
    const std::vector<std::u16string> texts = MessageTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), line), c.error_line ? 1 : 0);
    EXPECT_EQ(engine_->queries, 1);
    engine_->queries = 0;
  }
}

}  // namespace
}  // namespace korvelin
