// The fast trace on a scripted probe socket with a virtual clock: the rows and lines of the
// hop-by-hop trace, the send order, the path cut and the MAX,HERE,NEAR waits.
#include "monitor/parallel_trace.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/cancel.h"
#include "platform/last_error.h"
#include "platform/utf.h"
#include "probe/icmp_status.h"
#include "testing/scripted_probe_socket.h"
#include "trace/memory_list_view.h"

namespace korvelin {
namespace {

using testing::ScriptedProbeAnswer;
using testing::ScriptedProbeSocket;

IpAddress Ip(const std::string& dotted) { return IpAddress::V4(inet_addr(dotted.c_str())); }

constexpr char kTarget[] = "10.77.9.1";

struct Hop {
  Hop(int rtt, std::vector<int> silent = {}) : rtt_ms(rtt), silent_rounds(std::move(silent)) {}
  int rtt_ms;                      // of every answer of the hop
  std::vector<int> silent_rounds;  // the hop's probes (0-based) that get no answer; {-1}: all
};

// Routers at hops 1..path.size()-1 answer "10.77.h.2", the target at hop path.size() and beyond.
ScriptedProbeSocket::Script Path(std::vector<Hop> path) {
  return [=](int round, int ttl) -> std::optional<ScriptedProbeAnswer> {
    const Hop& hop = path[static_cast<size_t>(std::min<int>(ttl, path.size()) - 1)];
    for (int silent : hop.silent_rounds) {
      if (silent == -1 || silent == round) return std::nullopt;
    }
    const bool target = ttl >= static_cast<int>(path.size());
    return ScriptedProbeAnswer{target ? Ip(kTarget) : Ip("10.77." + std::to_string(ttl) + ".2"),
                               target ? IP_SUCCESS : IP_TTL_EXPIRED_TRANSIT,
                               int64_t{hop.rtt_ms} * 1000};
  };
}

struct TraceRun {
  bool ok = false;
  uint32_t error = 0;
  std::vector<std::string> rows;   // "duration|address"
  std::vector<std::string> lines;  // message lines, oldest first
  int64_t elapsed_us = 0;
  TraceEnd end = TraceEnd::kNotRun;
};

TraceRun Trace(ScriptedProbeSocket& socket, ParallelTraceOptions options, int max_hops = 30) {
  options.max_hops = max_hops;
  socket.rounds_by_ttl = true;
  MemoryListView hops, messages;
  CMyTraceRoute reports(&hops, &messages);
  const int64_t start = socket.Now();
  TraceRun run;
  run.ok = ParallelTrace(&reports, &hops, &socket, [&socket] {
             return socket.Now();
           }).Trace(FromUtf8(kTarget), options);
  run.error = GetLastError();
  run.end = reports.end();
  run.elapsed_us = socket.Now() - start;
  for (const MemoryListView::Row& row : hops.Rows()) {
    run.rows.push_back(ToUtf8(row.cells[0]) + "|" + ToUtf8(row.cells[1]));
  }
  const std::vector<MemoryListView::Row> lines = messages.Rows();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    run.lines.push_back(ToUtf8(it->cells[0]));
  return run;
}

class ParallelTraceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadLngTable(); }
  void SetUp() override { SetCurrentLng(1); }  // English
};

std::string Answered(int hop, int min, int avg, int max, const std::string& address) {
  return "  " + std::to_string(hop) + " / " + std::to_string(min) + " ms | " + std::to_string(avg) +
         " ms | " + std::to_string(max) + " ms|" + address + "\n";
}
std::string Silent(int hop) {
  return "  " + std::to_string(hop) + " / * | * | * Request timed out\n|";
}

TEST_F(ParallelTraceTest, TheRowsAndLinesOfTheHopByHopTraceInHopOrder) {
  ScriptedProbeSocket socket(Path({{1}, {2}, {3}, {4}}));
  const TraceRun run = Trace(socket, {});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.rows, (std::vector<std::string>{
                          Answered(1, 1, 1, 1, "10.77.1.2"), Answered(2, 2, 2, 2, "10.77.2.2"),
                          Answered(3, 3, 3, 3, "10.77.3.2"), Answered(4, 4, 4, 4, kTarget)}));
  std::vector<std::string> lines = {"Tracing to 10.77.9.1 [10.77.9.1]"};
  for (int hop = 1; hop <= 4; ++hop) {
    const std::string address = hop == 4 ? kTarget : "10.77." + std::to_string(hop) + ".2";
    for (int ping = 1; ping <= 3; ++ping) {
      lines.push_back("Ping-Result: " + std::to_string(ping) + ", IP: " + address +
                      ", RTT: " + std::to_string(hop));
    }
  }
  EXPECT_EQ(run.lines, lines);
}

