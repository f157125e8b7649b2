// The monitor engine on a scripted probe socket with a virtual clock, and its per-hop statistics.
#include "monitor/monitor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "monitor/monitor_hop_stats.h"
#include "monitor/monitor_session.h"
#include "platform/cancel.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "probe/icmp_status.h"
#include "testing/scripted_echo.h"
#include "testing/scripted_probe_socket.h"

namespace korvelin {
namespace {

using testing::ScriptedProbeAnswer;
using testing::ScriptedProbeSocket;

IpAddress Ip(const char* dotted) { return IpAddress::V4(inet_addr(dotted)); }

const IpAddress kTarget = Ip("10.77.9.1");

// Router r at TTL r answers "10.77.r.2" after r ms; the target sits at `target_hop` and answers
// every TTL from there on; the TTLs in `silent` never answer.
ScriptedProbeSocket::Script Path(int target_hop, std::vector<int> silent = {}) {
  return [=](int, int ttl) -> std::optional<ScriptedProbeAnswer> {
    if (std::find(silent.begin(), silent.end(), ttl) != silent.end()) return std::nullopt;
    if (ttl >= target_hop) return ScriptedProbeAnswer{kTarget, IP_SUCCESS, target_hop * 1000};
    const std::string router = "10.77." + std::to_string(ttl) + ".2";
    return ScriptedProbeAnswer{Ip(router.c_str()), IP_TTL_EXPIRED_TRANSIT, ttl * 1000};
  };
}

MonitorOptions Options(uint64_t rounds, int interval_ms = 100, int timeout_ms = 2000) {
  MonitorOptions options;
  options.destination = kTarget;
  options.max_hops = 30;
  options.interval_ms = interval_ms;
  options.timeout_ms = timeout_ms;
  options.rounds = rounds;
  return options;
}

struct Finished {
  bool ok = false;
  uint32_t error = 0;
  MonitorSnapshot report;
  std::vector<MonitorSnapshotPtr> per_round;
};

Finished RunMonitor(ScriptedProbeSocket& socket, const MonitorOptions& options,
                    HopNameCache* names = nullptr) {
  Finished finished;
  Monitor monitor(&socket, options, names, [&socket] { return socket.Now(); });
  finished.ok = monitor.Run(
      [&](const MonitorSnapshotPtr& snapshot) { finished.per_round.push_back(snapshot); },
      &finished.error);
  finished.report = *monitor.Report();
  return finished;
}

TEST(MonitorTest, RoundsSpreadTheirProbesOverTheIntervalAndThePathShrinksToTheTarget) {
  ScriptedProbeSocket socket(Path(4));
  const int64_t start = socket.Now();
  const Finished run = RunMonitor(socket, Options(3));
  ASSERT_TRUE(run.ok);

  // The first round goes out over the whole hop limit until the target's answer at TTL 4 is
  // confirmed by its answer at TTL 5 (4 ms after its send, when TTL 6 has just gone out); the
  // later ones only up to the target.
  std::vector<int> expected_ttls = {1, 2, 3, 4, 5, 6};
  std::vector<int64_t> expected_times;
  for (int ttl = 1; ttl <= 6; ++ttl) expected_times.push_back(start + (ttl - 1) * (100000 / 30));
  for (int round = 1; round < 3; ++round) {
    for (int ttl = 1; ttl <= 4; ++ttl) {
      expected_ttls.push_back(ttl);
      expected_times.push_back(start + round * 100000 + (ttl - 1) * (100000 / 4));
    }
  }
  EXPECT_EQ(socket.sent_ttls, expected_ttls);
  // Rounds start on the interval, their probes evenly spaced over it in the order of TTLs.
  EXPECT_EQ(socket.send_times_us, expected_times);
  for (const IpAddress& destination : socket.destinations) EXPECT_EQ(destination, kTarget);

  ASSERT_EQ(run.report.hops.size(), 4u);
  EXPECT_EQ(run.report.rounds, 3u);
  for (const MonitorHop& hop : run.report.hops) {
    EXPECT_EQ(hop.stats.sent(), 3u) << "hop " << hop.hop;
    EXPECT_EQ(hop.stats.received(), 3u) << "hop " << hop.hop;
    EXPECT_EQ(hop.stats.LossPercent(), 0.0) << "hop " << hop.hop;
    EXPECT_EQ(hop.stats.last_us(), hop.hop * 1000) << "hop " << hop.hop;
  }
  EXPECT_EQ(run.report.hops[3].stats.last_address(), kTarget);
  EXPECT_EQ(run.report.hops[0].stats.last_address(), Ip("10.77.1.2"));
  // Every answer was in 4 ms after the last probe: the run ends then, not a time-out later.
  EXPECT_EQ(socket.Now(), start + 2 * 100000 + 3 * 25000 + 4000);
  // One report before each later round and one at the end.
  EXPECT_EQ(run.per_round.size(), 3u);
}

// Nothing behind a hop that answers unreachable can answer: the path ends there, and the hop
// keeps what the answer said for the reports.
TEST(MonitorTest, AnUnreachableAnswerEndsThePathAtItsHop) {
  ScriptedProbeSocket socket([](int, int ttl) -> std::optional<ScriptedProbeAnswer> {
    if (ttl == 1) return ScriptedProbeAnswer{Ip("10.77.1.2"), IP_TTL_EXPIRED_TRANSIT, 1000};
    ScriptedProbeAnswer answer{Ip("10.77.2.2"), IP_DEST_NET_UNREACHABLE, 2000};
    answer.unreachable = IcmpUnreachable(3, 0, 0);
    return answer;
  });
  const Finished run = RunMonitor(socket, Options(3));
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.report.hops.size(), 2u);
  EXPECT_FALSE(run.report.hops[0].unreachable.Unreachable());
  EXPECT_EQ(run.report.hops[1].unreachable.kind, UnreachableKind::kNet);
  EXPECT_EQ(run.report.hops[1].stats.last_address(), Ip("10.77.2.2"));
  EXPECT_EQ(run.report.hops[1].stats.sent(), 3u);
  // After the first round the probes went no further than the unreachable hop.
  for (size_t i = 0; i < socket.sent_ttls.size(); ++i) {
    if (socket.send_times_us[i] >= socket.send_times_us[0] + 100000) {
      EXPECT_LE(socket.sent_ttls[i], 2);
    }
  }
}

TEST(MonitorTest, SilentHopCostsNoWaitingAndIsLostAfterTheTimeOut) {
  ScriptedProbeSocket socket(Path(5, {2}));
  const int64_t start = socket.Now();
  const Finished run = RunMonitor(socket, Options(20, 100, 1500));
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.report.hops.size(), 5u);
  const MonitorHopStats& silent = run.report.hops[1].stats;
  EXPECT_EQ(silent.sent(), 20u);
  EXPECT_EQ(silent.received(), 0u);
  EXPECT_EQ(silent.lost(), 20u);
  EXPECT_EQ(silent.LossPercent(), 100.0);
  EXPECT_EQ(silent.last_address(), IpAddress());
  EXPECT_EQ(run.report.hops[2].stats.LossPercent(), 0.0);
  // Rounds kept to the interval, five probes 20 ms apart; the run ended exactly one time-out
  // after the silent hop's last probe.
  EXPECT_EQ(socket.send_times_us.back(), start + 19 * 100000 + 4 * 20000);
  EXPECT_EQ(socket.Now(), start + 19 * 100000 + 20000 + 1500000);
}

