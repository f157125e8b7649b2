// The window's figures: start-up to the window shown and idle memory (the real program under
// Xvfb), the longest stall of the UI thread's event loop while a trace with name queries fills the
// window, and the host-name query of 30 rows against its slowest look-up.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/main_dialog.h"
#include "app/trace_run.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "testing/test_xvfb.h"
#include "settings/host_history.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"
#include "trace/host_name_query.h"
#include "trace/memory_list_view.h"
#include "trace/trace_route.h"

extern char** environ;

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;

// Reverse look-ups that answer after a fixed delay per address (the last byte × `step_ms`), with
// the name "hop<last byte>.bench.test".
class DelayedResolver : public Resolver {
 public:
  explicit DelayedResolver(int step_ms) : step_ms_(step_ms) {}
  bool ResolveV4(const std::string&, std::vector<uint32_t>*, uint32_t* error) override {
    *error = 11001;
    return false;
  }
  bool ReverseLookupV4(uint32_t addr, std::string* name) override {
    int last = static_cast<int>(addr >> 24);
    std::this_thread::sleep_for(std::chrono::milliseconds(last * step_ms_));
    *name = "hop" + std::to_string(last) + ".bench.test";
    return true;
  }

 private:
  int step_ms_;
};

// 30 hops of 3 pings each through the window's lists (as the route trace writes them), then the
// real name query with delayed answers.
class BenchEngine : public TraceRunEngine {
 public:
  void Trace(ListView* hop_list, ListView* msg_list, const std::u16string&, uint8_t, uint32_t,
             uint32_t) override {
    for (int hop = 1; hop <= 30; ++hop) {
      int row = hop_list->AppendRow(GetLngString(31));
      for (int ping = 1; ping <= 3; ++ping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        AddMessage(msg_list, kImageInfo, u"Ping-Result: 1, IP: 10.0.0.1, RTT: 0\n");
      }
      hop_list->SetCellText(row, 0, u"  1 / 0 ms | 0 ms | 0 ms");
      hop_list->SetCellText(row, 1, u"10.0.0." + std::u16string(1, u'0' + hop % 10) + u"\n");
    }
  }
  void QueryHostNames(const std::shared_ptr<ListView>& hop_list,
                      const std::shared_ptr<ListView>& msg_list, int32_t timeout_ms) override {
    query_.QueryHostNames(hop_list, msg_list, timeout_ms);
  }
  void PingRun(ListView*, TraceTextOwner*, const std::function<std::u16string()>&,
               int32_t) override {}

 private:
  HostNameQuery query_{std::make_shared<DelayedResolver>(10)};
};

QApplication* App() {
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return app;
}

std::string TempFolder() {
  char pattern[] = "/tmp/korvelin-bench-XXXXXX";
  return mkdtemp(pattern) ? pattern : "/tmp";
}

void BM_UiStallDuringTraceWithNameQueries(benchmark::State& state) {
  App();
  LoadLngTable();
  InitTimeStampFormats();
  std::string folder = TempFolder();
  SetIniPathForTest(u"");
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  LocateIniFile();
  double worst_ms = 0;
  for (auto _ : state) {
    CMainDialog dialog(std::make_shared<BenchEngine>());
    dialog.CreateMainDialog()->show();
    GetSettings().m_hostname_time_out = 1000;
    dialog.m_host_edit->setText("bench.test");
    // The first paint of a new window is start-up, not a stall of the run.
    auto settle = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    qint64 longest_at = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      qint64 now = clock.nsecsElapsed();
      if (last >= 0 && now - last > longest) {
        longest = now - last;
        longest_at = last;
      }
      last = now;
    });
    clock.start();
    ticker.start();
    dialog.OnDialogCommand(kCmdTrace, nullptr);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!dialog.m_trace_thread->WaitIdle(0) && Clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ticker.stop();
    // The tick interval itself is not a stall.
    if (getenv("KORVELIN_BENCH_VERBOSE")) {
      std::fprintf(stderr, "longest gap %.1f ms at %.1f ms\n", longest / 1e6, longest_at / 1e6);
    }
    worst_ms = std::max(worst_ms, std::max<qint64>(0, longest - 1000000) / 1e6);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
  state.counters["longest_stall_ms"] = worst_ms;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_UiStallDuringTraceWithNameQueries)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The name phase of a 30-row query against its slowest look-up. Target: at most the slowest
