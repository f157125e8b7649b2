// The engines on real sockets: loopback through both socket kinds, a user who may open neither,
// and the namespace chain of testing/chain_fixture.h. Each test works in a forked child so that
// entering a namespace or dropping privileges never touches the test process.
#include "testing/chain_fixture.h"
#include "testing/chain_monitor_run.h"

namespace korvelin {
namespace {

using namespace chain_test;

class LoopbackTraceTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  }
};

TEST_P(LoopbackTraceTest, OneHopToLoopback) {
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(
                      testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  ProviderIcmpLibrary library(&provider);
                  // IPv4, and IPv6 with and without brackets.
                  const struct {
                    const char16_t* host;
                    const char16_t* address;
                  } cases[] = {{u"127.0.0.1", u"127.0.0.1"}, {u"::1", u"::1"}, {u"[::1]", u"::1"}};
                  for (const auto& c : cases) {
                    const std::u16string address = c.address;
                    MemoryListView hops, messages;
                    KORVELIN_CHILD_CHECK(RunTrace(&library, c.host, 30, 1000, 3, &hops, &messages));
                    const auto rows = hops.Rows();
                    KORVELIN_CHILD_CHECK(rows.size() == 1);
                    KORVELIN_CHILD_CHECK(StartsWith(rows[0].cells[0], u"  1 / "));
                    KORVELIN_CHILD_CHECK(rows[0].cells[1] == address + u"\n");
                    const auto lines = messages.Rows();
                    KORVELIN_CHILD_CHECK(lines.size() == 4);
                    KORVELIN_CHILD_CHECK(StartsWith(
                        lines[0].cells[0], u"Ping-Result: 3, IP: " + address + u", RTT: "));
                    KORVELIN_CHILD_CHECK(lines[3].cells[0] == u"Tracing to " +
                                                                  std::u16string(c.host) + u" [" +
                                                                  address + u"]");
                  }
                  // The ping mode's strict echo to [::1] with hop limit 110.
                  ResetIcmpApiForTest(&PingIcmpApi());
                  PingReply reply;
                  KORVELIN_CHILD_CHECK(PingHost(nullptr, u"[::1]", &reply, 110, 2000, 32));
                  KORVELIN_CHILD_CHECK(IpAddressText(reply.Address6) == "::1" && reply.Ttl == 110);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LoopbackTraceTest,
                         ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly},
                                           Kind{"RawSocket", IcmpSocketKinds::kRawOnly}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });


TEST(UnprivilegedTraceTest, NoHandleReportsTheAdminRightsHint) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root to make a namespace and drop to nobody";
  EXPECT_EQ(
      testing::RunInChild(
          [] {
            // No group may open ping sockets, and nobody has no CAP_NET_RAW.
            KORVELIN_CHILD_CHECK(
                testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
            KORVELIN_CHILD_CHECK(DropToNobody());
            // Neither an ICMP nor an ICMPv6 socket opens.
            for (const char16_t* host : {u"127.0.0.1", u"::1"}) {
              MemoryListView hops, messages;
              KORVELIN_CHILD_CHECK(
                  !RunTrace(&CurrentIcmpLibrary(), host, 30, 1000, 3, &hops, &messages));
              KORVELIN_CHILD_CHECK(GetLastError() == ERROR_ACCESS_DENIED);
              const auto lines = messages.Rows();
              KORVELIN_CHILD_CHECK(lines.size() == 3);
              KORVELIN_CHILD_CHECK(lines[0].image == kImageInfo);
              KORVELIN_CHILD_CHECK(lines[0].cells[0] ==
                                   u"Check for Admin rights (system permissions)");
              KORVELIN_CHILD_CHECK(lines[1].image == kImageError);
              KORVELIN_CHILD_CHECK(lines[1].cells[0] == u"ICMP handle Error");
              const auto rows = hops.Rows();
              KORVELIN_CHILD_CHECK(rows.size() == 1 && rows[0].cells[0] == u"Please Wait ...");
            }
            return 0;
          },
          /*fresh_netns=*/true),
      0);
}

