// The monitor's reports of korvelin-trace: the table, JSON and CSV, all made from the column
// registry (report/monitor_columns.h) and a snapshot.
//
// Times are shown in milliseconds with two decimals, the loss in percent with one; a hop nobody
// answered shows "*" for its address and times (null in JSON, empty in CSV). Names come from the
// network (reverse look-ups): control characters are replaced in every text report so that a
// name cannot move the terminal's cursor or break a line, and JSON and CSV quote them properly.
//
// Threading: pure functions; GetLngString for the headers.
#pragma once

#include <string>
#include <vector>

#include "monitor/monitor_snapshot.h"

namespace korvelin {

// The header texts of the table's columns in the current language (MonitorTableColumns).
std::vector<std::u16string> MonitorColumnHeaders(bool with_hop_info = false);

// What the report says about the run besides the hops. Both the JSON and the CSV report name the
// host, the run's start (ISO 8601, from the snapshot) and the program's version as well.
struct MonitorRunInfo {
  std::string host;    // as the user gave it (UTF-8)
  std::string target;  // the address probed
  int interval_ms = 0;
  std::string protocol = "icmp";  // the probes: "icmp", "udp" or "tcp"
  int port = 0;                   // their destination port; 0 for ICMP (JSON null, CSV empty)
};

// The line a table report of a run probing with UDP or TCP begins with: "Probes: UDP to port
// 33434" and a line feed; empty for ICMP.
std::string MonitorProbeLine(const MonitorRunInfo& info);

// A readable table: the header row, then one row per hop, columns padded to line up. A hop that
// answered from more than one address has a line for each of its other addresses (first
// answered first) below its row: only that address and its name, under the hop's own.
// `with_hop_info` (AS look-ups or a GeoIP database on) adds the AS and Country columns after
// the address and the AS name after the host name; without it the table is as it always was.
std::string MonitorTableReport(const MonitorSnapshot& snapshot, bool with_hop_info = false);
// One JSON object: host, target, rounds, interval_ms, started (null before the run began),
// version, protocol, port (null for ICMP) and the hops, each with the JSON keys of the registry's
// columns in registry order: "address" is the latest address, "addresses" (the last key) every
// address the hop answered from, [{"address": "10.0.0.1", "received": 12}, ...].
std::string MonitorJsonReport(const MonitorRunInfo& info, const MonitorSnapshot& snapshot);
// A header line of the registry's CSV keys ("hop,address,name,sent,received,loss_percent,last_ms,
// avg_ms,best_ms,worst_ms,stdev_ms,jitter_ms" and the columns up to loss_kind), then "host,
// started,version,protocol,port" (the same on every line), then the columns added since
// ("addresses": "10.0.0.1:12 10.0.0.5:3"), and one line per hop.
std::string MonitorCsvReport(const MonitorRunInfo& info, const MonitorSnapshot& snapshot);

}  // namespace korvelin
