#include "platform/resolver.h"

#include <arpa/inet.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/error_codes.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer only. The C library's resolver keeps the resolv.conf data of every thread in
// one growable array of its own, guarded by a lock internal to the library that the sanitizer
// does not see. The lock around res_init below orders the threads' own set-ups, but a look-up
// still reads that array while a new pool thread grows it, and a thread with no wait set grows
// it inside getnameinfo: the sanitizer reports these as races inside the library (the console
// monitor's look-up tests on the chain). Built in rather than named in scripts/tsan.supp, so
// that programs the tests run as another user, who may not read that file, carry the rule too.
extern "C" const char* __tsan_default_suppressions() {
  return "race:__libc_dynarray_emplace_enlarge\n";
}
#endif

namespace korvelin {
namespace {

std::atomic<Resolver*> g_resolver_override{nullptr};
std::atomic<AddressFamilyChoice> g_family_choice{AddressFamilyChoice::kAuto};

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

uint32_t ResolverError(int code) {
  switch (code) {
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return WSANO_DATA;
#endif
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
    default:
      return WSAHOST_NOT_FOUND;
  }
}

// A locale whose character type is UTF-8 (the others "C"); null where the system has none.
locale_t Utf8CharacterLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// getaddrinfo of `utf8_host` with `hints`, a name with non-ASCII letters converted to its ASCII
// form (AI_IDN). The C library converts from the character set of the calling thread's locale,
// and the name is UTF-8 whatever the process's locale says, so that conversion runs in a UTF-8
// locale of this thread's own: the process needs no locale set for it, and a process in another
// character set still resolves UTF-8 names.
int GetAddrInfoUtf8(const std::string& utf8_host, addrinfo hints, addrinfo** result) {
  if (IsAscii(utf8_host)) return getaddrinfo(utf8_host.c_str(), nullptr, &hints, result);
  hints.ai_flags |= AI_IDN;
  const locale_t utf8 = Utf8CharacterLocale();
  const locale_t previous = utf8 != nullptr ? uselocale(utf8) : nullptr;
  const int code = getaddrinfo(utf8_host.c_str(), nullptr, &hints, result);
  if (previous != nullptr) uselocale(previous);
  return code;
}

bool IsClassicSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool SystemResolver::ResolveV4(const std::string& utf8_host,
                               std::vector<uint32_t>* addrs_network_order, uint32_t* error) {
  addrs_network_order->clear();
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  // A text with an embedded NUL cannot name a host.
  if (utf8_host.find('\0') != std::string::npos) {
    *error = WSAHOST_NOT_FOUND;
    return false;
  }
  addrinfo* result = nullptr;
  const int code = GetAddrInfoUtf8(utf8_host, hints, &result);
  if (code != 0) {
    *error = ResolverError(code);
    return false;
  }
  for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin;
    std::memcpy(&sin, ai->ai_addr, sizeof sin);
    const uint32_t addr = sin.sin_addr.s_addr;
    if (std::find(addrs_network_order->begin(), addrs_network_order->end(), addr) ==
        addrs_network_order->end()) {
      addrs_network_order->push_back(addr);
    }
  }
  freeaddrinfo(result);
  if (addrs_network_order->empty()) {
    *error = WSANO_DATA;
    return false;
  }
  return true;
}

bool Resolver::ResolveV6(const std::string&, std::vector<IpAddress>* addrs, uint32_t* error) {
  addrs->clear();
  *error = WSAHOST_NOT_FOUND;
  return false;
}

bool Resolver::ReverseLookupV6(const IpAddress&, std::string*) { return false; }

bool Resolver::Resolve(const std::string& utf8_host, AddressFamilyChoice choice,
                       std::vector<IpAddress>* addrs, uint32_t* error) {
  addrs->clear();
  IpAddress literal;
  if (choice != AddressFamilyChoice::kIpv4Only && utf8_host.find(':') != std::string::npos &&
      utf8_host.find_first_of(" \t\n\v\f\r") == std::string::npos &&
      ParseIpv6Literal(utf8_host, &literal)) {
    addrs->push_back(literal);
    return true;
  }
  auto v4 = [&](uint32_t* v4_error) {
    std::vector<uint32_t> found;
    if (!ResolveV4(utf8_host, &found, v4_error)) return false;
    for (uint32_t a : found) addrs->push_back(IpAddress::V4(a));
    return true;
  };
  auto v6 = [&](uint32_t* v6_error) {
    if (!ResolveV6(utf8_host, addrs, v6_error)) {
      addrs->clear();
      return false;
    }
    return !addrs->empty();
  };
  uint32_t v4_error = 0;
  uint32_t v6_error = 0;
  switch (choice) {
    case AddressFamilyChoice::kIpv4Only:
      if (v4(&v4_error)) return true;
      *error = v4_error;
      return false;
    case AddressFamilyChoice::kIpv6Only:
      if (v6(&v6_error)) return true;
      *error = v6_error;
      return false;
    case AddressFamilyChoice::kPreferIpv6:
      if (v6(&v6_error)) return true;
      if (v4(&v4_error)) return true;
      *error = v4_error;
      return false;
    case AddressFamilyChoice::kAuto:
      break;
  }
  if (v4(&v4_error)) return true;
  if (v6(&v6_error)) return true;
  addrs->clear();
  *error = v4_error;
  return false;
}

bool SystemResolver::ResolveV6(const std::string& utf8_host, std::vector<IpAddress>* addrs,
                               uint32_t* error) {
  addrs->clear();
  if (utf8_host.find('\0') != std::string::npos) {
    *error = WSAHOST_NOT_FOUND;
    return false;
  }
  IpAddress literal;
  if (ParseIpv6Literal(utf8_host, &literal) &&
      utf8_host.find_first_of(" \t\n\v\f\r") == std::string::npos) {
    addrs->push_back(literal);
    return true;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  const int code = GetAddrInfoUtf8(utf8_host, hints, &result);
  if (code != 0) {
    *error = ResolverError(code);
    return false;
  }
  for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET6 || ai->ai_addrlen < sizeof(sockaddr_in6)) continue;
    sockaddr_in6 sin6;
    std::memcpy(&sin6, ai->ai_addr, sizeof sin6);
    uint8_t bytes[16];
    std::memcpy(bytes, &sin6.sin6_addr, sizeof bytes);
    const IpAddress address = IpAddress::V6(bytes, sin6.sin6_scope_id);
    if (std::find(addrs->begin(), addrs->end(), address) == addrs->end()) {
      addrs->push_back(address);
    }
  }
  freeaddrinfo(result);
  if (addrs->empty()) {
    *error = WSANO_DATA;
    return false;
  }
  return true;
}