TEST_P(ChainKindTest, TraceStopsAtTheTargetWithTheSilentRoutersTimeOut) {
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  ProviderIcmpLibrary library(&provider);
                  MemoryListView hops, messages;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target.chain.test", 30, 400, 3, &hops, &messages));
                  const auto rows = hops.Rows();
                  KORVELIN_CHILD_CHECK(rows.size() == 4);
                  KORVELIN_CHILD_CHECK(StartsWith(rows[0].cells[0], u"  1 / "));
                  KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"10.77.0.2\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[0] == u"  2 / * | * | * Request timed out\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[1].empty());
                  KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"10.77.2.2\n");
                  KORVELIN_CHILD_CHECK(StartsWith(rows[3].cells[0], u"  4 / "));
                  KORVELIN_CHILD_CHECK(rows[3].cells[1] == u"10.77.3.2\n");
                  const auto lines = messages.Rows();
                  KORVELIN_CHILD_CHECK(!lines.empty());
                  KORVELIN_CHILD_CHECK(lines.back().cells[0] ==
                                       u"Tracing to target.chain.test [10.77.3.2]");
                  // 3 pings at hops 1, 3 and 4, none at the silent hop 2.
                  KORVELIN_CHILD_CHECK(lines.size() == 1 + 9);
                  // The routers' names come back from the client's hosts file.
                  std::string name;
                  KORVELIN_CHILD_CHECK(SystemResolver().ReverseLookupV4(Ip("10.77.0.2"), &name));
                  KORVELIN_CHILD_CHECK(name == "router1.chain.test");
                  return 0;
                },
                /*fresh_netns=*/false),
            0);
}

TEST_P(ChainKindTest, AddressBehindTheLastRouterGetsItsUnreachableAnswers) {
  const Kind kind = GetParam();
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            LinuxIcmpEchoProvider provider(kind.kinds);
            // The bare echo: router 3's answer carries its status and address.
            const IcmpHandle handle = provider.IcmpCreateFile();
            KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
            uint8_t data[32];
            std::memset(data, 0x45, sizeof data);
            uint8_t buffer[IcmpReplyBufferSize(32)];
            IpOptionInformation options;
            options.Ttl = 64;
            KORVELIN_CHILD_CHECK(provider.IcmpSendEcho(handle, Ip("10.77.9.9"), data, 32, &options,
                                                       buffer, sizeof buffer, 1000) == 1);
            IcmpEchoReply reply;
            std::memcpy(&reply, buffer, sizeof reply);
            KORVELIN_CHILD_CHECK(reply.Status == IP_DEST_HOST_UNREACHABLE);
            KORVELIN_CHILD_CHECK(reply.Unreachable.kind == UnreachableKind::kHost);
            KORVELIN_CHILD_CHECK(reply.Unreachable.code == 1);
            KORVELIN_CHILD_CHECK(reply.Address == Ip("10.77.2.2"));
            options.Ttl = 1;
            KORVELIN_CHILD_CHECK(provider.IcmpSendEcho(handle, Ip("10.77.9.9"), data, 32, &options,
                                                       buffer, sizeof buffer, 1000) == 1);
            std::memcpy(&reply, buffer, sizeof reply);
            KORVELIN_CHILD_CHECK(reply.Status == IP_TTL_EXPIRED_TRANSIT);
            KORVELIN_CHILD_CHECK(reply.Address == Ip("10.77.0.2"));
            provider.IcmpCloseHandle(handle);

            // The trace ends at the hop that answered unreachable.
            ProviderIcmpLibrary library(&provider);
            MemoryListView hops, messages;
            KORVELIN_CHILD_CHECK(RunTrace(&library, u"10.77.9.9", 30, 400, 3, &hops, &messages));
            const auto rows = hops.Rows();
            KORVELIN_CHILD_CHECK(rows.size() == 4);
            KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"10.77.0.2\n");
            KORVELIN_CHILD_CHECK(rows[1].cells[1].empty());
            KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"10.77.2.2\n");
            KORVELIN_CHILD_CHECK(rows[3].cells[0] == u"  4 / * | * | * Host unreachable\n");
            KORVELIN_CHILD_CHECK(rows[3].cells[1] == u"10.77.2.2\n");
            KORVELIN_CHILD_CHECK(messages.Rows()[0].cells[0] ==
                                 u"Host unreachable from 10.77.2.2 (ICMP code 1)");
            KORVELIN_CHILD_CHECK(messages.Rows()[0].image == kImageError);
            return 0;
          },
          /*fresh_netns=*/false),
      0);
}