TEST_F(ParallelTraceTest, OneBurstInHopOrderEachHopsProbesBackToBack) {
  ScriptedProbeSocket socket(Path({{1}, {1}, {1}, {1}}));
  const TraceRun run = Trace(socket, {});
  ASSERT_TRUE(run.ok);
  // The burst goes out at once over kLookAheadHops hops, the destination's own hop before
  // everything beyond it; the destination's answer 1 ms later ends it there.
  std::vector<int> ttls;
  for (int ttl = 1; ttl <= kLookAheadHops; ++ttl) ttls.insert(ttls.end(), {ttl, ttl, ttl});
  EXPECT_EQ(socket.sent_ttls, ttls);
  EXPECT_EQ(socket.send_times_us, std::vector<int64_t>(ttls.size(), socket.send_times_us.front()));
  EXPECT_EQ(run.rows.size(), 4u);
  EXPECT_EQ(run.elapsed_us, 1000);
}

// The burst runs kLookAheadHops beyond the farthest hop that answered, and on by as many when no
// answer moved it on for kBurstHoldUs: hops 1-3 answer in 1 ms, hops 4-11 never, the destination
// (hop 12) in 10 ms.
TEST_F(ParallelTraceTest, TheBurstRunsABoundedWayAheadOfTheAnswers) {
  std::vector<Hop> path = {{1}, {1}, {1}};
  for (int hop = 4; hop <= 11; ++hop) path.push_back({1, {-1}});
  path.push_back({10});
  ScriptedProbeSocket socket(Path(path));
  const TraceRun run = Trace(socket, {});
  ASSERT_TRUE(run.ok);
  std::map<int, int64_t> first_send;  // by TTL, from the first send
  for (size_t i = 0; i < socket.sent_ttls.size(); ++i) {
    first_send.emplace(socket.sent_ttls[i], socket.send_times_us[i] - socket.send_times_us[0]);
  }
  static_assert(3 + kLookAheadHops < 12 && 3 + 2 * kLookAheadHops >= 12);
  const int moved = 3 + kLookAheadHops;     // hop 3's answer moved it on to here
  const int held = moved + kLookAheadHops;  // held, it went on to here
  std::map<int, int64_t> expected;
  for (int ttl = 1; ttl <= kLookAheadHops; ++ttl) expected[ttl] = 0;  // the first burst
  for (int ttl = kLookAheadHops + 1; ttl <= moved; ++ttl) expected[ttl] = 1000;
  for (int ttl = moved + 1; ttl <= held; ++ttl) expected[ttl] = 1000 + kBurstHoldUs;
  EXPECT_EQ(first_send, expected);
  EXPECT_EQ(socket.sent_ttls.size(), static_cast<size_t>(held) * 3);
  ASSERT_EQ(run.rows.size(), 12u);
  EXPECT_EQ(run.rows[11], Answered(12, 10, 10, 10, kTarget));
  // The silent hops are lost NEAR times the destination's 10 ms after their sends, the last of
  // them sent once the burst went on.
  EXPECT_EQ(run.elapsed_us, 1000 + kBurstHoldUs + 100000);
}

