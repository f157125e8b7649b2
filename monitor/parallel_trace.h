// The fast one-shot trace of korvelin-trace: every hop's probes in flight at once on one probe
// socket, as the monitor's rounds keep them, with the hop rows, message lines and statistics of
// the hop-by-hop trace (trace/trace_route.h), reported through its reports in hop order.
//
// It lives beside the monitor because it is the monitor's machinery made one-shot: many probes
// on one socket told apart by sequence number, the path cut at the destination's hop. It reports
// through CTraceRoute's virtual reports, so the rows and texts come from the one formatting code
// of the hop-by-hop engine, which stays what the window runs for Enter.
//
// Sending: the probes go out in one burst, hops in increasing order and each hop's probes back to
// back (the nearest hop first, so the destination gets the probes of its own hop before any sent
// beyond it), as the classic tracers send them; a router thus gets its few probes at once and the
// destination, whose answers may be limited (UDP's port unreachable: a burst of a few, then a
// few per second to one host), answers its own hop's probes first. Answers already in are read
// between hops: once the destination answered, the burst stops at its hop. The burst runs at most
// kLookAheadHops hops beyond the farthest hop that has answered, so that a slow path does not get
// the probes of every hop up to the limit before the destination can be heard (each of them
// reaches the destination and comes back); when no answer moves that bound on for
// kBurstHoldUs, the burst goes on by kLookAheadHops hops, so silent hops still cost little more
// than one time-out. Where the socket keeps a hop's flow only while one probe of the hop is open
// (TCP with a fixed flow on an unprivileged socket), a hop's later probes go once the one before
// was answered or lost: hops stay in parallel, the probes of one hop follow one another on one
// flow.
//
// Waiting (the classic parallel tracer's MAX,HERE,NEAR rule): a probe is lost once it waited
// MAX; once another probe of its hop was answered, after HERE times that answer's round-trip
// time; once a later hop (up to the destination) answered, after NEAR times the round-trip time
// of the nearest such hop (its longest). A bounded wait is never below kWaitFloorUs, nor above
// MAX; a factor of 0 switches its bound off. The trace ends when every probe up to the
// destination's hop (or the hop limit) is answered or lost.
//
// As the hop-by-hop trace: an answer that says "unreachable" ends its hop and the path there (no
// further probe of that hop or beyond it counts), and a probe that cannot be sent from this
// machine stops the trace at once; both are reported as Trace reports them, and the reports'
// end() tells how the trace ended.
//
// Threading: Trace runs on one thread; the reports are called on it. Cancel through the thread's
// current CancelToken (platform/cancel.h): the trace then returns false with last error
// ERROR_CANCELLED.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "probe/probe_socket.h"
#include "trace/list_view.h"
#include "trace/trace_route.h"

namespace korvelin {

inline constexpr int64_t kWaitFloorUs = 5000;
// About the probes the classic parallel tracer keeps in flight (16, with three to a hop): each
// probe sent beyond an unknown destination reaches it and comes back, on a slow link in the same
// queues as the answers still awaited.
inline constexpr int kLookAheadHops = 5;
inline constexpr int64_t kBurstHoldUs = 20000;

struct ParallelTraceOptions {
  int max_hops = 30;       // TTLs 1..max_hops (0: resolve and announce only, as Trace)
  int pings_per_hop = 3;   // probes per hop (at least 1)
  int max_wait_ms = 2000;  // MAX
  double here = 3;         // HERE
  double near = 10;        // NEAR
  int first_hop = 1;  // the first TTL probed and reported (1..max_hops)
  // Follows each "Tracing to" line when not empty: the probe kind of a trace that does not send
  // ICMP echo requests, as ProbeSummaryText gives it.
  std::u16string probe_text;
};

class ParallelTrace {
 public:
  using Clock = std::function<int64_t()>;  // microseconds, the socket's time base

