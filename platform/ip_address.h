// An IP address of either family, its standard text and the parsing of IPv6 literals.
//
// IPv4 stays a 32-bit value in network byte order everywhere it was one; this type carries an
// address where either family may stand (the resolver's answers, the ICMPv6 echo, hop rows of an
// IPv6 trace). Plain value type; safe to copy between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvelin {

enum class IpFamily : uint8_t {
  kNone,  // no address (a hop nobody answered)
  kV4,
  kV6,
};

struct IpAddress {
  IpFamily family = IpFamily::kNone;
  // kV4: the first four bytes in network order; kV6: all sixteen.
  std::array<uint8_t, 16> bytes{};
  // kV6: the interface of a link-local (or other scoped) address, 0 when none.
  uint32_t scope_id = 0;

  static IpAddress V4(uint32_t network_order);
  static IpAddress V6(const uint8_t (&address)[16], uint32_t scope_id = 0);

  bool IsV4() const { return family == IpFamily::kV4; }
  bool IsV6() const { return family == IpFamily::kV6; }
  // kV4: the address in network order; 0 otherwise.
  uint32_t V4NetworkOrder() const;

  // Same family and bytes; the scope counts only when both sides have one, since an answer's
  // source may come back with or without it.
  bool SameHost(const IpAddress& other) const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it stands for; every other
// address as it is.
IpAddress Unmapped(const IpAddress& address);
bool IsV4Mapped(const IpAddress& address);

// What a destination address names: one host, or a set of hosts or none, to which a trace or
// ping must send nothing. A subnet's broadcast address cannot be told from a host's here.
enum class DestinationKind : uint8_t {
  kHost,
  kUnspecified,  // 0.0.0.0 or ::
  kMulticast,    // 224.0.0.0/4 or ff00::/8
  kBroadcast,    // 255.255.255.255
};
DestinationKind ClassifyDestination(const IpAddress& address);

// The standard text: dotted decimal for IPv4, RFC 5952 for IPv6 (lower case, longest run of zero
// groups shortened, "::ffff:a.b.c.d" for mapped addresses), followed by "%zone" when a scope id
// is set (the interface name, or its number when the interface is gone). Empty for kNone.
std::string IpAddressText(const IpAddress& address);

// The longest text IpAddressText gives for an IPv6 address without zone.
inline constexpr size_t kMaxIpv6TextLength = 39;

// Parses an IPv6 literal: "2001:db8::1", "[2001:db8::1]", "fe80::1%eth0" or "[fe80::1%2]" (a
// zone is an interface name or number; a name or number that names no interface fails). The text
// ends at the first white space, so a hop row's "addr\n" reads back. True and `*address` set on
// success; `*address` unchanged on failure.
bool ParseIpv6Literal(std::string_view text, IpAddress* address);

}  // namespace korvelin