bool SystemResolver::Resolve(const std::string& utf8_host, AddressFamilyChoice choice,
                             std::vector<IpAddress>* addrs, uint32_t* error) {
  addrs->clear();
  IpAddress literal;
  const bool has_space = utf8_host.find_first_of(" \t\n\v\f\r") != std::string::npos;
  if (choice == AddressFamilyChoice::kIpv4Only || choice == AddressFamilyChoice::kIpv6Only ||
      (!has_space && ParseIpv6Literal(utf8_host, &literal)) ||
      InetAddr(utf8_host) != kInetAddrNone) {
    // Literals and a single family: the look-ups of one family.
    return Resolver::Resolve(utf8_host, choice, addrs, error);
  }
  if (utf8_host.find('\0') != std::string::npos) {
    *error = WSAHOST_NOT_FOUND;
    return false;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  const int code = GetAddrInfoUtf8(utf8_host, hints, &result);
  if (code != 0) {
    *error = ResolverError(code);
    return false;
  }
  // Each family keeps the resolver's order.
  std::vector<IpAddress> v4, v6;
  for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    IpAddress address;
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin;
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      address = IpAddress::V4(sin.sin_addr.s_addr);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 sin6;
      std::memcpy(&sin6, ai->ai_addr, sizeof sin6);
      uint8_t bytes[16];
      std::memcpy(bytes, &sin6.sin6_addr, sizeof bytes);
      address = IpAddress::V6(bytes, sin6.sin6_scope_id);
    } else {
      continue;
    }
    std::vector<IpAddress>& list = address.IsV4() ? v4 : v6;
    if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
  }
  freeaddrinfo(result);
  const bool prefer_v6 = choice == AddressFamilyChoice::kPreferIpv6;
  std::vector<IpAddress>& first = prefer_v6 ? v6 : v4;
  std::vector<IpAddress>& second = prefer_v6 ? v4 : v6;
  *addrs = !first.empty() ? first : second;
  if (addrs->empty()) {
    *error = WSANO_DATA;
    return false;
  }
  return true;
}

namespace {

std::atomic<int> g_reverse_wait_ms{0};

// The name servers' wait lives in the thread's resolver state (_res); the resolver keeps values
// that the program set there instead of reloading resolv.conf over them.
void ApplyReverseLookupWait() {
  const int wait_ms = g_reverse_wait_ms.load();
  thread_local int applied_ms = 0;
  if (wait_ms <= 0 || wait_ms == applied_ms) return;
  if ((_res.options & RES_INIT) == 0) {
    // res_init reads resolv.conf into a cache that the C library shares between threads under a
    // lock of its own, which ThreadSanitizer cannot see; one lock of ours makes the order plain.
    static std::mutex init_mutex;
    std::lock_guard<std::mutex> lock(init_mutex);
    if (res_init() != 0) return;
  }
  _res.retrans = std::max(1, (wait_ms + 999) / 1000);
  _res.retry = 1;
  applied_ms = wait_ms;
}

}  // namespace

void LimitReverseLookupWait(int timeout_ms) { g_reverse_wait_ms = std::max(0, timeout_ms); }

bool SystemResolver::ReverseLookupV6(const IpAddress& address, std::string* utf8_name) {
  if (!address.IsV6()) return false;
  ApplyReverseLookupWait();
  sockaddr_in6 sin6;
  std::memset(&sin6, 0, sizeof sin6);
  sin6.sin6_family = AF_INET6;
  std::memcpy(&sin6.sin6_addr, address.bytes.data(), 16);
  sin6.sin6_scope_id = address.scope_id;
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin6), sizeof sin6, host, sizeof host, nullptr,
                  0, NI_NAMEREQD) != 0) {
    return false;
  }
  *utf8_name = host;
  return true;
}

