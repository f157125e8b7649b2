// korvelin-trace's exit statuses, one for each way a run can end, so scripts can tell them apart.
#pragma once

#include <cstdint>

#include "trace/trace_route.h"

namespace korvelin {

enum TraceExitStatus : int {
  kExitReached = 0,     // the destination answered (the trace), or answered at least once (ping
                        // mode, monitor); also --help and --version
  kExitNotReached = 1,  // the destination never answered: hop limit, an unreachable answer, all
                        // pings lost, or the host did not resolve
  kExitUsage = 2,       // a bad command line, or a destination that is no single host's address
                        // (unspecified, multicast, broadcast: refused before anything is sent)
  kExitSendFailed = 3,  // a request could not be sent from this machine (no route, network down,
                        // not permitted)
  kExitNoSocket = 4,    // no ICMP socket could be opened (no ping sockets and no cap_net_raw)
};

// The status of a trace that ended as `end`.
TraceExitStatus TraceRunExitStatus(TraceEnd end);

// The status of a ping run or monitor without an answer of the destination, from the last error
// and send errno it left: a refused destination (WSAEADDRNOTAVAIL), no socket, a send that
// failed, or just not reached.
TraceExitStatus UnansweredExitStatus(uint32_t last_error, int last_send_errno);

}  // namespace korvelin
