// The raw TCP protocol on real sockets, in forked children inside fresh network namespaces of
// their own, so nothing sent can leave: every attempt of one flow in flight at once and each
// answered once, answers that do not name an open probe exactly dropped, probes sent again when
// the destination may have dropped them and only then, and the choice between raw and
// unprivileged TCP by what the process may open.
#include "probe/raw_tcp_protocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "probe/icmp_status.h"
#include "probe/probe_socket.h"
#include "probe/tcp_protocol.h"
#include "probe/tcp_segment.h"
#include "testing/netns_test_util.h"
#include "testing/unprivileged_program.h"

namespace korvelin {
namespace {

IpAddress Address(const char* text) {
  IpAddress address;
  in_addr v4;
  if (inet_pton(AF_INET, text, &v4) == 1) return IpAddress::V4(v4.s_addr);
  ParseIpv6Literal(text, &address);
  return address;
}

IpAddress LoopbackOf(IpFamily family) {
  return Address(family == IpFamily::kV4 ? "127.0.0.1" : "::1");
}

// Collects answers until `wanted` came or `limit_us` has passed.
std::vector<ProbeAnswer> Collect(ProbeSocket& socket, size_t wanted, int64_t limit_us) {
  std::vector<ProbeAnswer> answers;
  const int64_t deadline = MonotonicMicros() + limit_us;
  while (answers.size() < wanted && MonotonicMicros() < deadline) {
    if (!socket.Receive(deadline, &answers)) break;
  }
  return answers;
}

// A listening dual-stack TCP socket on `port`, or -1.
int Listen(uint16_t port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int off = 0;
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(port);
  if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, 64) != 0) {
    return -1;
  }
  return fd;
}

// The SYNs that reached this host's `port` (as a raw socket of the family sees them on
// loopback), read without waiting.
std::vector<TcpSegmentHeader> SynsTo(int observer, IpFamily family, uint16_t port) {
  std::vector<TcpSegmentHeader> syns;
  uint8_t packet[2048];
  for (;;) {
    const ssize_t got = recv(observer, packet, sizeof packet, MSG_DONTWAIT);
    if (got < 0) break;
    IpAddress from, to;
    TcpSegmentHeader header;
    const bool parsed =
        family == IpFamily::kV4
            ? ParseRawTcpPacketV4(packet, static_cast<size_t>(got), &from, &to, &header)
            : ReadTcpHeader(packet, static_cast<size_t>(got), &header);
    if (parsed && header.destination_port == port && header.flags == kTcpSyn) {
      syns.push_back(header);
    }
  }
  return syns;
}

