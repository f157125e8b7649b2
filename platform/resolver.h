// Name resolution (IPv4, and IPv6 beside it) and the classic dotted-decimal helpers.
//
// Threading: every function may be called from any thread. DefaultResolver() may be replaced by
// tests before the threads that use it start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ip_address.h"

namespace korvelin {

// Which family a host is traced and pinged over.
enum class AddressFamilyChoice : uint8_t {
  kAuto,        // IPv4 when the host has an IPv4 address, else IPv6
  kPreferIpv6,  // IPv6 when the host has an IPv6 address, else IPv4
  kIpv4Only,
  kIpv6Only,
};

// INADDR_NONE: what InetAddr gives for a text that is no address.
inline constexpr uint32_t kInetAddrNone = 0xFFFFFFFFu;

class Resolver {
 public:
  virtual ~Resolver() = default;

  // Resolves a UTF-8 host name or dotted address to its IPv4 addresses, every distinct address
  // once, in the resolver's order. Non-ASCII names go through IDN. On failure returns false,
  // leaves `addrs_network_order` empty and sets `error` (WSAHOST_NOT_FOUND, WSATRY_AGAIN,
  // WSANO_RECOVERY or WSANO_DATA of platform/error_codes.h).
  virtual bool ResolveV4(const std::string& utf8_host, std::vector<uint32_t>* addrs_network_order,
                         uint32_t* error) = 0;

  // The registered name of an address (UTF-8); false when none is registered ("no answer").
  // `utf8_name` is left unchanged on failure.
  virtual bool ReverseLookupV4(uint32_t addr_network_order, std::string* utf8_name) = 0;

  // As ResolveV4 for IPv6 addresses (an IPv6 literal included). The default has none
  // (WSAHOST_NOT_FOUND).
  virtual bool ResolveV6(const std::string& utf8_host, std::vector<IpAddress>* addrs,
                         uint32_t* error);

  // As ReverseLookupV4 for an IPv6 address. The default knows no name.
  virtual bool ReverseLookupV6(const IpAddress& address, std::string* utf8_name);

  // The addresses of the one family `choice` selects, in the resolver's order:
  // - an IPv6 literal (brackets and zone allowed) is that IPv6 address, unless kIpv4Only;
  // - kAuto: the IPv4 addresses (ResolveV4 exactly); only when there are none, the IPv6 ones;
  // - kPreferIpv6: the IPv6 addresses; only when there are none, the IPv4 ones;
  // - kIpv4Only / kIpv6Only: that family alone.
  // On failure `addrs` is empty and `error` holds the IPv4 look-up's error where one was made
  // (so the IPv4 texts and codes stay), otherwise the IPv6 look-up's.
  virtual bool Resolve(const std::string& utf8_host, AddressFamilyChoice choice,
                       std::vector<IpAddress>* addrs, uint32_t* error);
};

// getaddrinfo (AF_INET) / getnameinfo (NI_NAMEREQD).
class SystemResolver : public Resolver {
 public:
  bool ResolveV4(const std::string& utf8_host, std::vector<uint32_t>* addrs_network_order,
                 uint32_t* error) override;
  bool ReverseLookupV4(uint32_t addr_network_order, std::string* utf8_name) override;
  bool ResolveV6(const std::string& utf8_host, std::vector<IpAddress>* addrs,
                 uint32_t* error) override;
  bool ReverseLookupV6(const IpAddress& address, std::string* utf8_name) override;
  // kAuto and kPreferIpv6 ask the system once for both families, so that a name the hosts file
  // has for one family only is not then asked of the name servers for the other.
  bool Resolve(const std::string& utf8_host, AddressFamilyChoice choice,
               std::vector<IpAddress>* addrs, uint32_t* error) override;
};

// The process default: a SystemResolver unless a test replaced it.
Resolver& DefaultResolver();

// Replaces the default (null: back to the system resolver) and returns the previous one. Tests
// only; the caller keeps ownership.
Resolver* SetDefaultResolverForTest(Resolver* resolver);

// Bounds how long one reverse look-up of the SystemResolver waits for the name servers: each is
// asked once and given `timeout_ms` (rounded up to whole seconds, the resolver's unit) to answer;
// the hosts file is read as before. 0 (at start): the system's settings (resolv.conf; 5 s and two
// attempts per server unless it says otherwise). Any thread; every later look-up follows it.
void LimitReverseLookupWait(int timeout_ms);

// The family choice the trace and the ping mode use (kAuto at start). The window sets it from its
// "prefer IPv6" setting, korvelin-trace from -4/-6. Any thread.
AddressFamilyChoice CurrentAddressFamilyChoice();
void SetAddressFamilyChoice(AddressFamilyChoice choice);

// Resolves the destination `utf8_host` of a trace, ping or monitor with DefaultResolver() and the
// current family choice, keeping only addresses of a single host: an IPv4-mapped IPv6 address
// becomes the IPv4 address (kIpv6Only drops it instead), and the unspecified, multicast and
// broadcast addresses are left out. When the look-up fails, false with its error and `addrs`
// empty; when it found addresses but none of a host, false with WSAEADDRNOTAVAIL and `addrs`
// holding those addresses, for the caller's message.
bool ResolveHost(const std::string& utf8_host, std::vector<IpAddress>* addrs, uint32_t* error);

// inet_addr: "a.b.c.d" with each part decimal, octal (leading 0) or hex (0x), and the shorter
// forms "a.b.c", "a.b", "a"; the text ends at the first white space. Gives the address in network
// byte order, or kInetAddrNone for a text that is no address (so "255.255.255.255" is
// indistinguishable from an error, as classically).
uint32_t InetAddr(std::string_view text);

// inet_ntoa: the four bytes of `addr_network_order` in memory order as "a.b.c.d".
std::string InetNtoa(uint32_t addr_network_order);

}  // namespace korvelin