// The fast trace gives the hop-by-hop trace's rows on the same path: the same addresses, the
// silent router timed out, the unreachable answers counted, over IPv4 and IPv6.
TEST_P(ChainKindTest, FastTraceGivesTheRowsOfTheHopByHopTrace) {
  const Kind kind = GetParam();
  const struct {
    const char16_t* host;
    uint8_t max_hops;
    size_t rows;  // both end at the target's hop or at the hop that answered unreachable
  } cases[] = {{u"target.chain.test", 30, 4}, {u"target6.chain.test", 30, 4},
               {u"10.77.9.9", 6, 4},          {u"fd00:77:9::9", 6, 4},
               {u"10.77.99.1", 6, 1},         {u"fd00:77:99::1", 6, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.host));
    EXPECT_EQ(testing::RunInChild(
                  [&] {
                    KORVELIN_CHILD_CHECK(EnterClient());
                    LinuxIcmpEchoProvider provider(kind.kinds);
                    ProviderIcmpLibrary library(&provider);
                    MemoryListView hops, messages;
                    KORVELIN_CHILD_CHECK(
                        RunTrace(&library, c.host, c.max_hops, 400, 3, &hops, &messages));
                    MemoryListView fast_hops, fast_messages;
                    CMyTraceRoute reports(&fast_hops, &fast_messages);
                    LinuxProbeSocket socket(kind.kinds);
                    ParallelTraceOptions options;
                    options.max_hops = c.max_hops;
                    options.max_wait_ms = 400;
                    KORVELIN_CHILD_CHECK(
                        ParallelTrace(&reports, &fast_hops, &socket).Trace(c.host, options));
                    const auto rows = hops.Rows();
                    const auto fast_rows = fast_hops.Rows();
                    KORVELIN_CHILD_CHECK(rows.size() == fast_rows.size());
                    KORVELIN_CHILD_CHECK(rows.size() == c.rows);
                    KORVELIN_CHILD_CHECK(reports.end() == (c.max_hops == 6 ? TraceEnd::kUnreachable
                                                                           : TraceEnd::kReached));
                    for (size_t i = 0; i < rows.size(); ++i) {
                      KORVELIN_CHILD_CHECK(fast_rows[i].cells[1] == rows[i].cells[1]);
                      KORVELIN_CHILD_CHECK(rows[i].cells[1].empty() == (i == 1));
                      KORVELIN_CHILD_CHECK(fast_rows[i].cells[0] == rows[i].cells[0] ||
                                           (rows[i].cells[0].ends_with(u" ms") &&
                                            fast_rows[i].cells[0].ends_with(u" ms")));
                    }
                    // The same lines: the announcement, three pings of every answering hop, and the
                    // error line of an unreachable answer.
                    KORVELIN_CHILD_CHECK(fast_messages.Rows().size() == messages.Rows().size());
                    KORVELIN_CHILD_CHECK(fast_messages.Rows().back().cells[0] ==
                                         messages.Rows().back().cells[0]);
                    KORVELIN_CHILD_CHECK(fast_messages.Rows().front().cells[0] ==
                                         messages.Rows().front().cells[0]);
                    return 0;
                  },
                  /*fresh_netns=*/false),
              0);
  }
}

// Bad checksums from the target: the target's kernel stays silent and a peer answers every echo
// with a reply whose checksum is wrong. Both socket kinds must drop it as the kernel does, so the
// trace sees time-outs from hop 4 on and the ping mode sees only time-outs.
TEST_P(ChainKindTest, RepliesWithABadChecksumAreTimeOutsInTraceAndPingMode) {
  const Kind kind = GetParam();
  std::string out;
  ASSERT_EQ(RunProgram({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t", "sysctl", "-qw",
                        "net.ipv4.icmp_echo_ignore_all=1"},
                       &out),
            0);
  BackgroundProgram responder;
  ASSERT_TRUE(responder.Start({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t",
                               std::string(KORVELIN_BINARY_DIR) + "/testing/mangling_responder",
                               "bad-checksum"}));
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            LinuxIcmpEchoProvider provider(kind.kinds);
            ProviderIcmpLibrary library(&provider);
            MemoryListView hops, messages;
            KORVELIN_CHILD_CHECK(RunTrace(&library, u"10.77.3.2", 5, 300, 3, &hops, &messages));
            const auto rows = hops.Rows();
            KORVELIN_CHILD_CHECK(rows.size() == 5);
            KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"10.77.0.2\n");
            KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"10.77.2.2\n");
            for (size_t hop : {4, 5}) {
              KORVELIN_CHILD_CHECK(rows[hop - 1].cells[0] ==
                                   u"  " + FromUtf8(std::to_string(hop)) +
                                       u" / * | * | * Request timed out\n");
              KORVELIN_CHILD_CHECK(rows[hop - 1].cells[1].empty());
            }

            // The ping mode, with a shorter wait than its own 5 s.
            ResetIcmpApiForTest(&PingIcmpApi());
            struct Owner : TraceTextOwner {
              void OnTraceText(const std::u16string& text) override { texts.push_back(text); }
              std::vector<std::u16string> texts;
            } owner;
            MemoryListView ping_list;
            PingRun(
                &ping_list, &owner, [] { return std::u16string(u"10.77.3.2"); }, 3,
                [](TraceTextOwner* o, const std::u16string& host, PingReply* reply, uint8_t ttl,
                   uint32_t, uint8_t size) { return PingHost(o, host, reply, ttl, 300, size); });
            KORVELIN_CHILD_CHECK(ping_list.RowCount() == 0);
            KORVELIN_CHILD_CHECK(owner.texts.size() == 3);
            for (const std::u16string& text : owner.texts) {
              KORVELIN_CHILD_CHECK(text == PingFailureText(IP_REQ_TIMED_OUT));
            }
            return 0;
          },
          /*fresh_netns=*/false),
      0);
}