TEST(MonitorTest, AnswersReceivedInTimeCountHoweverLateTheyAreRead) {
  // Hop 1 answers after 10 ms, the target at hop 2 after 150 ms, rounds are 100 ms apart and the
  // time-out is 400 ms. The thread is held for a second right after it reads hop 1's first
  // answer (a busy machine), with the target's first answer received in time but not yet read:
  // it counts by the time it was received.
  struct HeldAfterTheFirstAnswer : ScriptedProbeSocket {
    using ScriptedProbeSocket::ScriptedProbeSocket;
    bool Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) override {
      const size_t before = answers->size();
      const bool ok = ScriptedProbeSocket::Receive(deadline_us, answers);
      if (!held && answers->size() > before) {
        held = true;
        now_us += 1000000;
      }
      return ok;
    }
    bool held = false;
  };
  HeldAfterTheFirstAnswer socket([](int, int ttl) -> std::optional<ScriptedProbeAnswer> {
    if (ttl == 1) return ScriptedProbeAnswer{Ip("10.77.1.2"), IP_TTL_EXPIRED_TRANSIT, 10000};
    return ScriptedProbeAnswer{kTarget, IP_SUCCESS, 150000};
  });
  const Finished run = RunMonitor(socket, Options(3, 100, 400));
  ASSERT_TRUE(run.ok);
  ASSERT_TRUE(socket.held);
  ASSERT_EQ(run.report.hops.size(), 2u);
  EXPECT_EQ(run.report.hops[1].stats.received(), 3u);
  EXPECT_EQ(run.report.hops[1].stats.lost(), 0u);
}

