// The ICMP echo service: the loaded echo functions (two independent instances, one for the ping
// mode and one for the route trace) and PingHost, the strictly checked echo of the ping mode.
//
// Threading: loads and echoes run on the trace-run worker; only one run is active at a time, so
// the instances are not locked. After a load the entry points are only read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "probe/icmp_echo.h"

namespace korvelin {

// The loaded echo functions. Usable exactly when all three entry points are set.
struct IcmpApi {
  IcmpApi() = default;
  IcmpApi(const IcmpApi&) = delete;
  IcmpApi& operator=(const IcmpApi&) = delete;
  // Unloads (UnloadIcmpApi).
  ~IcmpApi();

  // Set at the first load request, before any loading step; never cleared, so a failed load is
  // not tried again.
  bool loadTried = false;
  // The library the instance was loaded from, and whether it holds the loaded library (the
  // "module handle").
  IcmpLibrary* library = nullptr;
  bool module = false;
  IcmpCreateFileProc IcmpCreateFile;
  IcmpSendEchoProc IcmpSendEcho;
  IcmpCloseHandleProc IcmpCloseHandle;
  // The IPv6 entry points, looked up with the three; a library without them leaves the instance
  // usable for IPv4, and an IPv6 echo then gets no handle.
  Icmp6CreateFileProc Icmp6CreateFile;
  Icmp6SendEcho2Proc Icmp6SendEcho2;

  bool Usable() const { return IcmpCreateFile && IcmpSendEcho && IcmpCloseHandle; }
};

// The two process-wide instances.
IcmpApi& PingIcmpApi();
IcmpApi& EngineIcmpApi();

// What went wrong in a load.
enum class IcmpLoadFailure {
  kStartUp,      // the network start-up step failed
  kLibrary,      // the library could not be loaded
  kEntryPoints,  // at least one entry point is missing
};

// Where a load reports its failure. May be empty (nothing is reported).
using IcmpLoadReport = std::function<void(IcmpLoadFailure)>;

// Loads `api` from CurrentIcmpLibrary() once: the first call runs start-up, load and the three
// look-ups (all three, even when one fails) and reports a failure through `report`; every later
// call only answers whether the instance is usable and reports nothing.
bool LoadIcmpApi(IcmpApi* api, const IcmpLoadReport& report);

// Releases the library (when loaded) and runs the network clean-up; the entry points are
// cleared. `loadTried` stays as it is.
void UnloadIcmpApi(IcmpApi* api);

// Unloads `api` and clears `loadTried`, so the next load runs again. Tests only.
void ResetIcmpApiForTest(IcmpApi* api);

// The result of PingHost; written only when the echo succeeds.
struct PingReply {
  uint32_t Address = 0;        // replying host, network byte order (0 for an IPv6 echo)
  uint32_t RoundTripTime = 0;  // ms as the reply gives it
  uint32_t Ttl = 0;            // the TTL (hop limit) the request was sent with
  IpAddress Address6;          // an IPv6 echo's replying host; kNone for an IPv4 echo
};

// The result of CTraceRoute::Echo. Never cleared by the echo: Address and RoundTripTime are
// written only when a reply came, Error only when none came.
struct EchoResult {
  uint32_t Error = 0;
  uint32_t Address = 0;  // IPv4 traces
  uint32_t RoundTripTime = 0;
  IpAddress Address6;  // IPv6 traces (Address stays 0); set and cleared as Address is
  // Set with Address when a reply came: its status, and what an unreachable answer said.
  uint32_t Status = 0;
  UnreachableAnswer Unreachable;
  // Set with Error: the system's errno when the request could not be sent (GetLastSendErrno).
  int SendErrno = 0;
};

// Receives the fixed failure texts of PingHost (each ends in a line feed). The text is valid
// only during the call. Called on the thread that called PingHost.
class TraceTextOwner {
 public:
  virtual ~TraceTextOwner() = default;
  virtual void OnTraceText(const std::u16string& text) = 0;
};

// Every byte of an echo request's data.
inline constexpr uint8_t kEchoFillByte = 0x45;

// Sends one echo request on `handle` to `destination` (network order): `size` bytes of 0x45
// with TTL `ttl`, waiting up to `timeout_ms`. Returns the number of replies; the first one, if
// any, starts `*reply_buffer`, which is resized to hold one reply and the larger of `size` and 8
// data bytes. On 0 the reason is in the last error. Both the ping mode and the trace use it.
uint32_t SendEchoRequest(const IcmpApi& api, IcmpHandle handle, uint32_t destination, uint8_t ttl,
                         uint32_t timeout_ms, uint8_t size, std::vector<uint8_t>* reply_buffer);

// As SendEchoRequest over ICMPv6 to an IPv6 `destination` on a handle of Icmp6CreateFile; the
// buffer holds an Icmpv6EchoReply. 0 with ERROR_NOT_SUPPORTED when the instance has no IPv6.
uint32_t SendEchoRequestV6(const IcmpApi& api, IcmpHandle handle, const IpAddress& destination,
                           uint8_t ttl, uint32_t timeout_ms, uint8_t size,
                           std::vector<uint8_t>* reply_buffer);

// One strictly checked echo to `host` (a name or address, resolved anew on every call with the
// current family choice, platform/resolver.h; an IPv6 host gets an ICMPv6 echo):
// loads the ping instance, resolves, opens a fresh handle, sends `size` bytes of 0x45 with `ttl`
// and waits up to `timeout_ms`. True only for exactly one reply with status 0 that echoes the
// data unchanged; then `reply` is filled (Ttl = `ttl`). On failure returns false, leaves `reply`
// unchanged and the reason in the last error: the reply's status, ERROR_UNEXP_NET_ERR for
// wrong data, or what the echo left. Load, resolution and handle failures are sent to `owner`
// (may be null) as fixed texts, a request that could not be sent as the trace's "Sending to ...
// failed: <the system's reason>" (SendFailureText); the send's errno stays GetLastSendErrno.
bool PingHost(TraceTextOwner* owner, const std::u16string& host, PingReply* reply, uint8_t ttl,
              uint32_t timeout_ms, uint8_t size);

// Resolves a ping's `host` anew (a name or address, with the current family choice), for
// PingHost and the UDP and TCP pings alike: true with its first address in `destination`. On
// failure `destination` is left as it is, the resolver's error is the last error and `owner`
// (may be null) gets the line: for a destination that is no host's address (WSAEADDRNOTAVAIL)
// the trace's error line (ResolveErrorText), for any other failure the fixed text.
bool ResolvePingHost(TraceTextOwner* owner, const std::u16string& host, IpAddress* destination);

}  // namespace korvelin
