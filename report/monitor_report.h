// The monitor's report as texts: the cells of the monitor list (shared by the window and
// korvelin-trace's table), and the table, JSON and CSV reports of korvelin-trace.
//
// Times are shown in milliseconds with two decimals, the loss in percent with one; a hop nobody
// answered shows "*" for its address and times (null in JSON, empty in CSV). Names come from the
// network (reverse look-ups): control characters are replaced in every text report so that a
// name cannot move the terminal's cursor or break a line, and JSON and CSV quote them properly.
//
// Threading: pure functions; GetLngString for the headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/monitor.h"

namespace korvelin {

// The columns: Nr., Loss %, Sent, Last, Avg, Best, Worst, StDev, Jitter, IP, Host-Name.
inline constexpr int kMonitorColumns = 11;
inline constexpr int kMonitorIpColumn = 9;
inline constexpr int kMonitorNameColumn = 10;

// The header texts in the current language.
std::vector<std::u16string> MonitorColumnHeaders();

// The eleven cells of one hop.
std::vector<std::u16string> MonitorCells(const MonitorHop& hop);

// What the report says about the run besides the hops.
struct MonitorRunInfo {
  std::string host;    // as the user gave it (UTF-8)
  std::string target;  // the address probed
  int interval_ms = 0;
};

// A readable table: the header row, then one row per hop, columns padded to line up.
std::string MonitorTableReport(const MonitorReport& report);

// One JSON object: host, target, rounds, interval_ms and the hops (see the field names of the CSV).
std::string MonitorJsonReport(const MonitorRunInfo& info, const MonitorReport& report);

// A header line "hop,address,name,sent,received,loss_percent,last_ms,avg_ms,best_ms,worst_ms,
// stdev_ms,jitter_ms" and one line per hop.
std::string MonitorCsvReport(const MonitorReport& report);

}  // namespace korvelin
