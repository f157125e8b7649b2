#include "probe/icmp_packet.h"

#include <arpa/inet.h>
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

#include "probe/echo_match.h"
#include "probe/icmp_status.h"

namespace korvelin {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Addr(const char* text) { return inet_addr(text); }

Bytes IpHeader(uint32_t source, uint32_t destination, size_t payload, uint8_t protocol = 1,
               size_t ihl_words = 5) {
  Bytes h(ihl_words * 4, 0);
  h[0] = static_cast<uint8_t>(0x40 | ihl_words);
  const size_t total = h.size() + payload;
  h[2] = static_cast<uint8_t>(total >> 8);
  h[3] = static_cast<uint8_t>(total);
  h[8] = 64;
  h[9] = protocol;
  std::memcpy(&h[12], &source, 4);
  std::memcpy(&h[16], &destination, 4);
  return h;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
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
  const uint16_t sum = IcmpChecksum(b.data(), b.size());
  b[2] = static_cast<uint8_t>(sum >> 8);
  b[3] = static_cast<uint8_t>(sum);
  return b;
}

// Puts a correct ICMP checksum back into a raw packet (20-byte IP header) after an edit.
Bytes Resummed(Bytes packet) {
  packet[22] = packet[23] = 0;
  const uint16_t sum = IcmpChecksum(packet.data() + 20, packet.size() - 20);
  packet[22] = static_cast<uint8_t>(sum >> 8);
  packet[23] = static_cast<uint8_t>(sum);
  return packet;
}

void SetBe16(Bytes& packet, size_t offset, size_t value) {
  packet[offset] = static_cast<uint8_t>(value >> 8);
  packet[offset + 1] = static_cast<uint8_t>(value);
}

// An ICMP error from `router` about our request to `target` with id/seq.
Bytes RawError(uint8_t type, uint8_t code, uint32_t router, uint32_t target, uint16_t id,
               uint16_t seq) {
  const Bytes request = Icmp(8, 0, id, seq, Bytes(32, 0x45));
  const Bytes quoted = Concat({IpHeader(Addr("10.0.0.2"), target, request.size()), request});
  const Bytes error = Icmp(type, code, 0, 0, quoted);
  return Concat({IpHeader(router, Addr("10.0.0.2"), error.size()), error});
}

TEST(IcmpPacketTest, ErrorStatusOfEveryAnsweringType) {
  struct Case {
    uint8_t type, code;
    bool answers;
    uint32_t status;
  } cases[] = {
      {11, 0, true, IP_TTL_EXPIRED_TRANSIT},
      {11, 1, true, IP_TTL_EXPIRED_REASSEM},
      {3, 0, true, IP_DEST_NET_UNREACHABLE},
      {3, 1, true, IP_DEST_HOST_UNREACHABLE},
      {3, 2, true, IP_DEST_PROT_UNREACHABLE},
      {3, 3, true, IP_DEST_PORT_UNREACHABLE},
      {3, 4, true, IP_PACKET_TOO_BIG},
      {3, 13, true, IP_DEST_HOST_UNREACHABLE},
      {12, 0, true, IP_PARAM_PROBLEM},
      {4, 0, true, IP_SOURCE_QUENCH},
      {5, 0, false, 0},
      {8, 0, false, 0},
      {0, 0, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t status = 12345;
    EXPECT_EQ(IcmpErrorStatus(c.type, c.code, &status), c.answers)
        << int{c.type} << "/" << int{c.code};
    if (c.answers) {
      EXPECT_EQ(status, c.status) << int{c.type} << "/" << int{c.code};
    }
  }
}

TEST(IcmpPacketTest, EchoRequestHasValidChecksum) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  const Bytes packet = BuildEchoRequest(0x1234, 0xABCD, data, sizeof data);
  ASSERT_EQ(packet.size(), 13u);
  EXPECT_EQ(packet[0], 8);
  EXPECT_EQ(packet[4], 0x12);
  EXPECT_EQ(packet[7], 0xCD);
  EXPECT_EQ(IcmpChecksum(packet.data(), packet.size()), 0);  // a correct sum sums to zero
}

TEST(IcmpPacketTest, RawEchoReplyCarriesSourceIdSequenceAndData) {
  const Bytes icmp = Icmp(0, 0, 77, 9, {0x45, 0x45, 0x45});
  const Bytes packet = Concat({IpHeader(Addr("192.0.2.7"), Addr("10.0.0.2"), icmp.size()), icmp});
  ProbeAnswer answer;
  ASSERT_TRUE(ParseRawIcmpPacket(packet.data(), packet.size(), &answer));
  EXPECT_EQ(answer.from, IpAddress::V4(Addr("192.0.2.7")));
  EXPECT_EQ(answer.status, IP_SUCCESS);
  EXPECT_EQ(answer.identifier, 77);
  EXPECT_EQ(answer.sequence, 9);
  ASSERT_EQ(answer.data_size, 3u);
  EXPECT_EQ(answer.data[2], 0x45);
}

TEST(IcmpPacketTest, RawErrorsNameTheRouterAndTheQuotedRequest) {
  const Bytes packet = RawError(11, 0, Addr("10.9.0.1"), Addr("10.9.9.9"), 500, 42);
  ProbeAnswer answer;
  ASSERT_TRUE(ParseRawIcmpPacket(packet.data(), packet.size(), &answer));
  EXPECT_EQ(answer.from, IpAddress::V4(Addr("10.9.0.1")));
  EXPECT_EQ(answer.status, IP_TTL_EXPIRED_TRANSIT);
  EXPECT_EQ(answer.identifier, 500);
  EXPECT_EQ(answer.sequence, 42);
  EXPECT_EQ(answer.quoted_destination, IpAddress::V4(Addr("10.9.9.9")));
  // The quoted data, for the matcher to compare with what was sent.
  EXPECT_EQ(Bytes(answer.data, answer.data + answer.data_size), Bytes(32, 0x45));
}

TEST(IcmpPacketTest, RawPacketsThatAnswerNoEchoAreRejected) {
  const Bytes request = Icmp(8, 0, 1, 1);
  const Bytes own_request =
      Concat({IpHeader(Addr("127.0.0.1"), Addr("127.0.0.1"), request.size()), request});
  const Bytes udp = Concat({IpHeader(Addr("1.2.3.4"), Addr("5.6.7.8"), 8, 17), Bytes(8, 0)});
  Bytes error_about_udp = RawError(3, 3, Addr("10.0.0.1"), Addr("10.0.0.9"), 1, 1);
  error_about_udp[20 + 8 + 9] = 17;  // the quoted header's protocol
  error_about_udp = Resummed(error_about_udp);
  Bytes error_about_reply = RawError(11, 0, Addr("10.0.0.1"), Addr("10.0.0.9"), 1, 1);
  error_about_reply[20 + 8 + 20] = 0;  // the quoted ICMP type
  error_about_reply = Resummed(error_about_reply);
  const Bytes full = RawError(11, 0, Addr("10.0.0.1"), Addr("10.0.0.9"), 1, 1);
  Bytes cut_quote(full.begin(), full.begin() + 20 + 8 + 20 + 7);
  SetBe16(cut_quote, 2, cut_quote.size());
  cut_quote = Resummed(cut_quote);
  Bytes bad_version = own_request;
  bad_version[0] = 0x65;
  Bytes long_ihl = Concat({IpHeader(Addr("1.1.1.1"), Addr("2.2.2.2"), 8), Icmp(0, 0, 1, 1)});
  long_ihl[0] = 0x4F;  // 60-byte header in a 28-byte packet
  const Bytes cases[] = {{},        Bytes(19, 0x45), own_request,
                         udp,       error_about_udp, error_about_reply,
                         cut_quote, bad_version,     long_ihl};
  int index = 0;
  for (const Bytes& packet : cases) {
    ProbeAnswer answer;
    EXPECT_FALSE(ParseRawIcmpPacket(packet.data(), packet.size(), &answer)) << "case " << index;
    ++index;
  }
}

TEST(IcmpPacketTest, DamagedRawPacketsAreRejected) {
  // Each case is a sound packet with one fault, as a raw socket may deliver it (the kernel checks
  // these only for ping sockets).
  const Bytes reply_icmp = Icmp(0, 0, 7, 8, Bytes(32, 0x45));
  const Bytes reply =
      Concat({IpHeader(Addr("10.0.0.9"), Addr("10.0.0.2"), reply_icmp.size()), reply_icmp});
  const Bytes error = RawError(11, 0, Addr("10.0.0.1"), Addr("10.0.0.9"), 7, 8);
  ProbeAnswer answer;
  ASSERT_TRUE(ParseRawIcmpPacket(reply.data(), reply.size(), &answer));
  ASSERT_TRUE(ParseRawIcmpPacket(error.data(), error.size(), &answer));

  struct Case {
    const char* fault;
    Bytes packet;
  };
  std::vector<Case> cases;
  Bytes bad_sum = reply;
  bad_sum[23] ^= 0x01;
  cases.push_back({"echo reply with a wrong checksum", bad_sum});
  Bytes bad_data = reply;
  bad_data.back() ^= 0x10;  // the checksum no longer covers the data
  cases.push_back({"echo reply whose data does not match its checksum", bad_data});
  Bytes bad_error_sum = error;
  bad_error_sum[22] ^= 0x80;
  cases.push_back({"time exceeded with a wrong checksum", bad_error_sum});
  Bytes bad_quote = error;
  bad_quote[20 + 8 + 16] ^= 0x01;  // the quoted destination, under the error's checksum
  cases.push_back({"time exceeded whose quote does not match its checksum", bad_quote});
  Bytes long_total = reply;
  SetBe16(long_total, 2, reply.size() + 1);
  cases.push_back({"total length beyond the packet", long_total});
  Bytes short_total = reply;
  SetBe16(short_total, 2, 20 + 7);
  cases.push_back({"total length without room for an ICMP header", short_total});
  Bytes header_total = reply;
  SetBe16(header_total, 2, 19);
  cases.push_back({"total length shorter than the header", header_total});
  Bytes quoted_ihl = error;
  quoted_ihl[20 + 8] = 0x44;  // a 16-byte quoted header
  cases.push_back({"quoted header length below 20", Resummed(quoted_ihl)});
  Bytes quoted_long_ihl = error;
  quoted_long_ihl[20 + 8] = 0x4F;  // a 60-byte quoted header in a 60-byte quote
  cases.push_back({"quoted header longer than the quote", Resummed(quoted_long_ihl)});
  Bytes quoted_total = error;
  SetBe16(quoted_total, 20 + 8 + 2, 20 + 7);
  cases.push_back({"quoted total length without room for the request", Resummed(quoted_total)});
  Bytes quoted_version = error;
  quoted_version[20 + 8] = 0x65;
  cases.push_back({"quoted header of another IP version", Resummed(quoted_version)});
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseRawIcmpPacket(c.packet.data(), c.packet.size(), &answer)) << c.fault;
  }
}

