// The one way the window and korvelin-trace set up their hop information from the settings: the
// database opened (or one message why not), the zones and the switch taken over; and the pieces
// both use around it: a hop row's address and how long its answers may take.
//
// Threading: any thread; the result is shared and may be used from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "hopinfo/hop_as_cache.h"
#include "settings/hop_info_settings.h"

namespace korvelin {

// A cache for `config` whose queries time out after `timeout_ms` (per name server). When the database file is set but cannot be used, `geoip_error`
// gets one line saying why and the cache works without it. Null when neither DNS look-ups nor a
// usable database are on.
std::shared_ptr<HopAsCache> MakeHopAsCache(const HopInfoConfig& config, int timeout_ms,
                                           std::string* geoip_error);

// The address of a hop row's IP cell as the trace writes it ("10.77.0.2\n", "fd00:77::2\n");
// family kNone for any other text (empty, a time-out text, a partial dotted quad such as "10").
IpAddress HopRowAddress(std::u16string_view ip_cell);

// How long the answers of addresses requested from a cache made with `timeout_ms` may take at
// most: two queries per address (origin, then name), each bounded by the resolver's wait, which
// counts in whole seconds, and a little room.
int HopAsAnswerWaitMs(int timeout_ms);

}  // namespace korvelin
