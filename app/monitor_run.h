// The window's monitor runs: one worker per run probes (RunMonitorSession) and hands each round's
// snapshot to a second thread of the run, which passes it to the UI thread through the UI bridge.
// The prober never waits for the UI thread, so a busy window cannot stretch the measured times;
// the view gets at most the latest snapshot once per round (older ones not yet shown are
// dropped), and the UI thread never waits for either thread.
//
// Cancelling: each run has a number; Start and Stop make a new one current and cancel the old
// run's token, which ends its echo wait at once. Every write of a run (rows and message lines) is
// checked against the current number on the UI thread, so a stale run writes nothing.
// snapshots are immutable and shared, so handing one over copies nothing.
//
// Threading: Start, Stop and the destructor on the UI thread (in tests: the thread that owns the
// bridge). Both threads of a run are detached; WaitIdle waits for them (exit and tests).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ui_bridge.h"
#include "monitor/monitor_session.h"
#include "trace/list_view.h"

namespace korvelin {

class MonitorRunner {
 public:
  // `apply` runs on the UI thread with the snapshot of the latest round (never null).
  // `msg_list` gets the run's message lines. `socket_factory` empty: the Linux probe socket.
  MonitorRunner(std::shared_ptr<UiBridge> bridge, std::shared_ptr<ListView> msg_list,
                std::function<void(const MonitorSnapshotPtr&)> apply,
                ProbeSocketFactory socket_factory = {});
  ~MonitorRunner();
  MonitorRunner(const MonitorRunner&) = delete;
  MonitorRunner& operator=(const MonitorRunner&) = delete;

  // Called on a run's prober thread, before it probes, with the run's host while the run is
  // current (the window adds it to the history and keeps it as the last host). Set before Start.
  void SetHostKeeper(std::function<void(const std::u16string&)> keep_host) {
    keep_host_ = std::move(keep_host);
  }

  // Ends the current run, if any, and starts monitoring as `options` say.
  void Start(const MonitorSessionOptions& options);
  // Ends the current run without starting another.
  void Stop();
  // True while a started run has not been stopped (it may have ended by itself).
  bool active() const { return active_; }
  // Waits up to `timeout_ms` for every run's threads to end; true when none is left.
  bool WaitIdle(int timeout_ms);

 private:
  struct Shared {
    std::atomic<uint64_t> current{0};
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;  // threads, under mutex
  };
  struct Run;

  std::shared_ptr<UiBridge> bridge_;
  std::shared_ptr<ListView> msg_list_;
  std::function<void(const MonitorSnapshotPtr&)> apply_;
  ProbeSocketFactory socket_factory_;
  std::function<void(const std::u16string&)> keep_host_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<Run> run_;  // the current run's
  bool active_ = false;
};

}  // namespace korvelin
