// A forger in the namespace chain floods what a blind spoofer would, for every probe kind; the
// trace, the ping mode and the monitor must show what they show without it.
#include "testing/chain_fixture.h"
#include "testing/chain_monitor_run.h"
#include "testing/chain_probe_target.h"

namespace korvelin {
namespace {

using namespace chain_test;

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
    if (HasFailure()) ReportNetworkCounters();
    forger_.Stop();
    std::remove(count_file_.c_str());
    std::remove((count_file_ + ".partial").c_str());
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
            FillPingModeStrings();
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

}  // namespace
}  // namespace korvelin
