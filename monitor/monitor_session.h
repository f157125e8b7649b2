// One monitor run from a host text, as the window and korvelin-trace start it: resolve the host
// (its first address of the family the trace would choose: ResolveHost with the current family
// choice), say what is monitored, open the probe socket, run the rounds with
// the reverse look-ups of the hops, and hand out the report once per round.
//
// Threading: RunMonitorSession on a worker (or the console program's main thread); the output is
// called on that thread. Cancel through the thread's current CancelToken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "monitor/monitor.h"
#include "probe/icmp_echo.h"
#include "probe/probe_options.h"
#include "probe/probe_socket.h"

namespace korvelin {

struct MonitorSessionOptions {
  std::u16string host;
  int max_hops = 30;
  int interval_ms = kMonitorDefaultIntervalMs;
  int timeout_ms = 2000;
  uint64_t rounds = 0;  // 0: until cancelled
  bool names = true;    // reverse look-ups of the hop addresses
  // After the last round: how long to wait for look-ups still going before the final report.
  int name_wait_ms = 0;
  // Samples each hop keeps (MonitorOptions::samples_kept).
  size_t samples_kept = MonitorSampleRing::kCapacity;
  // With names: a cache shared with other sessions (borrowed, outlives the session); null: the
  // session makes its own.
  HopNameCache* names_cache = nullptr;
  // AS numbers and places of the hops (shared with the caller; null: none).
  std::shared_ptr<HopAsCache> hop_info;
  // The probes of the Linux probe socket (used when no socket factory is given).
  ProbeOptions probe;
};

class MonitorSessionOutput {
 public:
  virtual ~MonitorSessionOutput() = default;
  // Message lines (the trace's images: information and error).
  virtual void OnInfo(const std::u16string& text) = 0;
  virtual void OnError(const std::u16string& text) = 0;
  // A snapshot once before each round after the first, and once at the end.
  virtual void OnReport(const MonitorSnapshotPtr& snapshot) = 0;
  // The final snapshot, after the wait for the names; not called when the run could not start.
  virtual void OnFinished(const MonitorSnapshotPtr& snapshot) = 0;
};

// Makes the probe socket of a run; tests and benchmarks choose the socket kinds.
using ProbeSocketFactory = std::function<std::unique_ptr<ProbeSocket>()>;

// Runs the session. False, after an error line, when the host does not resolve (the trace's
// text, string 39 and the host) or no probe socket can be opened (string 12, followed by the
// information line string 35, with the last error set to the socket's error, ERROR_ACCESS_DENIED
// when rights are missing); true once the rounds ran (also when cancelled). `target` gets the
// probed address when it is not null. `socket_factory` empty means the
// Linux probe socket for `options.probe` (ICMP: ping socket first).
bool RunMonitorSession(const MonitorSessionOptions& options, MonitorSessionOutput* output,
                       IpAddress* target = nullptr, const ProbeSocketFactory& socket_factory = {});

}  // namespace korvelin
