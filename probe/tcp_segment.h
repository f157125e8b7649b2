// Pure builders and parsers of the TCP segments the raw TCP protocol sends and reads, kept apart
// from the sockets so they can be fed any bytes (tests, fuzzing). None reads outside the given
// buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ip_address.h"

namespace korvelin {

inline constexpr uint8_t kTcpFin = 0x01;
inline constexpr uint8_t kTcpSyn = 0x02;
inline constexpr uint8_t kTcpRst = 0x04;
inline constexpr uint8_t kTcpAck = 0x10;
inline constexpr size_t kTcpHeaderSize = 20;

// The header fields the matching reads.
struct TcpSegmentHeader {
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  uint32_t sequence = 0;
  uint32_t acknowledgement = 0;
  uint8_t flags = 0;
};

// The TCP checksum of `size` bytes at `segment` (its checksum field counted as it is) between
// `source` and `destination` (one family): 0 when a received segment's checksum is right.
uint16_t TcpChecksum(const IpAddress& source, const IpAddress& destination, const uint8_t* segment,
                     size_t size);

// A bare SYN from `source_port` to `destination_port` with initial sequence number `sequence`
// and a maximum segment size option of `mss`. With `source` and `destination` of one family the
// checksum is filled in; otherwise (the kernel fills it, IPv6 raw sockets) it is left 0.
std::vector<uint8_t> BuildTcpSyn(uint16_t source_port, uint16_t destination_port, uint32_t sequence,
                                 uint16_t mss, const IpAddress& source,
                                 const IpAddress& destination);

// The header of the TCP segment of `size` bytes at `segment`: false when it is shorter than its
// data offset says or the offset is below a bare header.
bool ReadTcpHeader(const uint8_t* segment, size_t size, TcpSegmentHeader* header);

// An IPv4 packet as a raw IPPROTO_TCP socket reads it (IP header, then TCP): true with `source`,
// `destination` and `header` set for a whole, unfragmented TCP packet whose header lengths hold
// and whose TCP checksum is right (the kernel checks none of this before a raw socket gets it),
// or holds just the pseudo header's sum, as a segment from a sender on this host or a virtual
// link does whose checksum was left to the hardware.
bool ParseRawTcpPacketV4(const uint8_t* packet, size_t size, IpAddress* source,
                         IpAddress* destination, TcpSegmentHeader* header);

// The first eight bytes of a TCP header as an ICMP error quotes them: the ports and the sequence
// number. False when fewer than eight bytes are quoted.
bool ReadQuotedTcpHeader(const uint8_t* quoted, size_t size, TcpSegmentHeader* header);

}  // namespace korvelin
