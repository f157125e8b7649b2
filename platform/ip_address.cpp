#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace korvelin {
namespace {

bool IsClassicSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool ParseZone(std::string_view zone, uint32_t* scope_id) {
  if (zone.empty() || zone.size() >= IF_NAMESIZE) return false;
  bool digits = true;
  uint64_t number = 0;
  for (char c : zone) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > 0xFFFFFFFFull) return false;
  }
  if (digits) {
    // A number counts only when an interface has it, as a name counts only when one has that.
    char name[IF_NAMESIZE];
    if (number == 0 || if_indextoname(static_cast<unsigned>(number), name) == nullptr) return false;
    *scope_id = static_cast<uint32_t>(number);
    return true;
  }
  const std::string name(zone);
  const unsigned index = if_nametoindex(name.c_str());
  if (index == 0) return false;
  *scope_id = index;
  return true;
}

}  // namespace

IpAddress IpAddress::V4(uint32_t network_order) {
  IpAddress address;
  address.family = IpFamily::kV4;
  std::memcpy(address.bytes.data(), &network_order, 4);
  return address;
}

IpAddress IpAddress::V6(const uint8_t (&bytes)[16], uint32_t scope_id) {
  IpAddress address;
  address.family = IpFamily::kV6;
  std::memcpy(address.bytes.data(), bytes, 16);
  address.scope_id = scope_id;
  return address;
}

uint32_t IpAddress::V4NetworkOrder() const {
  if (family != IpFamily::kV4) return 0;
  uint32_t value;
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

bool IpAddress::SameHost(const IpAddress& other) const {
  if (family != other.family || family == IpFamily::kNone) return false;
  if (family == IpFamily::kV4) return V4NetworkOrder() == other.V4NetworkOrder();
  if (bytes != other.bytes) return false;
  return scope_id == 0 || other.scope_id == 0 || scope_id == other.scope_id;
}

std::string IpAddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
  switch (address.family) {
    case IpFamily::kNone:
      return std::string();
    case IpFamily::kV4:
      if (inet_ntop(AF_INET, address.bytes.data(), text, sizeof text) == nullptr) return {};
      return text;
    case IpFamily::kV6:
      break;
  }
  // glibc's inet_ntop follows RFC 5952: lower case, the longest (first on ties) run of two or
  // more zero groups becomes "::", a single zero group stays "0".
  if (inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text) == nullptr) return {};
  std::string result = text;
  if (address.scope_id != 0) {
    char name[IF_NAMESIZE];
    result += '%';
    if (if_indextoname(address.scope_id, name) != nullptr) {
      result += name;
    } else {
      result += std::to_string(address.scope_id);
    }
  }
  return result;
}

bool IsV4Mapped(const IpAddress& address) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return address.IsV6() && std::memcmp(address.bytes.data(), kPrefix, sizeof kPrefix) == 0;
}

IpAddress Unmapped(const IpAddress& address) {
  if (!IsV4Mapped(address)) return address;
  uint32_t v4;
  std::memcpy(&v4, address.bytes.data() + 12, 4);
  return IpAddress::V4(v4);
}

DestinationKind ClassifyDestination(const IpAddress& address) {
  const std::array<uint8_t, 16>& b = address.bytes;
  if (address.IsV4()) {
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return DestinationKind::kUnspecified;
    if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) {
      return DestinationKind::kBroadcast;
    }
    if ((b[0] & 0xF0) == 0xE0) return DestinationKind::kMulticast;
  } else if (address.IsV6()) {
    if (b == std::array<uint8_t, 16>{}) return DestinationKind::kUnspecified;
    if (b[0] == 0xFF) return DestinationKind::kMulticast;
  }
  return DestinationKind::kHost;
}

bool ParseIpv6Literal(std::string_view text, IpAddress* address) {
  size_t end = 0;
  while (end < text.size() && !IsClassicSpace(text[end])) ++end;
  text = text.substr(0, end);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  uint32_t scope_id = 0;
  const size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    if (!ParseZone(text.substr(percent + 1), &scope_id)) return false;
    text = text.substr(0, percent);
  }
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return false;
  const std::string plain(text);
  uint8_t bytes[16];
  if (inet_pton(AF_INET6, plain.c_str(), bytes) != 1) return false;
  *address = IpAddress::V6(bytes, scope_id);
  return true;
}

}  // namespace korvelin
