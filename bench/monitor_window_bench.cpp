// The window while it monitors the thirty hops of the "long30" chain of scripts/netns-chain.sh
// at 100 ms: the longest stall of the UI thread's event loop over three seconds of rounds (the
// list is updated every round). Target: longest_stall_ms <= 16. Needs root (the chain); skips
// itself otherwise.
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
#include "app/monitor_run.h"
#include "lang/language_table.h"
#include "platform/utf.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"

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

void BM_UiStallWhileMonitoringThirtyHops(benchmark::State& state) {
  if (!g_in_client) {
    state.SkipWithError("needs root for the namespace chain");
    return;
  }
  App();
  korvelin::LoadLngTable();
  korvelin::InitTimeStampFormats();
  char pattern[] = "/tmp/korvelin-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern) ? pattern : "/tmp";
  korvelin::SetIniPathForTest(korvelin::FromUtf8(folder + "/Korvelin.ini"));
  std::ofstream(folder + "/Korvelin.ini") << "[Korvelin]\nm_monitor_interval=100\n";
  double worst_ms = 0;
  double worst_running_ms = 0;
  int rows = 0;
  for (auto _ : state) {
    CMainDialog dialog;
    dialog.CreateMainDialog()->show();
    dialog.m_host_edit->setText("10.77.29.2");
    // The first paint of a new window is start-up, not a stall of the run.
    const auto settle = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
  std::filesystem::remove_all(folder);
}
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