// The same chain over IPv6: the silent router silent for ICMPv6 too, the target reached under its
// AAAA-only name, the routers' names from the client's hosts file.
TEST_P(ChainKindTest, Ipv6TraceStopsAtTheTargetWithTheSilentRoutersTimeOut) {
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  ProviderIcmpLibrary library(&provider);
                  MemoryListView hops, messages;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target6.chain.test", 30, 400, 3, &hops, &messages));
                  const auto rows = hops.Rows();
                  KORVELIN_CHILD_CHECK(rows.size() == 4);
                  KORVELIN_CHILD_CHECK(StartsWith(rows[0].cells[0], u"  1 / "));
                  KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"fd00:77::2\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[0] == u"  2 / * | * | * Request timed out\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[1].empty());
                  KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"fd00:77:2::2\n");
                  KORVELIN_CHILD_CHECK(StartsWith(rows[3].cells[0], u"  4 / "));
                  KORVELIN_CHILD_CHECK(rows[3].cells[1] == u"fd00:77:3::2\n");
                  const auto lines = messages.Rows();
                  KORVELIN_CHILD_CHECK(lines.size() == 1 + 9);
                  KORVELIN_CHILD_CHECK(lines.back().cells[0] ==
                                       u"Tracing to target6.chain.test [fd00:77:3::2]");
                  // The round trip is a whole number of milliseconds: 0 here, 1 on a loaded
                  // machine.
                  KORVELIN_CHILD_CHECK(StartsWith(lines.front().cells[0],
                                                  u"Ping-Result: 3, IP: fd00:77:3::2, RTT: "));
                  // The name query's look-up of the rows.
                  SystemResolver resolver;
                  KORVELIN_CHILD_CHECK(LookupHostName(resolver, rows[0].cells[1]) ==
                                       u"router1.chain.test");
                  KORVELIN_CHILD_CHECK(LookupHostName(resolver, rows[3].cells[1]) ==
                                       u"target.chain.test");

                  // A name with both families keeps to IPv4, unless IPv6 is asked for.
                  MemoryListView hops4, messages4;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target.chain.test", 30, 400, 3, &hops4, &messages4));
                  KORVELIN_CHILD_CHECK(hops4.Rows().back().cells[1] == u"10.77.3.2\n");
                  SetAddressFamilyChoice(AddressFamilyChoice::kPreferIpv6);
                  MemoryListView hops6, messages6;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target.chain.test", 30, 400, 3, &hops6, &messages6));
                  KORVELIN_CHILD_CHECK(hops6.Rows().size() == 4);
                  KORVELIN_CHILD_CHECK(hops6.Rows().back().cells[1] == u"fd00:77:3::2\n");
                  KORVELIN_CHILD_CHECK(messages6.Rows().back().cells[0] ==
                                       u"Tracing to target.chain.test [fd00:77:3::2]");
                  return 0;
                },
                /*fresh_netns=*/false),
            0);
}

