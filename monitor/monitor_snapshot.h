// What a monitor hands out: an immutable picture of the run as it stands, shared between the
// prober and whoever shows or exports it (the window's model, korvelin-trace's reports, the
// exporter). A snapshot is never changed after Monitor::Report made it, so any thread may read it
// without a lock for as long as it keeps its share.
//
// Memory: a hop holds at most MonitorHopStats::kMaxAddresses addresses (with their received
// counts and names) and at most MonitorSampleRing::kCapacity samples of 16 bytes, so one hop of
// a snapshot stays below 60 kB and a snapshot of 30 hops below 1.8 MB, whatever the run's length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hopinfo/hop_as_cache.h"
#include "monitor/loss_kind.h"
#include "monitor/monitor_hop_stats.h"
#include "monitor/monitor_sample_ring.h"
#include "platform/ip_address.h"
#include "probe/unreachable.h"

namespace korvelin {

// One hop of the shown path.
struct MonitorHop {
  // Who holds the latest address and where it stands (empty while unknown or off).
  HopAsInfo as_info;
  // Whether its loss is real or only limited (monitor/loss_kind.h), over the samples below.
  LossVerdict loss;
  int hop = 0;  // its TTL (hop limit), from 1
  MonitorHopStats stats;
  // The name of the latest address (stats.last_address()), empty while unknown; UTF-8 from the
  // network, unchecked.
  std::string name;
  // The names of stats.addresses(), index for index (empty: unknown or none).
  std::vector<std::string> address_names;
  // The recent probes, oldest first; a sample's address indexes stats.addresses().
  std::vector<MonitorSample> samples;
  // The latest answer said "unreachable" (the path ends at this hop): what it said; kind kNone
  // otherwise.
  UnreachableAnswer unreachable;
};

struct MonitorSnapshot {
  IpAddress destination;
  int interval_ms = 0;  // the interval the rounds run at (after raising to the minimum)
  int timeout_ms = 0;   // a probe's time-out
  int max_hops = 0;     // the hop limit
  // When the run started: wall clock (microseconds since 1970) and the monitor's clock (the
  // probe socket's time base); both 0 before Run.
  int64_t start_unix_us = 0;
  int64_t start_us = 0;
  uint64_t rounds = 0;  // rounds sent so far
  // How often the path's length changed after it was first found (a route change), and the round
  // of the latest change (0: none).
  uint64_t path_changes = 0;
  uint64_t last_path_change_round = 0;
  // Probes that left the machine and probes that could not be sent (no route, not permitted,
  // ...), with the latest such failure's IP_* status and the system's errno behind it (0 when
  // unknown): a run whose every send failed never reached the network.
  uint64_t sends_out = 0;
  uint64_t send_failures = 0;
  uint32_t last_send_error = 0;
  int last_send_errno = 0;
  std::vector<MonitorHop> hops;  // TTL 1 .. the current path length
};

using MonitorSnapshotPtr = std::shared_ptr<const MonitorSnapshot>;

}  // namespace korvelin
