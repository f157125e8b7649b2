// korvelin-trace's monitor: runs a monitor session in the calling thread, with its message lines
// on standard error ("info: ", "error: ") and, at the end, the report on standard output. Without
// a number of rounds it runs until SIGINT, SIGTERM or SIGHUP; any of them also ends a counted run
// early. Either way the report of the rounds so far is printed. A second signal before the report
// is out ends the program at once (terminated by that signal).
//
// Threading: the process's main thread; installs the handlers for the run and restores the
// previous ones afterwards.
#pragma once

#include "monitor/monitor_session.h"

namespace korvelin {

enum class MonitorReportFormat { kTable, kJson, kCsv };

// Runs the session and prints the report; the exit status (cli/exit_status.h): kExitReached when
// the destination answered at least once, kExitNotReached when it never did or the host did not
// resolve, kExitSendFailed when not one probe could be sent from this machine (no route, ...),
// kExitNoSocket when no ICMP socket could be opened (the reason is on standard error). The first
// time probes cannot be sent, one error line says why ("Sending to ... failed: <reason>").
int RunMonitorConsole(const MonitorSessionOptions& options, MonitorReportFormat format);

}  // namespace korvelin
