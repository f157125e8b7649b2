// Pure parsers for what the ICMP sockets deliver, kept apart from the sockets so they can be fed
// any bytes (tests, fuzzing). None of them reads outside the given buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "probe/probe_answer.h"

namespace korvelin {

inline constexpr uint8_t kIcmpEchoReply = 0;
inline constexpr uint8_t kIcmpDestUnreachable = 3;
inline constexpr uint8_t kIcmpSourceQuench = 4;
inline constexpr uint8_t kIcmpEchoRequest = 8;
inline constexpr uint8_t kIcmpTimeExceeded = 11;
inline constexpr uint8_t kIcmpParameterProblem = 12;
inline constexpr size_t kIcmpHeaderSize = 8;

// The status an ICMP error of `type` and `code` stands for; false for types that do not answer
// an echo (redirects, requests, ...).
bool IcmpErrorStatus(uint8_t type, uint8_t code, uint32_t* status);

// The ICMP checksum (one's complement sum) of `size` bytes.
uint16_t IcmpChecksum(const uint8_t* data, size_t size);

// Builds an echo request: 8-byte header (checksum filled in) and `data`.
std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                                      size_t data_size);

// A packet read from a raw ICMP socket: IPv4 header, then ICMP. True for an echo reply (status
// IP_SUCCESS, `from` the IP source) and for an error quoting an ICMP echo request (`from` the
// IP source, i.e. the router; identifier, sequence, destination and the quoted data after the
// request's ICMP header, as far as quoted, from the quoted request).
// False for anything else, including truncated or malformed packets: a raw socket gets ICMP
// before the kernel checks it, so the header length, the total length (trailing bytes beyond it
// are dropped, a packet shorter than it is refused), the ICMP checksum and the quoted header's
// length fields are checked here, as the kernel checks them for a ping socket.
bool ParseRawIcmpPacket(const uint8_t* packet, size_t size, ProbeAnswer* answer);

// A datagram read from a ping socket: ICMP header and payload, no IP header. True for an echo
// reply; `from` is `source` as passed.
bool ParsePingSocketReply(const uint8_t* packet, size_t size, const IpAddress& source,
                          ProbeAnswer* answer);

// A message read from a ping socket's error queue: `control` holds the control messages
// (cmsghdr records as recvmsg wrote them), `payload` the start of the request that was answered
// (its ICMP header first, then the quoted data). True when the control messages carry an
// IP_RECVERR record of ICMP origin with an offender address, the status maps, and the payload is
// an echo request header. `quoted_destination` is left kNone: recvmsg gives it as the message's
// address, which the caller copies in.
bool ParseErrorQueueMessage(const uint8_t* control, size_t control_size, const uint8_t* payload,
                            size_t payload_size, ProbeAnswer* answer);

}  // namespace korvelin