TEST_F(ParallelTraceTest, AnAnswerWhileTheBurstGoesOutCutsItShort) {
  ScriptedProbeSocket socket(Path({{0}, {0}, {0}}));
  const TraceRun run = Trace(socket, {});
  ASSERT_TRUE(run.ok);
  // The destination's answers are read before the burst goes on to hop 4.
  EXPECT_EQ(socket.sent_ttls, (std::vector<int>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
  EXPECT_EQ(run.rows.size(), 3u);
}

// Reports that record when the destination and each answering address are named and when each
// hop is reported.
class EventReports : public CMyTraceRoute {
 public:
  EventReports(ListView* hops, ListView* messages, const ScriptedProbeSocket* socket)
      : CMyTraceRoute(hops, messages), socket_(socket) {}
  void OnDestination(const IpAddress& destination) override {
    events.push_back("destination " + IpAddressText(destination) + " after " +
                     std::to_string(socket_->sent_ttls.size()) + " probes");
  }
  void OnAnswerFrom(const IpAddress& address) override {
    events.push_back("from " + IpAddressText(address));
  }
  bool OnHop(uint32_t hop, const HopStats& stats, int32_t row) override {
    events.push_back("hop " + std::to_string(hop));
    return CMyTraceRoute::OnHop(hop, stats, row);
  }
  std::vector<std::string> events;

 private:
  const ScriptedProbeSocket* socket_;
};

TEST_F(ParallelTraceTest, TheDestinationIsNamedOnceTheBurstIsOutAndEachAddressAsItsFirstAnswer) {
  // Hop 1 answers at once, hop 2 (the destination) after 50 ms. The destination is named when
  // the whole burst is out, before any hop is reported; hop 1's address, answered while the
  // burst went out, before it. Each address is named once although three answers come from it.
  ScriptedProbeSocket socket(Path({{0}, {50}}));
  socket.rounds_by_ttl = true;
  MemoryListView hops, messages;
  EventReports reports(&hops, &messages, &socket);
  ParallelTraceOptions options;
  options.max_hops = 30;
  ASSERT_TRUE(ParallelTrace(&reports, &hops, &socket, [&socket] {
                return socket.Now();
              }).Trace(FromUtf8(kTarget), options));
  // The burst: three probes each to hop 1 and the kLookAheadHops hops beyond it, hop 1 having
  // answered while it went out.
  const std::string burst = std::to_string(3 * (1 + kLookAheadHops));
  EXPECT_EQ(
      reports.events,
      (std::vector<std::string>{
          "from 10.77.1.2", "destination " + std::string(kTarget) + " after " + burst + " probes",
          "hop 1", "from " + std::string(kTarget), "hop 2"}));
}

// The thread is held for a second as it handles hop 1's first answer, 10 ms in (a busy
// machine), while the destination's answers come in 50 ms after their probes: they count by the
// time they were received, and are read before any probe is given up at the 400 ms wait.
TEST_F(ParallelTraceTest, AnswersReceivedInTimeCountHoweverLateTheyAreRead) {
  struct HeldReports : CMyTraceRoute {
    using CMyTraceRoute::CMyTraceRoute;
    void OnAnswerFrom(const IpAddress&) override {
      if (socket != nullptr) socket->now_us += 1000000;
      socket = nullptr;
    }
    ScriptedProbeSocket* socket = nullptr;
  };
  ScriptedProbeSocket socket(Path({{10}, {50}}));
  socket.rounds_by_ttl = true;
  MemoryListView hops, messages;
  HeldReports reports(&hops, &messages);
  reports.socket = &socket;
  ParallelTraceOptions options;
  options.max_hops = 2;  // the burst is over before the first answer
  options.max_wait_ms = 400;
  options.here = 0;
  options.near = 0;
  ASSERT_TRUE(ParallelTrace(&reports, &hops, &socket, [&socket] {
                return socket.Now();
              }).Trace(FromUtf8(kTarget), options));
  ASSERT_EQ(hops.RowCount(), 2);
  EXPECT_EQ(ToUtf8(hops.CellText(1, 0)), "  2 / 50 ms | 50 ms | 50 ms");
  EXPECT_EQ(reports.end(), TraceEnd::kReached);
}

// Where a hop keeps its flow only with one probe open (TCP, fixed flow), each hop's probes go
// one after another, the next as soon as the one before was answered or lost, while the hops
// stay in parallel.
TEST_F(ParallelTraceTest, OneFlowPerHopSendsAHopsProbesInTurn) {
  // Hop 2's first probe is lost: 10 times hop 3's 3 ms after its send, it is given up and the
  // hop's next probe goes.
  ScriptedProbeSocket socket(Path({{1}, {2, {0}}, {3}}));
  socket.one_open_probe_per_flow = true;
  const TraceRun run = Trace(socket, {});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.rows, (std::vector<std::string>{Answered(1, 1, 1, 1, "10.77.1.2"),
                                                Answered(2, 2, 2, 2, "10.77.2.2"),
                                                Answered(3, 3, 3, 3, kTarget)}));
  std::map<int, std::vector<int64_t>> sends;  // by TTL, from the first send
  for (size_t i = 0; i < socket.sent_ttls.size(); ++i) {
    sends[socket.sent_ttls[i]].push_back(socket.send_times_us[i] - socket.send_times_us[0]);
  }
  EXPECT_EQ(sends[1], (std::vector<int64_t>{0, 1000, 2000}));
  EXPECT_EQ(sends[2], (std::vector<int64_t>{0, 30000, 32000}));
  EXPECT_EQ(sends[3], (std::vector<int64_t>{0, 3000, 6000}));
  // The burst ran kLookAheadHops ahead of the answers, one hop further once hop 1 had answered;
  // beyond the destination nothing more.
  EXPECT_EQ(sends[kLookAheadHops], (std::vector<int64_t>{0}));
  EXPECT_EQ(sends[kLookAheadHops + 1], (std::vector<int64_t>{1000}));
  EXPECT_EQ(sends.count(kLookAheadHops + 2), 0u);
  ASSERT_EQ(socket.forgotten.size(), 1u);
  EXPECT_EQ(run.elapsed_us, 34000);
}

TEST_F(ParallelTraceTest, SilentAndLossyHopsWaitByTheMaxHereNearRule) {
  const int64_t max_us = 2000 * 1000;
  const struct {
    const char* name;
    std::vector<Hop> path;
    double here, near;
    std::vector<std::string> rows;
    int64_t low_us, high_us;  // the trace's virtual time
  } cases[] = {
      // Hop 2 silent, hop 3 answers in 3 ms: hop 2 is lost 30 ms after its probes went out.
      {"near",
       {{1}, {1, {-1}}, {3}, {3}},
       3,
       10,
       {Answered(1, 1, 1, 1, "10.77.1.2"), Silent(2), Answered(3, 3, 3, 3, "10.77.3.2"),
        Answered(4, 3, 3, 3, kTarget)},
       30000,
       30000},
      // Without NEAR hop 2 waits MAX, once for the whole trace.
      {"near off",
       {{1}, {1, {-1}}, {3}, {3}},
       3,
       0,
       {Answered(1, 1, 1, 1, "10.77.1.2"), Silent(2), Answered(3, 3, 3, 3, "10.77.3.2"),
        Answered(4, 3, 3, 3, kTarget)},
       max_us,
       max_us},
      // Every router silent: NEAR times the destination's 1 ms is below the floor.
      {"floor",
       {{1, {-1}}, {1, {-1}}, {1, {-1}}, {1}},
       3,
       2,
       {Silent(1), Silent(2), Silent(3), Answered(4, 1, 1, 1, kTarget)},
       kWaitFloorUs,
       kWaitFloorUs},
      // The destination's first probe is lost; its others answer in 40 ms: the first waits HERE
      // times 40 ms from its send.
      {"here",
       {{1}, {40, {0}}},
       3,
       10,
       {Answered(1, 1, 1, 1, "10.77.1.2"), Answered(2, 40, 40, 40, kTarget)},
       120000,
       120000},
      // Without HERE it waits MAX.
      {"here off",
       {{1}, {40, {0}}},
       0,
       10,
       {Answered(1, 1, 1, 1, "10.77.1.2"), Answered(2, 40, 40, 40, kTarget)},
       max_us,
       max_us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProbeSocket socket(Path(c.path));
    ParallelTraceOptions options;
    options.here = c.here;
    options.near = c.near;
    const TraceRun run = Trace(socket, options);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.rows, c.rows);
    EXPECT_GE(run.elapsed_us, c.low_us);
    EXPECT_LE(run.elapsed_us, c.high_us);
  }
}

TEST_F(ParallelTraceTest, AnAnswerAfterItsProbeWasLostChangesNothing) {
  // Hop 2 answers after 50 ms, but hop 3 answered in 2 ms, so each probe of hop 2 is lost 20 ms
  // after its send; the trace goes on until the destination's 100 ms answers, and the late
  // answers of hop 2 that come meanwhile are dropped.
  ScriptedProbeSocket socket(Path({{1}, {50}, {2}, {100}}));
  const TraceRun run = Trace(socket, {});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.rows, (std::vector<std::string>{Answered(1, 1, 1, 1, "10.77.1.2"), Silent(2),
                                                Answered(3, 2, 2, 2, "10.77.3.2"),
                                                Answered(4, 100, 100, 100, kTarget)}));
  EXPECT_EQ(run.elapsed_us, 100000);
}

