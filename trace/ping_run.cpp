#include "trace/ping_run.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/cancel.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/utf.h"
#include "probe/icmp_status.h"
#include "probe/probe_socket.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

// The data bytes a UDP ping carries: those of the ICMP ping's echo.
constexpr int kUdpPingDataSize = 32;

std::u16string ResultLine(int number, const PingReply& reply, int bytes) {
  if (reply.Address6.IsV6()) {
    return FormatText(u"%s %d : %s  // %d %s //  %d %s // %d TTL",
                      {GetLngString(46), number, FromUtf8(IpAddressText(reply.Address6)), bytes,
                       GetLngString(47), reply.RoundTripTime, u"ms", reply.Ttl});
  }
  uint8_t b[4];
  std::memcpy(b, &reply.Address, 4);
  return FormatText(u"%s %d : %d.%d.%d.%d  // %d %s //  %d %s // %d TTL",
                    {GetLngString(46), number, int{b[0]}, int{b[1]}, int{b[2]}, int{b[3]}, bytes,
                     GetLngString(47), reply.RoundTripTime, u"ms", reply.Ttl});
}

void Send(TraceTextOwner* owner, const std::u16string& text) {
  if (owner != nullptr) owner->OnTraceText(text);
}

// The ping loop of both kinds: `ping` for one echo, `line` for its result line.
void RunPings(ListView* ping_list, TraceTextOwner* owner,
              const std::function<std::u16string()>& read_host, int32_t ping_cnt,
              const PingFunction& ping,
              const std::function<std::u16string(int, const PingReply&)>& line) {
  ping_list->DeleteAllRows();
  for (int i = 1; i <= ping_cnt; ++i) {
    if (CurrentThreadCancelled()) return;
    std::u16string host = read_host();
    if (host.size() > kPingHostMaxLength) host.resize(kPingHostMaxLength);
    PingReply reply;
    if (ping(owner, host, &reply, kPingModeTtl, kPingModeTimeoutMs, kPingModeSize)) {
      ping_list->InsertRow(0, line(i, reply), kImageNone);
    } else {
      uint32_t code = GetLastError();
      if (CurrentThreadCancelled()) return;
      // A destination that is no host's address stays one: its line is out, nothing was sent,
      // and trying again would only repeat it.
      if (code == WSAEADDRNOTAVAIL) return;
      if (owner != nullptr) owner->OnTraceText(PingFailureText(code));
    }
  }
}

}  // namespace

std::u16string PingResultLine(int number, const PingReply& reply) {
  return ResultLine(number, reply, kPingModeSize);
}

std::u16string PingResultLine(int number, const PingReply& reply, const ProbeOptions& probe) {
  if (probe.kind == ProbeKind::kIcmp) return PingResultLine(number, reply);
  return ResultLine(number, reply, probe.kind == ProbeKind::kTcp ? 0 : kUdpPingDataSize) + u" " +
         FromUtf8(ProbeText(probe));
}

bool ProbePingHost(const ProbeOptions& probe, TraceTextOwner* owner, const std::u16string& host,
                   PingReply* reply, uint8_t ttl, uint32_t timeout_ms) {
  // Only this probe's send may leave a send errno.
  SetLastSendErrno(0);
  IpAddress destination;
  if (!ResolvePingHost(owner, host, &destination)) return false;

  // The ping mode's own probe: the port chosen, one flow, the default size.
  uint32_t error = 0;
  ProbeOptions options;
  options.kind = probe.kind;
  options.port = probe.port;
  std::unique_ptr<ProbeProtocol> protocol =
      MakeProbeProtocol(options, IcmpSocketKinds::kPingThenRaw, &error);
  if (!protocol) {
    Send(owner, u"ICMP handle Error\n");
    SetLastError(error);
    return false;
  }
  LinuxProbeSocket socket(std::move(protocol));
  if (!socket.Open(destination.family, &error)) {
    Send(owner, u"ICMP handle Error\n");
    SetLastError(error);
    return false;
  }

  // Each ping has a socket of its own; the sequence still moves on, so no two pings of a run
  // look alike on the wire.
  static std::atomic<uint16_t> next_sequence{1};
  const uint16_t sequence = next_sequence.fetch_add(1);
  int64_t sent_us = 0;
  if (!socket.Send(destination, ttl, sequence, &sent_us, &error)) {
    const int send_errno = GetLastSendErrno();
    Send(owner, SendFailureText(destination, send_errno, error) + u"\n");
    SetLastSendErrno(send_errno);
    SetLastError(error);
    return false;
  }
  const int64_t deadline_us = sent_us + static_cast<int64_t>(timeout_ms) * 1000;
  std::vector<ProbeAnswer> answers;
  for (;;) {
    answers.clear();
    if (!socket.Receive(deadline_us, &answers)) {
      SetLastError(IP_GENERAL_FAILURE);
      return false;
    }
    for (const ProbeAnswer& answer : answers) {
      if (answer.sequence != sequence) continue;
      if (!answer.reached) {
        // A router's answer (time exceeded, unreachable): the ping failed with its status.
        SetLastError(answer.status != IP_SUCCESS ? answer.status : IP_GENERAL_FAILURE);
        return false;
      }
      reply->Address = answer.from.IsV4() ? answer.from.V4NetworkOrder() : 0;
      reply->Address6 = answer.from.IsV6() ? answer.from : IpAddress();
      reply->RoundTripTime = static_cast<uint32_t>(RoundTripMicros(answer, sent_us) / 1000);
      reply->Ttl = ttl;
      return true;
    }
    if (CurrentThreadCancelled()) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
    if (MonotonicMicros() >= deadline_us) {
      SetLastError(IP_REQ_TIMED_OUT);
      return false;
    }
  }
}

std::u16string PingFailureText(uint32_t last_error) {
  return FormatText(u"%s %d", {GetLngString(17), last_error});
}

void PingRun(ListView* ping_list, TraceTextOwner* owner,
             const std::function<std::u16string()>& read_host, int32_t ping_cnt,
             const PingFunction& ping) {
  RunPings(ping_list, owner, read_host, ping_cnt, ping,
           [](int number, const PingReply& reply) { return PingResultLine(number, reply); });
}

void PingRun(ListView* ping_list, TraceTextOwner* owner,
             const std::function<std::u16string()>& read_host, int32_t ping_cnt,
             const ProbeOptions& probe) {
  if (probe.kind == ProbeKind::kIcmp) {
    PingRun(ping_list, owner, read_host, ping_cnt);
    return;
  }
  RunPings(
      ping_list, owner, read_host, ping_cnt,
      [&probe](TraceTextOwner* o, const std::u16string& host, PingReply* reply, uint8_t ttl,
               uint32_t timeout_ms, uint8_t) {
        return ProbePingHost(probe, o, host, reply, ttl, timeout_ms);
      },
      [&probe](int number, const PingReply& reply) {
        return PingResultLine(number, reply, probe);
      });
}

}  // namespace korvelin