// look-up + 10 ms (over_slowest_ms_median <= 10; the worst of the runs is shown beside it, as a
// loaded machine delays single runs). range(0) is the delay step: row i answers after i × step
// ms, so the slowest after 30 × step (0: every look-up answers at once).
void BM_NameQueryOf30Rows(benchmark::State& state) {
  LoadLngTable();
  const int step_ms = static_cast<int>(state.range(0));
  auto resolver = std::make_shared<DelayedResolver>(step_ms);
  HostNameQuery query(resolver);
  double worst_over_ms = -1e9;
  std::vector<double> over_ms;
  bool named = true;
  for (auto _ : state) {
    auto hops = std::make_shared<MemoryListView>();
    for (int i = 1; i <= 30; ++i) {
      int row = hops->AppendRow(u"  1 / 0 ms | 0 ms | 0 ms");
      const std::string ip = "10.0.0." + std::to_string(i) + "\n";
      hops->SetCellText(row, 1, std::u16string(ip.begin(), ip.end()));
    }
    auto start = Clock::now();
    query.QueryHostNames(hops, std::make_shared<MemoryListView>(), 3000);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    worst_over_ms = std::max(worst_over_ms, ms - 30 * step_ms);
    over_ms.push_back(ms - 30 * step_ms);
    state.SetIterationTime(ms / 1000);
    named = named && hops->CellText(29, 2) == u"hop30.bench.test";
  }
  if (!named) state.SkipWithError("the slowest row did not get its name");
  state.counters["slowest_lookup_ms"] = 30 * step_ms;
  std::sort(over_ms.begin(), over_ms.end());
  state.counters["over_slowest_ms_median"] = over_ms.empty() ? 0 : over_ms[over_ms.size() / 2];
  state.counters["over_slowest_ms_worst"] = worst_over_ms;
  state.counters["target_over_ms"] = 10;
}
BENCHMARK(BM_NameQueryOf30Rows)
    ->ArgName("step_ms")
    ->Arg(0)
    ->Arg(5)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The real program under its own Xvfb: time from the start of the process to the first paint of
// the window, and its resident memory after a second of idling.
void BM_StartupUnderXvfb(benchmark::State& state) {
  std::string program = std::string(KORVELIN_BINARY_DIR) + "/app/korvelin";
  if (access("/usr/bin/Xvfb", X_OK) != 0 || access(program.c_str(), X_OK) != 0) {
    state.SkipWithError("Xvfb or the korvelin program is missing");
    return;
  }
  TestXvfb xvfb;
  std::string error;
  if (!xvfb.Start("1280x1024x24", std::chrono::seconds(10), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string display = xvfb.display();
  std::string folder = TempFolder();
  double worst_ms = 0, best_ms = 1e9;
  long rss_kb = 0;
  for (auto _ : state) {
    std::string command = "env DISPLAY=" + display + " XDG_CONFIG_HOME=" + folder +
                          " HOME=" + folder + " QT_QPA_PLATFORM=xcb KORVELIN_STARTUP_REPORT=1 " +
                          program + " 2>/dev/null";
    auto start = Clock::now();
    FILE* out = popen(command.c_str(), "r");
    char line[256];
    double shown_ms = -1;
    while (out != nullptr && fgets(line, sizeof line, out) != nullptr) {
      std::string text(line);
      if (text.rfind("shown", 0) == 0) {
        shown_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      } else if (text.rfind("rss_kb ", 0) == 0) {
        rss_kb = std::max(rss_kb, std::stol(text.substr(7)));
      }
    }
    if (out != nullptr) pclose(out);
    if (shown_ms < 0) {
      state.SkipWithError("the window did not report being shown");
      break;
    }
    worst_ms = std::max(worst_ms, shown_ms);
    best_ms = std::min(best_ms, shown_ms);
    state.SetIterationTime(shown_ms / 1000);
  }
  xvfb.Stop();
  std::filesystem::remove_all(folder);
  state.counters["shown_ms_worst"] = worst_ms;
  state.counters["shown_ms_best"] = best_ms;
  state.counters["idle_rss_mb"] = rss_kb / 1024.0;
}
BENCHMARK(BM_StartupUnderXvfb)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvelin

BENCHMARK_MAIN();