TEST(MonitorTest, LossAndAddressesPerHopFromTheScript) {
  // Hop 1 answers every other round; hop 2 alternates between two routers (A A B per three
  // rounds); hop 3 is the target.
  const IpAddress a = Ip("10.77.2.2"), b = Ip("10.77.2.3");
  ScriptedProbeSocket socket([&](int round, int ttl) -> std::optional<ScriptedProbeAnswer> {
    if (ttl == 1) {
      if (round % 2 == 1) return std::nullopt;
      return ScriptedProbeAnswer{Ip("10.77.1.2"), IP_TTL_EXPIRED_TRANSIT, 500};
    }
    if (ttl == 2) return ScriptedProbeAnswer{round % 3 == 2 ? b : a, IP_TTL_EXPIRED_TRANSIT, 700};
    return ScriptedProbeAnswer{kTarget, IP_SUCCESS, 900};
  });
  const Finished run = RunMonitor(socket, Options(6, 100, 300));
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.report.hops.size(), 3u);
  EXPECT_EQ(run.report.hops[0].stats.LossPercent(), 50.0);
  EXPECT_EQ(run.report.hops[0].stats.received(), 3u);
  const MonitorHopStats& two = run.report.hops[1].stats;
  ASSERT_EQ(two.addresses().size(), 2u);
  EXPECT_EQ(two.addresses()[0].address, a);
  EXPECT_EQ(two.addresses()[0].count, 4u);
  EXPECT_EQ(two.addresses()[1].address, b);
  EXPECT_EQ(two.addresses()[1].count, 2u);
  EXPECT_EQ(two.last_address(), b);  // round 5 was B's
}

TEST(MonitorTest, FailuresToOpenAndToSend) {
  {
    ScriptedProbeSocket socket(Path(3));
    socket.fail_open = true;
    const Finished run = RunMonitor(socket, Options(2));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(socket.sent_ttls.empty());
  }
  {
    // A probe that never left counts as lost at once; the run still keeps its rounds.
    ScriptedProbeSocket socket(Path(3));
    socket.fail_send = true;
    const int64_t start = socket.Now();
    Monitor monitor(&socket, Options(2), nullptr, [&socket] { return socket.Now(); });
    uint32_t error = 0;
    ASSERT_TRUE(monitor.Run({}, &error));
    EXPECT_EQ(monitor.last_send_error(), IP_DEST_NET_UNREACHABLE);
    const MonitorSnapshot report = *monitor.Report();
    ASSERT_EQ(report.hops.size(), 30u);
    EXPECT_EQ(report.hops[0].stats.lost(), 2u);
    EXPECT_EQ(report.hops[0].stats.LossPercent(), 100.0);
    EXPECT_EQ(socket.Now(), start + 100000 + 29 * (100000 / 30));
    // Not one probe left the machine: the report says so, with the latest failure's status.
    EXPECT_EQ(report.sends_out, 0u);
    EXPECT_EQ(report.send_failures, 60u);
    EXPECT_EQ(report.last_send_error, IP_DEST_NET_UNREACHABLE);
  }
  {
    // Sends that went out are counted too.
    ScriptedProbeSocket socket(Path(3));
    const Finished run = RunMonitor(socket, Options(2));
    EXPECT_EQ(run.report.sends_out, socket.sent_ttls.size());
    EXPECT_EQ(run.report.send_failures, 0u);
  }
}

