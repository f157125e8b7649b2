// IPv4 name resolution and the classic dotted-decimal helpers.
//
// Threading: every function may be called from any thread. DefaultResolver() may be replaced by
// tests before the threads that use it start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin {

// INADDR_NONE: what InetAddr gives for a text that is no address.
inline constexpr uint32_t kInetAddrNone = 0xFFFFFFFFu;

class Resolver {
 public:
  virtual ~Resolver() = default;

  // Resolves a UTF-8 host name or dotted address to its IPv4 addresses, every distinct address
  // once, in the resolver's order. Non-ASCII names go through IDN. On failure returns false,
  // leaves `addrs_network_order` empty and sets `error` (WSAHOST_NOT_FOUND, WSATRY_AGAIN,
  // WSANO_RECOVERY or WSANO_DATA of platform/icmp_status.h).
  virtual bool ResolveV4(const std::string& utf8_host, std::vector<uint32_t>* addrs_network_order,
                         uint32_t* error) = 0;

  // The registered name of an address (UTF-8); false when none is registered ("no answer").
  // `utf8_name` is left unchanged on failure.
  virtual bool ReverseLookupV4(uint32_t addr_network_order, std::string* utf8_name) = 0;
};

// getaddrinfo (AF_INET) / getnameinfo (NI_NAMEREQD).
class SystemResolver : public Resolver {
 public:
  bool ResolveV4(const std::string& utf8_host, std::vector<uint32_t>* addrs_network_order,
                 uint32_t* error) override;
  bool ReverseLookupV4(uint32_t addr_network_order, std::string* utf8_name) override;
};

// The process default: a SystemResolver unless a test replaced it.
Resolver& DefaultResolver();

// Replaces the default (null: back to the system resolver) and returns the previous one. Tests
// only; the caller keeps ownership.
Resolver* SetDefaultResolverForTest(Resolver* resolver);

// inet_addr: "a.b.c.d" with each part decimal, octal (leading 0) or hex (0x), and the shorter
// forms "a.b.c", "a.b", "a"; the text ends at the first white space. Gives the address in network
// byte order, or kInetAddrNone for a text that is no address (so "255.255.255.255" is
// indistinguishable from an error, as classically).
uint32_t InetAddr(std::string_view text);

// inet_ntoa: the four bytes of `addr_network_order` in memory order as "a.b.c.d".
std::string InetNtoa(uint32_t addr_network_order);

}  // namespace korvelin
