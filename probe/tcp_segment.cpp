#include "probe/tcp_segment.h"

#include <netinet/in.h>

#include <cstring>

#include "probe/icmp_packet_parts.h"

namespace korvelin {
namespace {

uint32_t ReadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void WriteBe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

void WriteBe32(uint8_t* p, uint32_t value) {
  WriteBe16(p, static_cast<uint16_t>(value >> 16));
  WriteBe16(p + 2, static_cast<uint16_t>(value));
}

// The folded sum of the pseudo header of a `size`-byte segment between the addresses.

uint32_t PseudoHeaderSum(const IpAddress& source, const IpAddress& destination, size_t size) {
  const size_t address_size = source.family == IpFamily::kV6 ? 16 : 4;
  uint32_t sum = OnesComplementSum(source.bytes.data(), address_size, 0);
  sum = OnesComplementSum(destination.bytes.data(), address_size, sum);
  uint8_t rest[8] = {};
  WriteBe32(rest, static_cast<uint32_t>(size));
  rest[7] = IPPROTO_TCP;
  return OnesComplementSum(rest, sizeof rest, sum);
}

}  // namespace

uint16_t TcpChecksum(const IpAddress& source, const IpAddress& destination, const uint8_t* segment,
                     size_t size) {
  const uint32_t sum = OnesComplementSum(segment, size, PseudoHeaderSum(source, destination, size));
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::vector<uint8_t> BuildTcpSyn(uint16_t source_port, uint16_t destination_port, uint32_t sequence,
                                 uint16_t mss, const IpAddress& source,
                                 const IpAddress& destination) {
  std::vector<uint8_t> segment(kTcpHeaderSize + 4, 0);
  uint8_t* p = segment.data();
  WriteBe16(p, source_port);
  WriteBe16(p + 2, destination_port);
  WriteBe32(p + 4, sequence);
  p[12] = static_cast<uint8_t>((segment.size() / 4) << 4);
  p[13] = kTcpSyn;
  WriteBe16(p + 14, 64240);
  // The maximum segment size option, as every SYN of a real client carries it.
  p[20] = 2;
  p[21] = 4;
  WriteBe16(p + 22, mss);
  if (source.family != IpFamily::kNone && source.family == destination.family) {
    WriteBe16(p + 16, TcpChecksum(source, destination, p, segment.size()));
  }
  return segment;
}

bool ReadTcpHeader(const uint8_t* segment, size_t size, TcpSegmentHeader* header) {
  if (size < kTcpHeaderSize) return false;
  const size_t offset = static_cast<size_t>(segment[12] >> 4) * 4;
  if (offset < kTcpHeaderSize || offset > size) return false;
  header->source_port = ReadBe16(segment);
  header->destination_port = ReadBe16(segment + 2);
  header->sequence = ReadBe32(segment + 4);
  header->acknowledgement = ReadBe32(segment + 8);
  header->flags = segment[13];
  return true;
}

bool ParseRawTcpPacketV4(const uint8_t* packet, size_t size, IpAddress* source,
                         IpAddress* destination, TcpSegmentHeader* header) {
  if (size < 20 || packet[0] >> 4 != 4) return false;
  const size_t header_size = static_cast<size_t>(packet[0] & 0x0F) * 4;
  const size_t total = ReadBe16(packet + 2);
  // Fragments (an offset or more to come) are not whole segments.
  const bool fragment = (ReadBe16(packet + 6) & 0x3FFF) != 0;
  if (header_size < 20 || total < header_size || total > size || fragment ||
      packet[9] != IPPROTO_TCP) {
    return false;
  }
  uint32_t from;
  uint32_t to;
  std::memcpy(&from, packet + 12, 4);
  std::memcpy(&to, packet + 16, 4);
  const IpAddress from_address = IpAddress::V4(from);
  const IpAddress to_address = IpAddress::V4(to);
  const uint8_t* segment = packet + header_size;
  const size_t segment_size = total - header_size;
  TcpSegmentHeader read;
  if (!ReadTcpHeader(segment, segment_size, &read)) return false;
  // A segment that came over a virtual device (loopback, veth) from a sender that left its
  // checksum to the hardware carries only the pseudo header's sum.
  const bool partial =
      ReadBe16(segment + 16) == PseudoHeaderSum(from_address, to_address, segment_size);
  if (!partial && TcpChecksum(from_address, to_address, segment, segment_size) != 0) return false;
  *source = from_address;
  *destination = to_address;
  *header = read;
  return true;
}

bool ReadQuotedTcpHeader(const uint8_t* quoted, size_t size, TcpSegmentHeader* header) {
  if (size < 8) return false;
  *header = TcpSegmentHeader();
  header->source_port = ReadBe16(quoted);
  header->destination_port = ReadBe16(quoted + 2);
  header->sequence = ReadBe32(quoted + 4);
  return true;
}

}  // namespace korvelin
