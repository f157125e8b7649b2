// UDP and TCP probes through the namespace chain to a target that drops ICMP echo, in the
// engines and in korvelin-trace, without privileges.
#include "testing/chain_fixture.h"
#include "testing/chain_monitor_run.h"
#include "testing/chain_probe_target.h"

namespace korvelin {
namespace {

using namespace chain_test;

// The target of ProbeTargetChainTest that drops ICMP echo requests.
class ProbeKindChainTest : public ProbeTargetChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PrepareTarget(/*drop_icmp_echo=*/true);
  }
  // Runs `program` with `args` in a forked child in the client namespace, as nobody with
  // no_new_privs and ping sockets forbidden, in the C locale; `check` gets its exit status,
  // standard output and standard error there, and its result is the child's (0: passed).
  int RunAsNobodyInTheClient(
      const std::string& program, const std::vector<std::string>& args,
      const std::function<int(int rc, const std::string& out, const std::string& err)>& check)
      const {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunInChild(
        [&] {
          KORVELIN_CHILD_CHECK(EnterClient());
          KORVELIN_CHILD_CHECK(BecomeNobodyWithoutPingSockets());
          setenv("LC_ALL", "C", 1);
          std::string out, err;
          const int rc = RunProgramWithStderr(argv, &out, &err);
          std::fprintf(stderr, "status %d, stdout:\n%sstderr:\n%s", rc, out.c_str(), err.c_str());
          return check(rc, out, err);
        },
        /*fresh_netns=*/false);
  }
};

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

            KORVELIN_CHILD_CHECK(BecomeNobodyWithoutPingSockets());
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
    const int status = RunAsNobodyInTheClient(
        copy.program, args, [&](int rc, const std::string& rows, const std::string& err) {
          KORVELIN_CHILD_CHECK(rc == 0);
          KORVELIN_CHILD_CHECK(err.find(c.announced) != std::string::npos);
          const std::vector<std::string> lines = Lines(rows);
          KORVELIN_CHILD_CHECK(lines.size() == 4);
          KORVELIN_CHILD_CHECK(lines[1].rfind("  2 / * | * | * ", 0) == 0);
          KORVELIN_CHILD_CHECK(lines[3].find(std::string("\t") + c.target + "\t") !=
                               std::string::npos);
          return 0;
        });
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
    const int status = RunAsNobodyInTheClient(
        copy.program, args, [&](int rc, const std::string& out, const std::string& err) {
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
        });
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace korvelin
