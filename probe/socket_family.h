// What differs between an IPv4 and an IPv6 socket, in one place: the socket address, the option
// level, the hop limit and error-queue options. The probe transport and every probe protocol
// take these from here instead of branching on the family themselves.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/ip_address.h"

namespace korvelin {

struct SocketFamily {
  int domain = AF_UNSPEC;    // AF_INET, AF_INET6
  int level = 0;             // SOL_IP, SOL_IPV6
  int hop_limit_option = 0;  // IP_TTL, IPV6_UNICAST_HOPS
  int receive_errors = 0;    // IP_RECVERR, IPV6_RECVERR
  int error_record = 0;      // the control record type of an error-queue message
  uint8_t error_origin = 0;  // SO_EE_ORIGIN_ICMP, SO_EE_ORIGIN_ICMP6
  int icmp_protocol = 0;     // IPPROTO_ICMP, IPPROTO_ICMPV6
};

// The traits of `family`; null for kNone.
const SocketFamily* FamilyTraits(IpFamily family);

// A socket address of either family.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// `address` (IPv4 or IPv6, with its scope) and `port` as a socket address; the wildcard address
// of `address.family` when `address` is the family's unspecified address. False for kNone.
bool ToSocketAddress(const IpAddress& address, uint16_t port, SocketAddress* out);

// The wildcard address of `family` with `port` (for bind). False for kNone.
bool WildcardSocketAddress(IpFamily family, uint16_t port, SocketAddress* out);

// The address and port of `size` bytes at `name` as recvmsg or getsockname wrote them. False
// (outputs untouched) when they hold no whole address of either family.
bool FromSocketAddress(const void* name, socklen_t size, IpAddress* address, uint16_t* port);

}  // namespace korvelin
