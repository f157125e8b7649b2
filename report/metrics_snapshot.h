// The exporter's figures of one monitored target, taken from a monitor snapshot: the counters
// since the start of the run, the round-trip times and the loss over the last `window_rounds`
// rounds of the hops' sample rings.
//
// Threading: pure functions; a snapshot is immutable, so any thread may call them.
#pragma once

#include "hopinfo/hop_as_cache.h"
#include "monitor/monitor_snapshot.h"
#include "report/metrics_exposition.h"

namespace korvelin {

// The window's figures of one hop: the loss over the probes of the last `window_rounds` rounds
// whose fate is known (answered or lost; those still in flight do not count), and per address
// the times of its answers among them. Addresses that did not answer within the window keep
// their counter and get no times. Names are the snapshot's; AS numbers are what `hop_info`
// knows of each address so far (it is only read, never asked), empty without it.
MetricsHop MetricsHopFromSnapshot(const MonitorHop& hop, uint64_t rounds, int window_rounds,
                                  const HopAsCache* hop_info = nullptr);

// The target's counters, path and hops; `target.target`, `protocol` and `up` are left for the
// caller, `address` is the snapshot's destination.
MetricsTarget MetricsTargetFromSnapshot(const MonitorSnapshot& snapshot, int window_rounds,
                                        const HopAsCache* hop_info = nullptr);

}  // namespace korvelin
