#include "probe/icmpv6_packet.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
// clang-format off
// linux/errqueue.h uses struct timespec without declaring it.
#include <time.h>
#include <linux/errqueue.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <vector>

#include "probe/icmp_status.h"

namespace korvelin {
namespace {

using Bytes = std::vector<uint8_t>;

IpAddress Literal(const char* text) {
  IpAddress address;
  EXPECT_TRUE(ParseIpv6Literal(text, &address)) << text;
  return address;
}

Bytes Icmp(uint8_t type, uint8_t code, uint16_t id, uint16_t seq, const Bytes& rest = {}) {
  Bytes b = {type,
             code,
             0,
             0,
             static_cast<uint8_t>(id >> 8),
             static_cast<uint8_t>(id),
             static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq)};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

void FillChecksum(Bytes* message, const IpAddress& source, const IpAddress& destination) {
  (*message)[2] = (*message)[3] = 0;
  const uint16_t sum = Icmpv6Checksum(source.bytes.data(), destination.bytes.data(),
                                      message->data(), message->size());
  (*message)[2] = static_cast<uint8_t>(sum >> 8);
  (*message)[3] = static_cast<uint8_t>(sum);
}

// The IPv6 header of our request from `source` to `target` carrying `payload` bytes.
Bytes Ipv6Header(const IpAddress& source, const IpAddress& target, size_t payload,
                 uint8_t next_header = kIpv6NextHeaderIcmpv6) {
  Bytes h(kIpv6HeaderSize, 0);
  h[0] = 0x60;
  h[4] = static_cast<uint8_t>(payload >> 8);
  h[5] = static_cast<uint8_t>(payload);
  h[6] = next_header;
  h[7] = 1;
  std::memcpy(&h[8], source.bytes.data(), 16);
  std::memcpy(&h[24], target.bytes.data(), 16);
  return h;
}

const IpAddress kClient = Literal("fd00:77::1");
const IpAddress kRouter = Literal("fd00:77:1::1");
const IpAddress kTarget = Literal("fd00:77:3::2");

// An ICMPv6 error from the router about our request to the target, checksum filled in.
Bytes Error(uint8_t type, uint8_t code, uint16_t id, uint16_t seq, size_t request_data = 32) {
  Bytes request = Icmp(kIcmpv6EchoRequest, 0, id, seq, Bytes(request_data, 0x45));
  Bytes quoted = Ipv6Header(kClient, kTarget, request.size());
  quoted.insert(quoted.end(), request.begin(), request.end());
  Bytes message = {type, code, 0, 0, 0, 0, 0x05, 0x00};
  message.insert(message.end(), quoted.begin(), quoted.end());
  FillChecksum(&message, kRouter, kClient);
  return message;
}

TEST(Icmpv6PacketTest, ErrorStatusOfEveryTypeAndCode) {
  struct Case {
    uint8_t type, code;
    bool answers;
    uint32_t status;
  } cases[] = {
      {kIcmpv6TimeExceeded, 0, true, IP_HOP_LIMIT_EXCEEDED},
      {kIcmpv6TimeExceeded, 1, true, IP_REASSEMBLY_TIME_EXCEEDED},
      {kIcmpv6PacketTooBig, 0, true, IP_PACKET_TOO_BIG},
      {kIcmpv6DestUnreachable, 0, true, IP_DEST_NO_ROUTE},
      {kIcmpv6DestUnreachable, 1, true, IP_DEST_PROHIBITED},
      {kIcmpv6DestUnreachable, 2, true, IP_DEST_SCOPE_MISMATCH},
      {kIcmpv6DestUnreachable, 3, true, IP_DEST_ADDR_UNREACHABLE},
      {kIcmpv6DestUnreachable, 4, true, IP_DEST_PORT_UNREACHABLE},
      {kIcmpv6DestUnreachable, 5, true, IP_DEST_PROHIBITED},
      {kIcmpv6DestUnreachable, 6, true, IP_DEST_PROHIBITED},
      {kIcmpv6DestUnreachable, 9, true, IP_DEST_UNREACHABLE},
      {kIcmpv6ParameterProblem, 0, true, IP_PARAMETER_PROBLEM},
      {kIcmpv6ParameterProblem, 1, true, IP_UNRECOGNIZED_NEXT_HEADER},
      {kIcmpv6ParameterProblem, 2, true, IP_PARAMETER_PROBLEM},
      {kIcmpv6EchoRequest, 0, false, 0},
      {kIcmpv6EchoReply, 0, false, 0},
      {135, 0, false, 0},  // neighbour solicitation
      {137, 0, false, 0},  // redirect
  };
  for (const Case& c : cases) {
    uint32_t status = 12345;
    EXPECT_EQ(Icmpv6ErrorStatus(c.type, c.code, &status), c.answers)
        << int{c.type} << "/" << int{c.code};
    if (c.answers) {
      EXPECT_EQ(status, c.status) << int{c.type} << "/" << int{c.code};
    }
  }
}

TEST(Icmpv6PacketTest, EchoRequestLayout) {
  const uint8_t data[3] = {0x45, 0x45, 0x45};
  const Bytes request = BuildEchoV6Request(0x1234, 0xABCD, data, 3);
  EXPECT_EQ(request, (Bytes{128, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD, 0x45, 0x45, 0x45}));
}

TEST(Icmpv6PacketTest, ChecksumOfAKnownMessage) {
  // An echo request from ::1 to ::1 with id 1, seq 1 and no data: the pseudo header sums to
  // 2 + 8 + 58 (0x44) and the message to 0x8000 + 1 + 1, so the checksum is ~0x8046.
  const IpAddress loopback = Literal("::1");
  Bytes request = BuildEchoV6Request(1, 1, nullptr, 0);
  EXPECT_EQ(
      Icmpv6Checksum(loopback.bytes.data(), loopback.bytes.data(), request.data(), request.size()),
      static_cast<uint16_t>(~0x8046));
  FillChecksum(&request, loopback, loopback);
  EXPECT_EQ(
      Icmpv6Checksum(loopback.bytes.data(), loopback.bytes.data(), request.data(), request.size()),
      0);
}

TEST(Icmpv6PacketTest, RawEchoReplyWithAndWithoutTheChecksumCheck) {
  Bytes reply = Icmp(kIcmpv6EchoReply, 0, 0x4242, 7, Bytes(32, 0x45));
  FillChecksum(&reply, kTarget, kClient);
  ProbeAnswer answer;
  ASSERT_TRUE(
      ParseRawIcmpv6Message(reply.data(), reply.size(), kTarget, kClient.bytes.data(), &answer));
  EXPECT_EQ(answer.status, IP_SUCCESS);
  EXPECT_EQ(IpAddressText(answer.from), "fd00:77:3::2");
  EXPECT_EQ(answer.identifier, 0x4242);
  EXPECT_EQ(answer.sequence, 7);
  EXPECT_EQ(answer.data_size, 32u);
  EXPECT_EQ(answer.data, reply.data() + 8);
  EXPECT_EQ(answer.quoted_destination.family, IpFamily::kNone);

  struct Damage {
    const char* what;
    size_t at;
  } damages[] = {{"checksum field", 2}, {"identifier", 4}, {"data", 20}, {"last byte", 39}};
  for (const Damage& d : damages) {
    Bytes bad = reply;
    bad[d.at] ^= 0x10;
    EXPECT_FALSE(
        ParseRawIcmpv6Message(bad.data(), bad.size(), kTarget, kClient.bytes.data(), &answer))
        << d.what;
    // Without the local address (the kernel checked) the message is taken as it is.
    EXPECT_TRUE(ParseRawIcmpv6Message(bad.data(), bad.size(), kTarget, nullptr, &answer)) << d.what;
  }
  // The checksum covers the addresses too: the same bytes from another source do not pass.
  EXPECT_FALSE(
      ParseRawIcmpv6Message(reply.data(), reply.size(), kRouter, kClient.bytes.data(), &answer));
}

TEST(Icmpv6PacketTest, RawErrorsQuoteTheRequest) {
  for (auto [type, code, status] : {std::tuple{kIcmpv6TimeExceeded, 0, IP_HOP_LIMIT_EXCEEDED},
                                    std::tuple{kIcmpv6DestUnreachable, 3, IP_DEST_ADDR_UNREACHABLE},
                                    std::tuple{kIcmpv6PacketTooBig, 0, IP_PACKET_TOO_BIG}}) {
    const Bytes message = Error(type, static_cast<uint8_t>(code), 0x1111, 0x2222);
    ProbeAnswer answer;
    ASSERT_TRUE(ParseRawIcmpv6Message(message.data(), message.size(), kRouter, kClient.bytes.data(),
                                      &answer))
        << int{type};
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(IpAddressText(answer.from), "fd00:77:1::1");
    EXPECT_EQ(answer.identifier, 0x1111);
    EXPECT_EQ(answer.sequence, 0x2222);
    ASSERT_TRUE(answer.quoted_destination.IsV6());
    EXPECT_EQ(std::memcmp(answer.quoted_destination.bytes.data(), kTarget.bytes.data(), 16), 0);
    // The quoted data, for the matcher to compare with what was sent.
    EXPECT_EQ(Bytes(answer.data, answer.data + answer.data_size), Bytes(32, 0x45));
  }
  // A router may quote no more than the echo header.
  const Bytes short_quote = Error(kIcmpv6TimeExceeded, 0, 1, 2, 0);
  ProbeAnswer answer;
  EXPECT_TRUE(ParseRawIcmpv6Message(short_quote.data(), short_quote.size(), kRouter,
                                    kClient.bytes.data(), &answer));
}

TEST(Icmpv6PacketTest, MalformedOrForeignMessagesAreRefused) {
  const Bytes good = Error(kIcmpv6TimeExceeded, 0, 1, 2);
  auto without_check = [](Bytes message) {
    ProbeAnswer answer;
    return ParseRawIcmpv6Message(message.data(), message.size(), kRouter, nullptr, &answer);
  };
  ASSERT_TRUE(without_check(good));
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  } cases[] = {
      {"cut inside the quoted echo header", [](Bytes& m) { m.resize(8 + 40 + 7); }},
      {"cut inside the quoted IPv6 header", [](Bytes& m) { m.resize(8 + 39); }},
      {"cut inside its own header", [](Bytes& m) { m.resize(7); }},
      {"quoted packet not IPv6", [](Bytes& m) { m[8] = 0x45; }},
      {"quoted packet not ICMPv6", [](Bytes& m) { m[8 + 6] = 17; }},
      {"quoted message an echo reply", [](Bytes& m) { m[8 + 40] = kIcmpv6EchoReply; }},
      {"quoted echo with a code", [](Bytes& m) { m[8 + 41] = 1; }},
      {"an informational type", [](Bytes& m) { m[0] = 135; }},
      {"a request", [](Bytes& m) { m[0] = kIcmpv6EchoRequest; }},
  };
  for (const Case& c : cases) {
    Bytes message = good;
    c.change(message);
    EXPECT_FALSE(without_check(message)) << c.what;
  }
  Bytes reply_with_code = Icmp(kIcmpv6EchoReply, 1, 1, 1);
  EXPECT_FALSE(without_check(reply_with_code));
  ProbeAnswer answer;
  EXPECT_FALSE(ParseRawIcmpv6Message(good.data(), good.size(), IpAddress::V4(1), nullptr, &answer))
      << "an IPv4 source";
  EXPECT_FALSE(ParseRawIcmpv6Message(nullptr, 0, kRouter, nullptr, &answer));
}

TEST(Icmpv6PacketTest, PingSocketReply) {
  const Bytes reply = Icmp(kIcmpv6EchoReply, 0, 9, 10, Bytes(5, 0x45));
  ProbeAnswer answer;
  ASSERT_TRUE(ParsePingSocketV6Reply(reply.data(), reply.size(), kTarget, &answer));
  EXPECT_EQ(answer.identifier, 9);
  EXPECT_EQ(answer.sequence, 10);
  EXPECT_EQ(answer.data_size, 5u);
  EXPECT_TRUE(answer.from == kTarget);
  const Bytes request = Icmp(kIcmpv6EchoRequest, 0, 9, 10);
  EXPECT_FALSE(ParsePingSocketV6Reply(request.data(), request.size(), kTarget, &answer));
  EXPECT_FALSE(ParsePingSocketV6Reply(reply.data(), 7, kTarget, &answer));
}

// Control records as recvmsg lays them out for one IPV6_RECVERR record.
Bytes ErrorQueueControl(uint8_t origin, uint8_t type, uint8_t code, const IpAddress& offender,
                        int level = SOL_IPV6, int cmsg_type = IPV6_RECVERR,
                        sa_family_t family = AF_INET6) {
  sock_extended_err error;
  std::memset(&error, 0, sizeof error);
  error.ee_origin = origin;
  error.ee_type = type;
  error.ee_code = code;
  sockaddr_in6 from;
  std::memset(&from, 0, sizeof from);
  from.sin6_family = family;
  std::memcpy(&from.sin6_addr, offender.bytes.data(), 16);
  Bytes control(CMSG_SPACE(sizeof error + sizeof from), 0);
  cmsghdr header;
  std::memset(&header, 0, sizeof header);
  header.cmsg_len = CMSG_LEN(sizeof error + sizeof from);
  header.cmsg_level = level;
  header.cmsg_type = cmsg_type;
  std::memcpy(control.data(), &header, sizeof header);
  std::memcpy(control.data() + CMSG_LEN(0), &error, sizeof error);
  std::memcpy(control.data() + CMSG_LEN(0) + sizeof error, &from, sizeof from);
  return control;
}

TEST(Icmpv6PacketTest, ErrorQueueMessages) {
  const Bytes payload = Icmp(kIcmpv6EchoRequest, 0, 0x0102, 0x0304, Bytes(32, 0x45));
  struct Case {
    const char* what;
    Bytes control;
    Bytes payload;
    bool parses;
    uint32_t status;
  } cases[] = {
      {"time exceeded", ErrorQueueControl(SO_EE_ORIGIN_ICMP6, kIcmpv6TimeExceeded, 0, kRouter),
       payload, true, IP_HOP_LIMIT_EXCEEDED},
      {"address unreachable",
       ErrorQueueControl(SO_EE_ORIGIN_ICMP6, kIcmpv6DestUnreachable, 3, kRouter), payload, true,
       IP_DEST_ADDR_UNREACHABLE},
      {"packet too big", ErrorQueueControl(SO_EE_ORIGIN_ICMP6, kIcmpv6PacketTooBig, 0, kRouter),
       payload, true, IP_PACKET_TOO_BIG},
      {"local origin", ErrorQueueControl(SO_EE_ORIGIN_LOCAL, kIcmpv6TimeExceeded, 0, kRouter),
       payload, false, 0},
      {"IPv4 record",
       ErrorQueueControl(SO_EE_ORIGIN_ICMP6, kIcmpv6TimeExceeded, 0, kRouter, SOL_IP, IP_RECVERR),
       payload, false, 0},
      {"IPv4 offender",
       ErrorQueueControl(SO_EE_ORIGIN_ICMP6, kIcmpv6TimeExceeded, 0, kRouter, SOL_IPV6,
                         IPV6_RECVERR, AF_INET),
       payload, false, 0},
      {"informational type", ErrorQueueControl(SO_EE_ORIGIN_ICMP6, 135, 0, kRouter), payload, false,
       0},
      {"payload not a request",
       ErrorQueueControl(SO_EE_ORIGIN_ICMP6, kIcmpv6TimeExceeded, 0, kRouter),
       Icmp(kIcmpv6EchoReply, 0, 1, 2), false, 0},
      {"payload cut", ErrorQueueControl(SO_EE_ORIGIN_ICMP6, kIcmpv6TimeExceeded, 0, kRouter),
       Bytes(payload.begin(), payload.begin() + 7), false, 0},
      {"no control", Bytes(), payload, false, 0},
  };
  for (const Case& c : cases) {
    ProbeAnswer answer;
    const bool parsed = ParseErrorQueueMessageV6(c.control.data(), c.control.size(),
                                                 c.payload.data(), c.payload.size(), &answer);
    EXPECT_EQ(parsed, c.parses) << c.what;
    if (!parsed || !c.parses) continue;
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_TRUE(answer.from == kRouter) << c.what;
    EXPECT_EQ(answer.identifier, 0x0102) << c.what;
    EXPECT_EQ(answer.sequence, 0x0304) << c.what;
  }
  // A record that claims more bytes than there are ends the walk.
  Bytes lying = ErrorQueueControl(SO_EE_ORIGIN_ICMP6, kIcmpv6TimeExceeded, 0, kRouter);
  cmsghdr header;
  std::memcpy(&header, lying.data(), sizeof header);
  header.cmsg_len = lying.size() + 1;
  std::memcpy(lying.data(), &header, sizeof header);
  ProbeAnswer answer;
  EXPECT_FALSE(ParseErrorQueueMessageV6(lying.data(), lying.size(), payload.data(), payload.size(),
                                        &answer));
}

TEST(Icmpv6PacketTest, UnreachableAnswersCarryTheirCodeAndMtu) {
  struct Case {
    uint8_t type, code;
    UnreachableKind kind;
    uint32_t mtu;
  } cases[] = {
      {kIcmpv6DestUnreachable, 0, UnreachableKind::kNet, 0},
      {kIcmpv6DestUnreachable, 3, UnreachableKind::kHost, 0},
      {kIcmpv6DestUnreachable, 1, UnreachableKind::kProhibited, 0},
      {kIcmpv6PacketTooBig, 0, UnreachableKind::kFragmentation, 1280},
      {kIcmpv6TimeExceeded, 0, UnreachableKind::kNone, 0},
  };
  for (const Case& c : cases) {
    // Error() puts 0x0500 (1280) into the second header word.
    const Bytes message = Error(c.type, c.code, 0x1111, 0x2222);
    ProbeAnswer raw;
    ASSERT_TRUE(
        ParseRawIcmpv6Message(message.data(), message.size(), kRouter, kClient.bytes.data(), &raw));
    EXPECT_EQ(raw.unreachable.kind, c.kind) << int{c.type} << "/" << int{c.code};
    EXPECT_EQ(raw.unreachable.mtu, c.mtu) << int{c.type} << "/" << int{c.code};
    EXPECT_TRUE(raw.unreachable.v6);

    Bytes control = ErrorQueueControl(SO_EE_ORIGIN_ICMP6, c.type, c.code, kRouter);
    const uint32_t info = 1280;
    std::memcpy(control.data() + CMSG_LEN(0) + offsetof(sock_extended_err, ee_info), &info,
                sizeof info);
    const Bytes payload = Icmp(kIcmpv6EchoRequest, 0, 0x0102, 0x0304, Bytes(32, 0x45));
    ProbeAnswer queued;
    ASSERT_TRUE(ParseErrorQueueMessageV6(control.data(), control.size(), payload.data(),
                                         payload.size(), &queued));
    EXPECT_EQ(queued.unreachable.kind, c.kind) << int{c.type} << "/" << int{c.code};
    EXPECT_EQ(queued.unreachable.mtu, c.mtu) << int{c.type} << "/" << int{c.code};
  }
}

}  // namespace
}  // namespace korvelin