  // `reports` gets the reports Trace would make (OnInfo, OnError, OnPing, OnHop); `hop_list`
  // (may be null) gets one row per hop, appended as the hop's report is made; `socket` is
  // opened by Trace. All borrowed; they must outlive Trace. `clock` empty: MonotonicMicros.
  ParallelTrace(CTraceRoute* reports, ListView* hop_list, ProbeSocket* socket, Clock clock = {});

  // Traces the route to `host`. True when it ran to its end (as CTraceRoute::Trace); false when
  // the host does not resolve, the socket cannot be opened (string 12 and string 35 reported,
  // last error the socket's), a report stopped it or the run was cancelled (ERROR_CANCELLED).
  bool Trace(const std::u16string& host, const ParallelTraceOptions& options);

 private:
  struct Probe {
    int ttl = 0;
    int ping = 0;  // 1-based
    bool sent = false;
    bool done = false;  // answered or lost
    bool answered = false;
    int64_t sent_us = 0;
    int64_t rtt_us = 0;
    IpAddress from;
    uint32_t error = 0;             // lost: why; an unreachable answer: its status
    UnreachableAnswer unreachable;  // what an unreachable answer said
    bool send_failed = false;       // it never left this machine
    int send_errno = 0;
  };

  Probe& At(int ttl, int ping) {
    return probes_[static_cast<size_t>((ping - 1) * max_hops_ + (ttl - 1))];
  }
  // Whether `probe` is to go out now that the burst has reached its hop (see one_open_per_hop_).
  bool Due(const Probe& probe) const;
  // Sends `probe`; false when it could not be sent (`send_failed_ttl_` then says which hop).
  bool SendProbe(const IpAddress& destination, Probe* probe);
  // Sends hop `ttl`'s probes that are due; false when one could not be sent.
  bool SendHop(const IpAddress& destination, int ttl);
  // Sends the probes of the hops before `next_ttl` that have become due since the burst passed
  // their hop; `sent` tells whether any did. False when one could not be sent.
  bool SendWaiting(const IpAddress& destination, int next_ttl, bool* sent);
  void Answer(const ProbeAnswer& answer, const IpAddress& destination);
  // The end of each open probe's wait (kNever for the others), by probe index: the least of the
  // fixed wait and its hop's HERE and NEAR bounds.
  void Deadlines(std::vector<int64_t>* deadlines_us) const;
  // Marks the probes whose wait is over at `now_us` as lost, once the answers already in are
  // read (they count by the time they were received); `next_deadline_us` gets the earliest wait
  // that is not over. False when that read failed.
  bool ExpireDue(const IpAddress& destination, int64_t now_us, int64_t* next_deadline_us);
  // The longest round-trip time of hop `ttl`'s answers, -1 before any.
  int64_t LongestRtt(int ttl) const;
  bool HopDone(int ttl);
  // Reports hop `ttl` (OnPing for each answer, then OnHop) with `stats` as reported; false when
  // a report stopped the trace.
  bool ReportHop(int ttl, HopStats* stats);
  // Reports the hop whose probe could not be sent and the trace's end; always false.
  bool ReportSendFailure(const IpAddress& destination);
  int64_t Now() const;

  CTraceRoute* reports_;
  ListView* hop_list_;
  ProbeSocket* socket_;
  Clock clock_;
  ParallelTraceOptions options_;
  int max_hops_ = 0;
  int first_hop_ = 1;
  int cut_ = 0;                // the highest hop that counts: the destination's once it answered
  bool reached_ = false;       // the destination answered
  int burst_limit_ = 0;        // the farthest hop the burst may send to now
  int64_t burst_limit_us_ = 0;  // when burst_limit_ last moved on
  int send_failed_ttl_ = 0;    // the hop whose probe could not be sent, 0 when none
  // The socket keeps a hop's flow only with one probe of the hop open at a time: a probe goes
  // once the hop's earlier one was answered or lost (which Forgets it).
  bool one_open_per_hop_ = false;
  std::vector<Probe> probes_;  // by ping, then TTL; index = sequence - first_sequence_
  uint16_t first_sequence_ = 0;
};

}  // namespace korvelin
