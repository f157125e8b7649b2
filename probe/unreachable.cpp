#include "probe/unreachable.h"

#include "probe/icmp_packet.h"
#include "probe/icmpv6_packet.h"

namespace korvelin {
namespace {

UnreachableKind IcmpCodeKind(uint8_t code) {
  switch (code) {
    case 0:   // net unreachable
    case 6:   // destination network unknown
    case 11:  // network unreachable for the type of service
      return UnreachableKind::kNet;
    case 1:   // host unreachable
    case 7:   // destination host unknown
    case 8:   // source host isolated
    case 12:  // host unreachable for the type of service
      return UnreachableKind::kHost;
    case 2:
      return UnreachableKind::kProtocol;
    case 3:
      return UnreachableKind::kPort;
    case 4:
      return UnreachableKind::kFragmentation;
    case 5:
      return UnreachableKind::kSourceRoute;
    case 9:   // network administratively prohibited
    case 10:  // host administratively prohibited
    case 13:  // communication administratively prohibited (filtered)
      return UnreachableKind::kProhibited;
    case 14:
    case 15:
      return UnreachableKind::kPrecedence;
    default:
      return UnreachableKind::kOther;
  }
}

UnreachableKind Icmpv6CodeKind(uint8_t code) {
  switch (code) {
    case 0:  // no route to destination
      return UnreachableKind::kNet;
    case 1:  // administratively prohibited
    case 5:  // source address failed ingress/egress policy
    case 6:  // reject route to destination
      return UnreachableKind::kProhibited;
    case 2:
      return UnreachableKind::kScope;
    case 3:
      return UnreachableKind::kHost;
    case 4:
      return UnreachableKind::kPort;
    case 7:  // error in the source routing header
      return UnreachableKind::kSourceRoute;
    default:
      return UnreachableKind::kOther;
  }
}

}  // namespace

UnreachableAnswer IcmpUnreachable(uint8_t type, uint8_t code, uint32_t mtu) {
  UnreachableAnswer answer;
  if (type != kIcmpDestUnreachable) return answer;
  answer.kind = IcmpCodeKind(code);
  answer.code = code;
  if (answer.kind == UnreachableKind::kFragmentation) answer.mtu = mtu;
  return answer;
}

UnreachableAnswer Icmpv6Unreachable(uint8_t type, uint8_t code, uint32_t mtu) {
  UnreachableAnswer answer;
  answer.v6 = true;
  if (type == kIcmpv6PacketTooBig) {
    answer.kind = UnreachableKind::kFragmentation;
    answer.mtu = mtu;
  } else if (type == kIcmpv6DestUnreachable) {
    answer.kind = Icmpv6CodeKind(code);
    answer.code = code;
  }
  return answer;
}

std::string UnreachableMarker(const UnreachableAnswer& answer) {
  const std::string numbered = "!<" + std::to_string(answer.code) + ">";
  switch (answer.kind) {
    case UnreachableKind::kNone:
      return {};
    case UnreachableKind::kFragmentation:
      return answer.mtu > 0 ? "!F-" + std::to_string(answer.mtu) : "!F";
    case UnreachableKind::kNet:
      if (answer.v6 || answer.code == 0) return "!N";
      return answer.code == 6 ? "!U" : "!Q";
    case UnreachableKind::kHost:
      if (answer.v6 || answer.code == 1) return "!H";
      return answer.code == 7 ? "!W" : answer.code == 8 ? "!I" : "!T";
    case UnreachableKind::kProtocol:
      return "!P";
    case UnreachableKind::kProhibited:
      if (answer.v6) return "!X";
      return answer.code == 9 ? "!A" : answer.code == 10 ? "!Z" : "!X";
    case UnreachableKind::kSourceRoute:
      return "!S";
    case UnreachableKind::kPrecedence:
      return answer.code == 14 ? "!V" : "!C";
    case UnreachableKind::kPort:
    case UnreachableKind::kScope:
    case UnreachableKind::kOther:
      return numbered;
  }
  return numbered;
}

std::string_view UnreachableKindName(UnreachableKind kind) {
  switch (kind) {
    case UnreachableKind::kNone:
      return {};
    case UnreachableKind::kNet:
      return "net";
    case UnreachableKind::kHost:
      return "host";
    case UnreachableKind::kProtocol:
      return "protocol";
    case UnreachableKind::kPort:
      return "port";
    case UnreachableKind::kFragmentation:
      return "fragmentation";
    case UnreachableKind::kProhibited:
      return "prohibited";
    case UnreachableKind::kSourceRoute:
      return "source-route";
    case UnreachableKind::kPrecedence:
      return "precedence";
    case UnreachableKind::kScope:
      return "scope";
    case UnreachableKind::kOther:
      return "other";
  }
  return {};
}

}  // namespace korvelin
