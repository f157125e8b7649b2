#include "hopinfo/hop_as_setup.h"

#include <utility>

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

}  // namespace korvelin
