// The ping mode: `m_ping_cnt` echoes to the host of the host field, one after another, each with
// TTL 110, a 5000 ms time-out and 32 data bytes; every answer puts one result line at the top of
// the ping list, every failure sends "<string 17> <code>" to the text owner; a destination that is
// no host's address (WSAEADDRNOTAVAIL: its line came from the ping) ends the run at once.
//
// Threading: runs on the trace-run worker. The lists must be thread-safe ListViews. A cancelled
// run (the thread's current CancelToken) sends no further echo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// "Error 11010": the failure text of one echo.
std::u16string PingFailureText(uint32_t last_error);

// Empties `ping_list`, then for i = 1 .. ping_cnt: reads the host anew (`read_host`, cut at 199
// units), pings it and inserts the result line at index 0 (no image), or sends the failure text
// to `owner` (may be null). Nothing happens for ping_cnt <= 0. `ping` defaults to PingHost.
void PingRun(ListView* ping_list, TraceTextOwner* owner,
             const std::function<std::u16string()>& read_host, int32_t ping_cnt,
             const PingFunction& ping = PingHost);

}  // namespace korvelin
