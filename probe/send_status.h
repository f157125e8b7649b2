// The one map from a failed send's errno to the status an echo or probe reports.
#pragma once

#include <cstdint>

namespace korvelin {

// The IP_* status of a send that failed locally with `error` (an errno value), for either family
// (the ICMPv6 names of the no-route statuses have the same values): IP_DEST_NET_UNREACHABLE and
// IP_DEST_HOST_UNREACHABLE for no route, IP_NO_RESOURCES for a full buffer (EAGAIN, ENOBUFS,
// ENOMEM), IP_BAD_DESTINATION for an address the socket refuses, IP_PACKET_TOO_BIG, and
// IP_GENERAL_FAILURE for anything else.
uint32_t SendErrorStatus(int error);

}  // namespace korvelin