TEST(IcmpPacketTest, AnswersMatchOnlyTheirOwnRequest) {
  const Bytes data(32, 0x45);
  EchoRequestKey request;
  request.identifier = 0x1234;
  request.sequence = 0xBEEF;
  request.destination = IpAddress::V4(Addr("10.0.0.9"));
  request.data = data.data();
  request.data_size = data.size();

  const Bytes padded = Concat({data, Bytes(8, 0x45)});
  Bytes changed = data;
  changed[31] = 0x46;
  struct Case {
    const char* what;
    uint32_t status;
    uint16_t identifier, sequence;
    uint32_t address;  // a reply's source, an error's quoted destination
    Bytes payload;
    bool matches;
  } cases[] = {
      {"the echo reply", IP_SUCCESS, 0x1234, 0xBEEF, Addr("10.0.0.9"), data, true},
      {"the echo reply from another source", IP_SUCCESS, 0x1234, 0xBEEF, Addr("10.77.201.69"), data,
       false},
      {"a reply to another identifier", IP_SUCCESS, 0x1235, 0xBEEF, Addr("10.0.0.9"), data, false},
      {"a reply to another sequence", IP_SUCCESS, 0x1234, 0xBEF0, Addr("10.0.0.9"), data, false},
      {"a reply with more data", IP_SUCCESS, 0x1234, 0xBEEF, Addr("10.0.0.9"), padded, false},
      {"a reply with less data", IP_SUCCESS, 0x1234, 0xBEEF, Addr("10.0.0.9"), Bytes(31, 0x45),
       false},
      {"a reply with no data", IP_SUCCESS, 0x1234, 0xBEEF, Addr("10.0.0.9"), {}, false},
      {"a reply with one byte changed", IP_SUCCESS, 0x1234, 0xBEEF, Addr("10.0.0.9"), changed,
       false},
      {"time exceeded quoting our destination",
       IP_TTL_EXPIRED_TRANSIT,
       0x1234,
       0xBEEF,
       Addr("10.0.0.9"),
       {},
       true},
      {"time exceeded quoting another destination",
       IP_TTL_EXPIRED_TRANSIT,
       0x1234,
       0xBEEF,
       Addr("10.0.0.8"),
       {},
       false},
      {"time exceeded quoting the start of our data", IP_TTL_EXPIRED_TRANSIT, 0x1234, 0xBEEF,
       Addr("10.0.0.9"), Bytes(12, 0x45), true},
      {"time exceeded quoting all our data and padding after it", IP_TTL_EXPIRED_TRANSIT, 0x1234,
       0xBEEF, Addr("10.0.0.9"), Concat({data, Bytes(40, 0)}), true},
      {"time exceeded quoting other data", IP_TTL_EXPIRED_TRANSIT, 0x1234, 0xBEEF, Addr("10.0.0.9"),
       changed, false},
      {"unreachable quoting no destination",
       IP_DEST_HOST_UNREACHABLE,
       0x1234,
       0xBEEF,
       0,
       {},
       false},
      {"unreachable quoting our destination, other sequence",
       IP_DEST_HOST_UNREACHABLE,
       0x1234,
       0xBEEE,
       Addr("10.0.0.9"),
       {},
       false},
  };
  for (const Case& c : cases) {
    ProbeAnswer answer;
    answer.status = c.status;
    answer.identifier = c.identifier;
    answer.sequence = c.sequence;
    const IpAddress address = c.address != 0 ? IpAddress::V4(c.address) : IpAddress();
    if (c.status == IP_SUCCESS) {
      answer.from = address;
    } else {
      answer.from = IpAddress::V4(Addr("10.0.0.1"));
      answer.quoted_destination = address;
    }
    answer.data = c.payload.data();
    answer.data_size = c.payload.size();
    EXPECT_EQ(AnswerMatchesRequest(answer, request), c.matches) << c.what;
  }
  // A request without data is answered by a reply without data.
  EchoRequestKey empty = request;
  empty.data = nullptr;
  empty.data_size = 0;
  ProbeAnswer bare;
  bare.from = request.destination;
  bare.identifier = 0x1234;
  bare.sequence = 0xBEEF;
  EXPECT_TRUE(AnswerMatchesRequest(bare, empty));
}

