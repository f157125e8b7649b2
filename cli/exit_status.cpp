#include "cli/exit_status.h"

#include "platform/error_codes.h"

namespace korvelin {

TraceExitStatus TraceRunExitStatus(TraceEnd end) {
  switch (end) {
    case TraceEnd::kReached:
      return kExitReached;
    case TraceEnd::kSendFailed:
      return kExitSendFailed;
    case TraceEnd::kNoHandle:
      return kExitNoSocket;
    case TraceEnd::kNotRun:
    case TraceEnd::kHopLimit:
    case TraceEnd::kUnreachable:
    case TraceEnd::kNotStarted:
    case TraceEnd::kStopped:
      return kExitNotReached;
  }
  return kExitNotReached;
}

TraceExitStatus UnansweredExitStatus(uint32_t last_error, int last_send_errno) {
  if (last_error == WSAEADDRNOTAVAIL) return kExitUsage;
  if (last_error == ERROR_ACCESS_DENIED) return kExitNoSocket;
  if (last_send_errno != 0) return kExitSendFailed;
  return kExitNotReached;
}

}  // namespace korvelin