TEST(MonitorTest, IntervalBelowTheMinimumIsRaised) {
  ScriptedProbeSocket socket(Path(2));
  const int64_t start = socket.Now();
  RunMonitor(socket, Options(2, 10));
  ASSERT_FALSE(socket.send_times_us.empty());
  // The second round's second probe, half an interval after its first.
  EXPECT_EQ(socket.send_times_us.back(), start + kMonitorMinIntervalMs * 1000 * 3 / 2);
}

TEST(MonitorTest, CancelEndsTheRunAtOnce) {
  ScriptedProbeSocket socket(Path(4, {2}));
  auto token = std::make_shared<CancelToken>();
  ScopedCancelToken scope(token);
  Monitor monitor(&socket, Options(0, 100, 3000), nullptr, [&socket] { return socket.Now(); });
  int reports = 0;
  uint32_t error = 0;
  ASSERT_TRUE(monitor.Run(
      [&](const MonitorSnapshotPtr&) {
        if (++reports == 3) token->Cancel();
      },
      &error));
  EXPECT_EQ(monitor.Report()->rounds, 3u);
  EXPECT_EQ(reports, 4);  // the three between rounds and the last one
}

class TableResolver : public Resolver {
 public:
  bool ResolveV4(const std::string&, std::vector<uint32_t>*, uint32_t*) override { return false; }
  bool ReverseLookupV4(uint32_t address, std::string* name) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++asked[address];
    if (IpAddress::V4(address) == Ip("10.77.1.2")) {
      *name = "r1.lab.test";
      return true;
    }
    return false;
  }
  std::mutex mutex;
  std::map<uint32_t, int> asked;
};

TEST(MonitorTest, EachNewAddressIsLookedUpOnceAndItsNameReported) {
  auto resolver = std::make_shared<TableResolver>();
  HopNameCache names(resolver);
  ScriptedProbeSocket socket(Path(3));
  const Finished run = RunMonitor(socket, Options(5), &names);
  ASSERT_TRUE(run.ok);
  ASSERT_TRUE(names.WaitPending(5000)) << "waited for the reverse look-ups of the hops";
  {
    std::lock_guard<std::mutex> lock(resolver->mutex);
    EXPECT_EQ(resolver->asked.size(), 3u);
    for (const auto& [address, count] : resolver->asked) EXPECT_EQ(count, 1) << address;
  }
  const MonitorSnapshotPtr report = Monitor(&socket, Options(1), &names).Report();
  std::string name;
  ASSERT_TRUE(names.Name(Ip("10.77.1.2"), &name));
  EXPECT_EQ(name, "r1.lab.test");
  EXPECT_FALSE(names.Name(kTarget, &name));
}

// Each probe leaves one sample in its hop's ring, in send order: pending while in flight, then
// answered (time, status, the index of the answering address) or lost. A snapshot is a copy:
// later rounds do not change one handed out.
TEST(MonitorTest, SnapshotsHoldEveryProbeAsASampleAndNeverChange) {
  ScriptedProbeSocket socket(Path(3, {2}));
  const int64_t start = socket.Now();
  const Finished run = RunMonitor(socket, Options(3, 100, 250));
  ASSERT_TRUE(run.ok);
  const MonitorSnapshot& last = run.report;
  EXPECT_EQ(last.destination, kTarget);
  EXPECT_EQ(last.interval_ms, 100);
  EXPECT_EQ(last.timeout_ms, 250);
  EXPECT_EQ(last.max_hops, 30);
  EXPECT_EQ(last.start_us, start);
  EXPECT_GT(last.start_unix_us, 0);
  ASSERT_EQ(last.hops.size(), 3u);
  for (const MonitorHop& hop : last.hops) {
    SCOPED_TRACE(hop.hop);
    ASSERT_EQ(hop.samples.size(), 3u);
    for (uint32_t round = 1; round <= 3; ++round) {
      const MonitorSample& sample = hop.samples[round - 1];
      EXPECT_EQ(sample.round, round);
      if (hop.hop == 2) {
        EXPECT_TRUE(sample.lost());
        EXPECT_EQ(sample.address, MonitorSample::kNoAddress);
      } else {
        EXPECT_EQ(sample.rtt_us, hop.hop * 1000);
        EXPECT_EQ(sample.status, hop.hop == 3 ? IP_SUCCESS : IP_TTL_EXPIRED_TRANSIT);
        ASSERT_EQ(sample.address, 0);
        EXPECT_EQ(hop.stats.addresses()[0].count, 3u);
      }
    }
  }
  // The snapshot before the third round: the silent hop's probes of rounds 1 and 2 were still
  // within their time-out (250 ms, rounds 100 ms apart), so round 2's is pending.
  ASSERT_EQ(run.per_round.size(), 3u);
  const MonitorSnapshot& early = *run.per_round[1];
  EXPECT_EQ(early.rounds, 2u);
  ASSERT_EQ(early.hops[1].samples.size(), 2u);
  EXPECT_TRUE(early.hops[1].samples[0].pending());
  EXPECT_TRUE(early.hops[1].samples[1].pending());
  EXPECT_EQ(early.hops[1].stats.lost(), 0u);
}