// Thirty probes on loopback, three of each of ten hops, all sent before any answer is read, to a
// listening port and to a closed one: with a fixed flow every SYN has the same ports and a
// sequence number of its own, with a varied one a port of its own; every probe is answered once
// by the destination, and no connection is ever made. The fixed port stays held while open.
TEST(RawTcpProtocolTest, EveryAttemptOfAFlowIsInFlightAtOnceAndAnsweredOnce) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace and raw sockets";
  EXPECT_EQ(testing::RunInChild(
                [] {
                  const int listener = Listen(8080);
                  KORVELIN_CHILD_CHECK(listener >= 0);
                  struct Case {
                    uint16_t port;
                    FlowMode flow;
                  } cases[] = {{8080, FlowMode::kFixed},
                               {8081, FlowMode::kFixed},
                               {8080, FlowMode::kVary},
                               {8081, FlowMode::kVary}};
                  for (const Case& c : cases) {
                    for (IpFamily family : {IpFamily::kV4, IpFamily::kV6}) {
                      const int observer = socket(family == IpFamily::kV4 ? AF_INET : AF_INET6,
                                                  SOCK_RAW | SOCK_CLOEXEC, IPPROTO_TCP);
                      KORVELIN_CHILD_CHECK(observer >= 0);
                      auto owned = std::make_unique<RawTcpProtocol>(c.port, c.flow);
                      RawTcpProtocol* protocol = owned.get();
                      LinuxProbeSocket socket(std::move(owned));
                      uint32_t error = 0;
                      KORVELIN_CHILD_CHECK(socket.Open(family, &error));
                      KORVELIN_CHILD_CHECK(!socket.OneOpenProbePerFlow());
                      const IpAddress loopback = LoopbackOf(family);
                      std::set<uint16_t> sequences;
                      for (int i = 0; i < 30; ++i) {
                        const uint16_t sequence = static_cast<uint16_t>(65530 + i);
                        int64_t sent = 0;
                        KORVELIN_CHILD_CHECK(socket.Send(loopback, static_cast<uint8_t>(1 + i % 10),
                                                         sequence, &sent, &error));
                        sequences.insert(sequence);
                      }
                      KORVELIN_CHILD_CHECK(protocol->OpenProbes() == 30);
                      if (c.flow == FlowMode::kFixed) {
                        // Nobody else may take the run's port.
                        const int other = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
                        sockaddr_in6 any{};
                        any.sin6_family = AF_INET6;
                        any.sin6_port = htons(protocol->fixed_source_port());
                        KORVELIN_CHILD_CHECK(protocol->fixed_source_port() != 0);
                        KORVELIN_CHILD_CHECK(
                            bind(other, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0);
                        close(other);
                      }
                      const std::vector<ProbeAnswer> answers = Collect(socket, 30, 3000000);
                      std::set<uint16_t> answered;
                      for (const ProbeAnswer& answer : answers) {
                        KORVELIN_CHILD_CHECK(answered.insert(answer.sequence).second);
                        KORVELIN_CHILD_CHECK(answer.reached && answer.status == IP_SUCCESS);
                        KORVELIN_CHILD_CHECK(answer.from.SameHost(loopback));
                        KORVELIN_CHILD_CHECK(answer.received_us > 0);
                      }
                      if (answered != sequences) {
                        std::fprintf(stderr, "port %u flow %d %s: %zu answers\n", c.port,
                                     static_cast<int>(c.flow),
                                     family == IpFamily::kV6 ? "IPv6" : "IPv4", answers.size());
                        return 1;
                      }
                      KORVELIN_CHILD_CHECK(protocol->OpenProbes() == 0);
                      const std::vector<TcpSegmentHeader> syns = SynsTo(observer, family, c.port);
                      KORVELIN_CHILD_CHECK(syns.size() == 30);
                      std::set<uint16_t> ports;
                      std::set<uint32_t> initial_sequences;
                      for (const TcpSegmentHeader& syn : syns) {
                        ports.insert(syn.source_port);
                        initial_sequences.insert(syn.sequence);
                      }
                      KORVELIN_CHILD_CHECK(initial_sequences.size() == 30);
                      KORVELIN_CHILD_CHECK(ports.size() == (c.flow == FlowMode::kFixed ? 1u : 30u));
                      close(observer);
                      // No connection was made.
                      KORVELIN_CHILD_CHECK(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK) < 0);
                    }
                  }
                  close(listener);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

// The next SYN of `family` that `capture` (a packet socket on the device) sees leave, within
// `limit_us`; false when none came. `meanwhile` (if set) runs while it waits.
bool CaptureSyn(int capture, IpFamily family, TcpSegmentHeader* syn,
                const std::function<void()>& meanwhile = {}, int64_t limit_us = 2000000) {
  const int64_t deadline = MonotonicMicros() + limit_us;
  uint8_t packet[2048];
  while (MonotonicMicros() < deadline) {
    if (meanwhile) meanwhile();
    pollfd wait{capture, POLLIN, 0};
    poll(&wait, 1, 10);
    const ssize_t got = recv(capture, packet, sizeof packet, MSG_DONTWAIT);
    if (got <= 0) continue;
    const size_t size = static_cast<size_t>(got);
    if (family == IpFamily::kV4) {
      IpAddress from, to;
      if (ParseRawTcpPacketV4(packet, size, &from, &to, syn) && syn->flags == kTcpSyn) return true;
    } else if (size > 40 && (packet[0] >> 4) == 6 && packet[6] == IPPROTO_TCP &&
               ReadTcpHeader(packet + 40, size - 40, syn) && syn->flags == kTcpSyn) {
      return true;
    }
  }
  return false;
}

void Put16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v >> 8);
  p[at + 1] = static_cast<uint8_t>(v);
}
void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  Put16(p, at, static_cast<uint16_t>(v >> 16));
  Put16(p, at + 2, static_cast<uint16_t>(v));
}

