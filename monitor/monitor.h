// The monitor: probes every hop of a path again and again and keeps loss, round-trip times and
// jitter per hop.
//
// Each round sends one echo request for every TTL from 1 to the current path length, each with
// its own sequence number, in increasing order of TTL and spread evenly over the interval: the
// probe of TTL t leaves (t-1) x interval / length after the round's start, length being the path
// length when the round starts, so answers never bunch up behind a slow link and a router never
// sees more than one probe of a round. The path length starts at the hop limit and shrinks to
// the destination's hop once the destination answers; a round then ends at the destination.
// Rounds start every interval whether or not the previous round's answers are in; a probe counts as
// lost when no answer came within the echo time-out, so a silent hop costs no waiting and a run of
// N rounds ends at most one time-out after its last round was sent. Memory does not grow with the
// number of rounds: each hop keeps its statistics and a ring of its recent samples
// (monitor/monitor_sample_ring.h).
//
// Threading: Run on one thread (a worker); the round callback is called on that thread. Cancel
// through the thread's current CancelToken (platform/cancel.h): the wait ends at once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "hopinfo/hop_name_cache.h"
#include "monitor/monitor_hop_stats.h"
#include "monitor/monitor_sample_ring.h"
#include "monitor/monitor_snapshot.h"
#include "probe/probe_socket.h"

namespace korvelin {

inline constexpr int kMonitorDefaultIntervalMs = 1000;
inline constexpr int kMonitorMinIntervalMs = 100;
// The interval menu's and korvelin-trace's upper end.
inline constexpr int kMonitorMaxIntervalMs = 60000;

struct MonitorOptions {
  IpAddress destination;                        // IPv4 or IPv6; the socket opens that family
  int max_hops = 30;                            // the hop limit: TTLs 1..max_hops (1-255)
  int interval_ms = kMonitorDefaultIntervalMs;  // raised to kMonitorMinIntervalMs when below
  int timeout_ms = 2000;                        // a probe's echo time-out
  uint64_t rounds = 0;                          // 0: until cancelled
  // Samples each hop keeps (and each snapshot copies); fewer keep a large exporter small.
  size_t samples_kept = MonitorSampleRing::kCapacity;
};

class Monitor {
 public:
  using Clock = std::function<int64_t()>;  // microseconds, the socket's time base

  // `socket` and `names` (null: no name look-ups) are borrowed and must outlive Run. `clock`
  // empty means MonotonicMicros.
  Monitor(ProbeSocket* socket, const MonitorOptions& options, HopNameCache* names,
          Clock clock = {});

  // Opens the socket and runs the rounds until the asked number is done and every probe is
  // answered or lost, or until cancelled. `on_round` (may be empty) gets a snapshot once before
  // each round after the first and once at the end. False when the socket could not be opened
  // (`error` set as ProbeSocket::Open sets it); true otherwise, also when cancelled.
  bool Run(const std::function<void(const MonitorSnapshotPtr&)>& on_round, uint32_t* error);

  // A new snapshot of the run as it stands (copies the hops' statistics and samples: about
  // 60 kB per hop once the rings are full). Never null.
  MonitorSnapshotPtr Report() const;

  // The current path length.
  int path_length() const { return path_length_; }
  // The latest local send failure (an IP_* status), 0 when every send went out.
  uint32_t last_send_error() const { return last_send_error_; }

 private:
  struct Probe {
    uint8_t ttl = 0;
    bool done = false;  // answered, lost, or beyond the path
    int64_t sent_us = 0;
    uint64_t sample = 0;  // its position in the hop's sample ring
  };
  struct Hop {
    MonitorHopStats stats;
    MonitorSampleRing samples;
    UnreachableAnswer unreachable;  // what the latest answer said when it was unreachable
  };

  // Sends the current round's probe of `ttl`.
  void SendProbe(int ttl);
  void Answer(const ProbeAnswer& answer);
  void Lose(const Probe& probe);
  void ExpireDue(int64_t now_us);
  int64_t Now() const;

  ProbeSocket* socket_;
  MonitorOptions options_;
  HopNameCache* names_;
  Clock clock_;
  std::vector<Hop> hops_;  // index TTL-1
  int64_t start_unix_us_ = 0;
  int64_t start_us_ = 0;
  int path_length_ = 0;
  uint64_t rounds_sent_ = 0;
  uint64_t path_changes_ = 0;
  uint64_t last_path_change_round_ = 0;
  uint32_t last_send_error_ = 0;
  // Probes in send order; their sequence numbers run on from front_sequence_ without a gap, so a
  // sequence finds its probe by its distance from the front.
  std::deque<Probe> in_flight_;
  uint16_t front_sequence_ = 0;
  uint16_t next_sequence_ = 0;
};

}  // namespace korvelin