TEST(IcmpPacketTest, RawParserDropsBytesPastTheTotalLength) {
  const Bytes icmp = Icmp(0, 0, 5, 6, Bytes(10, 0x45));
  Bytes packet = Concat({IpHeader(Addr("1.1.1.1"), Addr("2.2.2.2"), icmp.size()), icmp});
  packet.resize(packet.size() + 16, 0xEE);  // trailing link padding
  ProbeAnswer answer;
  ASSERT_TRUE(ParseRawIcmpPacket(packet.data(), packet.size(), &answer));
  EXPECT_EQ(answer.data_size, 10u);
}

TEST(IcmpPacketTest, PingSocketReply) {
  const Bytes reply = Icmp(0, 0, 3, 4, Bytes(32, 0x45));
  ProbeAnswer answer;
  ASSERT_TRUE(
      ParsePingSocketReply(reply.data(), reply.size(), IpAddress::V4(Addr("127.0.0.1")), &answer));
  EXPECT_EQ(answer.from, IpAddress::V4(Addr("127.0.0.1")));
  EXPECT_EQ(answer.sequence, 4);
  EXPECT_EQ(answer.data_size, 32u);
  const Bytes request = Icmp(8, 0, 3, 4);
  EXPECT_FALSE(ParsePingSocketReply(request.data(), request.size(), IpAddress(), &answer));
  EXPECT_FALSE(ParsePingSocketReply(reply.data(), 7, IpAddress(), &answer));
}

