// Pure parsers for what the ICMPv6 sockets deliver, beside the IPv4 ones (probe/icmp_packet.h)
// and kept apart from the sockets so they can be fed any bytes (tests, fuzzing). None of them
// reads outside the given buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ip_address.h"
#include "probe/probe_answer.h"

namespace korvelin {

inline constexpr uint8_t kIcmpv6DestUnreachable = 1;
inline constexpr uint8_t kIcmpv6PacketTooBig = 2;
inline constexpr uint8_t kIcmpv6TimeExceeded = 3;
inline constexpr uint8_t kIcmpv6ParameterProblem = 4;
inline constexpr uint8_t kIcmpv6EchoRequest = 128;
inline constexpr uint8_t kIcmpv6EchoReply = 129;
inline constexpr size_t kIcmpv6HeaderSize = 8;
inline constexpr size_t kIpv6HeaderSize = 40;
inline constexpr uint8_t kIpv6NextHeaderIcmpv6 = 58;

// The status an ICMPv6 error of `type` and `code` stands for; false for types that do not answer
// an echo (informational messages, neighbour discovery, ...).
bool Icmpv6ErrorStatus(uint8_t type, uint8_t code, uint32_t* status);

// The ICMPv6 checksum of `size` bytes of `message` with the pseudo header of `source`,
// `destination` (16 bytes each). Over a message whose checksum field is filled in, a sound one
// gives 0.
uint16_t Icmpv6Checksum(const uint8_t* source, const uint8_t* destination, const uint8_t* message,
                        size_t size);

// Builds an ICMPv6 echo request: 8-byte header and `data`. The checksum is left 0; the kernel
// fills it in on both socket kinds (it knows the source address).
std::vector<uint8_t> BuildEchoV6Request(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                                        size_t data_size);

// An ICMPv6 message read from a raw ICMPv6 socket (no IPv6 header), sent from `source`. When
// `local` (16 bytes) is given the message's checksum is checked against it and a bad one refused.
// True for an echo reply (`from` = `source`) and for an error quoting an ICMPv6 echo request
// (`from` = `source`, the router; identifier, sequence, destination and quoted data from the
// quoted request).
// False for anything else, including truncated or malformed messages.
bool ParseRawIcmpv6Message(const uint8_t* message, size_t size, const IpAddress& source,
                           const uint8_t* local, ProbeAnswer* answer);

// A datagram read from an ICMPv6 ping socket: ICMPv6 header and payload. True for an echo reply;
// `from` is `source` as passed.
bool ParsePingSocketV6Reply(const uint8_t* packet, size_t size, const IpAddress& source,
                            ProbeAnswer* answer);

// A message read from an ICMPv6 ping socket's error queue: `control` holds the control messages
// as recvmsg wrote them, `payload` the start of the request that was answered (its ICMPv6 header
// first). True when the control messages carry an IPV6_RECVERR record of ICMPv6 origin with an
// IPv6 offender address, the status maps, and the payload is an echo request header.
bool ParseErrorQueueMessageV6(const uint8_t* control, size_t control_size, const uint8_t* payload,
                              size_t payload_size, ProbeAnswer* answer);

}  // namespace korvelin