TEST(MonitorSampleRingTest, KeepsTheLatestSamplesAndForgetsReplacedAddresses) {
  MonitorSampleRing ring;
  EXPECT_EQ(ring.At(0), nullptr);
  const size_t total = MonitorSampleRing::kCapacity + 10;
  for (uint32_t round = 1; round <= total; ++round) {
    const uint64_t position = ring.Append(round);
    EXPECT_EQ(position, round - 1u);
    MonitorSample* sample = ring.At(position);
    ASSERT_NE(sample, nullptr);
    sample->rtt_us = static_cast<int32_t>(round);
    sample->address = static_cast<uint8_t>(round % 3);
  }
  EXPECT_EQ(ring.size(), MonitorSampleRing::kCapacity);
  EXPECT_EQ(ring.At(9), nullptr);  // overwritten
  ASSERT_NE(ring.At(10), nullptr);
  EXPECT_EQ(ring.At(10)->round, 11u);
  EXPECT_EQ(ring.At(total), nullptr);  // not appended yet
  ring.ForgetAddress(1);
  const std::vector<MonitorSample> samples = ring.Samples();
  ASSERT_EQ(samples.size(), MonitorSampleRing::kCapacity);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint32_t round = static_cast<uint32_t>(11 + i);
    EXPECT_EQ(samples[i].round, round);
    EXPECT_EQ(samples[i].address, round % 3 == 1 ? MonitorSample::kAddressGone : round % 3);
  }
  ring.Clear();
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_TRUE(ring.Samples().empty());
}

// The path's length follows whole rounds (kPathConfirmRounds): a destination answer at a lower
// TTL cuts the known path only when rounds in a row end there, a router answering where the
// destination was grows it back, and neither shows as lost probes.
TEST(MonitorTest, PathLengthFollowsTheEvidenceOfWholeRounds) {
  // Rounds count from 0 in the script, from 1 in the snapshot.
  using Forge = std::function<std::optional<ScriptedProbeAnswer>(int round, int ttl)>;
  auto path_by_round = [](std::function<int(int round)> target_hop, Forge forge = {}) {
    return [=](int round, int ttl) -> std::optional<ScriptedProbeAnswer> {
      if (forge) {
        if (std::optional<ScriptedProbeAnswer> forged = forge(round, ttl)) return forged;
      }
      return Path(target_hop(round))(round, ttl);
    };
  };
  const ScriptedProbeAnswer from_target{kTarget, IP_SUCCESS, 500, {}};
  struct Case {
    const char* name;
    ScriptedProbeSocket::Script script;
    int rounds;
    int length;
    uint64_t changes;
    uint64_t change_round;
  } cases[] = {
      {"a forged destination answer among routers cuts nothing",
       path_by_round([](int) { return 5; },
                     [&](int round, int ttl) -> std::optional<ScriptedProbeAnswer> {
                       if (round % 2 == 1 && ttl == 2) return from_target;
                       return std::nullopt;
                     }),
       8, 5, 0, 0},
      {"a forged destination answer in the first round does not cut the path being found",
       path_by_round([](int) { return 5; },
                     [&](int round, int ttl) -> std::optional<ScriptedProbeAnswer> {
                       if (round == 0 && ttl == 3) return from_target;
                       return std::nullopt;
                     }),
       3, 5, 0, 0},
      {"two rounds of a shorter path are not enough",
       path_by_round([](int round) { return round == 3 || round == 4 ? 3 : 5; }), 8, 5, 0, 0},
      {"a shorter path confirmed over three rounds is a route change",
       path_by_round([](int round) { return round >= 4 ? 3 : 5; }), 8, 3, 1, 7},
      {"a broken run of shorter rounds starts the count again",
       path_by_round([](int round) { return round == 2 || round == 3 || round >= 5 ? 3 : 5; }), 8,
       3, 1, 8},
      {"a longer path grows back at once",
       path_by_round([](int round) { return round >= 4 ? 5 : 3; }), 8, 5, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProbeSocket socket(c.script);
    const Finished run = RunMonitor(socket, Options(static_cast<uint64_t>(c.rounds)));
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.report.hops.size(), static_cast<size_t>(c.length));
    EXPECT_EQ(run.report.path_changes, c.changes);
    EXPECT_EQ(run.report.last_path_change_round, c.change_round);
    // Every probe of the shown hops was answered: nothing of the change counts as loss, and no
    // hop holds an answer without its probe.
    for (const MonitorHop& hop : run.report.hops) {
      EXPECT_EQ(hop.stats.lost(), 0u) << "hop " << hop.hop;
      EXPECT_EQ(hop.stats.received(), hop.stats.sent()) << "hop " << hop.hop;
      EXPECT_LE(hop.stats.addresses().size(), 2u) << "hop " << hop.hop;
    }
    // The end hop is the target's in the final round.
    ASSERT_FALSE(run.report.hops.empty());
    EXPECT_EQ(run.report.hops.back().stats.last_address(), kTarget);
  }
}

