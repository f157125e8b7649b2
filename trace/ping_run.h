// The ping mode: `m_ping_cnt` echoes to the host of the host field, one after another, each with
// TTL 110, a 5000 ms time-out and 32 data bytes; every answer puts one result line at the top of
// the ping list, every failure sends "<string 17> <code>" to the text owner; a destination that is
// no host's address (WSAEADDRNOTAVAIL: its line came from the ping) ends the run at once.
//
// Beside ICMP echo, a ping may be one UDP or TCP probe (probe/probe_options.h) with the same TTL
// and time-out: the destination's answer to it (UDP: its port unreachable or any other answer;
// TCP: its SYN-ACK or RST, the attempt then ended at once) is the reply, timed from the send, and
// the result line names the protocol as the trace's "Tracing to" line does ("(UDP 33434)").
//
// Threading: runs on the trace-run worker. The lists must be thread-safe ListViews. A cancelled
// run (the thread's current CancelToken) sends no further echo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "probe/probe_options.h"
#include "trace/icmp_api.h"
#include "trace/list_view.h"

namespace korvelin {

inline constexpr uint8_t kPingModeTtl = 110;
inline constexpr uint32_t kPingModeTimeoutMs = 5000;
inline constexpr uint8_t kPingModeSize = 32;
// The host text is read into 200 units: at most 199 are used.
inline constexpr size_t kPingHostMaxLength = 199;

// PingHost's signature, so tests and the console program can give their own echo.
using PingFunction =
    std::function<bool(TraceTextOwner* owner, const std::u16string& host, PingReply* reply,
                       uint8_t ttl, uint32_t timeout_ms, uint8_t size)>;

// "Answer  1 : 10.0.0.1  // 32 Byte //  12 ms // 110 TTL" for answer `number`.
std::u16string PingResultLine(int number, const PingReply& reply);

// The line of a ping with `probe`'s kind: for ICMP exactly the line above; for UDP and TCP the
// bytes the probe carries (32, TCP none) and the protocol after the line:
// "Answer  1 : 10.0.0.1  // 0 Byte //  12 ms // 110 TTL (TCP 443)".
std::u16string PingResultLine(int number, const PingReply& reply, const ProbeOptions& probe);

// One UDP or TCP probe (`probe.kind`; its port, the size and flow of the ping mode's own: 32 data
// bytes for UDP, one fixed flow) to `host` with `ttl`, waiting up to `timeout_ms`: PingHost's
// contract for a probe. The host is resolved anew by ResolvePingHost, as PingHost does;
// a fresh protocol is opened for the address's family and closed again before the return. True
// only when the destination itself answered the probe; then `reply` gets its address, the time
// from the send to the answer (whole milliseconds) and Ttl = `ttl`. On failure `reply` is left
// as it is and the reason is in the last error: a router's status (time exceeded, unreachable),
// IP_REQ_TIMED_OUT, ERROR_CANCELLED, the open's or the send's error; a send that failed leaves
// the system's errno (GetLastSendErrno) and sends the trace's "Sending to ... failed: <reason>"
// line to `owner` (may be null), as PingHost does.
bool ProbePingHost(const ProbeOptions& probe, TraceTextOwner* owner, const std::u16string& host,
                   PingReply* reply, uint8_t ttl, uint32_t timeout_ms);

// "Error 11010": the failure text of one echo.
std::u16string PingFailureText(uint32_t last_error);

// Empties `ping_list`, then for i = 1 .. ping_cnt: reads the host anew (`read_host`, cut at 199
// units), pings it and inserts the result line at index 0 (no image), or sends the failure text
// to `owner` (may be null). Nothing happens for ping_cnt <= 0. `ping` defaults to PingHost.
void PingRun(ListView* ping_list, TraceTextOwner* owner,
             const std::function<std::u16string()>& read_host, int32_t ping_cnt,
             const PingFunction& ping = PingHost);

// PingRun with the pings of `probe`: ICMP echo exactly as above (PingHost), UDP and TCP with
// ProbePingHost and PingResultLine(number, reply, probe).
void PingRun(ListView* ping_list, TraceTextOwner* owner,
             const std::function<std::u16string()>& read_host, int32_t ping_cnt,
             const ProbeOptions& probe);

}  // namespace korvelin