TEST_F(ParallelTraceTest, AnUnreachableDestinationCostsOneTimeOutForTheWholeTrace) {
  // Nothing answers beyond hop 2: every hop from 3 to the limit is lost after MAX, one time-out
  // after the burst, held at its bound on the way (from hop 2 + kLookAheadHops to the limit of
  // 30, kLookAheadHops at a time) sent the last of them.
  ScriptedProbeSocket socket(Path({{1}, {1}, {1, {-1}}}));
  ParallelTraceOptions options;
  options.max_wait_ms = 500;
  const TraceRun run = Trace(socket, options);
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.rows.size(), 30u);
  EXPECT_EQ(run.rows[29], Silent(30));
  const int holds = (30 - (2 + kLookAheadHops) + kLookAheadHops - 1) / kLookAheadHops;
  EXPECT_EQ(run.elapsed_us, 1000 + holds * kBurstHoldUs + 500000);
}

// An unreachable answer ends its hop and the path there, as in the hop-by-hop trace: its row in
// the time-out layout with the router's address, one error line, no probe beyond it counted.
TEST_F(ParallelTraceTest, AnUnreachableAnswerEndsThePathAtItsHop) {
  ScriptedProbeSocket socket([](int, int ttl) -> std::optional<ScriptedProbeAnswer> {
    if (ttl == 1) return ScriptedProbeAnswer{Ip("10.77.1.2"), IP_TTL_EXPIRED_TRANSIT, 1000};
    // At once, while the burst is still going out.
    ScriptedProbeAnswer answer{Ip("10.77.2.2"), IP_DEST_HOST_UNREACHABLE, 0};
    answer.unreachable = IcmpUnreachable(3, 1, 0);
    return answer;
  });
  const TraceRun run = Trace(socket, {});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.end, TraceEnd::kUnreachable);
  EXPECT_EQ(run.rows, (std::vector<std::string>{Answered(1, 1, 1, 1, "10.77.1.2"),
                                                "  2 / * | * | * Host unreachable\n|10.77.2.2\n"}));
  EXPECT_EQ(run.lines.back(), "Host unreachable from 10.77.2.2 (ICMP code 1)");
  // The burst went no further than the unreachable hop once its answer was in.
  EXPECT_EQ(socket.sent_ttls, (std::vector<int>{1, 1, 1, 2, 2, 2}));
  // The destination answered: the end says so.
  ScriptedProbeSocket reached(Path({{1}, {1}}));
  EXPECT_EQ(Trace(reached, {}).end, TraceEnd::kReached);
  ScriptedProbeSocket silent(Path({{1, {-1}}, {1, {-1}}}));
  EXPECT_EQ(Trace(silent, {}, 30).end, TraceEnd::kHopLimit);
}

