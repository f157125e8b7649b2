// The namespace chain with a balanced hop: one flow per run by default, both branches with the
// flow varied, in the fast trace and the monitor.
#include "testing/chain_fixture.h"

namespace korvelin {
namespace {

using namespace chain_test;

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
                KORVELIN_CHILD_CHECK(BecomeNobodyWithoutPingSockets());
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
                    // Only the fixed wait: HERE and NEAR, scaled from sub-millisecond answers,
                    // give up on a probe after the 5 ms floor, which a loaded machine's late
                    // answers can miss; every answer is counted here.
                    trace_options.here = 0;
                    trace_options.near = 0;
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

}  // namespace
}  // namespace korvelin