// Control messages as recvmsg(MSG_ERRQUEUE) writes them.
Bytes ErrorControl(uint8_t origin, uint8_t type, uint8_t code, uint32_t offender,
                   bool with_offender = true, int level = SOL_IP, int cmsg_type = IP_RECVERR) {
  sock_extended_err error;
  std::memset(&error, 0, sizeof error);
  error.ee_errno = EHOSTUNREACH;
  error.ee_origin = origin;
  error.ee_type = type;
  error.ee_code = code;
  sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = offender;
  const size_t data = sizeof error + (with_offender ? sizeof from : 0);
  Bytes control(CMSG_SPACE(data), 0);
  cmsghdr header;
  std::memset(&header, 0, sizeof header);
  header.cmsg_len = CMSG_LEN(data);
  header.cmsg_level = level;
  header.cmsg_type = cmsg_type;
  std::memcpy(control.data(), &header, sizeof header);
  std::memcpy(control.data() + CMSG_LEN(0), &error, sizeof error);
  if (with_offender) std::memcpy(control.data() + CMSG_LEN(0) + sizeof error, &from, sizeof from);
  return control;
}

TEST(IcmpPacketTest, ErrorQueueMessageNamesTheOffender) {
  const Bytes payload = Icmp(8, 0, 1000, 17, Bytes(32, 0x45));
  // A record of another kind before the error record is skipped.
  Bytes control = ErrorControl(SO_EE_ORIGIN_ICMP, 0, 0, 0, true, SOL_IP, IP_TTL);
  const Bytes error = ErrorControl(SO_EE_ORIGIN_ICMP, 11, 0, Addr("10.1.0.1"));
  control.insert(control.end(), error.begin(), error.end());
  ProbeAnswer answer;
  ASSERT_TRUE(ParseErrorQueueMessage(control.data(), control.size(), payload.data(), payload.size(),
                                     &answer));
  EXPECT_EQ(answer.from, IpAddress::V4(Addr("10.1.0.1")));
  EXPECT_EQ(answer.status, IP_TTL_EXPIRED_TRANSIT);
  EXPECT_EQ(answer.identifier, 1000);
  EXPECT_EQ(answer.sequence, 17);
}

