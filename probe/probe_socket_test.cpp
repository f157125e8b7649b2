// The non-blocking probe socket on real sockets. Every test runs in a forked child inside a fresh
// network namespace of its own (only loopback), so nothing it sends can leave.
#include "probe/probe_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/cancel.h"
#include "probe/icmp_packet.h"
#include "probe/icmp_status.h"
#include "probe/socket_receive.h"
#include "probe/tcp_protocol.h"
#include "probe/udp_protocol.h"
#include "testing/netns_test_util.h"

namespace korvelin {
namespace {

const uint32_t kLoopback = inet_addr("127.0.0.1");

struct Kind {
  const char* name;
  IcmpSocketKinds kinds;
  bool ping_socket;
  IpFamily family;
};

// 127.0.0.1 or ::1, as the kind's family has it.
IpAddress LoopbackOf(IpFamily family) {
  if (family == IpFamily::kV4) return IpAddress::V4(kLoopback);
  IpAddress address;
  ParseIpv6Literal("::1", &address);
  return address;
}

class IcmpProbeSocketTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  }
  void Run(const std::function<int()>& body) {
    const Kind kind = GetParam();
    EXPECT_EQ(
        testing::RunInChild(
            [&] {
              if (kind.ping_socket &&
                  !testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) {
                return 124;
              }
              return body();
            },
            /*fresh_netns=*/true),
        0);
  }
};

// Collects answers until every sequence in `wanted` has one or `limit_us` has passed.
std::vector<ProbeAnswer> Collect(ProbeSocket& socket, size_t wanted, int64_t limit_us) {
  std::vector<ProbeAnswer> answers;
  const int64_t deadline = MonotonicMicros() + limit_us;
  while (answers.size() < wanted && MonotonicMicros() < deadline) {
    if (!socket.Receive(deadline, &answers)) break;
  }
  return answers;
}

TEST_P(IcmpProbeSocketTest, ManyProbesInFlightAreEachAnsweredOnce) {
  Run([&] {
    LinuxProbeSocket socket(GetParam().kinds);
    const IpAddress loopback = LoopbackOf(GetParam().family);
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(socket.Open(GetParam().family, &error));
    KORVELIN_CHILD_CHECK(socket.IsPingSocket() == GetParam().ping_socket);
    // Sequences that wrap around, all sent before any is read.
    std::vector<uint16_t> sequences;
    std::vector<int64_t> sent(40);
    for (int i = 0; i < 40; ++i) {
      const uint16_t sequence = static_cast<uint16_t>(65520 + i);
      sequences.push_back(sequence);
      KORVELIN_CHILD_CHECK(
          socket.Send(loopback, static_cast<uint8_t>(1 + i % 30), sequence, &sent[i], &error));
    }
    const std::vector<ProbeAnswer> answers = Collect(socket, 40, 3000000);
    KORVELIN_CHILD_CHECK(answers.size() == 40);
    for (const ProbeAnswer& answer : answers) {
      auto it = std::find(sequences.begin(), sequences.end(), answer.sequence);
      KORVELIN_CHILD_CHECK(it != sequences.end());
      const size_t index = static_cast<size_t>(it - sequences.begin());
      sequences[index] = 0;  // each answered once (0 is none of the sent ones)
      KORVELIN_CHILD_CHECK(answer.status == IP_SUCCESS);
      KORVELIN_CHILD_CHECK(answer.from.SameHost(loopback));
      KORVELIN_CHILD_CHECK(answer.received_us >= sent[index]);
    }
    // Nothing more comes: a further wait ends at its deadline with no answer.
    std::vector<ProbeAnswer> more;
    const int64_t start = MonotonicMicros();
    KORVELIN_CHILD_CHECK(socket.Receive(start + 150000, &more));
    KORVELIN_CHILD_CHECK(more.empty());
    KORVELIN_CHILD_CHECK(MonotonicMicros() - start >= 150000);
    return 0;
  });
}

TEST_P(IcmpProbeSocketTest, AnotherSocketsAnswersAreNotTaken) {
  Run([&] {
    LinuxProbeSocket mine(GetParam().kinds), other(GetParam().kinds);
    const IpFamily family = GetParam().family;
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(mine.Open(family, &error) && other.Open(family, &error));
    int64_t sent = 0;
    KORVELIN_CHILD_CHECK(other.Send(LoopbackOf(family), 64, 7, &sent, &error));
    KORVELIN_CHILD_CHECK(Collect(other, 1, 2000000).size() == 1);
    std::vector<ProbeAnswer> answers;
    KORVELIN_CHILD_CHECK(mine.Receive(MonotonicMicros() + 100000, &answers));
    KORVELIN_CHILD_CHECK(answers.empty());
    return 0;
  });
}

