// The one way the window and korvelin-trace set up their hop information from the settings: the
// database opened (or one message why not), the zones and the switch taken over.
//
// Threading: any thread; the result is shared and may be used from any thread.
#pragma once

#include <memory>
#include <string>

#include "hopinfo/hop_as_cache.h"
#include "settings/hop_info_settings.h"

namespace korvelin {

// A cache for `config` whose queries time out after `timeout_ms` (per name server). When the database file is set but cannot be used, `geoip_error`
// gets one line saying why and the cache works without it. Null when neither DNS look-ups nor a
// usable database are on.
std::shared_ptr<HopAsCache> MakeHopAsCache(const HopInfoConfig& config, int timeout_ms,
                                           std::string* geoip_error);

}  // namespace korvelin
