// General error codes left in the thread's last error, and the resolver's failures. The values
// are the public codes of the system API the engine was written against, so texts and tests can
// name them as users know them.
#pragma once

#include <cstdint>

namespace korvelin {

// General error codes left in the thread's last error.
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_UNEXP_NET_ERR = 59;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_CANCELLED = 1223;

// Resolver failures (left by Resolver::ResolveV4).
inline constexpr uint32_t WSAHOST_NOT_FOUND = 11001;
inline constexpr uint32_t WSATRY_AGAIN = 11002;
inline constexpr uint32_t WSANO_RECOVERY = 11003;
inline constexpr uint32_t WSANO_DATA = 11004;
// A destination that is no single host's address (unspecified, multicast, broadcast).
inline constexpr uint32_t WSAEADDRNOTAVAIL = 10049;

}  // namespace korvelin