TEST_P(ChainKindTest, Ipv6AddressBehindTheLastRouterGetsItsUnreachableAnswers) {
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  IpAddress behind;
                  KORVELIN_CHILD_CHECK(ParseIpv6Literal("fd00:77:9::9", &behind));
                  const IcmpHandle handle = provider.Icmp6CreateFile();
                  KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
                  uint8_t data[32];
                  std::memset(data, 0x45, sizeof data);
                  uint8_t buffer[Icmp6ReplyBufferSize(32)];
                  IpOptionInformation options;
                  for (auto [hops, status, from] :
                       {std::tuple{64, IP_DEST_ADDR_UNREACHABLE, "fd00:77:2::2"},
                        std::tuple{1, IP_HOP_LIMIT_EXCEEDED, "fd00:77::2"}}) {
                    options.Ttl = static_cast<uint8_t>(hops);
                    KORVELIN_CHILD_CHECK(provider.Icmp6SendEcho2(handle, behind, data, 32, &options,
                                                                 buffer, sizeof buffer, 1000) == 1);
                    Icmpv6EchoReply reply;
                    std::memcpy(&reply, buffer, sizeof reply);
                    KORVELIN_CHILD_CHECK(reply.Status == status);
                    KORVELIN_CHILD_CHECK(reply.Unreachable.Unreachable() == (hops == 64));
                    KORVELIN_CHILD_CHECK(IpAddressText(reply.Address) == from);
                  }
                  provider.IcmpCloseHandle(handle);

                  ProviderIcmpLibrary library(&provider);
                  MemoryListView hops, messages;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"[fd00:77:9::9]", 30, 400, 3, &hops, &messages));
                  const auto rows = hops.Rows();
                  KORVELIN_CHILD_CHECK(rows.size() == 4);
                  KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"fd00:77::2\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[1].empty());
                  KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"fd00:77:2::2\n");
                  KORVELIN_CHILD_CHECK(rows[3].cells[0] == u"  4 / * | * | * Host unreachable\n");
                  KORVELIN_CHILD_CHECK(rows[3].cells[1] == u"fd00:77:2::2\n");
                  KORVELIN_CHILD_CHECK(messages.Rows()[0].cells[0] ==
                                       u"Host unreachable from fd00:77:2::2 (ICMPv6 code 3)");
                  return 0;
                },
                /*fresh_netns=*/false),
            0);
}

TEST_P(ChainKindTest, Ipv6PingModeAnswersWithTheTargetsAddress) {
  const Kind kind = GetParam();
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            FillPingModeStrings();
            LinuxIcmpEchoProvider provider(kind.kinds);
            ProviderIcmpLibrary library(&provider);
            SetIcmpLibraryForTest(&library);
            ResetIcmpApiForTest(&PingIcmpApi());
            struct Owner : TraceTextOwner {
              void OnTraceText(const std::u16string& text) override { texts.push_back(text); }
              std::vector<std::u16string> texts;
            } owner;
            MemoryListView ping_list;
            PingRun(
                &ping_list, &owner, [] { return std::u16string(u"target6.chain.test"); }, 3,
                PingHost);
            KORVELIN_CHILD_CHECK(owner.texts.empty());
            KORVELIN_CHILD_CHECK(ping_list.RowCount() == 3);
            // The round-trip time is whatever the loaded machine gave; the rest is fixed.
            const std::u16string line = ping_list.Rows()[0].cells[0];
            KORVELIN_CHILD_CHECK(line.starts_with(u"Answer  3 : fd00:77:3::2  // 32 Byte //  "));
            KORVELIN_CHILD_CHECK(line.ends_with(u" ms // 110 TTL"));
            return 0;
          },
          /*fresh_netns=*/false),
      0);
}

int MonitorThroughTheChain(const ChainTest& chain, IcmpSocketKinds kinds,
                           const IpAddress& destination, const char* const (&expected)[4]) {
  KORVELIN_CHILD_CHECK(chain.EnterClientForMonitor());
  LinuxProbeSocket socket(kinds);
  KORVELIN_CHILD_CHECK(MonitorRunThroughTheChain(socket, destination, expected) == 0);
  KORVELIN_CHILD_CHECK(socket.IsPingSocket() == (kinds == IcmpSocketKinds::kPingOnly));
  return 0;
}

TEST_P(ChainKindTest, MonitorKeepsEveryHopWithTheSilentRouterLost) {
  const char* const expected[4] = {"10.77.0.2", nullptr, "10.77.2.2", "10.77.3.2"};
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  return MonitorThroughTheChain(*this, GetParam().kinds,
                                                IpAddress::V4(Ip("10.77.3.2")), expected);
                },
                /*fresh_netns=*/false),
            0);
}

