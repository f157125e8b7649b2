#include "trace/trace_route.h"

#include <cstring>
#include <vector>

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/cancel.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "probe/icmp_status.h"

namespace korvelin {
namespace {

// String ids of the engine's texts.
constexpr int kStrCouldNotLoadIcmpDll = 10;
constexpr int kStrCouldNotLoadIcmpFunctions = 11;
constexpr int kStrIcmpHandleError = 12;
constexpr int kStrPleaseWait = 31;
constexpr int kStrSendingFailed = 34;
constexpr int kStrNotReachable = 36;
constexpr int kStrTracingTo = 33;
constexpr int kStrCheckAdminRights = 35;
constexpr int kStrRequestTimedOut = 38;
constexpr int kStrCouldNotResolveHost = 39;
// "%s is the unspecified address, not a host: ...", and the multicast and broadcast texts.
constexpr int kStrUnspecifiedTarget = 122;
constexpr int kStrMulticastTarget = 123;
constexpr int kStrBroadcastTarget = 124;
constexpr int kStrWinsockMissing = 42;
constexpr int kStrPingResult = 45;
constexpr int kStrNetUnreachable = 130;
constexpr int kStrHostUnreachable = 131;
constexpr int kStrProtocolUnreachable = 132;
constexpr int kStrPortUnreachable = 133;
constexpr int kStrFragmentationNeeded = 134;
constexpr int kStrProhibited = 135;
constexpr int kStrUnreachableFrom = 136;
constexpr int kStrSendingToFailed = 137;
constexpr int kStrFragmentationNeededMtu = 138;

void AddressBytes(uint32_t address, uint8_t bytes[4]) { std::memcpy(bytes, &address, 4); }

bool IsTrimmedSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Keeps the last error of the operation being reported across the report itself.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : error_(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(error_); }

 private:
  uint32_t error_;
};

// The system's reason a request could not be sent, or the engine's code when it gave none.
std::u16string SendFailureReason(int send_errno, uint32_t error) {
  return FromUtf8(send_errno != 0 ? SystemErrorText(send_errno) : "error " + std::to_string(error));
}

}  // namespace

// The resolution failure text: string 39, a space, the host in double quotes. A host so long that
// the text would pass kMaxFormattedLength is cut so that the text fills the limit exactly and
// ends in "..." in place of the rest of the host and the closing quote.
std::u16string ResolveFailureText(const std::u16string& host) {
  std::u16string text = GetLngString(kStrCouldNotResolveHost);
  text += u" \"";
  if (text.size() + host.size() + 1 <= kMaxFormattedLength) {
    text += host;
    text += u'"';
    return text;
  }
  constexpr size_t kEllipsis = 3;
  if (text.size() + kEllipsis > kMaxFormattedLength) text.resize(kMaxFormattedLength - kEllipsis);
  size_t keep = kMaxFormattedLength - kEllipsis - text.size();
  // Never split a surrogate pair.
  if (keep > 0 && keep <= host.size() && host[keep - 1] >= 0xD800 && host[keep - 1] <= 0xDBFF) {
    --keep;
  }
  text.append(host, 0, keep);
  text += u"...";
  return text;
}

std::u16string ResolveErrorText(const std::u16string& host, uint32_t error,
                                const std::vector<IpAddress>& found) {
  if (error != WSAEADDRNOTAVAIL || found.empty()) return ResolveFailureText(host);
  const IpAddress& address = found.front();
  int text_id = kStrUnspecifiedTarget;
  switch (ClassifyDestination(address)) {
    case DestinationKind::kMulticast:
      text_id = kStrMulticastTarget;
      break;
    case DestinationKind::kBroadcast:
      text_id = kStrBroadcastTarget;
      break;
    default:
      break;
  }
  const std::u16string text = FromUtf8(IpAddressText(address));
  return FormatText(GetLngString(text_id), {host == text ? host : host + u" [" + text + u"]"});
}

CTraceRoute::CTraceRoute(ListView* hop_list) : m_hop_list(hop_list) {}

bool CTraceRoute::OnPing(uint32_t, const EchoResult&) { return true; }
bool CTraceRoute::OnHop(uint32_t, const HopStats&, int32_t) { return true; }
bool CTraceRoute::OnError(const std::u16string&) { return true; }
bool CTraceRoute::OnInfo(const std::u16string&) { return true; }

