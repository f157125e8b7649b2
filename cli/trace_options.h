// The command line of korvelin-trace: GNU-style options (short and long, "--opt=value", "--"
// ending the options) read with getopt_long from one table, so an option is added as one row.
// Numbers outside the window's ranges are brought into them as the window's settings menus
// allow, and each such option is reported once.
//
// Threading: uses getopt_long's process-wide state; call from one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "probe/probe_options.h"
#include "settings/setting_table.h"

namespace korvelin {

// The defaults and ranges of the values the window also has are its settings' (setting_table.h).
struct TraceOptions {
  int pings = kPingCountSetting.range.default_value;
  int max_hops = kHopCountSetting.range.default_value;
  int timeout_ms = kPingTimeoutSetting.range.default_value;  // -w's MAX: the longest wait
  double wait_here = 3;     // -w's HERE: the fast trace's bound by an answer of the same hop
  double wait_near = 10;    // -w's NEAR: its bound by an answer of a later hop
  bool sequential = false;  // the hop-by-hop trace instead of every hop at once
  ProbeOptions probe;       // -P/-I/-U/-T, --port, --size, --flow
  int first_hop = kFirstHopRange.default_value;  // -f: the fast trace's and monitor's first TTL
  int name_timeout_ms = kHostNameTimeoutSetting.range.default_value;
  bool ping_mode = false;
  // The monitor: -1 when not asked for, 0 to run until interrupted, else the number of rounds.
  int monitor_rounds = -1;
  int interval_ms = kMonitorIntervalSetting.range.default_value;  // between monitor rounds
  bool json = false;                                              // the monitor's report as JSON
  bool csv = false;                                               // the monitor's report as CSV
  bool ipv4_only = false;  // -4: trace and ping over IPv4 only
  bool ipv6_only = false;  // -6: over IPv6 only (without either: IPv4 when the host has it)
  bool numeric = false;    // -n: addresses only, no reverse look-ups of the hops
  // The exporter: empty when not asked for, else the address and port to listen on.
  std::string serve;
  std::string targets_file;        // --targets: the exporter's targets file, read again on SIGHUP
  int window_rounds = 60;          // --window: the rounds the exporter's figures are taken over
  // -z/--asn: AS numbers by DNS TXT queries to the zones below (which learn every hop address).
  bool asn = false;
  std::string asn_origin_zone;   // --asn-origin; empty: the default
  std::string asn_origin6_zone;  // --asn-origin6
  std::string asn_names_zone;    // --asn-names
  std::string geoip_file;        // --geoip: a local .mmdb database; empty: none
  std::string host;                // the first host
  std::vector<std::string> hosts;  // every host given: one, or with --serve any number
};

// Where --serve listens when given without an address.
inline constexpr const char* kDefaultServeAddress = "127.0.0.1:9842";

enum class TraceCommand {
  kRun,      // options filled in, host not empty
  kHelp,     // --help / -h: print TraceUsageText() to standard output
  kVersion,  // --version: print TraceVersionText() to standard output
  kError,    // a bad command line: `error` says what is wrong
};

// Reads argv[1 .. argc-1] into `options` (which keeps its defaults for options not given; a
// repeated option takes its last value). argv's order may be changed, as getopt_long does.
// "--monitor N" (N a number in the next word) is read as "--monitor=N"; "--monitor" alone
// monitors until interrupted. --interval, --json and --csv need --monitor or --serve; --json and
// --csv exclude each other, and --monitor excludes -p. "-w MAX,HERE,NEAR" (HERE and NEAR optional,
// decimal factors) sets the fast trace's bounds too; they need the fast trace (no -p, --monitor
// or --sequential). The probe options (-P, -I, -U, -T, --port, --size, --flow, -f) are for the
// fast trace and the monitor, -P, -I, -U, -T and --port also for -p; a port outside 1-65535, a size outside the headers' minimum to
// 65000 (or any size for TCP, which sends no data) and an unknown protocol or flow are errors.
// "--serve ADDRESS:PORT" (the next word a listen address) is read as
// "--serve=ADDRESS:PORT"; --serve takes any number of hosts, none when --targets is given, and
// excludes --monitor, -p, --json and --csv; --targets and --window need --serve. A zone that is
// no DNS name is an error.
// kRun: `warnings` gets one text per option whose value was out of range (without a
// "warning: " prefix), naming the value taken. kError: `error` gets one line without prefix;
// `options` is then partly filled.
TraceCommand ParseTraceOptions(int argc, char** argv, TraceOptions* options,
                               std::vector<std::string>* warnings, std::string* error);

// The --help text: usage line and one line per option, ending in a line feed.
std::string TraceUsageText();

// "Korvelin <version>".
std::string TraceVersionText();

}  // namespace korvelin