// A TCP segment (bare header) with the fields given and its checksum right for `from` -> `to`.
std::vector<uint8_t> Segment(const IpAddress& from, const IpAddress& to, uint16_t source_port,
                             uint16_t destination_port, uint32_t sequence, uint32_t ack,
                             uint8_t flags) {
  std::vector<uint8_t> segment(kTcpHeaderSize, 0);
  Put16(segment, 0, source_port);
  Put16(segment, 2, destination_port);
  Put32(segment, 4, sequence);
  Put32(segment, 8, ack);
  segment[12] = 5 << 4;
  segment[13] = flags;
  Put16(segment, 14, 1000);
  Put16(segment, 16, TcpChecksum(from, to, segment.data(), segment.size()));
  return segment;
}

// An IP packet (header written here) of `protocol` carrying `payload`.
std::vector<uint8_t> Packet(const IpAddress& from, const IpAddress& to, uint8_t protocol,
                            const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> packet;
  if (from.family == IpFamily::kV4) {
    packet.assign(20, 0);
    packet[0] = 0x45;
    Put16(packet, 2, static_cast<uint16_t>(20 + payload.size()));
    packet[8] = 64;
    packet[9] = protocol;
    std::memcpy(&packet[12], from.bytes.data(), 4);
    std::memcpy(&packet[16], to.bytes.data(), 4);
  } else {
    packet.assign(40, 0);
    packet[0] = 0x60;
    Put16(packet, 4, static_cast<uint16_t>(payload.size()));
    packet[6] = protocol;
    packet[7] = 64;
    std::memcpy(&packet[8], from.bytes.data(), 16);
    std::memcpy(&packet[24], to.bytes.data(), 16);
  }
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// A router's time-exceeded error from `router` to `to` quoting `quoted` (a whole IP packet).
std::vector<uint8_t> TimeExceeded(const IpAddress& router, const IpAddress& to,
                                  const std::vector<uint8_t>& quoted) {
  const bool v6 = router.family == IpFamily::kV6;
  std::vector<uint8_t> message(8, 0);
  message[0] = v6 ? 3 : 11;
  message.insert(message.end(), quoted.begin(), quoted.end());
  uint32_t sum = 0;
  if (v6) {
    // The ICMPv6 checksum covers a pseudo header as TCP's does; TcpChecksum's has protocol 6,
    // so the sum is made by hand here.
    std::vector<uint8_t> pseudo(40, 0);
    std::memcpy(&pseudo[0], router.bytes.data(), 16);
    std::memcpy(&pseudo[16], to.bytes.data(), 16);
    Put32(pseudo, 32, static_cast<uint32_t>(message.size()));
    pseudo[39] = IPPROTO_ICMPV6;
    pseudo.insert(pseudo.end(), message.begin(), message.end());
    for (size_t i = 0; i + 1 < pseudo.size(); i += 2) sum += pseudo[i] << 8 | pseudo[i + 1];
    if (pseudo.size() % 2 != 0) sum += pseudo.back() << 8;
  } else {
    for (size_t i = 0; i + 1 < message.size(); i += 2) sum += message[i] << 8 | message[i + 1];
    if (message.size() % 2 != 0) sum += message.back() << 8;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  Put16(message, 2, static_cast<uint16_t>(~sum));
  return Packet(router, to, static_cast<uint8_t>(v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}),
                message);
}

// Writes `packet` (IP header included) to this host's `to`, as if it had come from the network.
bool Inject(const IpAddress& to, const std::vector<uint8_t>& packet) {
  const int fd =
      socket(to.family == IpFamily::kV4 ? AF_INET : AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd < 0) return false;
  SocketAddress address;
  ToSocketAddress(to, 0, &address);
  const bool sent = sendto(fd, packet.data(), packet.size(), 0, address.get(), address.size) ==
                    static_cast<ssize_t>(packet.size());
  close(fd);
  return sent;
}

// Link korv0 (10.9.0.1/24, fd00:9::1/64) to a peer that answers nothing, not even ARP.
bool MakeSilentLink() {
  return std::system(
             "ip link add korv0 type veth peer name korv1 && "
             "ip link set korv0 arp off up && ip link set korv1 up && "
             "ip addr add 10.9.0.1/24 dev korv0 && "
             "ip -6 addr add fd00:9::1/64 dev korv0 nodad") == 0;
}

// Host `host` of the silent link's subnet of `family`: 1 is this end.
IpAddress SilentLinkHost(IpFamily family, int host) {
  const std::string text =
      (family == IpFamily::kV4 ? "10.9.0." : "fd00:9::") + std::to_string(host);
  return Address(text.c_str());
}

// A packet socket on korv0, which sees what leaves there (only such a socket sees every
// protocol); -1 on failure.
int CaptureOnSilentLink() {
  const int capture = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
  sockaddr_ll device{};
  device.sll_family = AF_PACKET;
  device.sll_protocol = htons(ETH_P_ALL);
  device.sll_ifindex = static_cast<int>(if_nametoindex("korv0"));
  if (capture >= 0 && bind(capture, reinterpret_cast<sockaddr*>(&device), sizeof device) != 0) {
    close(capture);
    return -1;
  }
  return capture;
}

// What a test on the silent link runs once for each family: `capture` a packet socket on korv0
// (CaptureOnSilentLink), `socket` a raw TCP socket of one fixed flow to port 443, opened for
// `family`, over `protocol`. Returns 0, or 1 on a failed check.
using SilentLinkBody = std::function<int(IpFamily family, int capture, RawTcpProtocol* protocol,
                                         LinuxProbeSocket& socket)>;

// In a child of a fresh network namespace: makes the silent link and runs `body` for IPv4, then
// IPv6; the child's exit status, 0 when every run returned 0.
int ForEachFamilyOnSilentLink(const SilentLinkBody& body) {
  return testing::RunInChild(
      [&] {
        KORVELIN_CHILD_CHECK(MakeSilentLink());
        for (IpFamily family : {IpFamily::kV4, IpFamily::kV6}) {
          const int capture = CaptureOnSilentLink();
          KORVELIN_CHILD_CHECK(capture >= 0);
          auto owned = std::make_unique<RawTcpProtocol>(443, FlowMode::kFixed);
          RawTcpProtocol* protocol = owned.get();
          LinuxProbeSocket socket(std::move(owned));
          uint32_t error = 0;
          KORVELIN_CHILD_CHECK(socket.Open(family, &error));
          const int status = body(family, capture, protocol, socket);
          close(capture);
          if (status != 0) return status;
        }
        return 0;
      },
      /*fresh_netns=*/true);
}

// A probe towards a destination on a link where nobody answers: answers come only from the
// test, which writes them to this host. Errors and segments that name no open probe exactly
// (another sequence number, port or address, an acknowledgement off by one, a reset without its
// ACK bit, a wrong checksum) are dropped; the genuine ones, written after them, answer their
// probes, and nothing else is handed out. A bare ACK of a later SYN sends the probes last sent
// before it again, each with the run's next sequence number; an answer to any SYN of a probe
// answers it.
TEST(RawTcpProtocolTest, AnswersMustNameAnOpenProbeExactly) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace and raw sockets";
  EXPECT_EQ(
      ForEachFamilyOnSilentLink([](IpFamily family, int capture, RawTcpProtocol* protocol,
                                   LinuxProbeSocket& socket) {
        const IpAddress local = SilentLinkHost(family, 1);
        const IpAddress target = SilentLinkHost(family, 2);
        const IpAddress stranger = SilentLinkHost(family, 3);
        const IpAddress router = SilentLinkHost(family, 7);
        uint32_t error = 0;
        int64_t sent = 0;
        TcpSegmentHeader first, second;
        KORVELIN_CHILD_CHECK(socket.Send(target, 3, 7, &sent, &error));
        KORVELIN_CHILD_CHECK(CaptureSyn(capture, family, &first));
        KORVELIN_CHILD_CHECK(socket.Send(target, 9, 8, &sent, &error));
        KORVELIN_CHILD_CHECK(CaptureSyn(capture, family, &second));
        const uint16_t port = first.source_port;
        KORVELIN_CHILD_CHECK(second.source_port == port && first.destination_port == 443);
        // The destination's bare ACK of probe 8's SYN says that an earlier SYN of the flow
        // came after it: probe 7 goes out once more, as the flow's next SYN; a second such
        // ACK resends nothing (the next SYN seen below is probe 9's).
        for (int i = 0; i < 2; ++i) {
          KORVELIN_CHILD_CHECK(Inject(
              local, Packet(target, local, IPPROTO_TCP,
                            Segment(target, local, 443, port, 77, second.sequence + 1, kTcpAck))));
        }
        TcpSegmentHeader again;
        std::vector<ProbeAnswer> none;
        KORVELIN_CHILD_CHECK(
            CaptureSyn(capture, family, &again, [&] { socket.protocol().Drain(&none); }));
        KORVELIN_CHILD_CHECK(none.empty());
        KORVELIN_CHILD_CHECK(again.sequence == second.sequence + 1 && again.source_port == port);
        // What probe 7's SYN looked like on the wire, to be quoted.
        const std::vector<uint8_t> syn =
            Packet(local, target, IPPROTO_TCP,
                   BuildTcpSyn(port, 443, first.sequence, 1460, local, target));
        auto quoting = [&](uint16_t source_port, uint16_t destination_port, uint32_t sequence,
                           const IpAddress& to) {
          return TimeExceeded(
              router, local,
              Packet(local, to, IPPROTO_TCP,
                     BuildTcpSyn(source_port, destination_port, sequence, 1460, local, to)));
        };
        // Probe 9 is the one every forgery aims at: each differs from a genuine answer
        // to it in one thing.
        TcpSegmentHeader third;
        KORVELIN_CHILD_CHECK(socket.Send(target, 4, 9, &sent, &error));
        KORVELIN_CHILD_CHECK(CaptureSyn(capture, family, &third));
        KORVELIN_CHILD_CHECK(third.sequence == again.sequence + 1);
        // A bare ACK of probe 9's SYN, later than probe 8's: the SYNs of probes 7 and 8 came
        // in behind it, and go out once more (probe 7 a second time).
        KORVELIN_CHILD_CHECK(Inject(
            local, Packet(target, local, IPPROTO_TCP,
                          Segment(target, local, 443, port, 78, third.sequence + 1, kTcpAck))));
        TcpSegmentHeader seven, eight;
        KORVELIN_CHILD_CHECK(
            CaptureSyn(capture, family, &seven, [&] { socket.protocol().Drain(&none); }));
        KORVELIN_CHILD_CHECK(CaptureSyn(capture, family, &eight));
        KORVELIN_CHILD_CHECK(none.empty());
        KORVELIN_CHILD_CHECK(seven.sequence == third.sequence + 1 &&
                             eight.sequence == third.sequence + 2);
        const uint32_t isn = third.sequence;
        const uint32_t ack = isn + 1;
        // The flow's next sequence number, of no SYN yet (those just before it are the
        // resends of probes 7 and 8).
        const uint32_t unsent = eight.sequence + 1;
        std::vector<uint8_t> bad_checksum =
            Segment(target, local, 443, port, 1, ack, kTcpSyn | kTcpAck);
        bad_checksum[16] ^= 0x55;
        const std::vector<std::vector<uint8_t>> forged = {
            quoting(port, 443, unsent, target),
            quoting(port, 443, isn ^ 0x10000, target),
            quoting(port + 1, 443, isn, target),
            quoting(port, 444, isn, target),
            quoting(port, 443, isn, stranger),
            Packet(target, local, IPPROTO_TCP,
                   Segment(target, local, 443, port, 1, unsent + 1, kTcpSyn | kTcpAck)),
            Packet(target, local, IPPROTO_TCP,
                   Segment(target, local, 443, port, 1, ack ^ 0x10000, kTcpRst | kTcpAck)),
            Packet(target, local, IPPROTO_TCP, Segment(target, local, 443, port, 1, ack, kTcpRst)),
            Packet(target, local, IPPROTO_TCP, Segment(target, local, 443, port, 1, ack, kTcpAck)),
            Packet(target, local, IPPROTO_TCP, Segment(target, local, 443, port, 1, ack, kTcpSyn)),
            Packet(target, local, IPPROTO_TCP,
                   Segment(target, local, 444, port, 1, ack, kTcpSyn | kTcpAck)),
            Packet(target, local, IPPROTO_TCP,
                   Segment(target, local, 443, port + 1, 1, ack, kTcpSyn | kTcpAck)),
            Packet(stranger, local, IPPROTO_TCP,
                   Segment(stranger, local, 443, port, 1, ack, kTcpSyn | kTcpAck)),
            Packet(target, local, IPPROTO_TCP, bad_checksum),
        };
        for (const std::vector<uint8_t>& packet : forged) {
          KORVELIN_CHILD_CHECK(Inject(local, packet));
        }
        // The genuine answers, written after the forgeries: the router's error for probe
        // 7's first SYN, the reset refusing 8's last.
        KORVELIN_CHILD_CHECK(Inject(local, TimeExceeded(router, local, syn)));
        KORVELIN_CHILD_CHECK(Inject(local, Packet(target, local, IPPROTO_TCP,
                                                  Segment(target, local, 443, port, 0,
                                                          eight.sequence + 1, kTcpRst | kTcpAck))));
        const std::vector<ProbeAnswer> answers = Collect(socket, 2, 3000000);
        if (answers.size() != 2) {
          for (const ProbeAnswer& a : answers) {
            std::fprintf(stderr, "answer %u status %u reached %d\n", a.sequence, a.status,
                         a.reached);
          }
          return 1;
        }
        const ProbeAnswer& hop = answers[0].sequence == 7 ? answers[0] : answers[1];
        const ProbeAnswer& end = answers[0].sequence == 7 ? answers[1] : answers[0];
        KORVELIN_CHILD_CHECK(hop.sequence == 7 && end.sequence == 8);
        KORVELIN_CHILD_CHECK(hop.from.SameHost(router) && !hop.reached &&
                             hop.status == IP_TTL_EXPIRED_TRANSIT);
        KORVELIN_CHILD_CHECK(end.from.SameHost(target) && end.reached && end.status == IP_SUCCESS);
        // Each counts from the send of the SYN it answers.
        KORVELIN_CHILD_CHECK(hop.resent_after_us == 0 && end.resent_after_us > 0);
        // No forgery took probe 9.
        KORVELIN_CHILD_CHECK(protocol->OpenProbes() == 1);
        // Copies of the genuine answers find no open probe: the next answer handed out is
        // probe 9's own, written after them.
        KORVELIN_CHILD_CHECK(Inject(local, TimeExceeded(router, local, syn)));
        KORVELIN_CHILD_CHECK(Inject(local, Packet(target, local, IPPROTO_TCP,
                                                  Segment(target, local, 443, port, 0,
                                                          eight.sequence + 1, kTcpRst | kTcpAck))));
        KORVELIN_CHILD_CHECK(
            Inject(local, Packet(target, local, IPPROTO_TCP,
                                 Segment(target, local, 443, port, 5, ack, kTcpSyn | kTcpAck))));
        const std::vector<ProbeAnswer> last = Collect(socket, 1, 3000000);
        KORVELIN_CHILD_CHECK(last.size() == 1 && last[0].sequence == 9 && last[0].reached);
        KORVELIN_CHILD_CHECK(protocol->OpenProbes() == 0);
        return 0;
      }),
      0);
}

// A destination that drops a SYN of the flow without a word, as one does that met another SYN of
// the flow there: once it has answered probe B, probe A, sent beside B with the same TTL, goes
// out again after a short wait as the flow's next SYN, at most kMaxSynResends times, and an
// answer to one of those counts from its own send. Probe R, sent beside them with a smaller TTL,
// is a router's and goes out once; so does probe C, sent to the destination's hop alone, long
// after the others: loss on the path stays loss.
TEST(RawTcpProtocolTest, AProbeThatMetAnotherAtTheDestinationGoesOutAgainALoneOneNever) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace and raw sockets";
  EXPECT_EQ(
      ForEachFamilyOnSilentLink([](IpFamily family, int capture, RawTcpProtocol* protocol,
                                   LinuxProbeSocket& socket) {
        const IpAddress local = SilentLinkHost(family, 1);
        const IpAddress target = SilentLinkHost(family, 2);
        uint32_t error = 0;
        const uint16_t kA = 1, kB = 2, kR = 3, kC = 4;
        int64_t sent_a = 0, sent_b = 0, sent = 0;
        TcpSegmentHeader a, b, r;
        KORVELIN_CHILD_CHECK(socket.Send(target, 5, kA, &sent_a, &error));
        KORVELIN_CHILD_CHECK(socket.Send(target, 5, kB, &sent_b, &error));
        KORVELIN_CHILD_CHECK(socket.Send(target, 2, kR, &sent, &error));
        KORVELIN_CHILD_CHECK(CaptureSyn(capture, family, &a) && CaptureSyn(capture, family, &b) &&
                             CaptureSyn(capture, family, &r));
        // Nothing is known of the destination yet.
        KORVELIN_CHILD_CHECK(protocol->WakeUpUs() == 0);
        auto answer_syn = [&](uint32_t sequence) {
          return Inject(local, Packet(target, local, IPPROTO_TCP,
                                      Segment(target, local, 443, a.source_port, 5, sequence + 1,
                                              kTcpSyn | kTcpAck)));
        };
        KORVELIN_CHILD_CHECK(answer_syn(b.sequence));
        std::vector<ProbeAnswer> answers = Collect(socket, 1, 3000000);
        KORVELIN_CHILD_CHECK(answers.size() == 1 && answers[0].sequence == kB);
        int64_t longest_us = RoundTripMicros(answers[0], sent_b);
        KORVELIN_CHILD_CHECK(protocol->WakeUpUs() > 0);
        // A goes out again while the socket waits for answers that do not come (the first
        // time within one wait), kMaxSynResends times, each SYN the flow's next; then it is
        // due no more.
        const int64_t resend_wait_us = std::max(kSynResendFloorUs, 2 * longest_us);
        std::vector<ProbeAnswer> none;
        KORVELIN_CHILD_CHECK(socket.Receive(MonotonicMicros() + 2 * resend_wait_us + 20000, &none));
        auto wait = [&] { socket.Receive(MonotonicMicros() + 2000, &none); };
        std::vector<TcpSegmentHeader> again(kMaxSynResends);
        KORVELIN_CHILD_CHECK(CaptureSyn(capture, family, &again[0]));
        for (size_t i = 1; i < again.size(); ++i) {
          KORVELIN_CHILD_CHECK(CaptureSyn(capture, family, &again[i], wait));
        }
        KORVELIN_CHILD_CHECK(none.empty() && protocol->WakeUpUs() == 0);
        for (size_t i = 0; i < again.size(); ++i) {
          KORVELIN_CHILD_CHECK(again[i].sequence == r.sequence + 1 + i &&
                               again[i].source_port == a.source_port);
        }
        // The answer to A's second resend answers A, counted from that SYN's send.
        KORVELIN_CHILD_CHECK(answer_syn(again[1].sequence));
        answers = Collect(socket, 1, 3000000);
        KORVELIN_CHILD_CHECK(answers.size() == 1 && answers[0].sequence == kA);
        const int64_t a_us = RoundTripMicros(answers[0], sent_a);
        KORVELIN_CHILD_CHECK(answers[0].resent_after_us > 0 &&
                             a_us == answers[0].received_us - sent_a - answers[0].resent_after_us);
        longest_us = std::max(longest_us, a_us);
        // Nothing more goes out: not A, not R.
        TcpSegmentHeader syn;
        KORVELIN_CHILD_CHECK(!CaptureSyn(capture, family, &syn, wait, 50000 + 10 * longest_us));
        // R is still open.
        KORVELIN_CHILD_CHECK(protocol->OpenProbes() == 1);
        // C, to the destination's hop, alone: well after the others' first SYNs.
        usleep(static_cast<useconds_t>(20000 + 4 * (kSynResendFloorUs + 2 * longest_us)));
        KORVELIN_CHILD_CHECK(socket.Send(target, 5, kC, &sent, &error));
        TcpSegmentHeader c;
        KORVELIN_CHILD_CHECK(CaptureSyn(capture, family, &c));
        KORVELIN_CHILD_CHECK(protocol->WakeUpUs() == 0);
        KORVELIN_CHILD_CHECK(!CaptureSyn(capture, family, &syn, wait, 50000 + 10 * longest_us));
        KORVELIN_CHILD_CHECK(none.empty() && protocol->OpenProbes() == 2);
        return 0;
      }),
      0);
}

// MakeProbeProtocol takes raw TCP when the process may open raw sockets and the unprivileged
// protocol otherwise (here: as nobody), which then still probes.
TEST(RawTcpProtocolTest, UnprivilegedTcpWhenRawSocketsAreRefused) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  for (bool privileged : {true, false}) {
    EXPECT_EQ(
        testing::RunInChild(
            [privileged] {
              KORVELIN_CHILD_CHECK(privileged || testing::DropToNobody());
              KORVELIN_CHILD_CHECK(RawTcpProtocol::MayOpenRawSockets() == privileged);
              ProbeOptions options;
              options.kind = ProbeKind::kTcp;
              options.port = 8081;
              uint32_t error = 0;
              std::unique_ptr<ProbeProtocol> protocol =
                  MakeProbeProtocol(options, IcmpSocketKinds::kPingThenRaw, &error);
              KORVELIN_CHILD_CHECK(protocol != nullptr);
              KORVELIN_CHILD_CHECK((dynamic_cast<RawTcpProtocol*>(protocol.get()) != nullptr) ==
                                   privileged);
              KORVELIN_CHILD_CHECK((dynamic_cast<TcpProtocol*>(protocol.get()) != nullptr) ==
                                   !privileged);
              KORVELIN_CHILD_CHECK(protocol->OneOpenProbePerFlow() == !privileged);
              LinuxProbeSocket socket(std::move(protocol));
              KORVELIN_CHILD_CHECK(socket.Open(IpFamily::kV4, &error));
              int64_t sent = 0;
              KORVELIN_CHILD_CHECK(socket.Send(LoopbackOf(IpFamily::kV4), 5, 1, &sent, &error));
              const std::vector<ProbeAnswer> answers = Collect(socket, 1, 3000000);
              KORVELIN_CHILD_CHECK(answers.size() == 1 && answers[0].reached);
              return 0;
            },
            /*fresh_netns=*/true),
        0)
        << (privileged ? "as root" : "as nobody");
  }
}

}  // namespace
}  // namespace korvelin