TEST_P(ChainKindTest, Ipv6MonitorKeepsEveryHopWithTheSilentRouterLost) {
  const char* const expected[4] = {"fd00:77::2", nullptr, "fd00:77:2::2", "fd00:77:3::2"};
  IpAddress target;
  ASSERT_TRUE(ParseIpv6Literal("fd00:77:3::2", &target));
  EXPECT_EQ(testing::RunInChild(
                [&] { return MonitorThroughTheChain(*this, GetParam().kinds, target, expected); },
                /*fresh_netns=*/false),
            0);
}

// The monitor's path ends at a hop that answers unreachable: router 1 for the addresses it has
// no route for, router 3 for those behind it; the hop keeps what the answer said.
TEST_P(ChainKindTest, MonitorPathEndsAtTheHopThatAnswersUnreachable) {
  const Kind kind = GetParam();
  const struct {
    const char* destination;
    size_t hops;
    const char* from;
    UnreachableKind unreachable;
  } cases[] = {
      {"10.77.99.1", 1, "10.77.0.2", UnreachableKind::kNet},
      {"fd00:77:99::1", 1, "fd00:77::2", UnreachableKind::kNet},
      {"10.77.9.9", 4, "10.77.2.2", UnreachableKind::kHost},
      {"fd00:77:9::9", 4, "fd00:77:2::2", UnreachableKind::kHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(testing::RunInChild(
                  [&] {
                    KORVELIN_CHILD_CHECK(EnterClient());
                    LinuxProbeSocket socket(kind.kinds);
                    MonitorOptions options;
                    std::vector<IpAddress> addresses;
                    uint32_t error = 0;
                    KORVELIN_CHILD_CHECK(ResolveHost(c.destination, &addresses, &error));
                    options.destination = addresses.front();
                    options.interval_ms = 100;
                    options.timeout_ms = 300;
                    options.rounds = 3;
                    Monitor monitor(&socket, options, nullptr);
                    KORVELIN_CHILD_CHECK(monitor.Run({}, &error));
                    const MonitorSnapshotPtr report = monitor.Report();
                    KORVELIN_CHILD_CHECK(report->hops.size() == c.hops);
                    const MonitorHop& last = report->hops.back();
                    KORVELIN_CHILD_CHECK(last.unreachable.kind == c.unreachable);
                    KORVELIN_CHILD_CHECK(IpAddressText(last.stats.last_address()) == c.from);
                    KORVELIN_CHILD_CHECK(last.stats.received() == 3);
                    return 0;
                  },
                  /*fresh_netns=*/false),
              0);
  }
}

// The chain whose router 2 and target answer one probe in 30 s, as rate-limiting hosts do.
class RateLimitedChainTest : public ChainTest {
 protected:
  std::string ChainKind() const override { return "rate-limited"; }
};

class RateLimitedChainKindTest : public RateLimitedChainTest,
                                 public ::testing::WithParamInterface<Kind> {};

TEST_P(RateLimitedChainKindTest, HopsThatAnsweredTheirFirstPingAreShownAnswered) {
  // Router 2 and the target answer the first ping of their hop and not the second, which ends
  // the hop; their rows show that answer, and the target's answer still ends the trace.
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  ProviderIcmpLibrary library(&provider);
                  MemoryListView hops, messages;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target.chain.test", 30, 400, 3, &hops, &messages));
                  const auto rows = hops.Rows();
                  KORVELIN_CHILD_CHECK(rows.size() == 4);
                  const char16_t* addresses[] = {u"10.77.0.2\n", u"10.77.1.2\n", u"10.77.2.2\n",
                                                 u"10.77.3.2\n"};
                  for (size_t i = 0; i < rows.size(); ++i) {
                    const std::u16string hop = u"  " + FromUtf8(std::to_string(i + 1)) + u" / ";
                    KORVELIN_CHILD_CHECK(StartsWith(rows[i].cells[0], hop));
                    KORVELIN_CHILD_CHECK(rows[i].cells[0].ends_with(u" ms"));
                    KORVELIN_CHILD_CHECK(rows[i].cells[1] == addresses[i]);
                  }
                  // 3 pings at hops 1 and 3, one each at hops 2 and 4.
                  const auto lines = messages.Rows();
                  KORVELIN_CHILD_CHECK(lines.size() == 1 + 8);
                  KORVELIN_CHILD_CHECK(
                      StartsWith(lines[0].cells[0], u"Ping-Result: 1, IP: 10.77.3.2, RTT: "));
                  return 0;
                },
                /*fresh_netns=*/false),
            0);
}

