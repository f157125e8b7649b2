// Status and error codes of the ICMP echo service. The values are the public codes of the echo
// API the engine was written against, so texts and tests can name them as users know them.
#pragma once

#include <cstdint>

#include "platform/error_codes.h"

namespace korvelin {

// Status of one echo answer (IcmpEchoReply::Status) or, when no answer came, the last error.
inline constexpr uint32_t IP_SUCCESS = 0;
inline constexpr uint32_t IP_STATUS_BASE = 11000;
inline constexpr uint32_t IP_BUF_TOO_SMALL = 11001;
inline constexpr uint32_t IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr uint32_t IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr uint32_t IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr uint32_t IP_NO_RESOURCES = 11006;
inline constexpr uint32_t IP_BAD_OPTION = 11007;
inline constexpr uint32_t IP_HW_ERROR = 11008;
inline constexpr uint32_t IP_PACKET_TOO_BIG = 11009;
inline constexpr uint32_t IP_REQ_TIMED_OUT = 11010;
inline constexpr uint32_t IP_BAD_REQ = 11011;
inline constexpr uint32_t IP_BAD_ROUTE = 11012;
inline constexpr uint32_t IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr uint32_t IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr uint32_t IP_PARAM_PROBLEM = 11015;
inline constexpr uint32_t IP_SOURCE_QUENCH = 11016;
inline constexpr uint32_t IP_OPTION_TOO_BIG = 11017;
inline constexpr uint32_t IP_BAD_DESTINATION = 11018;
inline constexpr uint32_t IP_GENERAL_FAILURE = 11050;

// The same codes under the names they have for ICMPv6 answers, and the ICMPv6-only ones.
inline constexpr uint32_t IP_DEST_NO_ROUTE = 11002;
inline constexpr uint32_t IP_DEST_ADDR_UNREACHABLE = 11003;
inline constexpr uint32_t IP_DEST_PROHIBITED = 11004;
inline constexpr uint32_t IP_HOP_LIMIT_EXCEEDED = 11013;
inline constexpr uint32_t IP_REASSEMBLY_TIME_EXCEEDED = 11014;
inline constexpr uint32_t IP_PARAMETER_PROBLEM = 11015;
inline constexpr uint32_t IP_DEST_UNREACHABLE = 11040;
inline constexpr uint32_t IP_TIME_EXCEEDED = 11041;
inline constexpr uint32_t IP_BAD_HEADER = 11042;
inline constexpr uint32_t IP_UNRECOGNIZED_NEXT_HEADER = 11043;
inline constexpr uint32_t IP_ICMP_ERROR = 11044;
inline constexpr uint32_t IP_DEST_SCOPE_MISMATCH = 11045;

}  // namespace korvelin
