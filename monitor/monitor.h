// The monitor: probes every hop of a path again and again and keeps loss, round-trip times and
// jitter per hop.
//
// Each round sends one echo request for every TTL from 1 to the current path length, each with
// its own sequence number, in increasing order of TTL and spread evenly over the interval: the
// probe of TTL t leaves (t-1) x interval / length after the round's start, length being the path
// length when the round starts, so answers never bunch up behind a slow link and a router never
// sees more than one probe of a round (a round stops at the path's end when that is cut while it
// goes out). Rounds start every interval whether or not the previous round's answers are in; a
// probe counts as lost when no answer came within the echo time-out, so a silent hop costs no
// waiting and a run of N rounds ends at most one time-out after its last round was sent. Memory
// does not grow with the number of rounds: each hop keeps its statistics and a ring of its recent
// samples (monitor/monitor_sample_ring.h).
//
// The path's length follows the evidence of rounds. A round "ends at D" when the destination (or
// a hop answering unreachable, behind which nothing answers either) answered its probe of TTL D
// (the lowest such TTL) and a probe beyond D was answered so too, or, failing that, once every
// probe of the round is answered, lost or not sent; a router answering beyond D before that
// contradicts it (the answer at D was then not the path's end, or was forged). A silent hop
// before D holds nothing up.
// - Finding the path: the path starts at the hop limit; the first round that ends at D cuts it
//   to D.
// - Shorter path: once the path is known, a round ending at D below the current length counts
//   towards D; kPathConfirmRounds such rounds in a row (a round contradicting or ending elsewhere
//   starts the count again) cut the path to D and count as a route change. Until then the hops
//   beyond stay, answered by the destination or lost, as they are.
// - Longer path: a router answering at or beyond the current end (the destination's hop) shows
//   the path grew: it is probed to the hop limit again, counted as a route change, and found
//   again by the first round that ends.
// Hops cut away are forgotten (their statistics and samples); answers to probes sent before a cut
// count for nothing but the evidence.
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
// Rounds in a row that must end at a lower hop before the known path is cut to it.
inline constexpr int kPathConfirmRounds = 3;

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

  // AS numbers and places of the hop addresses (borrowed, must outlive Run; null: none). Set
  // before Run.
  void SetHopInfo(HopAsCache* hop_info) { hop_info_ = hop_info; }

  // The current path length.
  int path_length() const { return path_length_; }
  // The latest local send failure (an IP_* status), 0 when every send went out.
  uint32_t last_send_error() const { return last_send_error_; }

 private:
  struct Probe {
    uint8_t ttl = 0;
    bool done = false;  // answered or lost
    uint32_t round = 0;
    uint32_t generation = 0;  // the hop's generation when sent
    int64_t sent_us = 0;
    uint64_t sample = 0;  // its position in the hop's sample ring
  };
  struct Hop {
    MonitorHopStats stats;
    MonitorSampleRing samples;
    UnreachableAnswer unreachable;  // what the latest answer said when it was unreachable
    uint32_t generation = 0;        // counts the cuts that forgot this hop
  };
  // What the probes of one round met, per TTL: the evidence for the path's length. kEnd: the
  // destination, or an unreachable answer (nothing behind it answers either).
  enum class Outcome : uint8_t { kOpen, kRouter, kEnd, kLost, kNotSent };
  struct Round {
    uint32_t number = 0;
    int open = 0;  // probes not yet answered, lost or given up
    bool judged = false;
    std::vector<Outcome> outcomes;  // index TTL-1, the path's length when the round started
  };

  // Sends the current round's probe of `ttl`.
  void SendProbe(int ttl);
  void Answer(const ProbeAnswer& answer);
  void Lose(const Probe& probe);
  void CountAnswer(const Probe& probe, const ProbeAnswer& answer);
  // Gives up the probes whose time-out has passed at `now_us`, once the answers already in are
  // read (they count by the time they were received); false when that read failed.
  bool ExpireDue(int64_t now_us);
  // Records what the probe of `ttl` in round `number` met and judges the round.
  void Settle(uint32_t number, int ttl, Outcome outcome);
  void Judge(Round& round);
  void CutPath(int length);
  void NewRouteChange(uint32_t round);
  bool Current(const Probe& probe) const {
    return probe.ttl <= path_length_ && hops_[probe.ttl - 1].generation == probe.generation;
  }
  int64_t Now() const;

  ProbeSocket* socket_;
  MonitorOptions options_;
  HopNameCache* names_;
  HopAsCache* hop_info_ = nullptr;
  Clock clock_;
  std::vector<Hop> hops_;  // index TTL-1
  int64_t start_unix_us_ = 0;
  int64_t start_us_ = 0;
  int path_length_ = 0;
  bool path_known_ = false;  // path_length_ is the destination's hop
  int candidate_end_ = 0;    // a lower end seen in candidate_rounds_ rounds in a row
  int candidate_rounds_ = 0;
  std::deque<Round> rounds_;  // rounds with probes not yet settled, oldest first
  uint64_t rounds_sent_ = 0;
  uint64_t path_changes_ = 0;
  uint64_t last_path_change_round_ = 0;
  uint32_t last_send_error_ = 0;
  int last_send_errno_ = 0;      // the system's errno behind last_send_error_ (0: unknown)
  uint64_t sends_out_ = 0;       // probes that left the machine
  uint64_t send_failures_ = 0;   // probes that could not be sent
  // Probes in send order; their sequence numbers run on from front_sequence_ without a gap, so a
  // sequence finds its probe by its distance from the front.
  std::deque<Probe> in_flight_;
  uint16_t front_sequence_ = 0;
  uint16_t next_sequence_ = 0;
};

}  // namespace korvelin