// Both parsers say which unreachable answer came, with a fragmentation-needed answer's MTU: from
// the header on a raw socket, from ee_info on a ping socket's error queue.
TEST(IcmpPacketTest, UnreachableAnswersCarryTheirCodeAndMtu) {
  struct Case {
    uint8_t type, code;
    UnreachableKind kind;
    uint32_t mtu;
  } cases[] = {
      {3, 0, UnreachableKind::kNet, 0},         {3, 1, UnreachableKind::kHost, 0},
      {3, 13, UnreachableKind::kProhibited, 0}, {3, 4, UnreachableKind::kFragmentation, 1400},
      {11, 0, UnreachableKind::kNone, 0},
  };
  for (const Case& c : cases) {
    // The MTU sits where an echo's sequence would: the low half of the second header word.
    const Bytes request = Icmp(8, 0, 500, 42, Bytes(32, 0x45));
    const Bytes quoted =
        Concat({IpHeader(Addr("10.0.0.2"), Addr("10.9.9.9"), request.size()), request});
    const Bytes error = Icmp(c.type, c.code, 0, 1400, quoted);
    const Bytes packet =
        Concat({IpHeader(Addr("10.9.0.1"), Addr("10.0.0.2"), error.size()), error});
    ProbeAnswer raw;
    ASSERT_TRUE(ParseRawIcmpPacket(packet.data(), packet.size(), &raw)) << int{c.code};
    EXPECT_EQ(raw.unreachable.kind, c.kind) << int{c.code};
    EXPECT_EQ(raw.unreachable.code, c.kind == UnreachableKind::kNone ? 0 : c.code);
    EXPECT_EQ(raw.unreachable.mtu, c.mtu) << int{c.code};
    EXPECT_FALSE(raw.unreachable.v6);

    Bytes control = ErrorControl(SO_EE_ORIGIN_ICMP, c.type, c.code, Addr("10.1.0.1"));
    const uint32_t info = 1400;
    std::memcpy(control.data() + CMSG_LEN(0) + offsetof(sock_extended_err, ee_info), &info,
                sizeof info);
    const Bytes payload = Icmp(8, 0, 1000, 17, Bytes(32, 0x45));
    ProbeAnswer queued;
    ASSERT_TRUE(ParseErrorQueueMessage(control.data(), control.size(), payload.data(),
                                       payload.size(), &queued));
    EXPECT_EQ(queued.unreachable.kind, c.kind) << int{c.code};
    EXPECT_EQ(queued.unreachable.mtu, c.mtu) << int{c.code};
  }
}

TEST(IcmpPacketTest, ErrorQueueMessagesThatAnswerNothingAreRejected) {
  const Bytes payload = Icmp(8, 0, 1, 2);
  const Bytes reply_payload = Icmp(0, 0, 1, 2);
  const Bytes good = ErrorControl(SO_EE_ORIGIN_ICMP, 3, 1, Addr("10.0.0.1"));
  Bytes overlong = good;
  cmsghdr header;
  std::memcpy(&header, overlong.data(), sizeof header);
  header.cmsg_len = overlong.size() + 1;
  std::memcpy(overlong.data(), &header, sizeof header);
  struct Case {
    Bytes control;
    Bytes payload;
  } cases[] = {
      {ErrorControl(SO_EE_ORIGIN_LOCAL, 0, 0, 0), payload},
      {ErrorControl(SO_EE_ORIGIN_ICMP, 5, 0, Addr("10.0.0.1")), payload},
      {ErrorControl(SO_EE_ORIGIN_ICMP, 3, 1, Addr("10.0.0.1"), false), payload},
      {good, reply_payload},
      {good, Bytes(payload.begin(), payload.begin() + 7)},
      {Bytes(good.begin(), good.begin() + 20), payload},
      {overlong, payload},
      {{}, payload},
  };
  int index = 0;
  for (const Case& c : cases) {
    ProbeAnswer answer;
    EXPECT_FALSE(ParseErrorQueueMessage(c.control.data(), c.control.size(), c.payload.data(),
                                        c.payload.size(), &answer))
        << "case " << index;
    ++index;
  }
}

}  // namespace
}  // namespace korvelin
