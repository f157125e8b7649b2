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
  // An answer that said "unreachable" ended the hop (and the trace): what it said. Address is
  // then the answering router's (or the destination's), Error the answer's status.
  UnreachableAnswer Unreachable;
  // A request that could not be sent ended the hop (and the trace); Error is the engine's code
  // for it and SendErrno the system's errno (0 when the system gave none).
  bool SendFailed = false;
  int SendErrno = 0;
};

// How a trace ended.
enum class TraceEnd {
  kNotRun,       // Trace was not called, or refused its arguments
  kReached,      // the destination answered
  kHopLimit,     // the hop limit was reached (or was 0) without an answer of the destination
  kUnreachable,  // an answer said the destination cannot be reached
  kSendFailed,   // a request could not be sent (no route, network down, not permitted, ...)
  kNoHandle,     // no ICMP handle could be created
  kNotStarted,   // the echo functions did not load or the host did not resolve
  kStopped,      // a report stopped it, or the run was cancelled
};

// True when `error`, left by an echo that got no answer, says the request was never sent:
// anything but a time-out or a cancelled wait.
bool IsSendFailure(uint32_t error);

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
  // An answer from `address` came in and counts; a trace that waits for all its answers before
  // it reports a hop (monitor/parallel_trace.h) says so as it arrives, so that what is looked up
  // about the address can start at once. The default does nothing.
  virtual void OnAnswerFrom(const IpAddress& /*address*/) {}
  // `destination` is the address being traced, said at most once per trace and before any of its
  // hops is reported: what is looked up about it may start before it answers, as the last hop of
  // a trace that reaches it. The hop-by-hop trace says so once the host is resolved; the fast
  // trace once its first burst of probes is out, so that what the look-up costs this thread
  // (starting it on another) is not spent before they go. The default does nothing.
  virtual void OnDestination(const IpAddress& /*destination*/) {}

  // Traces the route to `host`, over IPv6 when the resolver's family choice gives IPv6 addresses
  // (platform/resolver.h), with the same rules and texts.
  // Traces the route to `host`. True when it ran to its end (destination answered, hop limit
  // reached, or hop limit 0). False when the echo functions fail to load, the host does not
  // resolve, no handle can be created, or a report stopped it or the run was cancelled (last
  // error ERROR_CANCELLED).
  // An answer that says "unreachable" (any code, from a router or the destination) ends its hop
  // and the trace: it is reported through OnHop (HopStats::Unreachable) and then OnError with
  // the router and the code, and the trace returns true. A request that cannot be sent is no
  // time-out: OnHop (HopStats::SendErrno), then OnError with the system's reason and the
  // address, and the trace returns false with the engine's code for it as the last error.
  bool Trace(const std::u16string& host, uint8_t maxHops, uint32_t pingTimeout,
             uint32_t pingsPerHop);

  // How the latest trace through these reports ended: set by Trace, and by a trace that reports
  // through this object in its place (monitor/parallel_trace.h) with set_end.
  TraceEnd end() const { return m_end; }
  void set_end(TraceEnd end) { m_end = end; }

  // After OnHop of a hop that ends the trace, as Trace does: for a request that could not be
  // sent, the error line with the system's reason and `destination` (the last error becomes the
  // hop's Error); for an unreachable answer, the error line with the router and the code. Records
  // the end and returns true; false, reporting nothing, for any other hop.
  bool ReportTraceEndingHop(const HopStats& stats, const IpAddress& destination);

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

 private:
  TraceEnd m_end = TraceEnd::kNotRun;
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

// The error line of a destination that did not resolve to a host (ResolveHost): for
// WSAEADDRNOTAVAIL that its address is the unspecified, a multicast or the broadcast address
// (strings 122-124 with "host [address]"), for any other error ResolveFailureText(host).
std::u16string ResolveErrorText(const std::u16string& host, uint32_t error,
                                const std::vector<IpAddress>& found);

// Resolves `host` as Trace does and announces it through `notify`: false after the resolve
// failure text (OnError; last error the resolver's), else true after one "Tracing to" line
// (OnInfo) per address; `addresses` holds every address, all of one family, the first the one to
// trace.
// `probe_text`, when not empty, follows each line after a space (the probe kind and port of a
// trace that does not send ICMP echo requests).
bool ResolveTraceHost(CTraceRoute* notify, const std::u16string& host,
                      std::vector<IpAddress>* addresses, const std::u16string& probe_text = {});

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

// The window's text for what an unreachable answer said: "Host unreachable", "Fragmentation
// needed (MTU 1400)", ... (string 36 for the codes without a text of their own).
std::u16string UnreachableText(const UnreachableAnswer& answer);
// The error line of an unreachable answer from `from`: "Host unreachable from 10.77.2.2 (ICMP
// code 1)".
std::u16string UnreachableErrorText(const UnreachableAnswer& answer, const IpAddress& from);
// The error line of a request that could not be sent to `to`: "Sending to 10.99.0.1 failed:
// Network is unreachable" (the system's text for `send_errno`, else the engine's code `error`).
std::u16string SendFailureText(const IpAddress& to, int send_errno, uint32_t error);
std::u16string HopAddressText(uint32_t address);
std::u16string HopAddressText(const IpAddress& address);

}  // namespace korvelin
