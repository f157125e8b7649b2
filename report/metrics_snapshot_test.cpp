// The exporter's figures of a target from the snapshots of a real monitor run on a scripted
// socket: counters since the start, times and loss over the window, addresses that left it.
#include "report/metrics_snapshot.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hopinfo/hop_as_cache.h"
#include "monitor/monitor.h"
#include "testing/scripted_probe_socket.h"

namespace korvelin {
namespace {

using testing::ScriptedProbeAnswer;
using testing::ScriptedProbeSocket;

IpAddress Ip(const char* dotted) { return IpAddress::V4(inet_addr(dotted)); }

ScriptedProbeAnswer Answer(const char* from, uint32_t status, int64_t delay_us) {
  ScriptedProbeAnswer answer;
  answer.from = Ip(from);
  answer.status = status;
  answer.delay_us = delay_us;
  return answer;
}

TEST(MetricsSnapshotTest, WindowFiguresPerHopAndAddress) {
  const IpAddress target = Ip("10.77.9.1");
  // Round m (from 1): hop 1 answers after 1000 + 10 m us; hop 2 is router A up to round 6 and
  // router B from round 7, answers after 2000 + 100 m us and drops every fourth probe; the target
  // is hop 3.
  ScriptedProbeSocket socket([&](int round, int ttl) -> std::optional<ScriptedProbeAnswer> {
    const int m = round + 1;
    if (ttl == 1) return Answer("10.77.0.2", IP_TTL_EXPIRED_TRANSIT, 1000 + 10 * m);
    if (ttl == 2) {
      if (m % 4 == 0) return std::nullopt;
      return Answer(m <= 6 ? "10.77.1.2" : "10.77.1.3", IP_TTL_EXPIRED_TRANSIT, 2000 + 100 * m);
    }
    return Answer("10.77.9.1", IP_SUCCESS, 5000);
  });
  MonitorOptions options;
  options.destination = target;
  options.max_hops = 10;
  options.interval_ms = 100;
  options.timeout_ms = 250;
  options.rounds = 12;
  options.samples_kept = 6;
  Monitor monitor(&socket, options, nullptr, [&socket] { return socket.Now(); });
  uint32_t error = 0;
  ASSERT_TRUE(monitor.Run({}, &error));
  const MonitorSnapshotPtr snapshot = monitor.Report();
  // The rings keep what was asked for and no more.
  for (const MonitorHop& hop : snapshot->hops) {
    ASSERT_EQ(hop.samples.size(), 6u);
    EXPECT_EQ(hop.samples.front().round, 7u);
  }

  const MetricsTarget figures = MetricsTargetFromSnapshot(*snapshot, 4);
  EXPECT_EQ(figures.address, "10.77.9.1");
  EXPECT_EQ(figures.rounds, 12u);
  EXPECT_EQ(figures.path_length, 3);
  ASSERT_EQ(figures.hops.size(), 3u);

  const MetricsHop& first = figures.hops[0];
  EXPECT_EQ(first.sent, 12u);
  EXPECT_EQ(first.lost, 0u);
  EXPECT_TRUE(first.has_loss);
  EXPECT_EQ(first.loss_ratio, 0);
  ASSERT_EQ(first.addresses.size(), 1u);
  EXPECT_EQ(first.addresses[0].received, 12u);
  ASSERT_TRUE(first.addresses[0].has_times);
  // Rounds 9 to 12: 1090 .. 1120 us.
  EXPECT_DOUBLE_EQ(first.addresses[0].times.last, 1120e-6);
  EXPECT_DOUBLE_EQ(first.addresses[0].times.best, 1090e-6);
  EXPECT_DOUBLE_EQ(first.addresses[0].times.worst, 1120e-6);
  EXPECT_NEAR(first.addresses[0].times.average, 1105e-6, 1e-12);
  EXPECT_NEAR(first.addresses[0].times.jitter, 10e-6, 1e-12);

  const MetricsHop& second = figures.hops[1];
  EXPECT_EQ(second.sent, 12u);
  EXPECT_EQ(second.lost, 3u);                 // rounds 4, 8 and 12
  EXPECT_DOUBLE_EQ(second.loss_ratio, 0.25);  // round 12 of 9 .. 12
  ASSERT_EQ(second.addresses.size(), 2u);
  EXPECT_EQ(second.addresses[0].address, "10.77.1.2");
  EXPECT_EQ(second.addresses[0].received, 5u);
  EXPECT_FALSE(second.addresses[0].has_times);  // it last answered in round 6
  EXPECT_EQ(second.addresses[1].address, "10.77.1.3");
  EXPECT_EQ(second.addresses[1].received, 4u);
  ASSERT_TRUE(second.addresses[1].has_times);
  const MetricsTimes& b = second.addresses[1].times;  // rounds 9, 10, 11
  EXPECT_DOUBLE_EQ(b.last, 3100e-6);
  EXPECT_DOUBLE_EQ(b.best, 2900e-6);
  EXPECT_DOUBLE_EQ(b.worst, 3100e-6);
  EXPECT_NEAR(b.average, 3000e-6, 1e-12);
  EXPECT_NEAR(b.stddev, 81.6497e-6, 1e-9);
  EXPECT_NEAR(b.jitter, 100e-6, 1e-12);

  const MetricsHop& last = figures.hops[2];
  ASSERT_EQ(last.addresses.size(), 1u);
  EXPECT_EQ(last.addresses[0].address, "10.77.9.1");
  EXPECT_DOUBLE_EQ(last.addresses[0].times.average, 5000e-6);
}

TEST(MetricsSnapshotTest, ProbesInFlightAreNotLoss) {
  MonitorHop hop;
  hop.hop = 4;
  MonitorSample pending;
  pending.round = 3;
  MonitorSample lost = pending;
  lost.round = 2;
  lost.rtt_us = MonitorSample::kLost;
  hop.samples = {lost, pending};
  MetricsHop figures = MetricsHopFromSnapshot(hop, 3, 60);
  EXPECT_TRUE(figures.has_loss);
  EXPECT_EQ(figures.loss_ratio, 1);
  hop.samples = {pending};
  figures = MetricsHopFromSnapshot(hop, 3, 60);
  EXPECT_FALSE(figures.has_loss);
  EXPECT_TRUE(figures.addresses.empty());
}

// The origin zone of a test, answering from a table at once.
class TableTxtResolver : public TxtResolver {
 public:
  explicit TableTxtResolver(std::map<std::string, std::string> table) : table_(std::move(table)) {}
  void QueryTxt(const std::string& name, int, Done done) override {
    auto it = table_.find(name);
    if (it == table_.end()) {
      done(TxtStatus::kNoRecord, {});
    } else {
      done(TxtStatus::kFound, {it->second});
    }
  }

