// The trace run that Enter starts, without any window: the run logic drives three ListViews, a
// small window interface for the host field and the swap of the result lists, and an engine
// (route trace, name query, ping mode) that tests can script.
//
// Cancelling: every run has a number. Start() makes a new number current and cancels the old
// run's token, which interrupts its echo waits; from that moment every write of the old run (to a
// list, the host field, the history or the settings file) is dropped, because each goes through
// a gate that checks the number and that no new run can pass between the check and the write.
// List and window writes pass the UI gate (in the window: on the UI thread, where Start() runs
// too); history and settings writes pass the counter's own lock, held only for that file work.
//
// Threading: Start() on the UI thread (in tests: the test's thread). Each run is one detached
// worker thread; the UI thread never waits for it (except WaitIdle, for tests and the exit).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hopinfo/hop_as_cache.h"
#include "platform/cancel.h"
#include "probe/probe_options.h"
#include "trace/forwarding_list_view.h"
#include "trace/icmp_api.h"
#include "trace/list_view.h"

namespace korvelin {

// The run numbers. Run 0 is never current once a run has begun.
class RunCounter {
 public:
  // Makes a new number current and returns it. Waits for a file write of an older run to end.
  uint64_t BeginRun();
  // Makes every run stale at once, without waiting: a file write already under way finishes
  // (WaitForFileWork waits for it), every later write of those runs is dropped. For the close,
  // where no new run follows: a write may take seconds on a busy disk.
  void EndRuns() { current_.fetch_add(1); }
  bool IsCurrent(uint64_t run) const { return current_.load() == run; }
  uint64_t Current() const { return current_.load(); }
  // Runs `fn` under the counter's lock when `run` is current; true when it ran. `fn` must not
  // wait for the UI thread.
  bool IfCurrentLocked(uint64_t run, const std::function<void()>& fn);
  // Runs `fn` under the counter's lock whatever run is current: file work outside the runs (the
  // monitor's host) that must not interleave with theirs and that the exit waits for.
  void Locked(const std::function<void()>& fn);
  // Waits up to `timeout_ms` for file work under the lock to end; true when none is left.
  bool WaitForFileWork(int timeout_ms);

 private:
  // Counts file work under mutex_ (a count, not a timed lock, which the race checkers miss).
  class Busy;
  std::recursive_mutex mutex_;
  std::mutex busy_mutex_;
  std::condition_variable busy_changed_;
  int busy_ = 0;  // under busy_mutex_
  std::atomic<uint64_t> current_{0};
};

// Runs list and window operations of a run only while the run is current.
class RunGate {
 public:
  virtual ~RunGate() = default;
  // Runs `fn` when `run` is current, with no new run beginning before `fn` has ended; true when
  // it ran.
  virtual bool IfCurrent(uint64_t run, const std::function<void()>& fn) = 0;
};

// A gate through the counter's lock: for windowless lists (tests, the console program).
class LockedRunGate : public RunGate {
 public:
  explicit LockedRunGate(std::shared_ptr<RunCounter> counter) : counter_(std::move(counter)) {}
  bool IfCurrent(uint64_t run, const std::function<void()>& fn) override {
    return counter_->IfCurrentLocked(run, fn);
  }

 private:
  std::shared_ptr<RunCounter> counter_;
};

// A ListView whose every call passes the gate for one run: a stale run's writes are dropped and
// its reads give 0, empty or -1.
class GuardedListView : public ForwardingListView {
 public:
  GuardedListView(std::shared_ptr<ListView> inner, std::shared_ptr<RunGate> gate, uint64_t run)
      : ForwardingListView(std::move(inner)), gate_(std::move(gate)), run_(run) {}

 protected:
  void Forward(const std::function<void()>& call) override { gate_->IfCurrent(run_, call); }

