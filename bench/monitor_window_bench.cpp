// The window while it monitors the thirty hops of the "long30" chain of scripts/netns-chain.sh
// at 100 ms, with the recent probes' charts in the list and the chart of the chosen hop below it:
// the longest stall of the UI thread's event loop over three seconds of rounds (the list and the
// charts are updated every round). Target: longest_stall_ms <= 16. Needs root (the chain); skips
// itself otherwise. The idle window's resident memory (target idle_rss_mib <= 45) is taken
// before the run starts.
//
// BM_OneHourAtOneSecond: the memory an hour of monitoring at 1 s adds, 30 hops with 3600 samples
// each fed to the window as the monitor's snapshots would come (one a round, each drawn), without a
// network. Target: hour_growth_mib <= 10.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/main_dialog.h"
#include "app/monitor_list.h"
#include "app/monitor_run.h"
#include "lang/language_table.h"
#include "platform/utf.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"
#include "ui/latency_chart_view.h"

namespace {

using Clock = std::chrono::steady_clock;
using korvelin::CMainDialog;

const std::string kScript = std::string(KORVELIN_SOURCE_DIR) + "/scripts/netns-chain.sh";
std::string g_prefix;
bool g_in_client = false;
int g_original_net = -1;
int g_original_mnt = -1;

bool Script(const char* action) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (std::string(action) == "down") {
      if (g_original_mnt >= 0) setns(g_original_mnt, CLONE_NEWNS);
      if (g_original_net >= 0) setns(g_original_net, CLONE_NEWNET);
    }
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, STDOUT_FILENO);
    execl(kScript.c_str(), kScript.c_str(), action, g_prefix.c_str(),
          std::string(action) == "up" ? "long30" : static_cast<char*>(nullptr),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Builds the chain and moves this process into its client, with the client's hosts file.
void EnterChain() {
  if (geteuid() != 0) return;
  g_prefix = "kvw" + std::to_string(getpid());
  if (!Script("up")) return;
  g_original_net = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  g_original_mnt = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  const int fd = open(("/run/netns/" + g_prefix + "-c").c_str(), O_RDONLY | O_CLOEXEC);
  const std::string hosts = "/etc/netns/" + g_prefix + "-c/hosts";
  g_in_client = fd >= 0 && setns(fd, CLONE_NEWNET) == 0 && unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  if (fd >= 0) close(fd);
}

// The process's resident memory in MiB (VmRSS).
double ResidentMib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

QApplication* App() {
  static int argc = 1;
  static char name[] = "monitor_window_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return app;
}

// The application, the texts and a fresh folder with a settings file holding `ini`; returns the
// folder.
std::string PrepareWindow(const char* ini) {
  App();
  korvelin::LoadLngTable();
  korvelin::InitTimeStampFormats();
  char pattern[] = "/tmp/korvelin-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern) ? pattern : "/tmp";
  korvelin::SetIniPathForTest(korvelin::FromUtf8(folder + "/Korvelin.ini"));
  std::ofstream(folder + "/Korvelin.ini") << ini;
  return folder;
}

void BM_UiStallWhileMonitoringThirtyHops(benchmark::State& state) {
  if (!g_in_client) {
    state.SkipWithError("needs root for the namespace chain");
    return;
  }
  const std::string folder = PrepareWindow("[Korvelin]\nm_monitor_interval=100\n");
  double worst_ms = 0;
  double worst_running_ms = 0;
  double idle_rss = 0;
  int rows = 0;
  for (auto _ : state) {
    CMainDialog dialog;
    dialog.CreateMainDialog()->show();
    dialog.m_host_edit->setText("10.77.29.2");
    // The first paint of a new window is start-up, not a stall of the run.
    const auto settle = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    idle_rss = std::max(idle_rss, ResidentMib());
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    qint64 longest_running = 0;  // after the first half second: the rounds alone
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      if (last >= 0) longest = std::max(longest, now - last);
      if (last >= 500000000) longest_running = std::max(longest_running, now - last);
      last = now;
    });
    clock.start();
    ticker.start();
    dialog.StartMonitorRun();
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ticker.stop();
    rows = dialog.m_monitor_list->model()->rowCount();
    dialog.StopRuns(2000);
    // The tick interval itself is not a stall.
    worst_ms = std::max(worst_ms, std::max<qint64>(0, longest - 1000000) / 1e6);
    worst_running_ms =
        std::max(worst_running_ms, std::max<qint64>(0, longest_running - 1000000) / 1e6);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
  state.counters["longest_stall_ms"] = worst_ms;
  state.counters["longest_stall_after_start_ms"] = worst_running_ms;
  state.counters["rows"] = rows;
  state.counters["target_ms"] = 16;
  state.counters["idle_rss_mib"] = idle_rss;
  state.counters["idle_rss_target_mib"] = 45;
  std::filesystem::remove_all(folder);
}