 private:
  const std::map<std::string, std::string> table_;
};

// Every address that answered gets its own AS number, the hop's earlier router as well as its
// latest; an address the zone does not know, and every address without a cache, gets none.
TEST(MetricsSnapshotTest, EachAnsweringAddressCarriesItsAsNumber) {
  ScriptedProbeSocket socket([&](int round, int ttl) -> std::optional<ScriptedProbeAnswer> {
    if (ttl == 1) return Answer(round < 3 ? "10.77.1.2" : "10.77.1.3", IP_TTL_EXPIRED_TRANSIT, 900);
    return Answer("10.77.9.1", IP_SUCCESS, 2000);
  });
  HopAsOptions as_options;
  as_options.dns = true;
  as_options.origin_zone = "origin.asn.test";
  as_options.names_zone = "asn.test";
  as_options.own_zones = true;
  as_options.resolver = std::make_shared<TableTxtResolver>(std::map<std::string, std::string>{
      {"2.1.77.10.origin.asn.test", "64501 | 10.77.1.0/24 | NL | ripencc | 2001-01-01"},
      {"3.1.77.10.origin.asn.test", "64511 | 10.77.1.0/24 | NL | ripencc | 2001-01-01"},
  });
  HopAsCache cache(as_options);
  MonitorOptions options;
  options.destination = Ip("10.77.9.1");
  options.max_hops = 5;
  options.interval_ms = 100;
  options.timeout_ms = 250;
  options.rounds = 6;
  Monitor monitor(&socket, options, nullptr, [&socket] { return socket.Now(); });
  monitor.SetHopInfo(&cache);
  uint32_t error = 0;
  ASSERT_TRUE(monitor.Run({}, &error));
  ASSERT_TRUE(cache.WaitPending(10000));
  const MonitorSnapshotPtr snapshot = monitor.Report();
  ASSERT_EQ(snapshot->hops.size(), 2u);

  struct Case {
    const char* name;
    const HopAsCache* cache;
    std::vector<std::string> first_hop, last_hop;
  };
  const Case cases[] = {
      {"with the cache", &cache, {"64501", "64511"}, {""}},
      {"without", nullptr, {"", ""}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MetricsTarget figures = MetricsTargetFromSnapshot(*snapshot, 60, c.cache);
    ASSERT_EQ(figures.hops.size(), 2u);
    std::vector<std::string> first, last;
    for (const MetricsAddress& address : figures.hops[0].addresses) first.push_back(address.asn);
    for (const MetricsAddress& address : figures.hops[1].addresses) last.push_back(address.asn);
    EXPECT_EQ(first, c.first_hop);
    EXPECT_EQ(last, c.last_hop);
  }
}

}  // namespace
}  // namespace korvelin