// While a shorter path is not yet confirmed, the hops beyond it stay, answered by the destination.
TEST(MonitorTest, UnconfirmedShorterPathKeepsItsHopsAnsweredByTheDestination) {
  ScriptedProbeSocket socket(
      [](int round, int ttl) { return Path(round >= 2 ? 3 : 5)(round, ttl); });
  const Finished run = RunMonitor(socket, Options(6));
  ASSERT_TRUE(run.ok);
  // Before round 5 (index 3): rounds 3 and 4 ended at hop 3, not yet three.
  const MonitorSnapshot& before = *run.per_round[3];
  ASSERT_EQ(before.hops.size(), 5u);
  EXPECT_EQ(before.path_changes, 0u);
  for (int hop : {4, 5}) {
    EXPECT_EQ(before.hops[hop - 1].stats.lost(), 0u);
    EXPECT_EQ(before.hops[hop - 1].stats.last_address(), kTarget);
  }
  // Round 5 was the third: cut before round 6.
  const MonitorSnapshot& after = *run.per_round[4];
  EXPECT_EQ(after.hops.size(), 3u);
  EXPECT_EQ(after.path_changes, 1u);
  EXPECT_EQ(after.last_path_change_round, 5u);
}

TEST(MonitorTest, TenThousandRoundsKeepMemoryFlat) {
  // One hop in two loses every third probe, so in-flight probes and losses both occur. Five hops:
  // every round hands over a snapshot with each hop's full sample ring, and 10 000 of them must
  // stay affordable in the sanitizer builds.
  ScriptedProbeSocket socket([](int round, int ttl) -> std::optional<ScriptedProbeAnswer> {
    if (ttl % 2 == 0 && round % 3 == 0) return std::nullopt;
    if (ttl >= 5) return ScriptedProbeAnswer{kTarget, IP_SUCCESS, 3000 + round % 7 * 100};
    return ScriptedProbeAnswer{
        IpAddress::V4(inet_addr("10.77.1.2") + static_cast<uint32_t>(ttl << 24)),
        IP_TTL_EXPIRED_TRANSIT, 1000 + round % 5 * 100};
  });
  socket.record = false;
  // The sample rings fill up over their first 3600 rounds; from then on nothing may grow.
  const int full = static_cast<int>(MonitorSampleRing::kCapacity) + 100;
  size_t at_full = 0, at_round_10000 = 0;
  int reports = 0;
  Monitor monitor(&socket, Options(10000, 100, 250), nullptr, [&socket] { return socket.Now(); });
  uint32_t error = 0;
  ASSERT_TRUE(monitor.Run(
      [&](const MonitorSnapshotPtr& snapshot) {
        ++reports;
        if (reports == full) at_full = mallinfo2().uordblks;
        if (reports == 9999) {
          at_round_10000 = mallinfo2().uordblks;
          // The snapshot keeps the last kCapacity samples of each hop, in send order.
          for (const MonitorHop& hop : snapshot->hops) {
            ASSERT_EQ(hop.samples.size(), MonitorSampleRing::kCapacity);
            EXPECT_EQ(hop.samples.front().round, 9999u - MonitorSampleRing::kCapacity + 1);
            EXPECT_EQ(hop.samples.back().round, 9999u);
          }
        }
      },
      &error));
  EXPECT_EQ(monitor.Report()->rounds, 10000u);
  EXPECT_EQ(monitor.Report()->hops[1].stats.sent(), 10000u);
  // The heap in use does not grow with the rounds (a few kilobytes of allocator noise aside).
  EXPECT_LT(at_round_10000, at_full + 16 * 1024);
}