bool CTraceRoute::Echo(uint32_t address, EchoResult* result, uint8_t ttl, uint32_t timeout,
                       uint8_t size) {
  IcmpApi& api = EngineIcmpApi();
  // An unloaded instance has no handle to give.
  const IcmpHandle handle = api.Usable() ? api.IcmpCreateFile() : kInvalidIcmpHandle;
  if (handle == kInvalidIcmpHandle) {
    if (m_notify != nullptr) ReportNoIcmpHandle(m_notify);
    return false;
  }
  std::vector<uint8_t> buffer;
  SetLastSendErrno(0);
  const uint32_t count = SendEchoRequest(api, handle, address, ttl, timeout, size, &buffer);
  if (count == 1) {
    IcmpEchoReply reply;
    std::memcpy(&reply, buffer.data(), sizeof reply);
    result->Address = reply.Address;
    result->RoundTripTime = reply.RoundTripTime;
    result->Status = reply.Status;
    result->Unreachable = reply.Unreachable;
  } else {
    result->Error = GetLastError();
    result->SendErrno = GetLastSendErrno();
  }
  LastErrorKeeper keep;
  api.IcmpCloseHandle(handle);
  return true;
}

bool CTraceRoute::Echo6(const IpAddress& address, EchoResult* result, uint8_t ttl, uint32_t timeout,
                        uint8_t size) {
  IcmpApi& api = EngineIcmpApi();
  IcmpHandle handle = kInvalidIcmpHandle;
  if (api.Usable() && api.Icmp6CreateFile) handle = api.Icmp6CreateFile();
  if (handle == kInvalidIcmpHandle) {
    if (m_notify != nullptr) ReportNoIcmpHandle(m_notify);
    return false;
  }
  std::vector<uint8_t> buffer;
  SetLastSendErrno(0);
  const uint32_t count = SendEchoRequestV6(api, handle, address, ttl, timeout, size, &buffer);
  if (count == 1) {
    Icmpv6EchoReply reply;
    std::memcpy(&reply, buffer.data(), sizeof reply);
    result->Address6 = reply.Address;
    result->RoundTripTime = reply.RoundTripTime;
    result->Status = reply.Status;
    result->Unreachable = reply.Unreachable;
  } else {
    result->Error = GetLastError();
    result->SendErrno = GetLastSendErrno();
  }
  LastErrorKeeper keep;
  api.IcmpCloseHandle(handle);
  return true;
}

