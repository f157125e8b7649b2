// korvelin-trace --serve: a Prometheus exporter. Every target is monitored continuously by a
// prober thread of its own (the monitor engine, one probe socket each); an HTTP server thread
// answers GET /metrics with the figures of the latest round of every target, GET / with a page
// that links to them. Probing never waits for a scrape: a prober hands each round's snapshot
// over under a short lock, and a scrape reads the snapshots it finds.
//
// The targets come from the command line and the targets file; SIGHUP reads the file again:
// targets still there keep running (their counters go on), removed ones stop, new ones start; a
// file that cannot be read then leaves the targets as they are. SIGINT and SIGTERM end the
// exporter. Messages go to standard error ("info: ", "warning: ", "error: ").
//
// Threading: RunExporter on the process's main thread, before any other thread is started (it
// blocks SIGHUP, SIGINT and SIGTERM for every thread and waits for them itself).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/exporter_targets.h"
#include "hopinfo/hop_as_cache.h"
#include "probe/probe_options.h"

namespace korvelin {

struct ExporterOptions {
  std::string listen;  // ADDRESS:PORT
  std::vector<std::string> hosts;
  std::string targets_file;  // empty: none
  int window_rounds = 60;
  int interval_ms = 1000;  // for targets that name no interval of their own
  int max_hops = 30;
  int timeout_ms = 2000;
  bool names = true;   // reverse look-ups of the hop addresses
  ProbeOptions probe;  // for the command line's hosts and targets without protocol=
  // AS look-ups and the database (--asn, --geoip), shared by every target: each answering
  // address is requested as it answers, and its AS number labels its series (`asn`) once known.
  // Null: no `asn` label.
  std::shared_ptr<HopAsCache> hop_info;
};

// Runs the exporter until SIGINT or SIGTERM. Exit status: 0 after such a signal; 1 when it cannot
// listen or the targets file cannot be read at the start; 2 for a host on the command line that
// cannot be a target.
int RunExporter(const ExporterOptions& options);

}  // namespace korvelin
