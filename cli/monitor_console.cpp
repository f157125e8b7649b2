#include "cli/monitor_console.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>

#include "cli/exit_status.h"
#include "hopinfo/hop_name_cache.h"
#include "platform/cancel.h"
#include "platform/last_error.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "report/monitor_report.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

// The signals that end a monitor with its report: Ctrl+C, what `timeout`, `kill` and service
// managers send, and the loss of the terminal.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The run's token, for the signal handler. CancelToken::Cancel only flips an atomic flag and
// writes its eventfd, both safe in a signal handler, as are the lock-free counter, signal and
// raise.
CancelToken* g_interrupt_token = nullptr;
std::atomic<int> g_end_requests{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The first signal ends the run, which then prints its report; a second one ends the program at
// once, as if no handler had been installed.
void OnEndSignal(int number) {
  if (g_end_requests.fetch_add(1) == 0 && g_interrupt_token != nullptr) {
    g_interrupt_token->Cancel();
    return;
  }
  signal(number, SIG_DFL);
  raise(number);
}

std::string OneLine(const std::u16string& text) {
  std::string line;
  for (char c : ToUtf8(text)) {
    if (c != '\n' && c != '\r') line += c;
  }
  return line;
}

class ConsoleOutput : public MonitorSessionOutput {
 public:
  void OnInfo(const std::u16string& text) override { Line("info: ", text); }
  void OnError(const std::u16string& text) override { Line("error: ", text); }
  void OnReport(const MonitorSnapshotPtr& snapshot) override { SayWhySendsFail(*snapshot); }
  void OnFinished(const MonitorSnapshotPtr& snapshot) override {
    SayWhySendsFail(*snapshot);
    final_snapshot = snapshot;
  }

  MonitorSnapshotPtr final_snapshot;  // null until the run finished

 private:
  // The first time probes could not be sent: one error line with the system's reason, as the
  // trace gives it ("Sending to 10.77.3.2 failed: Network is unreachable").
  void SayWhySendsFail(const MonitorSnapshot& snapshot) {
    if (send_failure_told_ || snapshot.send_failures == 0) return;
    send_failure_told_ = true;
    OnError(SendFailureText(snapshot.destination, snapshot.last_send_errno,
                            snapshot.last_send_error));
  }

  bool send_failure_told_ = false;

  static void Line(const char* prefix, const std::u16string& text) {
    std::fprintf(stderr, "%s%s\n", prefix, OneLine(text).c_str());
    std::fflush(stderr);
  }
};

}  // namespace

int RunMonitorConsole(const MonitorSessionOptions& options, MonitorReportFormat format) {
  auto token = std::make_shared<CancelToken>();
  ScopedCancelToken scope(token);
  g_interrupt_token = token.get();
  g_end_requests = 0;
  struct sigaction action {};
  struct sigaction previous[std::size(kEndSignals)] = {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  for (int number : kEndSignals) sigaddset(&action.sa_mask, number);
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    sigaction(kEndSignals[i], &action, &previous[i]);
  }

  ConsoleOutput output;
  IpAddress target;
  const bool ran = RunMonitorSession(options, &output, &target);

  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    sigaction(kEndSignals[i], &previous[i], nullptr);
  }
  g_interrupt_token = nullptr;
  if (!ran || !output.final_snapshot) return UnansweredExitStatus(GetLastError(), 0);
  const MonitorSnapshot& snapshot = *output.final_snapshot;

  MonitorRunInfo info;
  info.host = ToUtf8(options.host);
  info.target = IpAddressText(target);
  info.interval_ms = std::max(options.interval_ms, kMonitorMinIntervalMs);
  info.protocol = ProbeKindName(options.probe.kind);
  info.port = options.probe.kind == ProbeKind::kIcmp ? 0 : ProbePort(options.probe);
  std::string text;
  switch (format) {
    case MonitorReportFormat::kTable:
      text = MonitorProbeLine(info) + MonitorTableReport(snapshot, options.hop_info != nullptr);
      break;
    case MonitorReportFormat::kJson:
      text = MonitorJsonReport(info, snapshot);
      break;
    case MonitorReportFormat::kCsv:
      text = MonitorCsvReport(info, snapshot);
      break;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // Reached when the destination answered in at least one round.
  for (const MonitorHop& hop : snapshot.hops) {
    if (hop.stats.received() > 0 && hop.stats.last_address().SameHost(target)) return kExitReached;
  }
  // Not one probe left the machine (no route, network down, not permitted).
  if (snapshot.sends_out == 0 && snapshot.send_failures > 0) return kExitSendFailed;
  return kExitNotReached;
}

}  // namespace korvelin