struct StatsCase {
  const char* name;
  std::vector<int64_t> rtts_us;
  int64_t last, best, worst;
  double mean, stdev, jitter;
};

TEST(HopStatsTest, TimesMeanDeviationAndJitter) {
  const StatsCase cases[] = {
      {"none", {}, 0, 0, 0, 0, 0, 0},
      {"one", {1500}, 1500, 1500, 1500, 1500, 0, 0},
      {"steady", {2000, 2000, 2000}, 2000, 2000, 2000, 2000, 0, 0},
      // Deviations -10, 0, +10, 0 ms: variance 50 ms²; steps 10, 10, 10 ms.
      {"up and down", {10000, 20000, 30000, 20000}, 20000, 10000, 30000, 20000, 7071.0678, 10000},
      // Steps 9, 9, 0 ms: mean step 6 ms.
      {"spike", {1000, 10000, 1000, 1000}, 1000, 1000, 10000, 3250, 3897.1143, 6000},
      {"negative counts as zero", {-5, 100}, 100, 0, 100, 50, 50, 100},
  };
  for (const StatsCase& c : cases) {
    MonitorHopStats stats;
    for (int64_t rtt : c.rtts_us) {
      stats.AddSent();
      stats.AddAnswer(Ip("10.0.0.1"), rtt);
    }
    EXPECT_EQ(stats.last_us(), c.last) << c.name;
    EXPECT_EQ(stats.best_us(), c.best) << c.name;
    EXPECT_EQ(stats.worst_us(), c.worst) << c.name;
    EXPECT_NEAR(stats.mean_us(), c.mean, 1e-3) << c.name;
    EXPECT_NEAR(stats.stdev_us(), c.stdev, 1e-3) << c.name;
    EXPECT_NEAR(stats.jitter_us(), c.jitter, 1e-3) << c.name;
  }
}

TEST(HopStatsTest, LossCountsOnlyProbesWhoseFateIsKnown) {
  MonitorHopStats stats;
  for (int i = 0; i < 4; ++i) stats.AddSent();
  stats.AddAnswer(Ip("10.0.0.1"), 100);
  stats.AddLost();
  stats.AddLost();
  // One still in flight.
  EXPECT_EQ(stats.sent(), 4u);
  EXPECT_NEAR(stats.LossPercent(), 200.0 / 3.0, 1e-9);
}

TEST(HopStatsTest, AddressesBeyondTheLimitReplaceTheLeastCounted) {
  MonitorHopStats stats;
  for (uint32_t i = 0; i < MonitorHopStats::kMaxAddresses; ++i) {
    for (uint32_t k = 0; k <= i; ++k)
      stats.AddAnswer(IpAddress::V4(inet_addr("10.0.0.0") + (i << 24)), 1);
  }
  const IpAddress newcomer = Ip("10.0.1.0");
  stats.AddAnswer(newcomer, 1);
  ASSERT_EQ(stats.addresses().size(), MonitorHopStats::kMaxAddresses);
  EXPECT_EQ(stats.addresses()[0].address, newcomer);  // took the place of the one seen once
  EXPECT_EQ(stats.addresses()[0].count, 2u);
  EXPECT_EQ(stats.last_address(), newcomer);
  EXPECT_EQ(stats.received(),
            MonitorHopStats::kMaxAddresses * (MonitorHopStats::kMaxAddresses + 1) / 2 + 1);
}