// A snapshot of `hops` hops after `rounds` rounds at one a second: every hop answers in 1 to 30 ms
// and loses one probe in twenty; at most the ring's 3600 samples a hop.
korvelin::MonitorSnapshotPtr HourSnapshot(int hops, uint32_t rounds) {
  auto snapshot = std::make_shared<korvelin::MonitorSnapshot>();
  snapshot->interval_ms = 1000;
  snapshot->rounds = rounds;
  snapshot->start_unix_us = 1797000000LL * 1000000;
  const uint32_t first =
      rounds > korvelin::MonitorSampleRing::kCapacity
          ? rounds - static_cast<uint32_t>(korvelin::MonitorSampleRing::kCapacity) + 1
          : 1;
  for (int h = 1; h <= hops; ++h) {
    korvelin::MonitorHop hop;
    hop.hop = h;
    hop.name = "router" + std::to_string(h) + ".chain.test";
    hop.samples.reserve(rounds - first + 1);
    for (uint32_t round = first; round <= rounds; ++round) {
      korvelin::MonitorSample sample;
      sample.round = round;
      const bool lost = (round + static_cast<uint32_t>(h)) % 20 == 0;
      sample.rtt_us = lost ? korvelin::MonitorSample::kLost
                           : static_cast<int32_t>(1000 * h + (round * 37 % 900));
      hop.samples.push_back(sample);
    }
    for (uint32_t round = 1; round <= rounds; ++round) {
      hop.stats.AddSent();
      if ((round + static_cast<uint32_t>(h)) % 20 == 0) {
        hop.stats.AddLost();
      } else {
        hop.stats.AddAnswer(korvelin::IpAddress::V4(htonl(0x0A4D0002 + (h << 8))),
                            1000 * h + (round * 37 % 900));
      }
    }
    snapshot->hops.push_back(std::move(hop));
  }
  return snapshot;
}

void BM_OneHourAtOneSecond(benchmark::State& state) {
  const std::string folder = PrepareWindow("[Korvelin]\n");
  constexpr int kHops = 30;
  constexpr uint32_t kRounds = 3600;
  // Feeding every round's snapshot would take an hour of building; one every 60 rounds grows the
  // samples the same way, and each is shown and drawn as a round's would be.
  constexpr uint32_t kStep = 60;
  double growth = 0, longest_show_ms = 0;
  for (auto _ : state) {
    CMainDialog dialog;
    dialog.CreateMainDialog()->show();
    QTreeView* list = dialog.m_monitor_list;
    dialog.ShowMonitorPlace();
    korvelin::ShowMonitorSnapshot(list, HourSnapshot(kHops, 1));
    dialog.ShowChosenHopChart();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double before = ResidentMib();
    for (uint32_t rounds = kStep; rounds <= kRounds; rounds += kStep) {
      korvelin::MonitorSnapshotPtr snapshot = HourSnapshot(kHops, rounds);
      const auto started = Clock::now();
      korvelin::ShowMonitorSnapshot(list, std::move(snapshot));
      dialog.ShowChosenHopChart();
      list->viewport()->repaint();
      dialog.m_hop_chart->repaint();
      longest_show_ms =
          std::max(longest_show_ms,
                   std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    growth = std::max(growth, ResidentMib() - before);
  }
  state.counters["hour_growth_mib"] = growth;
  state.counters["hour_growth_target_mib"] = 10;
  state.counters["show_and_draw_3600_samples_ms"] = longest_show_ms;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OneHourAtOneSecond)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiStallWhileMonitoringThirtyHops)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  EnterChain();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_prefix.empty()) Script("down");
  // Name look-ups of the monitor may still be in the resolver.
  _exit(0);
}