TEST_F(RateLimitedChainTest, ConsoleProgramShowsTheAnsweredRows) {
  std::string out;
  const int rc = RunTraceInClient({"-w", "400", "target.chain.test"}, &out);
  EXPECT_EQ(rc, 0);
  const std::vector<std::string> lines = Lines(out);
  const std::vector<std::string> expected = {
      "\t10.77.0.2\trouter1.chain.test",
      "\t10.77.1.2\trouter2.chain.test",
      "\t10.77.2.2\trouter3.chain.test",
      "\t10.77.3.2\ttarget.chain.test",
  };
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Times vary; each row is in the answered form with the hop's address and name.
    EXPECT_EQ(lines[i].rfind("  " + std::to_string(i + 1) + " / ", 0), 0u) << out;
    EXPECT_EQ(lines[i].find('*'), std::string::npos) << out;
    EXPECT_EQ(lines[i].substr(lines[i].find('\t')), expected[i]) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, RateLimitedChainKindTest,
                         ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly},
                                           Kind{"RawSocket", IcmpSocketKinds::kRawOnly}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

// Where no route leads on, the trace ends at once: router 1 has none for 10.77.99.0/24 and
// fd00:77:99::/64 and says so to the request of hop 1 itself (one row with its address, one
// error line with the code); and once the client has no routes, the request cannot leave the
// machine, which is no time-out (one row and one error line with the system's reason).
TEST_P(ChainKindTest, TraceEndsAtOnceWhereNoRouteLeadsOn) {
  const Kind kind = GetParam();
  const struct {
    bool client_routes;
    const char16_t* host;
    bool ok;
    const char16_t* row;
    const char16_t* address;
    const char16_t* line;
  } cases[] = {
      {true, u"10.77.99.1", true, u"  1 / * | * | * Network unreachable\n", u"10.77.0.2\n",
       u"Network unreachable from 10.77.0.2 (ICMP code 0)"},
      {true, u"fd00:77:99::1", true, u"  1 / * | * | * Network unreachable\n", u"fd00:77::2\n",
       u"Network unreachable from fd00:77::2 (ICMPv6 code 0)"},
      {false, u"10.77.3.2", false,
       u"  1 / * | * | * Sending packet failed. Network is unreachable\n", u"",
       u"Sending to 10.77.3.2 failed: Network is unreachable"},
      {false, u"fd00:77:3::2", false,
       u"  1 / * | * | * Sending packet failed. Network is unreachable\n", u"",
       u"Sending to fd00:77:3::2 failed: Network is unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.host));
    if (!c.client_routes) {
      ASSERT_TRUE(RemoveClientRoutes());
    }
    EXPECT_EQ(testing::RunInChild(
                  [&] {
                    KORVELIN_CHILD_CHECK(EnterClient());
                    LinuxIcmpEchoProvider provider(kind.kinds);
                    ProviderIcmpLibrary library(&provider);
                    MemoryListView hops, messages;
                    const int64_t start = MonotonicMicros();
                    KORVELIN_CHILD_CHECK(
                        RunTrace(&library, c.host, 30, 2000, 3, &hops, &messages) == c.ok);
                    // No time-out was waited for.
                    KORVELIN_CHILD_CHECK(MonotonicMicros() - start < 1000000);
                    const auto rows = hops.Rows();
                    KORVELIN_CHILD_CHECK(rows.size() == 1);
                    KORVELIN_CHILD_CHECK(rows[0].cells[0] == c.row);
                    KORVELIN_CHILD_CHECK(rows[0].cells[1] == c.address);
                    const auto lines = messages.Rows();
                    KORVELIN_CHILD_CHECK(lines.size() == 2);  // the error and "Tracing to"
                    KORVELIN_CHILD_CHECK(lines[0].image == kImageError);
                    KORVELIN_CHILD_CHECK(lines[0].cells[0] == c.line);
                    return 0;
                  },
                  /*fresh_netns=*/false),
              0);
  }
}

class Clean6ChainTest : public ChainTest {
 protected:
  std::string ChainKind() const override { return "clean6"; }
};

// A real route change under a running monitor: a shortcut from the client to router 4 makes the
// target three hops away, and removing it makes it six again. The monitor cuts the path once
// three rounds in a row ended at hop 3, grows it back as soon as router 3 answers where the target
// was, counts both as route changes and shows no hop as lost for it.
TEST_F(Clean6ChainTest, MonitorFollowsARouteChangeBothWays) {
  const std::string c = prefix_ + "-c", r4 = prefix_ + "-r4", r5 = prefix_ + "-r5";
  auto ip = [](std::vector<std::string> args) {
    std::string out;
    args.insert(args.begin(), {"/usr/bin/env", "ip"});
    return RunProgram(args, &out) == 0;
  };
  // The shortcut's link, with the way back from the target's side; no route uses it yet.
  ASSERT_TRUE(
      ip({"-n", c, "link", "add", "sc-r4", "type", "veth", "peer", "name", "sc-c", "netns", r4}));
  ASSERT_TRUE(ip({"-n", c, "addr", "add", "10.77.250.1/30", "dev", "sc-r4"}));
  ASSERT_TRUE(ip({"-n", r4, "addr", "add", "10.77.250.2/30", "dev", "sc-c"}));
  ASSERT_TRUE(ip({"-n", c, "link", "set", "sc-r4", "up"}));
  ASSERT_TRUE(ip({"-n", r4, "link", "set", "sc-c", "up"}));
  ASSERT_TRUE(ip({"-n", r5, "route", "add", "10.77.250.0/30", "via", "10.77.4.1"}));
  const std::vector<std::string> shortcut = {"-n",           c,     "route",      "add",
                                             "10.77.5.0/24", "via", "10.77.250.2"};
  std::vector<std::string> back = shortcut;
  back[3] = "del";
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            LinuxProbeSocket socket;
            MonitorOptions options;
            options.destination = IpAddress::V4(Ip("10.77.5.2"));
            options.interval_ms = 100;
            options.timeout_ms = 300;
            options.rounds = 45;
            Monitor monitor(&socket, options, nullptr);
            int reports = 0;
            bool changed = true;
            MonitorSnapshotPtr before, shorter;
            uint32_t error = 0;
            KORVELIN_CHILD_CHECK(monitor.Run(
                [&](const MonitorSnapshotPtr& snapshot) {
                  ++reports;
                  if (reports == 10) {
                    before = snapshot;
                    changed = changed && ip(shortcut);
                  }
                  if (reports == 28) {
                    shorter = snapshot;
                    changed = changed && ip(back);
                  }
                },
                &error));
            KORVELIN_CHILD_CHECK(changed && before && shorter);
            const MonitorSnapshotPtr after = monitor.Report();
            auto show = [](const char* when, const MonitorSnapshot& snapshot) {
              std::fprintf(stderr, "%s: %zu hops, %llu changes (latest in round %llu)\n", when,
                           snapshot.hops.size(),
                           static_cast<unsigned long long>(snapshot.path_changes),
                           static_cast<unsigned long long>(snapshot.last_path_change_round));
              for (const MonitorHop& hop : snapshot.hops) {
                std::fprintf(stderr, "  hop %d: %s sent %llu lost %llu addresses %zu\n", hop.hop,
                             IpAddressText(hop.stats.last_address()).c_str(),
                             static_cast<unsigned long long>(hop.stats.sent()),
                             static_cast<unsigned long long>(hop.stats.lost()),
                             hop.stats.addresses().size());
              }
            };
            show("before", *before);
            show("shorter", *shorter);
            show("after", *after);
            KORVELIN_CHILD_CHECK(before->hops.size() == 6 && before->path_changes == 0);
            KORVELIN_CHILD_CHECK(shorter->hops.size() == 3 && shorter->path_changes == 1);
            KORVELIN_CHILD_CHECK(IpAddressText(shorter->hops[0].stats.last_address()) ==
                                 "10.77.250.2");
            KORVELIN_CHILD_CHECK(IpAddressText(shorter->hops[2].stats.last_address()) ==
                                 "10.77.5.2");
            KORVELIN_CHILD_CHECK(after->hops.size() == 6 && after->path_changes == 2);
            KORVELIN_CHILD_CHECK(IpAddressText(after->hops[0].stats.last_address()) == "10.77.0.2");
            KORVELIN_CHILD_CHECK(IpAddressText(after->hops[5].stats.last_address()) == "10.77.5.2");
            // The change shows in the addresses, not as loss.
            KORVELIN_CHILD_CHECK(after->hops[0].stats.addresses().size() == 2);
            for (const MonitorSnapshotPtr& snapshot : {before, shorter, after}) {
              for (const MonitorHop& hop : snapshot->hops)
                KORVELIN_CHILD_CHECK(hop.stats.lost() <= 1);
            }
            return 0;
          },
          /*fresh_netns=*/false, std::chrono::seconds(30)),
      0);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, ChainKindTest,
                         ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly},
                                           Kind{"RawSocket", IcmpSocketKinds::kRawOnly}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace korvelin