TEST_P(IcmpProbeSocketTest, CancelEndsTheWaitAtOnce) {
  Run([&] {
    LinuxProbeSocket socket(GetParam().kinds);
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(socket.Open(GetParam().family, &error));
    auto token = std::make_shared<CancelToken>();
    ScopedCancelToken scope(token);
    std::thread canceller([token] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      token->Cancel();
    });
    std::vector<ProbeAnswer> answers;
    const int64_t start = MonotonicMicros();
    const bool ok = socket.Receive(start + 10000000, &answers);
    const int64_t waited = MonotonicMicros() - start;
    canceller.join();
    KORVELIN_CHILD_CHECK(ok && answers.empty());
    KORVELIN_CHILD_CHECK(waited < 5000000);
    return 0;
  });
}

TEST(IcmpProbeSocketFailures, UnopenedSocketAndNoRoute) {
  LinuxProbeSocket socket;
  std::vector<ProbeAnswer> answers;
  EXPECT_FALSE(socket.Receive(MonotonicMicros(), &answers));
  int64_t sent = 0;
  uint32_t error = 0;
  EXPECT_FALSE(socket.Send(kLoopback, 1, 1, &sent, &error));
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  // In a namespace with only loopback, any other address has no route.
  EXPECT_EQ(testing::RunInChild(
                [] {
                  LinuxProbeSocket inside;
                  uint32_t failure = 0;
                  KORVELIN_CHILD_CHECK(inside.Open(&failure));
                  int64_t at = 0;
                  KORVELIN_CHILD_CHECK(!inside.Send(inet_addr("10.77.200.1"), 5, 1, &at, &failure));
                  KORVELIN_CHILD_CHECK(failure == IP_DEST_NET_UNREACHABLE);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

TEST(IcmpProbeSocketFailures, Ipv6NoRouteAndAddressOfTheOtherFamily) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(testing::RunInChild(
                [] {
                  LinuxProbeSocket inside;
                  uint32_t failure = 0;
                  KORVELIN_CHILD_CHECK(!inside.Open(IpFamily::kNone, &failure));
                  KORVELIN_CHILD_CHECK(failure == ERROR_INVALID_PARAMETER);
                  KORVELIN_CHILD_CHECK(inside.Open(IpFamily::kV6, &failure));
                  int64_t at = 0;
                  // An IPv4 address on the IPv6 socket is refused before anything is sent.
                  KORVELIN_CHILD_CHECK(!inside.Send(kLoopback, 5, 1, &at, &failure));
                  KORVELIN_CHILD_CHECK(failure == ERROR_INVALID_PARAMETER);
                  // In a namespace with only loopback, any other address has no route.
                  IpAddress far;
                  KORVELIN_CHILD_CHECK(ParseIpv6Literal("fd00:77:200::1", &far));
                  KORVELIN_CHILD_CHECK(!inside.Send(far, 5, 2, &at, &failure));
                  KORVELIN_CHILD_CHECK(failure == IP_DEST_NO_ROUTE);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

// UDP and TCP on loopback, both families, many probes in flight: a closed UDP port answers port
// unreachable, a listening TCP port its SYN-ACK and a closed one its reset, and each counts as
// reaching the destination and answers its own probe once. No attempt is left open.
TEST(UdpTcpProbeSocketTest, EveryProbeIsAnsweredOnceByTheDestination) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(
      testing::RunInChild(
          [] {
            const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const int off = 0;
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(8080);
            KORVELIN_CHILD_CHECK(
                listener >= 0 &&
                setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
                bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                listen(listener, 64) == 0);
            // Port unreachable answers without the host's rate limit.
            KORVELIN_CHILD_CHECK(testing::WriteProcSys("/proc/sys/net/ipv4/icmp_ratelimit", "0"));
            KORVELIN_CHILD_CHECK(testing::WriteProcSys("/proc/sys/net/ipv6/icmp/ratelimit", "0"));
            // `hops` 1: all thirty answers queue on one UDP socket, more than one read takes.
            struct Case {
              ProbeKind kind;
              uint16_t port;
              FlowMode flow;
              uint32_t status;
              int hops;
            } cases[] = {{ProbeKind::kUdp, 0, FlowMode::kFixed, IP_DEST_PORT_UNREACHABLE, 10},
                         {ProbeKind::kUdp, 0, FlowMode::kVary, IP_DEST_PORT_UNREACHABLE, 10},
                         {ProbeKind::kUdp, 0, FlowMode::kFixed, IP_DEST_PORT_UNREACHABLE, 1},
                         {ProbeKind::kTcp, 8080, FlowMode::kFixed, IP_SUCCESS, 10},
                         {ProbeKind::kTcp, 8080, FlowMode::kVary, IP_SUCCESS, 10},
                         {ProbeKind::kTcp, 8081, FlowMode::kFixed, IP_SUCCESS, 10}};
            for (const Case& c : cases) {
              for (IpFamily family : {IpFamily::kV4, IpFamily::kV6}) {
                ProbeOptions options;
                options.kind = c.kind;
                options.port = c.port;
                options.flow = c.flow;
                uint32_t error = 0;
                auto protocol = MakeProbeProtocol(options, IcmpSocketKinds::kPingThenRaw, &error);
                KORVELIN_CHILD_CHECK(protocol != nullptr);
                auto* tcp = dynamic_cast<TcpProtocol*>(protocol.get());
                LinuxProbeSocket socket(std::move(protocol));
                KORVELIN_CHILD_CHECK(socket.Open(family, &error));
                const IpAddress loopback = LoopbackOf(family);
                // Three probes of each of ten hops at once, as a parallel trace sends them (or
                // thirty of one hop).
                std::vector<uint16_t> sequences;
                for (int i = 0; i < 30; ++i) {
                  const uint16_t sequence = static_cast<uint16_t>(65530 + i);
                  int64_t sent = 0;
                  KORVELIN_CHILD_CHECK(socket.Send(loopback, static_cast<uint8_t>(1 + i % c.hops),
                                                   sequence, &sent, &error));
                  sequences.push_back(sequence);
                }
                const std::vector<ProbeAnswer> answers = Collect(socket, 30, 3000000);
                if (answers.size() != 30) {
                  std::fprintf(stderr, "%s port %u %s, %d hops: %zu answers\n",
                               ProbeKindName(c.kind).data(), c.port,
                               family == IpFamily::kV6 ? "IPv6" : "IPv4", c.hops, answers.size());
                  return 1;
                }
                for (const ProbeAnswer& answer : answers) {
                  auto it = std::find(sequences.begin(), sequences.end(), answer.sequence);
                  KORVELIN_CHILD_CHECK(it != sequences.end());
                  sequences.erase(it);
                  KORVELIN_CHILD_CHECK(answer.reached && answer.status == c.status);
                  KORVELIN_CHILD_CHECK(answer.from.SameHost(loopback));
                }
                if (tcp != nullptr) KORVELIN_CHILD_CHECK(tcp->OpenProbes() == 0);
                // The listener's queue emptied, so that it has room for the next case.
                int accepted;
                while ((accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                  close(accepted);
                }
              }
            }
            close(listener);
            return 0;
          },
          /*fresh_netns=*/true),
      0);
}

// A UDP probe's error must quote what the probe carried as far as it quotes it: forged errors
// that come to the probe's socket (they name its ports) but quote other data are dropped; one
// that quotes the probe exactly answers it.
TEST(UdpTcpProbeSocketTest, UdpErrorsMustQuoteTheProbesData) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(
      testing::RunInChild(
          [] {
            // A silent service on the port, so that only forged errors answer.
            const int service = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(kDefaultUdpPort);
            at.sin_addr.s_addr = kLoopback;
            KORVELIN_CHILD_CHECK(service >= 0 &&
                                 bind(service, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
            const int sender = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
            KORVELIN_CHILD_CHECK(sender >= 0);
            auto forge = [&](uint16_t source_port, const std::vector<uint8_t>& quoted_data) {
              std::vector<uint8_t> quote(28, 0);
              quote[0] = 0x45;
              const size_t total = 28 + quoted_data.size();
              quote[2] = static_cast<uint8_t>(total >> 8);
              quote[3] = static_cast<uint8_t>(total);
              quote[8] = 1;
              quote[9] = IPPROTO_UDP;
              std::memcpy(&quote[12], &kLoopback, 4);
              std::memcpy(&quote[16], &kLoopback, 4);
              quote[20] = static_cast<uint8_t>(source_port >> 8);
              quote[21] = static_cast<uint8_t>(source_port);
              quote[22] = static_cast<uint8_t>(kDefaultUdpPort >> 8);
              quote[23] = static_cast<uint8_t>(kDefaultUdpPort);
              quote[25] = 8;
              quote.insert(quote.end(), quoted_data.begin(), quoted_data.end());
              std::vector<uint8_t> icmp = {kIcmpTimeExceeded, 0, 0, 0, 0, 0, 0, 0};
              icmp.insert(icmp.end(), quote.begin(), quote.end());
              const uint16_t sum = IcmpChecksum(icmp.data(), icmp.size());
              icmp[2] = static_cast<uint8_t>(sum >> 8);
              icmp[3] = static_cast<uint8_t>(sum);
              std::vector<uint8_t> packet(20, 0);
              packet[0] = 0x45;
              packet[8] = 64;
              packet[9] = IPPROTO_ICMP;
              const uint32_t router = inet_addr("127.0.0.2");
              std::memcpy(&packet[12], &router, 4);
              std::memcpy(&packet[16], &kLoopback, 4);
              packet.insert(packet.end(), icmp.begin(), icmp.end());
              sockaddr_in to{};
              to.sin_family = AF_INET;
              to.sin_addr.s_addr = kLoopback;
              return sendto(sender, packet.data(), packet.size(), 0,
                            reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
            };
            // What the probe carried, as the service read it.
            ProbeOptions options;
            options.kind = ProbeKind::kUdp;
            std::unique_ptr<LinuxProbeSocket> socket = MakeProbeSocket(options);
            uint32_t error = 0;
            KORVELIN_CHILD_CHECK(socket->Open(IpFamily::kV4, &error));
            // A quote of the header alone names no probe of the hop: it answers the oldest one
            // still open (here the first, whose forged answer was dropped).
            struct Case {
              const char* what;
              int quote;  // 0: other data, 1: the probe's data, 2: the UDP header alone
              bool answered;
              uint16_t answers;  // the sequence answered
            } cases[] = {{"other data", 0, false, 0},
                         {"the probe's data", 1, true, 102},
                         {"the header alone", 2, true, 101}};
            uint16_t sequence = 100;
            for (const Case& c : cases) {
              int64_t sent = 0;
              KORVELIN_CHILD_CHECK(
                  socket->Send(IpAddress::V4(kLoopback), 5, ++sequence, &sent, &error));
              uint8_t data[512];
              sockaddr_in from{};
              socklen_t from_size = sizeof from;
              pollfd wait{service, POLLIN, 0};
              KORVELIN_CHILD_CHECK(poll(&wait, 1, 2000) == 1);
              const ssize_t size = recvfrom(service, data, sizeof data, 0,
                                            reinterpret_cast<sockaddr*>(&from), &from_size);
              KORVELIN_CHILD_CHECK(size > 4);
              std::vector<uint8_t> quoted(data, data + size);
              if (c.quote == 0) quoted[3] ^= 0x01;  // one byte of the secret off
              if (c.quote == 2) quoted.clear();
              KORVELIN_CHILD_CHECK(forge(ntohs(from.sin_port), quoted));
              std::vector<ProbeAnswer> answers;
              socket->Receive(MonotonicMicros() + 300000, &answers);
              if (answers.size() != (c.answered ? 1u : 0u)) {
                std::fprintf(stderr, "%s: %zu answers\n", c.what, answers.size());
                return 1;
              }
              if (c.answered) {
                KORVELIN_CHILD_CHECK(answers[0].sequence == c.answers);
                KORVELIN_CHILD_CHECK(answers[0].status == IP_TTL_EXPIRED_TRANSIT);
                KORVELIN_CHILD_CHECK(IpAddressText(answers[0].from) == "127.0.0.2");
                KORVELIN_CHILD_CHECK(!answers[0].reached);
              }
            }
            return 0;
          },
          /*fresh_netns=*/true),
      0);
}

// A UDP trace of this host: the kernel picks the hop sockets' source ports from a range narrowed
// to overlap the probed ports, and none may take one of them, or the probes sent to it would
// arrive as datagrams on that socket instead of drawing their port unreachable answers.
TEST(UdpTcpProbeSocketTest, UdpSourcePortsAvoidTheProbedPorts) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(
      testing::RunInChild(
          [] {
            struct Case {
              FlowMode flow;
              const char* source_ports;  // 33434 (to 33465 when varied) are probed
            } cases[] = {{FlowMode::kFixed, "33430 33440"}, {FlowMode::kVary, "33450 33500"}};
            for (const Case& c : cases) {
              KORVELIN_CHILD_CHECK(
                  testing::WriteProcSys("/proc/sys/net/ipv4/ip_local_port_range", c.source_ports));
              ProbeOptions options;
              options.kind = ProbeKind::kUdp;
              options.flow = c.flow;
              uint32_t error = 0;
              auto protocol = MakeProbeProtocol(options, IcmpSocketKinds::kPingThenRaw, &error);
              KORVELIN_CHILD_CHECK(protocol != nullptr);
              auto* udp = dynamic_cast<UdpProtocol*>(protocol.get());
              KORVELIN_CHILD_CHECK(udp != nullptr);
              LinuxProbeSocket socket(std::move(protocol));
              KORVELIN_CHILD_CHECK(socket.Open(IpFamily::kV4, &error));
              const IpAddress loopback = LoopbackOf(IpFamily::kV4);
              for (int i = 0; i < 30; ++i) {
                int64_t sent = 0;
                KORVELIN_CHILD_CHECK(socket.Send(loopback, static_cast<uint8_t>(1 + i % 10),
                                                 static_cast<uint16_t>(i), &sent, &error));
              }
              for (uint8_t ttl = 1; ttl <= 10; ++ttl) {
                const uint16_t port = udp->SourcePort(ttl);
                const uint16_t probed = c.flow == FlowMode::kVary ? 32 : 1;
                KORVELIN_CHILD_CHECK(port != 0 && static_cast<uint16_t>(port - 33434) >= probed);
              }
              const std::vector<ProbeAnswer> answers = Collect(socket, 30, 3000000);
              KORVELIN_CHILD_CHECK(answers.size() == 30);
              for (const ProbeAnswer& answer : answers) {
                KORVELIN_CHILD_CHECK(answer.reached && answer.status == IP_DEST_PORT_UNREACHABLE);
              }
            }
            return 0;
          },
          /*fresh_netns=*/true),
      0);
}

// A queue longer than a batch comes in full batches and a short last one, which tells that it is
// empty; a message longer than the room is cut and says so; nothing is read twice.
TEST(ReceiveBatchTest, ReadsAQueueInBatchesAndCutsWhatDoesNotFit) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  constexpr size_t kRoom = 32;
  constexpr int kMessages = 2 * static_cast<int>(ReceiveBatch::kCapacity) + 3;
  for (int i = 0; i < kMessages; ++i) {
    // Message i: i + 1 bytes of value i; message 5 longer than the room.
    const std::vector<uint8_t> data(i == 5 ? kRoom + 10 : static_cast<size_t>(i) + 1,
                                    static_cast<uint8_t>(i));
    ASSERT_EQ(send(pair[1], data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  }
  ReceiveBatch batch(kRoom);
  std::vector<size_t> reads;
  int next = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const size_t read = batch.Read(pair[0], 0);
    reads.push_back(read);
    for (size_t i = 0; i < read; ++i, ++next) {
      const size_t expected = next == 5 ? kRoom : static_cast<size_t>(next) + 1;
      EXPECT_EQ(batch.size(i), expected) << "message " << next;
      EXPECT_EQ((batch.message(i).msg_flags & MSG_TRUNC) != 0, next == 5) << "message " << next;
      EXPECT_EQ(batch.data(i)[0], static_cast<uint8_t>(next));
      EXPECT_EQ(batch.data(i)[batch.size(i) - 1], static_cast<uint8_t>(next));
    }
    if (read < ReceiveBatch::kCapacity) break;
  }
  EXPECT_EQ(reads, (std::vector<size_t>{ReceiveBatch::kCapacity, ReceiveBatch::kCapacity, 3}));
  EXPECT_EQ(next, kMessages);
  // Empty now: nothing waits.
  EXPECT_EQ(batch.Read(pair[0], 0), 0u);
  close(pair[0]);
  close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(
    SocketKinds, IcmpProbeSocketTest,
    ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly, true, IpFamily::kV4},
                      Kind{"RawSocket", IcmpSocketKinds::kRawOnly, false, IpFamily::kV4},
                      Kind{"PingSocketV6", IcmpSocketKinds::kPingOnly, true, IpFamily::kV6},
                      Kind{"RawSocketV6", IcmpSocketKinds::kRawOnly, false, IpFamily::kV6}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvelin
