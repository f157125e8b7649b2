// The engines on real sockets: loopback through both socket kinds, a user who may open neither,
// and the namespace chain of testing/chain_fixture.h. Each test works in a forked child so that
// entering a namespace or dropping privileges never touches the test process.
#include "testing/chain_fixture.h"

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
                  KORVELIN_CHILD_CHECK(lines.front().cells[0] ==
                                       u"Ping-Result: 3, IP: fd00:77:3::2, RTT: 0");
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
            testing::FillEngineStrings();
            MutableBuiltInTables().languages[kReferenceLanguage][46] = u"Answer ";
            MutableBuiltInTables().languages[kReferenceLanguage][47] = u"Byte";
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

// The monitor through the chain: every hop probed each round, the silent router lost in every
// round without holding the others up, the path cut from the hop limit to the target's hop, the
// names from the client's hosts file. `expected` holds the four hops' addresses (null: silent).
// The run and its checks on `socket` (of any probe kind), in the client's namespace.
int MonitorRunThroughTheChain(LinuxProbeSocket& socket, const IpAddress& destination,
                              const char* const (&expected)[4]) {
  HopNameCache names;
  MonitorOptions options;
  options.destination = destination;
  options.max_hops = 30;
  options.interval_ms = 100;
  options.timeout_ms = 300;
  options.rounds = 10;
  Monitor monitor(&socket, options, &names);
  uint32_t error = 0;
  const int64_t start = MonotonicMicros();
  KORVELIN_CHILD_CHECK(monitor.Run({}, &error));
  const int64_t took = MonotonicMicros() - start;
  // Nine intervals and one time-out (the silent hop's last probe), with room for a
  // loaded machine but far below a round-by-round wait.
  std::fprintf(stderr, "run took %lld us\n", static_cast<long long>(took));
  KORVELIN_CHILD_CHECK(names.WaitPending(3000));
  const MonitorSnapshot report = *monitor.Report();
  KORVELIN_CHILD_CHECK(report.rounds == 10);
  KORVELIN_CHILD_CHECK(report.hops.size() == 4);
  const char* names_expected[] = {"router1.chain.test", "", "router3.chain.test",
                                  "target.chain.test"};
  for (int i = 0; i < 4; ++i) {
    const MonitorHop& hop = report.hops[i];
    std::fprintf(stderr, "hop %d: sent %llu received %llu from %s name %s\n", hop.hop,
                 static_cast<unsigned long long>(hop.stats.sent()),
                 static_cast<unsigned long long>(hop.stats.received()),
                 IpAddressText(hop.stats.last_address()).c_str(), hop.name.c_str());
    KORVELIN_CHILD_CHECK(hop.stats.sent() == 10);
    if (expected[i] == nullptr) {
      KORVELIN_CHILD_CHECK(hop.stats.received() == 0);
      KORVELIN_CHILD_CHECK(hop.stats.LossPercent() == 100.0);
    } else {
      KORVELIN_CHILD_CHECK(hop.stats.received() == 10);
      KORVELIN_CHILD_CHECK(IpAddressText(hop.stats.last_address()) == expected[i]);
      KORVELIN_CHILD_CHECK(hop.stats.best_us() > 0);
      KORVELIN_CHILD_CHECK(hop.stats.worst_us() < 300000);
    }
    KORVELIN_CHILD_CHECK(hop.name == names_expected[i]);
  }
  KORVELIN_CHILD_CHECK(took >= (9 * 100 + 300) * 1000);
  KORVELIN_CHILD_CHECK(took < (9 * 100 + 300 + 1500) * 1000);
  return 0;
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

// A target for every probe kind: its ICMP rate limits off so that each UDP probe gets its port
// unreachable answer, TCP accepted on port 8080 (a listener) and refused on port 8081 (a reset);
// with `drop_icmp_echo` it drops ICMP echo requests too.
class ProbeTargetChainTest : public ChainTest {
 protected:
  void PrepareTarget(bool drop_icmp_echo) {
    const std::string target = prefix_ + "-t";
    std::string out;
    for (const char* setting : {"net.ipv4.icmp_ratelimit=0", "net.ipv6.icmp.ratelimit=0"}) {
      ASSERT_EQ(
          RunProgram({"/usr/bin/env", "ip", "netns", "exec", target, "sysctl", "-qw", setting},
                     &out),
          0);
    }
    const std::string rules =
        std::string(
            "table inet korvelin_kinds {\n"
            "  chain in {\n"
            "    type filter hook input priority 0; policy accept;\n") +
        (drop_icmp_echo ? "    icmp type echo-request drop\n"
                          "    icmpv6 type echo-request drop\n"
                        : "") +
        "    tcp dport 8081 reject with tcp reset\n"
        "  }\n"
        "}\n";
    const std::string rules_file = "/tmp/" + prefix_ + "-kinds.nft";
    FILE* file = std::fopen(rules_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(rules.c_str(), file);
    std::fclose(file);
    ASSERT_EQ(
        RunProgram({"/usr/bin/env", "ip", "netns", "exec", target, "nft", "-f", rules_file}, &out),
        0);
    std::remove(rules_file.c_str());
    ASSERT_TRUE(listener_.Start({"/usr/bin/env", "ip", "netns", "exec", target,
                                 std::string(KORVELIN_BINARY_DIR) + "/testing/mangling_responder",
                                 "listen", "8080"}));
  }
  BackgroundProgram listener_;
};

// The target of ProbeTargetChainTest that drops ICMP echo requests.
class ProbeKindChainTest : public ProbeTargetChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PrepareTarget(/*drop_icmp_echo=*/true);
  }
};

// One kind of probe the flood is tried on: ICMP on either socket kind, UDP and TCP.
struct FloodCase {
  const char* name;
  ProbeOptions probe;
  IcmpSocketKinds kinds = IcmpSocketKinds::kPingThenRaw;
};
void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

ProbeOptions Probe(ProbeKind kind, uint16_t port = 0, FlowMode flow = FlowMode::kFixed) {
  ProbeOptions probe;
  probe.kind = kind;
  probe.port = port;
  probe.flow = flow;
  return probe;
}

// The target answering every kind, and a forger in router 1's namespace that sees every probe
// pass and floods what a blind spoofer would: for ICMP echo requests, for the sequences around
// each, echo replies from another address and from the target and time-exceeded messages from
// another address that quote the request, all with the identifier it saw but data of its own
// guessing; for UDP probes, time-exceeded and port unreachable messages (from another address,
// from the target) that quote the probe's ports and its sequence with the wrong secret or with
// no secret at all, and datagrams from another address or port; for TCP SYNs, SYN-ACKs and
// resets that acknowledge the wrong sequence number or come on other ports, and ICMP errors that
// quote other ports or the wrong sequence number (testing/mangling_responder.h).
class FloodChainTest : public ProbeTargetChainTest,
                       public ::testing::WithParamInterface<FloodCase> {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PrepareTarget(/*drop_icmp_echo=*/false);
    if (HasFatalFailure()) return;
    count_file_ = "/tmp/" + prefix_ + "-forged-count";
    ASSERT_TRUE(forger_.Start({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-r1",
                               std::string(KORVELIN_BINARY_DIR) + "/testing/mangling_responder",
                               "flood", "10.77.201.69", "fd00:77:c9::45", count_file_}));
  }
  void TearDown() override {
    forger_.Stop();
    std::remove(count_file_.c_str());
    ChainTest::TearDown();
  }
  // What the forger has sent so far.
  unsigned long long ForgedCount() const {
    unsigned long long count = 0;
    if (FILE* file = std::fopen(count_file_.c_str(), "r")) {
      if (std::fscanf(file, "%llu", &count) != 1) count = 0;
      std::fclose(file);
    }
    return count;
  }
  BackgroundProgram forger_;
  std::string count_file_;
};

// The flood changes no result: the trace (fast, and for ICMP hop by hop too), the ping mode and the
// monitor of both families show exactly what they show without it: the same hops and addresses,
// the silent hop silent, every answer counted, the pings answered by the target.
TEST_P(FloodChainTest, ForgedAnswersFromARouterChangeNoResult) {
  const FloodCase& flood = GetParam();
  const ProbeOptions& probe = flood.probe;
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            testing::FillEngineStrings();
            MutableBuiltInTables().languages[kReferenceLanguage][46] = u"Answer ";
            MutableBuiltInTables().languages[kReferenceLanguage][47] = u"Byte";
            // Raw sockets that see what reaches the client, to show the forgeries arrive.
            const int seen4 =
                socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
            const int seen6 =
                socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMPV6);
            KORVELIN_CHILD_CHECK(seen4 >= 0 && seen6 >= 0);
            LinuxIcmpEchoProvider provider(flood.kinds);
            ProviderIcmpLibrary library(&provider);
            const bool icmp = probe.kind == ProbeKind::kIcmp;
            uint32_t error = 0;
            for (bool v6 : {false, true}) {
              const char16_t* host = v6 ? u"target6.chain.test" : u"target.chain.test";
              const std::u16string target = v6 ? u"fd00:77:3::2" : u"10.77.3.2";
              const char* const expected4[4] = {"10.77.0.2", nullptr, "10.77.2.2", "10.77.3.2"};
              const char* const expected6[4] = {"fd00:77::2", nullptr, "fd00:77:2::2",
                                                "fd00:77:3::2"};
              const char* const(&expected)[4] = v6 ? expected6 : expected4;
              std::fprintf(stderr, "%s %s\n", flood.name, v6 ? "IPv6" : "IPv4");
              // The rows of a trace through the chain, and its lines: the announcement and three
              // answers at each of hops 1, 3 and 4.
              auto check_trace = [&](MemoryListView& hops, MemoryListView& messages) {
                const auto rows = hops.Rows();
                KORVELIN_CHILD_CHECK(rows.size() == 4);
                for (size_t i = 0; i < 4; ++i) {
                  const std::u16string address =
                      expected[i] == nullptr ? u"" : FromUtf8(expected[i]) + u"\n";
                  KORVELIN_CHILD_CHECK(rows[i].cells[1] == address);
                }
                KORVELIN_CHILD_CHECK(rows[1].cells[0] == u"  2 / * | * | * Request timed out\n");
                KORVELIN_CHILD_CHECK(messages.Rows().size() == 1 + 9);
                return 0;
              };
              if (icmp) {
                MemoryListView hops, messages;
                KORVELIN_CHILD_CHECK(RunTrace(&library, host, 30, 400, 3, &hops, &messages));
                KORVELIN_CHILD_CHECK(check_trace(hops, messages) == 0);
              }
              {
                MemoryListView hops, messages;
                CMyTraceRoute reports(&hops, &messages);
                LinuxProbeSocket socket(MakeProbeProtocol(probe, flood.kinds, &error));
                ParallelTraceOptions options;
                options.max_wait_ms = 400;
                // Only the fixed wait: HERE and NEAR, scaled from sub-millisecond answers, give
                // up on a probe after the 5 ms floor, and the flood's bursts on a loaded machine
                // delay real answers past that; a late answer is not a forged one.
                options.here = 0;
                options.near = 0;
                options.probe_text = FromUtf8(ProbeText(probe));
                KORVELIN_CHILD_CHECK(ParallelTrace(&reports, &hops, &socket).Trace(host, options));
                DumpLists(hops, messages);
                KORVELIN_CHILD_CHECK(reports.end() == TraceEnd::kReached);
                KORVELIN_CHILD_CHECK(check_trace(hops, messages) == 0);
              }
              {
                SetIcmpLibraryForTest(&library);
                ResetIcmpApiForTest(&PingIcmpApi());
                struct Owner : TraceTextOwner {
                  void OnTraceText(const std::u16string& text) override {
                    std::fprintf(stderr, "ping text: %s\n", Utf8(text).c_str());
                    texts.push_back(text);
                  }
                  std::vector<std::u16string> texts;
                } owner;
                MemoryListView ping_list;
                PingRun(
                    &ping_list, &owner, [&] { return std::u16string(host); }, 3, probe);
                const std::u16string named =
                    icmp ? std::u16string() : u" " + FromUtf8(ProbeText(probe));
                KORVELIN_CHILD_CHECK(owner.texts.empty());
                KORVELIN_CHILD_CHECK(ping_list.RowCount() == 3);
                for (const auto& row : ping_list.Rows()) {
                  KORVELIN_CHILD_CHECK(row.cells[0].find(u" : " + target + u"  // ") !=
                                       std::u16string::npos);
                  KORVELIN_CHILD_CHECK(row.cells[0].ends_with(u" // 110 TTL" + named));
                }
              }
              std::vector<IpAddress> resolved;
              KORVELIN_CHILD_CHECK(ResolveHost(Utf8(target), &resolved, &error));
              LinuxProbeSocket socket(MakeProbeProtocol(probe, flood.kinds, &error));
              KORVELIN_CHILD_CHECK(MonitorRunThroughTheChain(socket, resolved.front(), expected) ==
                                   0);
            }

            // The forgeries did reach the client, in both families.
            int forged4 = 0, forged6 = 0;
            uint8_t packet[2048];
            sockaddr_in6 from6;
            socklen_t from6_size = sizeof from6;
            ssize_t size;
            while ((size = recv(seen4, packet, sizeof packet, 0)) > 0) {
              if (size >= 20 && std::memcmp(packet + 12, "\x0a\x4d\xc9\x45", 4) == 0) ++forged4;
            }
            while ((size = recvfrom(seen6, packet, sizeof packet, 0,
                                    reinterpret_cast<sockaddr*>(&from6), &from6_size)) > 0) {
              uint8_t bytes[16];
              std::memcpy(bytes, &from6.sin6_addr, 16);
              if (IpAddressText(IpAddress::V6(bytes)) == "fd00:77:c9::45") ++forged6;
              from6_size = sizeof from6;
            }
            std::fprintf(stderr, "forgeries seen at the client: %d IPv4, %d IPv6 (of the last)\n",
                         forged4, forged6);
            KORVELIN_CHILD_CHECK(forged4 > 0 && forged6 > 0);
            close(seen4);
            close(seen6);
            return 0;
          },
          /*fresh_netns=*/false),
      0);
  const unsigned long long count = ForgedCount();
  std::fprintf(stderr, "forged answers sent so far: %llu\n", count);
  EXPECT_GT(count, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ProbeKinds, FloodChainTest,
    ::testing::Values(FloodCase{"IcmpPingSocket", Probe(ProbeKind::kIcmp), IcmpSocketKinds::kPingOnly},
                      FloodCase{"IcmpRawSocket", Probe(ProbeKind::kIcmp), IcmpSocketKinds::kRawOnly},
                      FloodCase{"Udp", Probe(ProbeKind::kUdp)},
                      FloodCase{"UdpFlowVaried", Probe(ProbeKind::kUdp, 0, FlowMode::kVary)},
                      FloodCase{"TcpOpenPort", Probe(ProbeKind::kTcp, 8080)},
                      FloodCase{"TcpRefusedPort", Probe(ProbeKind::kTcp, 8081)}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// UDP and TCP reach the target that ICMP does not, without privileges: no capabilities,
// no_new_privs, ping sockets forbidden. The silent router stays one silent hop for every kind.
TEST_F(ProbeKindChainTest, UdpAndTcpReachATargetThatDropsIcmpEcho) {
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            IpAddress target6;
            KORVELIN_CHILD_CHECK(ParseIpv6Literal("fd00:77:3::2", &target6));
            const IpAddress target4 = IpAddress::V4(Ip("10.77.3.2"));
            // ICMP (here on a raw socket): the routers answer, the target never does.
            for (const IpAddress& target : {target4, target6}) {
              LinuxProbeSocket socket(IcmpSocketKinds::kRawOnly);
              MonitorOptions options;
              options.destination = target;
              options.max_hops = 6;
              options.interval_ms = 100;
              options.timeout_ms = 300;
              options.rounds = 3;
              Monitor monitor(&socket, options, nullptr);
              uint32_t error = 0;
              KORVELIN_CHILD_CHECK(monitor.Run({}, &error));
              const MonitorSnapshot report = *monitor.Report();
              KORVELIN_CHILD_CHECK(report.hops.size() == 6);
              KORVELIN_CHILD_CHECK(report.hops[0].stats.received() == 3);
              for (size_t i = 3; i < 6; ++i) {
                KORVELIN_CHILD_CHECK(report.hops[i].stats.received() == 0);
              }
            }

            KORVELIN_CHILD_CHECK(
                testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
            KORVELIN_CHILD_CHECK(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
            KORVELIN_CHILD_CHECK(DropToNobody());
            LinuxProbeSocket icmp;
            uint32_t error = 0;
            KORVELIN_CHILD_CHECK(!icmp.Open(IpFamily::kV4, &error));
            KORVELIN_CHILD_CHECK(error == ERROR_ACCESS_DENIED);

            const char* const expected4[4] = {"10.77.0.2", nullptr, "10.77.2.2", "10.77.3.2"};
            const char* const expected6[4] = {"fd00:77::2", nullptr, "fd00:77:2::2",
                                              "fd00:77:3::2"};
            struct Case {
              ProbeKind kind;
              uint16_t port;
              FlowMode flow;
            } cases[] = {{ProbeKind::kUdp, 0, FlowMode::kFixed},
                         {ProbeKind::kUdp, 0, FlowMode::kVary},
                         {ProbeKind::kTcp, 8080, FlowMode::kFixed},
                         {ProbeKind::kTcp, 8081, FlowMode::kFixed},
                         {ProbeKind::kTcp, 8080, FlowMode::kVary}};
            for (const Case& c : cases) {
              for (bool v6 : {false, true}) {
                std::fprintf(stderr, "%s port %u %s %s\n", ProbeKindName(c.kind).data(), c.port,
                             c.flow == FlowMode::kVary ? "vary" : "fixed", v6 ? "IPv6" : "IPv4");
                ProbeOptions options;
                options.kind = c.kind;
                options.port = c.port;
                options.flow = c.flow;
                LinuxProbeSocket socket(
                    MakeProbeProtocol(options, IcmpSocketKinds::kPingThenRaw, &error));
                KORVELIN_CHILD_CHECK(MonitorRunThroughTheChain(socket, v6 ? target6 : target4,
                                                               v6 ? expected6 : expected4) == 0);
              }
            }
            return 0;
          },
          /*fresh_netns=*/false),
      0);
}

// korvelin-trace with UDP and TCP probes through the same target, as nobody with no_new_privs
// and ping sockets forbidden: the fast trace reaches the target by UDP and by TCP on the open
// and the refused port, over both families, with the silent router one silent hop and the
// protocol named; ICMP (as root) does not reach it; the monitor's JSON names protocol and port.
TEST_F(ProbeKindChainTest, ConsoleProgramTracesWithUdpAndTcpWithoutPrivileges) {
  const testing::ProgramRun icmp =
      testing::RunTraceProgram({"-w", "300", "target.chain.test"}, [&] { return EnterClient(); });
  EXPECT_EQ(Lines(icmp.out).size(), 30u) << icmp.out;
  EXPECT_EQ(icmp.out.find("\t10.77.3.2\t"), std::string::npos) << icmp.out;

  ProgramCopy copy;
  ASSERT_FALSE(copy.program.empty());
  const struct {
    std::vector<std::string> args;
    const char* announced;
    const char* target;
  } cases[] = {
      {{"-U"}, "[10.77.3.2] (UDP 33434)", "10.77.3.2"},
      {{"-U", "--flow=vary"}, "[10.77.3.2] (UDP 33434)", "10.77.3.2"},
      {{"-T", "--port", "8080"}, "[10.77.3.2] (TCP 8080)", "10.77.3.2"},
      {{"-P", "tcp", "--port=8081"}, "[10.77.3.2] (TCP 8081)", "10.77.3.2"},
      {{"-6", "-U"}, "[fd00:77:3::2] (UDP 33434)", "fd00:77:3::2"},
      {{"-6", "-T", "--port", "8080"}, "[fd00:77:3::2] (TCP 8080)", "fd00:77:3::2"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-w", "300", "target.chain.test"});
    std::string line;
    for (const std::string& arg : args) line += " " + arg;
    SCOPED_TRACE(line);
    std::vector<std::string> argv = {copy.program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int status = testing::RunInChild(
        [&] {
          KORVELIN_CHILD_CHECK(EnterClient());
          KORVELIN_CHILD_CHECK(testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
          KORVELIN_CHILD_CHECK(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
          KORVELIN_CHILD_CHECK(DropToNobody());
          setenv("LC_ALL", "C", 1);
          std::string rows, err;
          const int rc = RunProgramWithStderr(argv, &rows, &err);
          std::fprintf(stderr, "stdout:\n%sstderr:\n%s", rows.c_str(), err.c_str());
          KORVELIN_CHILD_CHECK(rc == 0);
          KORVELIN_CHILD_CHECK(err.find(c.announced) != std::string::npos);
          const std::vector<std::string> lines = Lines(rows);
          KORVELIN_CHILD_CHECK(lines.size() == 4);
          KORVELIN_CHILD_CHECK(lines[1].rfind("  2 / * | * | * ", 0) == 0);
          KORVELIN_CHILD_CHECK(lines[3].find(std::string("\t") + c.target + "\t") !=
                               std::string::npos);
          return 0;
        },
        /*fresh_netns=*/false);
    EXPECT_EQ(status, 0);
  }

  const testing::ProgramRun json =
      testing::RunTraceProgram({"--monitor", "3", "--interval", "100", "-w", "300", "-T", "--port",
                                "8080", "--json", "target.chain.test"},
                               [&] { return EnterClient(); });
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"protocol\":\"tcp\",\"port\":8080,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"address\":\"10.77.3.2\""), std::string::npos) << json.out;
}

// korvelin-trace's ping mode with UDP and TCP probes through the target that drops ICMP echo,
// as nobody with no_new_privs and ping sockets forbidden: each ping is answered by the target
// (its port unreachable, SYN-ACK or reset), the line names the protocol and what the probe
// carried; a router's unreachable answer is no reply but its error.
TEST_F(ProbeKindChainTest, ConsolePingModeWithUdpAndTcpWithoutPrivileges) {
  ProgramCopy copy;
  ASSERT_FALSE(copy.program.empty());
  const struct {
    std::vector<std::string> args;
    int status;
    const char* line;  // each line but its number and time: "<address>  // N Byte //", "TTL..."
    const char* end;
    const char* err;  // in standard error; null: nothing there
  } cases[] = {
      {{"-U", "target.chain.test"}, 0, " : 10.77.3.2  // 32 Byte //  ", " ms // 110 TTL (UDP 33434)",
       nullptr},
      {{"-T", "--port", "8080", "target.chain.test"}, 0, " : 10.77.3.2  // 0 Byte //  ",
       " ms // 110 TTL (TCP 8080)", nullptr},
      {{"-P", "tcp", "--port=8081", "target.chain.test"}, 0, " : 10.77.3.2  // 0 Byte //  ",
       " ms // 110 TTL (TCP 8081)", nullptr},
      {{"-6", "-U", "target.chain.test"}, 0, " : fd00:77:3::2  // 32 Byte //  ",
       " ms // 110 TTL (UDP 33434)", nullptr},
      {{"-6", "-T", "--port", "8080", "target.chain.test"}, 0,
       " : fd00:77:3::2  // 0 Byte //  ", " ms // 110 TTL (TCP 8080)", nullptr},
      // Router 3 answers host unreachable for 10.77.9.0/24: the ping failed with its status.
      {{"-U", "10.77.9.9"}, 1, nullptr, nullptr, "error: Error 11003"},
      {{"-T", "fd00:77:9::9"}, 1, nullptr, nullptr, "error: Error 11003"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string words;
    for (const std::string& arg : args) words += " " + arg;
    SCOPED_TRACE(words);
    std::vector<std::string> argv = {copy.program};
    argv.insert(argv.end(), args.begin(), args.end());
    const int status = testing::RunInChild(
        [&] {
          KORVELIN_CHILD_CHECK(EnterClient());
          KORVELIN_CHILD_CHECK(testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
          KORVELIN_CHILD_CHECK(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
          KORVELIN_CHILD_CHECK(DropToNobody());
          setenv("LC_ALL", "C", 1);
          std::string out, err;
          const int rc = RunProgramWithStderr(argv, &out, &err);
          std::fprintf(stderr, "status %d, stdout:\n%sstderr:\n%s", rc, out.c_str(), err.c_str());
          KORVELIN_CHILD_CHECK(rc == c.status);
          const std::vector<std::string> lines = Lines(out);
          if (c.line == nullptr) {
            KORVELIN_CHILD_CHECK(lines.empty());
          } else {
            // Oldest first.
            KORVELIN_CHILD_CHECK(lines.size() == 3);
            for (size_t i = 0; i < lines.size(); ++i) {
              KORVELIN_CHILD_CHECK(lines[i].rfind("Answer  " + std::to_string(i + 1) + c.line, 0) ==
                                   0);
              KORVELIN_CHILD_CHECK(lines[i].ends_with(c.end));
            }
          }
          KORVELIN_CHILD_CHECK(c.err == nullptr ? err.empty() : err.find(c.err) != std::string::npos);
          return 0;
        },
        /*fresh_netns=*/false);
    EXPECT_EQ(status, 0);
  }
}

// The chain with two routers side by side at hop 2, which router 1 balances per flow (layer-4
// hashing; see the script's "multipath"): hop 2 answers from 10.77.1.2 or 10.77.11.2
// (fd00:77:1::2 or fd00:77:11::2) by the probe's flow.
class MultipathChainTest : public ChainTest {
 protected:
  std::string ChainKind() const override { return "multipath"; }
};

// Every address each hop of a trace answered from, by its ping reports (which come for the
// answered probes of a hop, then its hop report).
class HopAddressRecorder : public CTraceRoute {
 public:
  HopAddressRecorder() : CTraceRoute(nullptr) {}
  bool OnPing(uint32_t, const EchoResult& result) override {
    pending_.insert(result.Address6.IsV6() ? IpAddressText(result.Address6)
                                           : IpAddressText(IpAddress::V4(result.Address)));
    ++answered_;
    return true;
  }
  bool OnHop(uint32_t hop, const HopStats&, int32_t) override {
    addresses[hop] = std::move(pending_);
    answers[hop] = answered_;
    pending_.clear();
    answered_ = 0;
    return true;
  }
  std::map<uint32_t, std::set<std::string>> addresses;
  std::map<uint32_t, int> answers;

 private:
  std::set<std::string> pending_;
  int answered_ = 0;
};

// By default every probe of a run keeps one flow, so the balanced hop answers from one address
// for every probe of the fast trace and every round of the monitor; with the flow varied per
// probe both branches show. Each run sends kProbes probes to hop 2. With the flow varied, each
// probe takes either branch with a chance of one half (the kernel's flow hash is keyed at random),
// so a run sees only one branch with a chance of 2 * 2^-24, about 1.2e-7 (below 2e-6 for the
// sixteen varied runs of the test together). UDP and TCP, both families, as root and as nobody
// with no_new_privs and ping sockets forbidden.
TEST_F(MultipathChainTest, BalancedHopKeepsOneAddressUnlessTheFlowVaries) {
  constexpr int kProbes = 24;
  for (bool privileged : {true, false}) {
    SCOPED_TRACE(privileged ? "root" : "nobody");
    EXPECT_EQ(
        testing::RunInChild(
            [&] {
              KORVELIN_CHILD_CHECK(EnterClient());
              if (!privileged) {
                KORVELIN_CHILD_CHECK(
                    testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
                KORVELIN_CHILD_CHECK(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
                KORVELIN_CHILD_CHECK(DropToNobody());
              }
              for (ProbeKind kind : {ProbeKind::kUdp, ProbeKind::kTcp}) {
                for (FlowMode flow : {FlowMode::kFixed, FlowMode::kVary}) {
                  for (bool v6 : {false, true}) {
                    const bool vary = flow == FlowMode::kVary;
                    std::fprintf(stderr, "%s %s %s %s\n", ProbeKindName(kind).data(),
                                 vary ? "vary" : "fixed", v6 ? "IPv6" : "IPv4",
                                 privileged ? "root" : "nobody");
                    const std::set<std::string> branches =
                        v6 ? std::set<std::string>{"fd00:77:1::2", "fd00:77:11::2"}
                           : std::set<std::string>{"10.77.1.2", "10.77.11.2"};
                    const std::string target = v6 ? "fd00:77:3::2" : "10.77.3.2";
                    // What hop 2 answered from must be one branch, or (varied) both.
                    const auto check_branches = [&](const std::set<std::string>& seen) {
                      std::string list;
                      for (const std::string& a : seen) list += " " + a;
                      std::fprintf(stderr, "  hop 2 answered from%s\n", list.c_str());
                      for (const std::string& a : seen) {
                        KORVELIN_CHILD_CHECK(branches.count(a) == 1);
                      }
                      KORVELIN_CHILD_CHECK(seen.size() == (vary ? 2u : 1u));
                      return 0;
                    };
                    ProbeOptions probe;
                    probe.kind = kind;
                    probe.flow = flow;
                    uint32_t error = 0;

                    // A TCP attempt's flow is busy while it is open: the fast trace sends a
                    // hop's TCP probes one after another on the hop's flow.
                    LinuxProbeSocket trace_socket(
                        MakeProbeProtocol(probe, IcmpSocketKinds::kPingThenRaw, &error));
                    HopAddressRecorder recorder;
                    ParallelTraceOptions trace_options;
                    trace_options.max_hops = 6;
                    trace_options.pings_per_hop = kProbes;
                    trace_options.max_wait_ms = 500;
                    KORVELIN_CHILD_CHECK(ParallelTrace(&recorder, nullptr, &trace_socket)
                                             .Trace(FromUtf8(target), trace_options));
                    KORVELIN_CHILD_CHECK(recorder.addresses.size() == 4);
                    KORVELIN_CHILD_CHECK(recorder.answers[2] == kProbes);
                    KORVELIN_CHILD_CHECK(check_branches(recorder.addresses[2]) == 0);
                    KORVELIN_CHILD_CHECK(recorder.addresses[4] == std::set<std::string>{target});

                    LinuxProbeSocket monitor_socket(
                        MakeProbeProtocol(probe, IcmpSocketKinds::kPingThenRaw, &error));
                    MonitorOptions options;
                    std::vector<IpAddress> resolved;
                    KORVELIN_CHILD_CHECK(ResolveHost(target.c_str(), &resolved, &error));
                    options.destination = resolved.front();
                    options.max_hops = 6;
                    options.interval_ms = kMonitorMinIntervalMs;
                    options.timeout_ms = 300;
                    options.rounds = kProbes;
                    Monitor monitor(&monitor_socket, options, nullptr);
                    KORVELIN_CHILD_CHECK(monitor.Run({}, &error));
                    const MonitorSnapshot report = *monitor.Report();
                    KORVELIN_CHILD_CHECK(report.hops.size() == 4);
                    const MonitorHopStats& hop2 = report.hops[1].stats;
                    KORVELIN_CHILD_CHECK(hop2.received() == static_cast<uint64_t>(kProbes));
                    std::set<std::string> seen;
                    for (const MonitorHopStats::AddressCount& a : hop2.addresses()) {
                      std::fprintf(stderr, "  monitor: %s %llu\n", IpAddressText(a.address).c_str(),
                                   static_cast<unsigned long long>(a.count));
                      if (a.count > 0) seen.insert(IpAddressText(a.address));
                    }
                    KORVELIN_CHILD_CHECK(check_branches(seen) == 0);
                    KORVELIN_CHILD_CHECK(IpAddressText(report.hops[3].stats.last_address()) ==
                                         target);
                  }
                }
              }
              return 0;
            },
            /*fresh_netns=*/false, std::chrono::seconds(90)),
        0);
  }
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
  const std::string program = std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace";
  const int rc =
      RunProgram({Script(), "exec", prefix_, program, "-w", "400", "target.chain.test"}, &out);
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