bool CTraceRoute::Trace(const std::u16string& host, uint8_t maxHops, uint32_t pingTimeout,
                        uint32_t pingsPerHop) {
  m_notify = this;
  m_end = TraceEnd::kNotRun;
  // The average divides by the number of pings per hop.
  if (pingsPerHop == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  m_end = TraceEnd::kNotStarted;
  CTraceRoute* notify = m_notify;
  const bool loaded = LoadIcmpApi(&EngineIcmpApi(), [notify](IcmpLoadFailure failure) {
    switch (failure) {
      case IcmpLoadFailure::kStartUp:
        notify->OnError(GetLngString(kStrWinsockMissing));
        break;
      case IcmpLoadFailure::kLibrary:
        notify->OnError(GetLngString(kStrCouldNotLoadIcmpDll));
        break;
      case IcmpLoadFailure::kEntryPoints:
        notify->OnError(GetLngString(kStrCouldNotLoadIcmpFunctions));
        break;
    }
  });
  if (!loaded) return false;

  std::vector<IpAddress> addresses;
  if (!ResolveTraceHost(this, host, &addresses)) return false;
  OnDestination(addresses.front());
  // Every address is of the one family the resolver chose.
  const IpAddress target6 = addresses.front();
  const bool v6 = target6.IsV6();
  const uint32_t target = target6.V4NetworkOrder();
  if (maxHops == 0) {
    m_end = TraceEnd::kHopLimit;
    return true;
  }

  EchoResult result;
  for (uint32_t ttl = 1;; ++ttl) {
    HopStats stats;
    stats.MinTime = 0xFFFFFFFFu;
    uint32_t sum = 0;
    result.Error = 0;
    result.Address = 0;
    result.Address6 = IpAddress();
    result.Unreachable = UnreachableAnswer();
    result.SendErrno = 0;
    const int32_t row = AppendHopRow(m_hop_list);
    for (uint32_t ping = 1; ping <= pingsPerHop; ++ping) {
      const bool echoed =
          v6 ? Echo6(target6, &result, static_cast<uint8_t>(ttl), pingTimeout, kTraceEchoSize)
             : Echo(target, &result, static_cast<uint8_t>(ttl), pingTimeout, kTraceEchoSize);
      if (!echoed) {
        m_end = TraceEnd::kNoHandle;
        return false;
      }
      // A cancelled run ends here rather than racing through the remaining hops.
      if (CurrentThreadCancelled()) {
        m_end = TraceEnd::kStopped;
        SetLastError(ERROR_CANCELLED);
        return false;
      }
      if (result.Error != 0) {
        stats.Error = result.Error;
        if (IsSendFailure(result.Error)) {
          stats.SendFailed = true;
          stats.SendErrno = result.SendErrno;
        }
        break;
      }
      // Nothing behind an unreachable answer can answer: it ends the hop without counting as an
      // answered ping.
      if (result.Unreachable.Unreachable()) {
        stats.Error = result.Status != IP_SUCCESS ? result.Status : IP_DEST_UNREACHABLE;
        stats.Unreachable = result.Unreachable;
        break;
      }
      sum += result.RoundTripTime;
      ++stats.Answered;
      if (result.RoundTripTime < stats.MinTime) stats.MinTime = result.RoundTripTime;
      if (result.RoundTripTime > stats.MaxTime) stats.MaxTime = result.RoundTripTime;
      if (!OnPing(ping, result)) {
        m_end = TraceEnd::kStopped;
        SetLastError(ERROR_CANCELLED);
        return false;
      }
    }
    stats.Address = result.Address;
    stats.Address6 = result.Address6;
    if (stats.Answered > 0) {
      stats.AvgTime = sum / stats.Answered;
    } else {
      stats.MinTime = 0;
      stats.AvgTime = 0;
      stats.MaxTime = 0;
    }
    if (!OnHop(ttl, stats, row)) {
      m_end = TraceEnd::kStopped;
      SetLastError(ERROR_CANCELLED);
      return false;
    }
    if (ReportTraceEndingHop(stats, target6)) return !stats.SendFailed;
    if (v6 ? stats.Address6.SameHost(target6) : stats.Address == target) {
      m_end = TraceEnd::kReached;
      break;
    }
    if (ttl + 1 > maxHops) {
      m_end = TraceEnd::kHopLimit;
      break;
    }
  }
  return true;
}

bool CTraceRoute::ReportTraceEndingHop(const HopStats& stats, const IpAddress& destination) {
  if (stats.SendFailed) {
    OnError(SendFailureText(destination, stats.SendErrno, stats.Error));
    m_end = TraceEnd::kSendFailed;
    SetLastError(stats.Error);
    return true;
  }
  if (stats.Unreachable.Unreachable()) {
    const IpAddress from = stats.Address6.IsV6() ? stats.Address6 : IpAddress::V4(stats.Address);
    OnError(UnreachableErrorText(stats.Unreachable, from));
    m_end = TraceEnd::kUnreachable;
    return true;
  }
  return false;
}

bool ResolveTraceHost(CTraceRoute* notify, const std::u16string& host,
                      std::vector<IpAddress>* addresses, const std::u16string& probe_text) {
  uint32_t resolve_error = 0;
  if (!ResolveHost(ToUtf8(host), addresses, &resolve_error) || addresses->empty()) {
    notify->OnError(ResolveErrorText(host, resolve_error, *addresses));
    SetLastError(resolve_error);
    return false;
  }
  for (const IpAddress& address : *addresses) {
    notify->OnInfo(FormatText(u"%s %s [%s]", {GetLngString(kStrTracingTo), host,
                                              FromUtf8(IpAddressText(address))}) +
                   (probe_text.empty() ? u"" : u" " + probe_text));
  }
  return true;
}

void ReportNoIcmpHandle(CTraceRoute* notify) {
  LastErrorKeeper keep;
  notify->OnError(GetLngString(kStrIcmpHandleError));
  // The usual cause is missing permission for ICMP sockets: say what to check.
  notify->OnInfo(GetLngString(kStrCheckAdminRights));
}

int32_t AppendHopRow(ListView* hop_list) {
  return hop_list != nullptr ? hop_list->AppendRow(GetLngString(kStrPleaseWait)) : -1;
}

bool IsSendFailure(uint32_t error) {
  return error != 0 && error != IP_REQ_TIMED_OUT && error != ERROR_CANCELLED;
}

std::u16string UnreachableText(const UnreachableAnswer& answer) {
  switch (answer.kind) {
    case UnreachableKind::kNet:
      return GetLngString(kStrNetUnreachable);
    case UnreachableKind::kHost:
      return GetLngString(kStrHostUnreachable);
    case UnreachableKind::kProtocol:
      return GetLngString(kStrProtocolUnreachable);
    case UnreachableKind::kPort:
      return GetLngString(kStrPortUnreachable);
    case UnreachableKind::kFragmentation:
      if (answer.mtu == 0) return GetLngString(kStrFragmentationNeeded);
      return FormatText(GetLngString(kStrFragmentationNeededMtu), {int64_t{answer.mtu}});
    case UnreachableKind::kProhibited:
      return GetLngString(kStrProhibited);
    default:
      return GetLngString(kStrNotReachable);
  }
}

std::u16string UnreachableErrorText(const UnreachableAnswer& answer, const IpAddress& from) {
  return FormatText(GetLngString(kStrUnreachableFrom),
                    {UnreachableText(answer), FromUtf8(IpAddressText(from)),
                     answer.v6 ? u"ICMPv6" : u"ICMP", int{answer.code}});
}

std::u16string SendFailureText(const IpAddress& to, int send_errno, uint32_t error) {
  return FormatText(GetLngString(kStrSendingToFailed),
                    {FromUtf8(IpAddressText(to)), SendFailureReason(send_errno, error)});
}

std::u16string HopDurationText(uint32_t hop, const HopStats& stats) {
  // The time-out layout, naming how the hop ended.
  if (stats.Unreachable.Unreachable()) {
    return FormatText(u"  %d / * | * | * %s\n", {hop, UnreachableText(stats.Unreachable)});
  }
  if (stats.SendFailed) {
    std::u16string failed = GetLngString(kStrSendingFailed);
    while (!failed.empty() && failed.back() == u' ') failed.pop_back();
    return FormatText(u"  %d / * | * | * %s %s\n",
                      {hop, failed, SendFailureReason(stats.SendErrno, stats.Error)});
  }
  if (stats.Answered > 0) {
    return FormatText(u"  %d / %d ms | %d ms | %d ms",
                      {hop, stats.MinTime, stats.AvgTime, stats.MaxTime});
  }
  return FormatText(u"  %d / * | * | * %s\n", {hop, GetLngString(kStrRequestTimedOut)});
}

std::u16string HopAddressText(uint32_t address) {
  uint8_t b[4];
  AddressBytes(address, b);
  return FormatText(u"%d.%d.%d.%d\n", {int{b[0]}, int{b[1]}, int{b[2]}, int{b[3]}});
}

std::u16string HopAddressText(const IpAddress& address) {
  if (address.IsV4()) return HopAddressText(address.V4NetworkOrder());
  return FromUtf8(IpAddressText(address)) + u"\n";
}

CMyTraceRoute::CMyTraceRoute(ListView* hop_list, ListView* msg_list)
    : CTraceRoute(hop_list), m_msg_list(msg_list) {}

bool CMyTraceRoute::OnPing(uint32_t ping, const EchoResult& result) {
  if (result.Address6.IsV6()) {
    AddMessage(m_msg_list, kImageInfo,
               FormatText(u"%s: %d, IP: %s, RTT: %d\n",
                          {GetLngString(kStrPingResult), ping,
                           FromUtf8(IpAddressText(result.Address6)), result.RoundTripTime}));
    return true;
  }
  uint8_t b[4];
  AddressBytes(result.Address, b);
  AddMessage(m_msg_list, kImageInfo,
             FormatText(u"%s: %d, IP: %d.%d.%d.%d, RTT: %d\n",
                        {GetLngString(kStrPingResult), ping, int{b[0]}, int{b[1]}, int{b[2]},
                         int{b[3]}, result.RoundTripTime}));
  return true;
}

bool CMyTraceRoute::OnHop(uint32_t hop, const HopStats& stats, int32_t row) {
  if (m_hop_list == nullptr) return true;
  m_hop_list->SetCellText(row, 0, HopDurationText(hop, stats));
  std::u16string ip;
  if (stats.Answered > 0 || stats.Unreachable.Unreachable()) {
    ip = stats.Address6.IsV6() ? HopAddressText(stats.Address6) : HopAddressText(stats.Address);
  }
  m_hop_list->SetCellText(row, 1, ip);
  return true;
}

bool CMyTraceRoute::OnError(const std::u16string& text) {
  AddMessage(m_msg_list, kImageError, text);
  return true;
}

bool CMyTraceRoute::OnInfo(const std::u16string& text) {
  AddMessage(m_msg_list, kImageInfo, text);
  return true;
}

int InsertListItem(ListView* list, int index, const std::u16string& text, int image) {
  if (list == nullptr) return -1;
  return list->InsertRow(index, text, image);
}

void AddMessage(ListView* msg_list, int image, const std::u16string& text) {
  std::u16string line;
  line.reserve(text.size());
  for (char16_t c : text) {
    if (c != u'\n') line += c;
  }
  size_t first = 0;
  while (first < line.size() && IsTrimmedSpace(line[first])) ++first;
  size_t last = line.size();
  while (last > first && IsTrimmedSpace(line[last - 1])) --last;
  InsertListItem(msg_list, 0, line.substr(first, last - first), image);
}

}  // namespace korvelin