// The session resolves the host as the trace does: the family from the text and the choice
// (korvelin-trace's -4/-6, the window's "prefer IPv6"), and the socket opens that family.
TEST(MonitorSessionTest, FamilyFollowsTheTextAndTheChoice) {
  testing::FakeResolver resolver;
  resolver.hosts["both"] = {inet_addr("10.0.0.9")};
  resolver.hosts["10.0.0.9"] = {inet_addr("10.0.0.9")};
  resolver.hosts6["both"] = {testing::Ip6("fd00:77:3::2")};
  resolver.hosts6["six"] = {testing::Ip6("fd00:77:3::2"), testing::Ip6("fd00:77:3::3")};
  Resolver* previous = SetDefaultResolverForTest(&resolver);
  struct Case {
    const char* host;
    AddressFamilyChoice choice;
    const char* target;
    IpFamily family;
  } cases[] = {
      {"both", AddressFamilyChoice::kAuto, "10.0.0.9", IpFamily::kV4},
      {"both", AddressFamilyChoice::kPreferIpv6, "fd00:77:3::2", IpFamily::kV6},
      {"both", AddressFamilyChoice::kIpv6Only, "fd00:77:3::2", IpFamily::kV6},
      {"six", AddressFamilyChoice::kAuto, "fd00:77:3::2", IpFamily::kV6},
      {"[fd00:77:3::2]", AddressFamilyChoice::kAuto, "fd00:77:3::2", IpFamily::kV6},
      {"10.0.0.9", AddressFamilyChoice::kPreferIpv6, "10.0.0.9", IpFamily::kV4},
  };
  class Output : public MonitorSessionOutput {
   public:
    void OnInfo(const std::u16string&) override {}
    void OnError(const std::u16string& text) override { errors.push_back(text); }
    void OnReport(const MonitorSnapshotPtr&) override {}
    void OnFinished(const MonitorSnapshotPtr& snapshot) override { final_report = *snapshot; }
    std::vector<std::u16string> errors;
    MonitorSnapshot final_report;
  };
  // Lends the test's socket to the session, which destroys what its factory gives.
  class Lent : public ProbeSocket {
   public:
    explicit Lent(ProbeSocket* socket) : socket_(socket) {}
    bool Open(IpFamily family, uint32_t* error) override { return socket_->Open(family, error); }
    bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
              uint32_t* error) override {
      return socket_->Send(destination, ttl, sequence, sent_us, error);
    }
    bool Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) override {
      return socket_->Receive(deadline_us, answers);
    }

   private:
    ProbeSocket* socket_;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    SetAddressFamilyChoice(c.choice);
    IpAddress answering;
    if (!ParseIpv6Literal(c.target, &answering)) answering = IpAddress::V4(inet_addr(c.target));
    // Every probe answered at once by the destination: the round ends as soon as it is sent.
    ScriptedProbeSocket socket([&](int, int) {
      return ScriptedProbeAnswer{answering, IP_SUCCESS, 0};
    });
    socket.now_us = MonotonicMicros();  // the session's monitor runs on the real clock
    MonitorSessionOptions options;
    options.host = FromUtf8(c.host);
    options.rounds = 1;
    options.names = false;
    Output output;
    IpAddress target;
    ASSERT_TRUE(RunMonitorSession(options, &output, &target,
                                  [&] { return std::make_unique<Lent>(&socket); }));
    EXPECT_TRUE(output.errors.empty());
    EXPECT_EQ(IpAddressText(target), c.target);
    EXPECT_EQ(socket.opened_family, c.family);
    ASSERT_FALSE(socket.destinations.empty());
    for (const IpAddress& destination : socket.destinations) EXPECT_EQ(destination, target);
    // The destination answered at the first hop: the path is that one hop, with its address.
    ASSERT_EQ(output.final_report.hops.size(), 1u);
    EXPECT_EQ(IpAddressText(output.final_report.hops[0].stats.last_address()), c.target);
  }
  SetAddressFamilyChoice(AddressFamilyChoice::kAuto);
  SetDefaultResolverForTest(previous);
}

}  // namespace
}  // namespace korvelin
