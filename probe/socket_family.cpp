#include "probe/socket_family.h"

// clang-format off
// linux/errqueue.h uses struct timespec without declaring it.
#include <time.h>
#include <linux/errqueue.h>
// clang-format on

#include <cstring>

namespace korvelin {

const SocketFamily* FamilyTraits(IpFamily family) {
  static const SocketFamily kV4{AF_INET,           SOL_IP,      IP_TTL, IP_RECVERR, IP_RECVERR,
                                SO_EE_ORIGIN_ICMP, IPPROTO_ICMP};
  static const SocketFamily kV6{AF_INET6,     SOL_IPV6,           IPV6_UNICAST_HOPS, IPV6_RECVERR,
                                IPV6_RECVERR, SO_EE_ORIGIN_ICMP6, IPPROTO_ICMPV6};
  switch (family) {
    case IpFamily::kV4:
      return &kV4;
    case IpFamily::kV6:
      return &kV6;
    default:
      return nullptr;
  }
}

bool ToSocketAddress(const IpAddress& address, uint16_t port, SocketAddress* out) {
  *out = SocketAddress();
  if (address.IsV4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out->storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = address.V4NetworkOrder();
    out->size = sizeof *in;
    return true;
  }
  if (address.IsV6()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out->storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    in6->sin6_scope_id = address.scope_id;
    out->size = sizeof *in6;
    return true;
  }
  return false;
}

bool WildcardSocketAddress(IpFamily family, uint16_t port, SocketAddress* out) {
  IpAddress any;
  any.family = family;
  return ToSocketAddress(any, port, out);
}

bool FromSocketAddress(const void* name, socklen_t size, IpAddress* address, uint16_t* port) {
  sockaddr_storage storage;
  if (size < sizeof(sa_family_t) || size > sizeof storage) return false;
  std::memset(&storage, 0, sizeof storage);
  std::memcpy(&storage, name, size);
  if (storage.ss_family == AF_INET && size >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    *address = IpAddress::V4(in->sin_addr.s_addr);
    if (port != nullptr) *port = ntohs(in->sin_port);
    return true;
  }
  if (storage.ss_family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    uint8_t bytes[16];
    std::memcpy(bytes, &in6->sin6_addr, sizeof bytes);
    *address = IpAddress::V6(bytes, in6->sin6_scope_id);
    if (port != nullptr) *port = ntohs(in6->sin6_port);
    return true;
  }
  return false;
}

}  // namespace korvelin