 private:
  std::shared_ptr<RunGate> gate_;
  uint64_t run_;
};

// What the run does to the window besides the lists. Called only inside the UI gate (in the
// window: on the UI thread).
class TraceRunWindow {
 public:
  virtual ~TraceRunWindow() = default;
  // The host field's whole text.
  virtual std::u16string HostText() = 0;
  // Sets the host field empty, then to `text`, and selects its first 1000 characters.
  virtual void ResetHostText(const std::u16string& text) = 0;
  // Moves the focus from the host field (to the status bar; the message list is told it got it).
  virtual void MoveFocusFromHostField() = 0;
  // The ping list takes the hop list's exact place and is shown on top; the hop list is hidden.
  virtual void ShowPingListInHopListPlace() = 0;
  // The ping list is hidden and the hop list shown.
  virtual void ShowHopList() = 0;
  // The hop list gets its AS and country columns after its three (`shown`) or loses them.
  virtual void ShowHopInfoColumns(bool shown) = 0;
};

// The three engine steps of a run. The lists are the run's guarded lists.
class TraceRunEngine {
 public:
  virtual ~TraceRunEngine() = default;
  virtual void Trace(ListView* hop_list, ListView* msg_list, const std::u16string& host,
                     uint8_t max_hops, uint32_t ping_timeout, uint32_t pings_per_hop) = 0;
  virtual void QueryHostNames(const std::shared_ptr<ListView>& hop_list,
                              const std::shared_ptr<ListView>& msg_list, int32_t timeout_ms) = 0;
  // `read_host` gives the host field's current text; `owner` shows failure texts.
  virtual void PingRun(ListView* ping_list, TraceTextOwner* owner,
                       const std::function<std::u16string()>& read_host, int32_t ping_cnt) = 0;
};

// The real engine: CMyTraceRoute, HostNameQuery (one per engine, so each query abandons the
// previous one's workers), PingRun with the Probe submenu's kind and port as they stand when the
// ping run starts (SettingsProbeOptions): PingHost for ICMP, the default, else UDP or TCP probes.
std::shared_ptr<TraceRunEngine> MakeRealTraceRunEngine();

// The probes the Settings menu's Probe submenu chose (m_probe_protocol, m_probe_port, brought
// into their ranges), as they stand in memory; any thread.
ProbeOptions SettingsProbeOptions();

// Writes to the history and the settings file, behind a seam so the run logic can be tested
// against the real settings code or watched.
struct TraceRunFiles {
  std::function<void(const std::u16string& host)> add_host_to_history;
  std::function<void(const std::u16string& host)> write_last_host;
};
// AddHostToHistory and WriteIniString("Edit", "host", text).
TraceRunFiles RealTraceRunFiles();

// Makes a run's hop information as the run starts (on its worker): null when no source is on;
// `error` gets one line when a database is set but cannot be used, and is empty otherwise.
using TraceRunHopInfo = std::function<std::shared_ptr<HopAsCache>(std::string* error)>;
// The Settings menu's choices (GetHopInfoConfig), with the host-name time-out for the queries.
TraceRunHopInfo RealTraceRunHopInfo();

struct TraceRunParts {
  std::shared_ptr<ListView> hop_list, msg_list, ping_list;  // thread-safe
  std::shared_ptr<TraceRunWindow> window;
  std::shared_ptr<TraceRunEngine> engine;
  TraceRunFiles files = RealTraceRunFiles();
  TraceRunHopInfo hop_info;  // unset: no AS or country columns
  std::shared_ptr<RunCounter> counter;
  std::shared_ptr<RunGate> ui_gate;  // LockedRunGate over `counter` when null
};

// One run, on the calling thread (the runner's worker; tests call it directly): "Please Wait ..."
// on top of the message list, the hop list emptied, the host text read, re-set and selected, the
// history and the "host" value written, the focus moved, the four settings clamped, then the ping
// mode (Ctrl) or the route trace followed, when rows exist, by string 27 and the name query.
// A run that cannot read the host field (the window is closing) ends there and writes nothing.
// With hop information (`hop_info` gives a cache) the trace's hop list shows the AS and country
// columns, filled as the answers arrive (HopAsColumns): during the trace, then beside the name
// query on a thread of the run's own, joined before the run ends, for at most
// HopAsAnswerWaitMs of the host-name time-out. Without it the columns are taken away; a
// database that cannot be used adds one error line (string 177).
void TraceRun(const TraceRunParts& parts, uint64_t run, bool ctrl_down);

class TraceRunner {
 public:
  explicit TraceRunner(TraceRunParts parts);
  ~TraceRunner();

  // Ends the current run (its writes are dropped from now on, its echo wait is interrupted) and
  // starts a new one on a worker thread. `ctrl_down`: Ctrl was held as Enter was pressed.
  void Start(bool ctrl_down);
  // Ends the current run without starting another (the window is closing), without waiting for
  // anything: a file write of the run already under way still finishes (WaitForFileWork).
  void Stop();
  // Waits up to `timeout_ms` for every started worker to end; true when none is left. Name
  // look-up threads are not counted: they never write after their run ended.
  bool WaitIdle(int timeout_ms);
  // Waits up to `timeout_ms` for a history or settings write under way to end; true when done.
  bool WaitForFileWork(int timeout_ms) { return parts_.counter->WaitForFileWork(timeout_ms); }
  // The id of the latest worker (0 before the first and just before each start).
  uint32_t worker_id() const { return worker_id_.load(); }
  const std::shared_ptr<RunCounter>& counter() const { return parts_.counter; }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
  };
  TraceRunParts parts_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<CancelToken> cancel_;  // the current run's; UI thread only
  std::atomic<uint32_t> worker_id_{0};
  uint32_t next_worker_id_ = 1;
};

}  // namespace korvelin
