#include "trace/ping_run.h"

#include <cstring>

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/cancel.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/utf.h"

namespace korvelin {

std::u16string PingResultLine(int number, const PingReply& reply) {
  if (reply.Address6.IsV6()) {
    return FormatText(u"%s %d : %s  // 32 %s //  %d %s // %d TTL",
                      {GetLngString(46), number, FromUtf8(IpAddressText(reply.Address6)),
                       GetLngString(47), reply.RoundTripTime, u"ms", reply.Ttl});
  }
  uint8_t b[4];
  std::memcpy(b, &reply.Address, 4);
  return FormatText(u"%s %d : %d.%d.%d.%d  // 32 %s //  %d %s // %d TTL",
                    {GetLngString(46), number, int{b[0]}, int{b[1]}, int{b[2]}, int{b[3]},
                     GetLngString(47), reply.RoundTripTime, u"ms", reply.Ttl});
}

std::u16string PingFailureText(uint32_t last_error) {
  return FormatText(u"%s %d", {GetLngString(17), last_error});
}

void PingRun(ListView* ping_list, TraceTextOwner* owner,
             const std::function<std::u16string()>& read_host, int32_t ping_cnt,
             const PingFunction& ping) {
  ping_list->DeleteAllRows();
  for (int i = 1; i <= ping_cnt; ++i) {
    if (CurrentThreadCancelled()) return;
    std::u16string host = read_host();
    if (host.size() > kPingHostMaxLength) host.resize(kPingHostMaxLength);
    PingReply reply;
    if (ping(owner, host, &reply, kPingModeTtl, kPingModeTimeoutMs, kPingModeSize)) {
      ping_list->InsertRow(0, PingResultLine(i, reply), kImageNone);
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

}  // namespace korvelin
