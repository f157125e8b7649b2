// What a "destination unreachable" answer said, for either family: ICMP type 3 with its code,
// ICMPv6 type 1 with its code, and the "packet too big" answers (ICMP type 3 code 4, ICMPv6
// type 2) with the next-hop MTU they carry. The kinds, their short names and the markers in the
// form classic tracers print ("!N", "!H", "!F-1400", ...) are defined here once for the trace,
// the monitor and the reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvelin {

enum class UnreachableKind : uint8_t {
  kNone,           // the answer was no unreachable answer
  kNet,            // no route to the network
  kHost,           // the host (address) cannot be reached
  kProtocol,       // the protocol is not served
  kPort,           // the port is not served
  kFragmentation,  // too big: fragmentation needed (IPv4) or packet too big (IPv6)
  kProhibited,     // administratively prohibited, filtered, or refused by policy
  kSourceRoute,    // source route failed
  kPrecedence,     // host precedence violation or precedence cut-off
  kScope,          // IPv6: beyond the scope of the source address
  kOther,          // another code
};

struct UnreachableAnswer {
  UnreachableKind kind = UnreachableKind::kNone;
  bool v6 = false;   // an ICMPv6 answer
  uint8_t code = 0;  // the answer's code (0 for ICMPv6 "packet too big")
  uint32_t mtu = 0;  // kFragmentation: the next-hop MTU the answer gave, 0 when it gave none

  bool Unreachable() const { return kind != UnreachableKind::kNone; }
};

// The unreachable answer an ICMP error of `type` and `code` stands for (kind kNone for other
// types); `mtu` is the next-hop MTU field of a fragmentation-needed answer.
UnreachableAnswer IcmpUnreachable(uint8_t type, uint8_t code, uint32_t mtu);
// The same for an ICMPv6 error.
UnreachableAnswer Icmpv6Unreachable(uint8_t type, uint8_t code, uint32_t mtu);

// The classic marker: "!N", "!H", "!P", "!F-<mtu>" ("!F" without an MTU), "!A" / "!Z" / "!X"
// for net / host administratively prohibited and filtered, "!S", "!U", "!W", "!I", "!Q", "!T",
// "!V", "!C" as classic tracers print the other IPv4 codes, and "!<code>" for the rest; empty
// for kNone.
std::string UnreachableMarker(const UnreachableAnswer& answer);

// The kind's short name for reports: "net", "host", "protocol", "port", "fragmentation",
// "prohibited", "source-route", "precedence", "scope", "other"; empty for kNone.
std::string_view UnreachableKindName(UnreachableKind kind);

}  // namespace korvelin
