// The hop-by-hop route trace: CTraceRoute sends echoes with TTL 1, 2, 3, ... to the resolved
// host and reports each answered ping and each finished hop through virtual operations;
// CMyTraceRoute turns them into rows of a hop list and lines of a message list.
//
// Threading: a trace runs on one worker thread; the lists are thread-safe ListViews. The echo
// waits end early when the thread's current cancellation token fires (platform/cancel.h); the
// trace then returns false with last error ERROR_CANCELLED.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/icmp_api.h"
#include "trace/list_view.h"

namespace korvelin {

// One finished hop. A hop ends at its first unanswered ping; the pings answered before it still
// count (routers often rate-limit their answers, so a later quick ping may go unanswered).
struct HopStats {
  uint32_t Error = 0;     // 0 when every ping was answered; else the first unanswered ping's Error
  uint32_t Address = 0;   // the last answer's address, network order; 0 when none
  uint32_t MinTime = 0;   // ms, over the answered pings; 0 when none was answered
  uint32_t AvgTime = 0;   // sum / answered pings, truncated; 0 when none was answered
  uint32_t MaxTime = 0;   // ms, over the answered pings; 0 when none was answered
  uint32_t Answered = 0;  // pings of the hop that were answered
  IpAddress Address6;     // IPv6 traces: the last answer's address (Address stays 0); else kNone
};

// Data bytes of every trace echo.
inline constexpr uint8_t kTraceEchoSize = 32;

class CTraceRoute {
 public:
  // `hop_list` receives one row per hop (may be null: no rows; the row index is then -1). Not
  // owned; must outlive the object.
  explicit CTraceRoute(ListView* hop_list);
  virtual ~CTraceRoute() = default;
  CTraceRoute(const CTraceRoute&) = delete;
  CTraceRoute& operator=(const CTraceRoute&) = delete;

  // Reports. The defaults do nothing and return true. A false from OnPing or OnHop stops the
  // trace; the results of OnError and OnInfo are ignored.
  virtual bool OnPing(uint32_t ping, const EchoResult& result);
  virtual bool OnHop(uint32_t hop, const HopStats& stats, int32_t row);
  virtual bool OnError(const std::u16string& text);
  virtual bool OnInfo(const std::u16string& text);

  // Traces the route to `host`, over IPv6 when the resolver's family choice gives IPv6 addresses
  // (platform/resolver.h), with the same rules and texts.
  // Traces the route to `host`. True when it ran to its end (destination answered, hop limit
  // reached, or hop limit 0). False when the echo functions fail to load, the host does not
  // resolve, no handle can be created, or a report stopped it or the run was cancelled (last
  // error ERROR_CANCELLED).
  bool Trace(const std::u16string& host, uint8_t maxHops, uint32_t pingTimeout,
             uint32_t pingsPerHop);

  // One echo of the trace to `address` (network order) on a fresh handle. False only when no
  // handle could be created (reported as string 12 followed by string 35 as information).
  // Otherwise true: on a reply (any status) Address and RoundTripTime are set, else Error gets
  // the last error. `result` is otherwise left as it was. The engine's instance must be loaded.
  bool Echo(uint32_t address, EchoResult* result, uint8_t ttl, uint32_t timeout, uint8_t size);

  // As Echo over ICMPv6 to an IPv6 `address` (hop limit `ttl`); the reply's address goes to
  // result->Address6. An instance without the IPv6 entry points has no handle to give.
  bool Echo6(const IpAddress& address, EchoResult* result, uint8_t ttl, uint32_t timeout,
             uint8_t size);

 protected:
  // Target of the reports made by Echo and the address announcements; null: none. Trace sets it
  // to the object itself.
  CTraceRoute* m_notify = nullptr;
  ListView* m_hop_list;
};

// The trace for a window: hop rows in `hop_list`, lines in `msg_list` (neither owned, both must
// outlive the object; either may be null, and writes to it are then dropped).
class CMyTraceRoute : public CTraceRoute {
 public:
  CMyTraceRoute(ListView* hop_list, ListView* msg_list);

  bool OnPing(uint32_t ping, const EchoResult& result) override;
  bool OnHop(uint32_t hop, const HopStats& stats, int32_t row) override;
  bool OnError(const std::u16string& text) override;
  bool OnInfo(const std::u16string& text) override;

 private:
  ListView* m_msg_list;
};

// Inserts `text` unchanged at `index` (0 = top) of `list` with `image`; returns the new row's
// index, or -1 (also for a null list).
int InsertListItem(ListView* list, int index, const std::u16string& text, int image);

// Removes every line feed from a copy of `text`, trims white space at both ends and inserts it
// at the top of `msg_list` with `image`. A null list is ignored.
void AddMessage(ListView* msg_list, int image, const std::u16string& text);

// The text reported when `host` does not resolve: string 39, a space and the host in double
// quotes. When that would pass 1023 units, the host is cut so that the text is exactly 1023 units
// long and ends in "..." (in place of the rest of the host and the closing quote); 1022 when the
// cut would split a surrogate pair, which is then dropped whole.
std::u16string ResolveFailureText(const std::u16string& host);

// Resolves `host` as Trace does and announces it through `notify`: false after the resolve
// failure text (OnError; last error the resolver's), else true after one "Tracing to" line
// (OnInfo) per address, with `addresses` holding every address, all of one family.
bool ResolveTraceHost(CTraceRoute* notify, const std::u16string& host,
                      std::vector<IpAddress>* addresses);

// Reports that no ICMP socket could be had, as Trace does: string 12 (OnError), then string 35
// (OnInfo). The last error is kept across the reports.
void ReportNoIcmpHandle(CTraceRoute* notify);

// Appends a hop's row as Trace does (the waiting text in column 0); its index, or -1 when
// `hop_list` is null or refused it.
int32_t AppendHopRow(ListView* hop_list);

// The two cell texts OnHop writes: the duration text (the time-out text when no ping of the hop
// was answered) and the IP text "a.b.c.d\n" (empty for such a hop; for IPv6 the address's
// standard text and the line feed).
std::u16string HopDurationText(uint32_t hop, const HopStats& stats);
std::u16string HopAddressText(uint32_t address);
std::u16string HopAddressText(const IpAddress& address);

}  // namespace korvelin
