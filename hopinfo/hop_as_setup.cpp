#include "hopinfo/hop_as_setup.h"

#include <algorithm>
#include <utility>

#include "platform/resolver.h"
#include "platform/utf.h"

namespace korvelin {

std::shared_ptr<HopAsCache> MakeHopAsCache(const HopInfoConfig& config, int timeout_ms,
                                           std::string* geoip_error) {
  geoip_error->clear();
  HopAsOptions options;
  options.dns = config.asn_lookups;
  options.origin_zone = config.origin_zone;
  options.origin6_zone = config.origin6_zone;
  options.names_zone = config.names_zone;
  options.own_zones = config.own_zones();
  options.timeout_ms = timeout_ms;
  if (!config.geoip_file.empty()) {
    auto database = std::make_shared<GeoIpDatabase>();
    if (database->Open(config.geoip_file, geoip_error)) options.geoip = std::move(database);
  }
  if (!options.dns && !options.geoip) return nullptr;
  return std::make_shared<HopAsCache>(std::move(options));
}

IpAddress HopRowAddress(std::u16string_view ip_cell) {
  std::string text = ToUtf8(std::u16string(ip_cell));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  IpAddress address;
  if (text.find(':') != std::string::npos) {
    ParseIpv6Literal(text, &address);
    return address;
  }
  // Only a full dotted quad: the classic parser also takes "10" as an address.
  if (std::count(text.begin(), text.end(), '.') != 3) return address;
  const uint32_t v4 = InetAddr(text);
  if (v4 != kInetAddrNone) address = IpAddress::V4(v4);
  return address;
}

int HopAsAnswerWaitMs(int timeout_ms) {
  return 2 * ((std::max(timeout_ms, 1) + 999) / 1000) * 1000 + 500;
}

}  // namespace korvelin
