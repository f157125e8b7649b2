// The monitor run through the namespace chain of testing/chain_fixture.h and its checks, shared
// by the chain tests of every probe kind.
#pragma once

#include "testing/chain_fixture.h"

namespace korvelin::chain_test {

// The monitor through the chain: every hop probed each round, the silent router lost in every
// round without holding the others up, the path cut from the hop limit to the target's hop, the
// names from the client's hosts file. `expected` holds the four hops' addresses (null: silent).
// The run and its checks on `socket` (of any probe kind), in the client's namespace.
inline int MonitorRunThroughTheChain(LinuxProbeSocket& socket, const IpAddress& destination,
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

}  // namespace korvelin::chain_test
