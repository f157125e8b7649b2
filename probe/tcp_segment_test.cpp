// The TCP segment builder and parsers on crafted bytes.
#include "probe/tcp_segment.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <vector>

namespace korvelin {
namespace {

IpAddress V4(const char* text) { return IpAddress::V4(inet_addr(text)); }

// An IPv4 packet carrying `segment` from `from` to `to`.
std::vector<uint8_t> Ipv4Packet(const IpAddress& from, const IpAddress& to,
                                const std::vector<uint8_t>& segment) {
  std::vector<uint8_t> packet(20 + segment.size(), 0);
  packet[0] = 0x45;
  packet[2] = static_cast<uint8_t>((20 + segment.size()) >> 8);
  packet[3] = static_cast<uint8_t>(20 + segment.size());
  packet[8] = 60;
  packet[9] = IPPROTO_TCP;
  std::memcpy(&packet[12], from.bytes.data(), 4);
  std::memcpy(&packet[16], to.bytes.data(), 4);
  std::memcpy(&packet[20], segment.data(), segment.size());
  return packet;
}

TEST(TcpSegmentTest, BuiltSynCarriesItsFieldsAndAChecksumThatHolds) {
  IpAddress a6, b6;
  ASSERT_TRUE(ParseIpv6Literal("fd00:9::1", &a6));
  ASSERT_TRUE(ParseIpv6Literal("fd00:9::2", &b6));
  for (const auto& [from, to] : {std::pair{V4("10.9.0.1"), V4("10.9.0.2")}, std::pair{a6, b6}}) {
    const std::vector<uint8_t> syn = BuildTcpSyn(40000, 443, 0x89ABCDEF, 1460, from, to);
    ASSERT_EQ(syn.size(), 24u);
    EXPECT_EQ(TcpChecksum(from, to, syn.data(), syn.size()), 0);
    TcpSegmentHeader header;
    ASSERT_TRUE(ReadTcpHeader(syn.data(), syn.size(), &header));
    EXPECT_EQ(header.source_port, 40000);
    EXPECT_EQ(header.destination_port, 443);
    EXPECT_EQ(header.sequence, 0x89ABCDEFu);
    EXPECT_EQ(header.flags, kTcpSyn);
    // The maximum segment size option.
    EXPECT_EQ(syn[20], 2);
    EXPECT_EQ(syn[21], 4);
    EXPECT_EQ(syn[22] << 8 | syn[23], 1460);
  }
  // Without addresses (the kernel fills it in) the checksum stays 0.
  const std::vector<uint8_t> bare = BuildTcpSyn(1, 2, 3, 1440, IpAddress(), IpAddress());
  EXPECT_EQ(bare[16], 0);
  EXPECT_EQ(bare[17], 0);
}

// Raw IPv4 packets: whole unfragmented TCP packets with a right checksum, or one holding only
// the pseudo header's sum (left to the hardware on a virtual link), are read; anything
// truncated, fragmented, of another protocol or with a wrong checksum is not.
TEST(TcpSegmentTest, RawIpv4PacketsAreReadOnlyWhenWholeAndChecked) {
  const IpAddress from = V4("10.9.0.2");
  const IpAddress to = V4("10.9.0.1");
  const std::vector<uint8_t> syn = BuildTcpSyn(443, 40000, 7, 1460, from, to);
  // The same segment as a sender that left the checksum to the hardware has it.
  std::vector<uint8_t> partial = syn;
  partial[16] = partial[17] = 0;
  {
    // The folded sum of the pseudo header: addresses, protocol and segment length.
    uint32_t sum = 0;
    for (const IpAddress* address : {&from, &to}) {
      sum += address->bytes[0] << 8 | address->bytes[1];
      sum += address->bytes[2] << 8 | address->bytes[3];
    }
    sum += IPPROTO_TCP + static_cast<uint32_t>(partial.size());
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    partial[16] = static_cast<uint8_t>(sum >> 8);
    partial[17] = static_cast<uint8_t>(sum);
  }
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    bool read;
  } cases[] = {
      {"whole", [](std::vector<uint8_t>&) {}, true},
      {"trailing bytes past the total length",
       [](std::vector<uint8_t>& p) { p.insert(p.end(), {1, 2, 3}); }, true},
      {"partial checksum", [&](std::vector<uint8_t>& p) { p = Ipv4Packet(from, to, partial); },
       true},
      {"wrong checksum", [](std::vector<uint8_t>& p) { p[20 + 17] ^= 0x01; }, false},
      {"changed sequence", [](std::vector<uint8_t>& p) { p[20 + 7] ^= 0x01; }, false},
      {"cut short", [](std::vector<uint8_t>& p) { p.resize(p.size() - 1); }, false},
      {"below an IP header", [](std::vector<uint8_t>& p) { p.resize(19); }, false},
      {"IP header length below 20", [](std::vector<uint8_t>& p) { p[0] = 0x44; }, false},
      {"IPv6 version", [](std::vector<uint8_t>& p) { p[0] = 0x65; }, false},
      {"more fragments", [](std::vector<uint8_t>& p) { p[6] = 0x20; }, false},
      {"fragment offset", [](std::vector<uint8_t>& p) { p[7] = 0x01; }, false},
      {"UDP", [](std::vector<uint8_t>& p) { p[9] = IPPROTO_UDP; }, false},
      {"TCP data offset below a header", [](std::vector<uint8_t>& p) { p[20 + 12] = 0x40; },
       false},
      {"TCP data offset past the segment", [](std::vector<uint8_t>& p) { p[20 + 12] = 0xF0; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet = Ipv4Packet(from, to, syn);
    c.change(packet);
    IpAddress source, destination;
    TcpSegmentHeader header;
    EXPECT_EQ(ParseRawTcpPacketV4(packet.data(), packet.size(), &source, &destination, &header),
              c.read);
    if (c.read) {
      EXPECT_EQ(source, from);
      EXPECT_EQ(destination, to);
      EXPECT_EQ(header.source_port, 443);
      EXPECT_EQ(header.destination_port, 40000);
      EXPECT_EQ(header.sequence, 7u);
    }
  }
}

TEST(TcpSegmentTest, QuotedHeaderNeedsItsFirstEightBytes) {
  const std::vector<uint8_t> syn = BuildTcpSyn(40000, 443, 0x01020304, 1460, IpAddress(),
                                               IpAddress());
  TcpSegmentHeader header;
  EXPECT_FALSE(ReadQuotedTcpHeader(syn.data(), 7, &header));
  ASSERT_TRUE(ReadQuotedTcpHeader(syn.data(), 8, &header));
  EXPECT_EQ(header.source_port, 40000);
  EXPECT_EQ(header.destination_port, 443);
  EXPECT_EQ(header.sequence, 0x01020304u);
}

}  // namespace
}  // namespace korvelin