bool SystemResolver::ReverseLookupV4(uint32_t addr_network_order, std::string* utf8_name) {
  ApplyReverseLookupWait();
  sockaddr_in sin;
  std::memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addr_network_order;
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr,
                  0, NI_NAMEREQD) != 0) {
    return false;
  }
  *utf8_name = host;
  return true;
}

Resolver& DefaultResolver() {
  static SystemResolver* system = new SystemResolver();
  Resolver* override_resolver = g_resolver_override.load();
  return override_resolver != nullptr ? *override_resolver : *system;
}

Resolver* SetDefaultResolverForTest(Resolver* resolver) {
  return g_resolver_override.exchange(resolver);
}

AddressFamilyChoice CurrentAddressFamilyChoice() { return g_family_choice.load(); }

void SetAddressFamilyChoice(AddressFamilyChoice choice) { g_family_choice.store(choice); }

bool ResolveHost(const std::string& utf8_host, std::vector<IpAddress>* addrs, uint32_t* error) {
  const AddressFamilyChoice choice = CurrentAddressFamilyChoice();
  const bool ipv6_form = utf8_host.find(':') != std::string::npos &&
                         utf8_host.find_first_of(" \t\n\v\f\r") == std::string::npos;
  IpAddress literal;
  const bool is_literal = ipv6_form && ParseIpv6Literal(utf8_host, &literal);
  if (ipv6_form && !is_literal && utf8_host.find('%') != std::string::npos) {
    // A zone that names no interface: the system's resolver would take any number, but no
    // packet can leave through an interface that does not exist. Refused as an unknown name is.
    addrs->clear();
    *error = WSAHOST_NOT_FOUND;
    return false;
  }
  if (choice != AddressFamilyChoice::kIpv6Only && is_literal && IsV4Mapped(literal)) {
    // An IPv4 address written as IPv6: it is reached over IPv4, also when IPv4 alone is asked.
    *addrs = {Unmapped(literal)};
  } else if (!DefaultResolver().Resolve(utf8_host, choice, addrs, error)) {
    return false;
  }
  std::vector<IpAddress> hosts;
  for (const IpAddress& found : *addrs) {
    if (choice == AddressFamilyChoice::kIpv6Only && IsV4Mapped(found)) continue;
    const IpAddress address = Unmapped(found);
    if (ClassifyDestination(address) == DestinationKind::kHost &&
        std::find(hosts.begin(), hosts.end(), address) == hosts.end()) {
      hosts.push_back(address);
    }
  }
  if (hosts.empty()) {
    // Nothing a probe may go to: the unspecified, multicast or broadcast addresses found stay
    // for the caller's message (none when -6 dropped mapped addresses).
    for (IpAddress& found : *addrs) found = Unmapped(found);
    *error =
        addrs->empty() || choice == AddressFamilyChoice::kIpv6Only ? WSANO_DATA : WSAEADDRNOTAVAIL;
    if (*error == WSANO_DATA) addrs->clear();
    return false;
  }
  *addrs = std::move(hosts);
  return true;
}

uint32_t InetAddr(std::string_view text) {
  uint32_t parts[4];
  size_t count = 0;
  size_t i = 0;
  while (true) {
    if (i >= text.size() || !IsDigit(text[i])) return kInetAddrNone;
    uint32_t base = 10;
    if (text[i] == '0') {
      ++i;
      if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
      } else {
        base = 8;
      }
    }
    uint64_t value = 0;
    while (i < text.size()) {
      const char c = text[i];
      uint32_t digit;
      if (IsDigit(c)) {
        digit = static_cast<uint32_t>(c - '0');
        if (base == 8 && digit >= 8) return kInetAddrNone;
      } else if (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
        digit = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        break;
      }
      value = value * base + digit;
      if (value > 0xFFFFFFFFull) return kInetAddrNone;
      ++i;
    }
    if (count == 4) return kInetAddrNone;
    parts[count++] = static_cast<uint32_t>(value);
    if (i < text.size() && text[i] == '.') {
      if (count == 4) return kInetAddrNone;
      ++i;
      continue;
    }
    break;
  }
  if (i < text.size() && !IsClassicSpace(text[i])) return kInetAddrNone;
  uint32_t host_order;
  switch (count) {
    case 1:
      host_order = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return kInetAddrNone;
      host_order = (parts[0] << 24) | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return kInetAddrNone;
      host_order = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      for (size_t k = 0; k < 4; ++k) {
        if (parts[k] > 0xFF) return kInetAddrNone;
      }
      host_order = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
      break;
  }
  return htonl(host_order);
}

std::string InetNtoa(uint32_t addr_network_order) {
  unsigned char bytes[4];
  std::memcpy(bytes, &addr_network_order, sizeof bytes);
  std::string text;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) text += '.';
    text += std::to_string(bytes[k]);
  }
  return text;
}

}  // namespace korvelin