TEST_F(ParallelTraceTest, FailuresReportAsTheHopByHopTrace) {
  {
    SCOPED_TRACE("no socket");
    ScriptedProbeSocket socket(Path({{1}}));
    socket.fail_open = true;
    const TraceRun run = Trace(socket, {});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"Tracing to 10.77.9.1 [10.77.9.1]", "ICMP handle Error",
                                        "Check for Admin rights (system permissions)"}));
  }
  {
    SCOPED_TRACE("sends fail");
    ScriptedProbeSocket socket(Path({{1}}));
    socket.fail_send = true;
    const TraceRun run = Trace(socket, {});
    // No time-out: the first probe that cannot leave the machine stops the trace.
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, IP_DEST_NET_UNREACHABLE);
    EXPECT_EQ(run.end, TraceEnd::kSendFailed);
    EXPECT_EQ(run.rows,
              (std::vector<std::string>{"  1 / * | * | * Sending packet failed. error 11002\n|"}));
    EXPECT_EQ(run.lines.back(), "Sending to 10.77.9.1 failed: error 11002");
    EXPECT_EQ(run.elapsed_us, 0);
    EXPECT_EQ(socket.sent_ttls.size(), 1u);
  }
  {
    SCOPED_TRACE("hop limit 0");
    ScriptedProbeSocket socket(Path({{1}}));
    const TraceRun run = Trace(socket, {}, 0);
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.rows.empty());
    EXPECT_TRUE(socket.sent_ttls.empty());
  }
  {
    SCOPED_TRACE("cancelled");
    auto token = std::make_shared<CancelToken>();
    ScopedCancelToken scope(token);
    token->Cancel();
    ScriptedProbeSocket socket(Path({{1}}));
    const TraceRun run = Trace(socket, {});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, ERROR_CANCELLED);
  }
}

}  // namespace
}  // namespace korvelin
