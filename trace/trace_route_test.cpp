#include "trace/trace_route.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cancel.h"
#include "platform/last_error.h"
#include "platform/utf.h"
#include "probe/icmp_status.h"
#include "testing/scripted_echo.h"
#include "trace/memory_list_view.h"

namespace korvelin {
namespace {

using testing::Ip;
using testing::NoAnswer;
using testing::Reply;
using testing::ScriptedAnswer;

constexpr char kTarget[] = "10.0.0.9";
const std::u16string kWait = u"Please Wait ...";

// Router n answers TTL n with "time exceeded".
ScriptedAnswer Router(int n, uint32_t rtt = 0) {
  const std::string address = "10.0." + std::to_string(n) + ".1";
  return Reply(address.c_str(), rtt, IP_TTL_EXPIRED_TRANSIT);
}

std::u16string TimeoutRow(int hop) {
  return u"  " + FromUtf8(std::to_string(hop)) + u" / * | * | * Request timed out\n";
}

struct Row {
  std::u16string duration;
  std::u16string ip;
  bool operator==(const Row&) const = default;
};

struct Line {
  int image;
  std::u16string text;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << ToUtf8(r.duration) << "|" << ToUtf8(r.ip) << "}";
}
void PrintTo(const Line& l, std::ostream* os) {
  *os << "{" << l.image << " " << ToUtf8(l.text) << "}";
}

Line Info(const std::u16string& text) { return {kImageInfo, text}; }
Line Error(const std::u16string& text) { return {kImageError, text}; }
Line Ping(int n, const char* ip, int rtt) {
  return Info(u"Ping-Result: " + FromUtf8(std::to_string(n)) + u", IP: " + FromUtf8(ip) +
              u", RTT: " + FromUtf8(std::to_string(rtt)));
}
Line TracingTo(const char* host, const char* ip) {
  return Info(u"Tracing to " + FromUtf8(host) + u" [" + FromUtf8(ip) + u"]");
}

// A CMyTraceRoute whose reports can stop the trace at the n-th call.
class StoppingTrace : public CMyTraceRoute {
 public:
  StoppingTrace(ListView* hops, ListView* messages, int stop_ping, int stop_hop)
      : CMyTraceRoute(hops, messages), stop_ping_(stop_ping), stop_hop_(stop_hop) {}
  bool OnPing(uint32_t ping, const EchoResult& result) override {
    CMyTraceRoute::OnPing(ping, result);
    return ++pings_ != stop_ping_;
  }
  bool OnHop(uint32_t hop, const HopStats& stats, int32_t row) override {
    CMyTraceRoute::OnHop(hop, stats, row);
    hops_.push_back(stats);
    return static_cast<int>(hops_.size()) != stop_hop_;
  }
  std::vector<HopStats> hops_;

 private:
  int pings_ = 0;
  int stop_ping_;
  int stop_hop_;
};

struct Scenario {
  const char* name;
  std::vector<const char*> addresses;  // of host "target"; empty: it does not resolve
  uint8_t max_hops;
  uint32_t pings;
  std::function<ScriptedAnswer(uint8_t ttl, int n)> script;
  bool expect_ok;
  uint32_t expect_error;  // last error when !expect_ok
  std::vector<Row> rows;
  std::vector<Line> messages;  // top first
  size_t sends;
  int stop_ping = 0;
  int stop_hop = 0;
  bool no_handle = false;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

std::vector<Scenario> Scenarios() {
  const Line tracing = TracingTo("target", kTarget);
  std::vector<Scenario> s;
  s.push_back(
      {"EveryPingAnswered",
       {kTarget},
       30,
       3,
       [](uint8_t ttl, int n) {
         static const uint32_t rtts[] = {3, 4, 4};
         return ttl == 1 ? Router(1, rtts[n - 1]) : Reply(kTarget, 0);
       },
       true,
       0,
       {{u"  1 / 3 ms | 3 ms | 4 ms", u"10.0.1.1\n"}, {u"  2 / 0 ms | 0 ms | 0 ms", u"10.0.0.9\n"}},
       {Ping(3, kTarget, 0), Ping(2, kTarget, 0), Ping(1, kTarget, 0), Ping(3, "10.0.1.1", 4),
        Ping(2, "10.0.1.1", 4), Ping(1, "10.0.1.1", 3), tracing},
       6});
  s.push_back({"FirstPingUnanswered",
               {kTarget},
               30,
               3,
               [](uint8_t ttl, int) { return ttl == 1 ? NoAnswer() : Reply(kTarget, 1); },
               true,
               0,
               {{TimeoutRow(1), u""}, {u"  2 / 1 ms | 1 ms | 1 ms", u"10.0.0.9\n"}},
               {Ping(3, kTarget, 1), Ping(2, kTarget, 1), Ping(1, kTarget, 1), tracing},
               4});
  // A rate-limited router: the hop ends at its first unanswered ping, and the row shows the
  // answered ones.
  s.push_back(
      {"SecondPingUnansweredEndsTheHopWithTheFirstShown",
       {kTarget},
       30,
       3,
       [](uint8_t ttl, int n) {
         if (ttl == 1) return n == 1 ? Router(1, 2) : NoAnswer();
         return Reply(kTarget, 0);
       },
       true,
       0,
       {{u"  1 / 2 ms | 2 ms | 2 ms", u"10.0.1.1\n"}, {u"  2 / 0 ms | 0 ms | 0 ms", u"10.0.0.9\n"}},
       {Ping(3, kTarget, 0), Ping(2, kTarget, 0), Ping(1, kTarget, 0), Ping(1, "10.0.1.1", 2),
        tracing},
       5});
  s.push_back(
      {"ThirdPingUnansweredAveragesTheTwoAnswered",
       {kTarget},
       30,
       3,
       [](uint8_t ttl, int n) {
         static const uint32_t rtts[] = {3, 6};
         if (ttl == 1) return n <= 2 ? Router(1, rtts[n - 1]) : NoAnswer();
         return Reply(kTarget, 0);
       },
       true,
       0,
       {{u"  1 / 3 ms | 4 ms | 6 ms", u"10.0.1.1\n"}, {u"  2 / 0 ms | 0 ms | 0 ms", u"10.0.0.9\n"}},
       {Ping(3, kTarget, 0), Ping(2, kTarget, 0), Ping(1, kTarget, 0), Ping(2, "10.0.1.1", 6),
        Ping(1, "10.0.1.1", 3), tracing},
       6});
  s.push_back({"TargetAnsweredFirstPingThenFellSilent",
               {kTarget},
               30,
               3,
               [](uint8_t, int n) { return n == 1 ? Reply(kTarget, 5) : NoAnswer(); },
               true,
               0,
               {{u"  1 / 5 ms | 5 ms | 5 ms", u"10.0.0.9\n"}},
               {Ping(1, kTarget, 5), tracing},
               2});
  s.push_back({"DestinationAtHopFive",
               {kTarget},
               30,
               1,
               [](uint8_t ttl, int) { return ttl < 5 ? Router(ttl) : Reply(kTarget); },
               true,
               0,
               {{u"  1 / 0 ms | 0 ms | 0 ms", u"10.0.1.1\n"},
                {u"  2 / 0 ms | 0 ms | 0 ms", u"10.0.2.1\n"},
                {u"  3 / 0 ms | 0 ms | 0 ms", u"10.0.3.1\n"},
                {u"  4 / 0 ms | 0 ms | 0 ms", u"10.0.4.1\n"},
                {u"  5 / 0 ms | 0 ms | 0 ms", u"10.0.0.9\n"}},
               {Ping(1, kTarget, 0), Ping(1, "10.0.4.1", 0), Ping(1, "10.0.3.1", 0),
                Ping(1, "10.0.2.1", 0), Ping(1, "10.0.1.1", 0), tracing},
               5});
  {
    Scenario never{"NeverAnswersFillsTheHopLimit",
                   {kTarget},
                   30,
                   3,
                   [](uint8_t, int) { return NoAnswer(); },
                   true,
                   0,
                   {},
                   {tracing},
                   30};
    for (int hop = 1; hop <= 30; ++hop) never.rows.push_back({TimeoutRow(hop), u""});
    s.push_back(never);
  }
  s.push_back({"HopLimitZero", {kTarget}, 0, 3, nullptr, true, 0, {}, {tracing}, 0});
  s.push_back({"ThreeAddressesTraceTheFirst",
               {kTarget, "10.0.0.10", "10.0.0.11"},
               30,
               1,
               [](uint8_t, int) { return Reply(kTarget, 7); },
               true,
               0,
               {{u"  1 / 7 ms | 7 ms | 7 ms", u"10.0.0.9\n"}},
               {Ping(1, kTarget, 7), TracingTo("target", "10.0.0.11"),
                TracingTo("target", "10.0.0.10"), tracing},
               1});
  s.push_back({"UnresolvableHost",
               {},
               30,
               3,
               nullptr,
               false,
               WSAHOST_NOT_FOUND,
               {},
               {Error(u"Couldn't resolve host \"target\"")},
               0});
  {
    Scenario no_handle{"NoHandle",
                       {kTarget},
                       30,
                       3,
                       nullptr,
                       false,
                       ERROR_ACCESS_DENIED,
                       {{kWait, u""}},
                       {Info(u"Check for Admin rights (system permissions)"),
                        Error(u"ICMP handle Error"), tracing},
                       0};
    no_handle.no_handle = true;
    s.push_back(no_handle);
  }
  {
    Scenario stop{"OnPingFalseCancels",
                  {kTarget},
                  30,
                  3,
                  [](uint8_t ttl, int) { return Router(ttl, 1); },
                  false,
                  ERROR_CANCELLED,
                  {{kWait, u""}},
                  {Ping(2, "10.0.1.1", 1), Ping(1, "10.0.1.1", 1), tracing},
                  2};
    stop.stop_ping = 2;
    s.push_back(stop);
  }
  {
    Scenario stop{"OnHopFalseCancels",
                  {kTarget},
                  30,
                  1,
                  [](uint8_t ttl, int) { return Router(ttl, 1); },
                  false,
                  ERROR_CANCELLED,
                  {{u"  1 / 1 ms | 1 ms | 1 ms", u"10.0.1.1\n"},
                   {u"  2 / 1 ms | 1 ms | 1 ms", u"10.0.2.1\n"}},
                  {Ping(1, "10.0.2.1", 1), Ping(1, "10.0.1.1", 1), tracing},
                  2};
    stop.stop_hop = 2;
    s.push_back(stop);
  }
  // Nothing behind an unreachable answer can answer: the hop ends at that answer with the
  // router's address and the outcome in the time-out layout, one error line names the router and
  // the code, and the trace ends there.
  s.push_back({"UnreachableAnswerEndsTheTrace",
               {kTarget},
               30,
               3,
               [](uint8_t ttl, int) {
                 return ttl == 1
                            ? Router(1, 2)
                            : testing::UnreachableReply("10.0.2.1", 1, IP_DEST_HOST_UNREACHABLE);
               },
               true,
               0,
               {{u"  1 / 2 ms | 2 ms | 2 ms", u"10.0.1.1\n"},
                {u"  2 / * | * | * Host unreachable\n", u"10.0.2.1\n"}},
               {Error(u"Host unreachable from 10.0.2.1 (ICMP code 1)"), Ping(3, "10.0.1.1", 2),
                Ping(2, "10.0.1.1", 2), Ping(1, "10.0.1.1", 2), tracing},
               4});
  // The destination's own unreachable answer, after answered pings of the hop, ends it the same
  // way.
  s.push_back(
      {"UnreachableAfterAnsweredPings",
       {kTarget},
       30,
       3,
       [](uint8_t, int n) {
         return n == 1 ? Reply(kTarget, 1)
                       : testing::UnreachableReply(kTarget, 2, IP_DEST_PROT_UNREACHABLE);
       },
       true,
       0,
       {{u"  1 / * | * | * Protocol unreachable\n", u"10.0.0.9\n"}},
       {Error(u"Protocol unreachable from 10.0.0.9 (ICMP code 2)"), Ping(1, kTarget, 1), tracing},
       2});
  // A request the system refuses to send is no time-out: the row names the system's reason, one
  // error line names it with the address, and the trace stops at once with the code.
  s.push_back(
      {"SendFailureStopsAtOnce",
       {kTarget},
       30,
       3,
       [](uint8_t, int) { return testing::SendFails(IP_DEST_NET_UNREACHABLE, ENETUNREACH); },
       false,
       IP_DEST_NET_UNREACHABLE,
       {{u"  1 / * | * | * Sending packet failed. Network is unreachable\n", u""}},
       {Error(u"Sending to 10.0.0.9 failed: Network is unreachable"), tracing},
       1});
  s.push_back({"SendNotPermittedAfterAnAnsweredHop",
               {kTarget},
               30,
               1,
               [](uint8_t ttl, int) {
                 return ttl == 1 ? Router(1, 0) : testing::SendFails(IP_GENERAL_FAILURE, EPERM);
               },
               false,
               IP_GENERAL_FAILURE,
               {{u"  1 / 0 ms | 0 ms | 0 ms", u"10.0.1.1\n"},
                {u"  2 / * | * | * Sending packet failed. Operation not permitted\n", u""}},
               {Error(u"Sending to 10.0.0.9 failed: Operation not permitted"),
                Ping(1, "10.0.1.1", 0), tracing},
               2});
  return s;
}

class TraceScenarioTest : public testing::EngineFixture,
                          public ::testing::WithParamInterface<Scenario> {};

TEST_P(TraceScenarioTest, RowsMessagesAndResult) {
  const Scenario& sc = GetParam();
  if (!sc.addresses.empty()) {
    for (const char* a : sc.addresses) resolver_.hosts["target"].push_back(Ip(a));
  }
  if (sc.script) provider_.script = sc.script;
  provider_.fail_create = sc.no_handle;

  MemoryListView hops;
  MemoryListView messages;
  StoppingTrace trace(&hops, &messages, sc.stop_ping, sc.stop_hop);
  SetLastError(0);
  const bool ok = trace.Trace(u"target", sc.max_hops, 1234, sc.pings);
  const uint32_t error = GetLastError();

  EXPECT_EQ(ok, sc.expect_ok);
  if (!sc.expect_ok) {
    EXPECT_EQ(error, sc.expect_error);
  }
  std::vector<Row> rows;
  for (const auto& r : hops.Rows()) {
    rows.push_back({r.cells[0], r.cells[1]});
    EXPECT_EQ(r.image, kImageNone);
  }
  EXPECT_EQ(rows, sc.rows);
  std::vector<Line> lines;
  for (const auto& r : messages.Rows()) lines.push_back({r.image, r.cells[0]});
  EXPECT_EQ(lines, sc.messages);
  ASSERT_EQ(provider_.sent.size(), sc.sends);
  // Every echo: to the first address, 32 bytes of 0x45, the hop's TTL, the time-out given, a
  // reply buffer of one record plus 32 bytes.
  uint8_t last_ttl = 0;
  for (const testing::SentEcho& e : provider_.sent) {
    EXPECT_EQ(e.destination, Ip(kTarget));
    EXPECT_EQ(e.size, 32);
    EXPECT_TRUE(e.data_is_fill);
    EXPECT_EQ(e.timeout, 1234u);
    EXPECT_EQ(e.reply_size, sizeof(IcmpEchoReply) + 32);
    EXPECT_GE(e.ttl, last_ttl);
    last_ttl = e.ttl;
  }
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceScenarioTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

using TraceRouteTest = testing::EngineFixture;

TEST_F(TraceRouteTest, HopStatsOfAMixedHop) {
  // 3, 4, 4 ms give 3 / 3 / 4; a hop that ends early keeps the first failure's error and the
  // times of what was answered before it; a hop with no answer has zero times.
  resolver_.hosts["target"] = {Ip(kTarget)};
  provider_.script = [](uint8_t ttl, int n) {
    static const uint32_t rtts[] = {3, 4, 4};
    if (ttl == 1) return Router(1, rtts[n - 1]);
    if (ttl == 2) return n == 1 ? Router(2, 9) : NoAnswer();
    if (ttl == 3) return NoAnswer();
    return Reply(kTarget, 0);
  };
  MemoryListView hops, messages;
  StoppingTrace trace(&hops, &messages, 0, 0);
  ASSERT_TRUE(trace.Trace(u"target", 30, 100, 3));
  ASSERT_EQ(trace.hops_.size(), 4u);
  const HopStats& first = trace.hops_[0];
  EXPECT_EQ(first.Error, 0u);
  EXPECT_EQ(first.Address, Ip("10.0.1.1"));
  EXPECT_EQ(first.MinTime, 3u);
  EXPECT_EQ(first.AvgTime, 3u);
  EXPECT_EQ(first.MaxTime, 4u);
  EXPECT_EQ(first.Answered, 3u);
  const HopStats& second = trace.hops_[1];
  EXPECT_EQ(second.Error, IP_REQ_TIMED_OUT);
  EXPECT_EQ(second.Address, Ip("10.0.2.1"));  // the last answer received
  EXPECT_EQ(second.MinTime, 9u);
  EXPECT_EQ(second.AvgTime, 9u);
  EXPECT_EQ(second.MaxTime, 9u);
  EXPECT_EQ(second.Answered, 1u);
  const HopStats& third = trace.hops_[2];
  EXPECT_EQ(third.Error, IP_REQ_TIMED_OUT);
  EXPECT_EQ(third.Address, 0u);
  EXPECT_EQ(third.MinTime, 0u);
  EXPECT_EQ(third.AvgTime, 0u);
  EXPECT_EQ(third.MaxTime, 0u);
  EXPECT_EQ(third.Answered, 0u);
}

TEST_F(TraceRouteTest, LoadFailuresReportOnceThroughOnError) {
  struct Case {
    const char* name;
    void (*breaks)(ProviderIcmpLibrary*);
    std::u16string text;
  } cases[] = {
      {"start-up", [](ProviderIcmpLibrary* l) { l->fail_start_up = true; },
       u"Failed to find Winsock 1.1 or better"},
      {"library", [](ProviderIcmpLibrary* l) { l->fail_load = true; },
       u"Could not load up the ICMP.DLL"},
      {"create", [](ProviderIcmpLibrary* l) { l->lacks_create_file = true; },
       u"Could not load ICMP functions in the ICMP.DLL"},
      {"send", [](ProviderIcmpLibrary* l) { l->lacks_send_echo = true; },
       u"Could not load ICMP functions in the ICMP.DLL"},
      {"close", [](ProviderIcmpLibrary* l) { l->lacks_close_handle = true; },
       u"Could not load ICMP functions in the ICMP.DLL"},
  };
  resolver_.hosts["target"] = {Ip(kTarget)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedEchoProvider provider;
    ProviderIcmpLibrary library(&provider);
    c.breaks(&library);
    IcmpLibrary* previous = SetIcmpLibraryForTest(&library);
    ResetIcmpApiForTest(&EngineIcmpApi());
    MemoryListView hops, messages;
    CMyTraceRoute trace(&hops, &messages);
    EXPECT_FALSE(trace.Trace(u"target", 30, 100, 3));
    EXPECT_FALSE(trace.Trace(u"target", 30, 100, 3));  // not tried again, not reported again
    const auto lines = messages.Rows();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].cells[0], c.text);
    EXPECT_EQ(lines[0].image, kImageError);
    EXPECT_EQ(hops.RowCount(), 0);
    EXPECT_TRUE(resolver_.asked.empty());
    EXPECT_EQ(library.start_up_calls.load(), 1);
    if (std::string(c.name) != "start-up" && std::string(c.name) != "library") {
      EXPECT_EQ(library.lookups.load(), 3) << "all three entry points are looked up";
    }
    EXPECT_TRUE(provider.sent.empty());
    ResetIcmpApiForTest(&EngineIcmpApi());
    SetIcmpLibraryForTest(previous);
    EXPECT_EQ(library.clean_up_calls.load(), 1);
  }
}

TEST_F(TraceRouteTest, InstanceStaysLoadedAcrossTracesAndUnloadsOnce) {
  resolver_.hosts["target"] = {Ip(kTarget)};
  provider_.script = [](uint8_t, int) { return Reply(kTarget); };
  CMyTraceRoute trace(nullptr, nullptr);
  EXPECT_TRUE(trace.Trace(u"target", 30, 100, 3));
  EXPECT_TRUE(trace.Trace(u"target", 30, 100, 3));
  EXPECT_EQ(library_.load_calls.load(), 1);
  EXPECT_TRUE(EngineIcmpApi().loadTried);
  EXPECT_TRUE(EngineIcmpApi().Usable());
  UnloadIcmpApi(&EngineIcmpApi());
  EXPECT_EQ(library_.unload_calls.load(), 1);
  EXPECT_EQ(library_.clean_up_calls.load(), 1);
  EXPECT_FALSE(EngineIcmpApi().Usable());
  EXPECT_EQ(provider_.sent.size(), 6u);
}

TEST_F(TraceRouteTest, EchoLeavesTheResultAsItWasExceptWhatItSets) {
  provider_.script = [](uint8_t, int n) {
    return n == 1 ? Reply("10.0.0.1", 6, IP_TTL_EXPIRED_TRANSIT) : NoAnswer();
  };
  ASSERT_TRUE(LoadIcmpApi(&EngineIcmpApi(), nullptr));
  CTraceRoute trace(nullptr);
  EchoResult result;
  result.Error = 77;
  ASSERT_TRUE(trace.Echo(Ip(kTarget), &result, 1, 100, 32));
  // A router's time-exceeded answer is a reply: its address; Error is not touched.
  EXPECT_EQ(result.Error, 77u);
  EXPECT_EQ(result.Address, Ip("10.0.0.1"));
  EXPECT_EQ(result.RoundTripTime, 6u);
  result.Error = 0;
  ASSERT_TRUE(trace.Echo(Ip(kTarget), &result, 1, 100, 32));
  EXPECT_EQ(result.Error, IP_REQ_TIMED_OUT);
  EXPECT_EQ(result.Address, Ip("10.0.0.1"));
  // No notification target: a handle failure returns false and reports nothing.
  provider_.fail_create = true;
  EXPECT_FALSE(trace.Echo(Ip(kTarget), &result, 1, 100, 32));
}

TEST_F(TraceRouteTest, SmallDataSizeStillGetsEightSpareBytes) {
  provider_.script = [](uint8_t, int) { return Reply(kTarget); };
  ASSERT_TRUE(LoadIcmpApi(&EngineIcmpApi(), nullptr));
  CTraceRoute trace(nullptr);
  EchoResult result;
  ASSERT_TRUE(trace.Echo(Ip(kTarget), &result, 1, 100, 3));
  ASSERT_EQ(provider_.sent.size(), 1u);
  EXPECT_EQ(provider_.sent[0].reply_size, sizeof(IcmpEchoReply) + 8);
}

// Every unreachable answer ends its row with its own text and its line names the code.
TEST_F(TraceRouteTest, UnreachableTextsOfEveryKind) {
  struct Case {
    UnreachableAnswer answer;
    const char16_t* row;
    const char16_t* line;
  } cases[] = {
      {IcmpUnreachable(3, 0, 0), u"Network unreachable",
       u"Network unreachable from 10.0.2.1 (ICMP code 0)"},
      {IcmpUnreachable(3, 3, 0), u"Port unreachable",
       u"Port unreachable from 10.0.2.1 (ICMP code 3)"},
      {IcmpUnreachable(3, 4, 1400), u"Fragmentation needed (MTU 1400)",
       u"Fragmentation needed (MTU 1400) from 10.0.2.1 (ICMP code 4)"},
      {IcmpUnreachable(3, 4, 0), u"Fragmentation needed",
       u"Fragmentation needed from 10.0.2.1 (ICMP code 4)"},
      {IcmpUnreachable(3, 13, 0), u"Communication administratively prohibited",
       u"Communication administratively prohibited from 10.0.2.1 (ICMP code 13)"},
      {IcmpUnreachable(3, 5, 0), u"Destination address is not reachable",
       u"Destination address is not reachable from 10.0.2.1 (ICMP code 5)"},
      {Icmpv6Unreachable(1, 3, 0), u"Host unreachable",
       u"Host unreachable from 10.0.2.1 (ICMPv6 code 3)"},
  };
  for (const Case& c : cases) {
    HopStats stats;
    stats.Error = IP_DEST_UNREACHABLE;
    stats.Address = Ip("10.0.2.1");
    stats.Unreachable = c.answer;
    EXPECT_EQ(HopDurationText(7, stats), u"  7 / * | * | * " + std::u16string(c.row) + u"\n");
    EXPECT_EQ(UnreachableErrorText(c.answer, IpAddress::V4(Ip("10.0.2.1"))), c.line);
  }
}

TEST_F(TraceRouteTest, EndTellsHowTheTraceEnded) {
  resolver_.hosts["target"] = {Ip(kTarget)};
  struct Case {
    const char* what;
    std::function<ScriptedAnswer(uint8_t, int)> script;
    TraceEnd end;
  } cases[] = {
      {"reached", [](uint8_t, int) { return Reply(kTarget); }, TraceEnd::kReached},
      {"hop limit", [](uint8_t, int) { return NoAnswer(); }, TraceEnd::kHopLimit},
      {"unreachable",
       [](uint8_t, int) {
         return testing::UnreachableReply("10.0.1.1", 0, IP_DEST_NET_UNREACHABLE);
       },
       TraceEnd::kUnreachable},
      {"send failed",
       [](uint8_t, int) { return testing::SendFails(IP_DEST_NET_UNREACHABLE, ENETUNREACH); },
       TraceEnd::kSendFailed},
  };
  for (const Case& c : cases) {
    provider_.script = c.script;
    MemoryListView hops, messages;
    CMyTraceRoute trace(&hops, &messages);
    EXPECT_EQ(trace.end(), TraceEnd::kNotRun);
    trace.Trace(u"target", 30, 100, 1);
    EXPECT_EQ(trace.end(), c.end) << c.what;
  }
  MemoryListView hops, messages;
  CMyTraceRoute trace(&hops, &messages);
  trace.Trace(u"nowhere", 30, 100, 1);
  EXPECT_EQ(trace.end(), TraceEnd::kNotStarted);
  provider_.fail_create = true;
  trace.Trace(u"target", 30, 100, 1);
  EXPECT_EQ(trace.end(), TraceEnd::kNoHandle);
}

TEST_F(TraceRouteTest, ZeroPingsPerHopIsRefused) {
  resolver_.hosts["target"] = {Ip(kTarget)};
  MemoryListView hops, messages;
  CMyTraceRoute trace(&hops, &messages);
  EXPECT_FALSE(trace.Trace(u"target", 30, 100, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(hops.RowCount(), 0);
  EXPECT_TRUE(provider_.sent.empty());
}

TEST_F(TraceRouteTest, CancelledRunStopsAfterTheEcho) {
  resolver_.hosts["target"] = {Ip(kTarget)};
  auto token = std::make_shared<CancelToken>();
  provider_.script = [token](uint8_t, int) {
    token->Cancel();
    return NoAnswer(ERROR_CANCELLED);
  };
  ScopedCancelToken scope(token);
  MemoryListView hops, messages;
  CMyTraceRoute trace(&hops, &messages);
  EXPECT_FALSE(trace.Trace(u"target", 30, 100, 3));
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  EXPECT_EQ(provider_.sent.size(), 1u);
  EXPECT_EQ(hops.RowCount(), 1);
}

TEST_F(TraceRouteTest, LongUnresolvableHostIsShortenedToTheTextLimit) {
  struct Case {
    std::u16string host;
    size_t length;
    std::u16string ending;
  } cases[] = {
      {std::u16string(999, u'h'), 1023, u"hhh\""},  // "Couldn't resolve host \"" is 23 units
      {std::u16string(1000, u'h'), 1023, u"h..."},
      {std::u16string(1023, u'h'), 1023, u"h..."},
  };
  for (const Case& c : cases) {
    const std::u16string text = ResolveFailureText(c.host);
    EXPECT_EQ(text.size(), c.length);
    EXPECT_EQ(text.substr(text.size() - 4), c.ending);
    EXPECT_EQ(text.substr(0, 23), u"Couldn't resolve host \"");
  }
  // A surrogate pair at the cut is dropped whole.
  std::u16string host(996, u'h');
  host += u"\U0001F600\U0001F600";
  const std::u16string text = ResolveFailureText(host);
  EXPECT_EQ(text.substr(text.size() - 4), u"h...");
  EXPECT_EQ(text.size(), 1022u);

  MemoryListView hops, messages;
  CMyTraceRoute trace(&hops, &messages);
  EXPECT_FALSE(trace.Trace(std::u16string(1023, u'x'), 30, 100, 3));
  const auto lines = messages.Rows();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].cells[0].size(), 1023u);
}

TEST(MessageListTest, AddMessageRemovesLineFeedsAndTrims) {
  MemoryListView list;
  AddMessage(&list, kImageWarning, u"  first\n");
  AddMessage(&list, kImageError, u"\n\tsec\nond line \r\n");
  AddMessage(&list, kImageInfo, u"");
  AddMessage(nullptr, kImageInfo, u"ignored");
  const auto rows = list.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cells[0], u"");
  EXPECT_EQ(rows[1].cells[0], u"second line");
  EXPECT_EQ(rows[1].image, kImageError);
  EXPECT_EQ(rows[2].cells[0], u"first");
  EXPECT_EQ(rows[2].image, kImageWarning);
}

TEST(MessageListTest, InsertListItemKeepsTheTextAndPlace) {
  MemoryListView list;
  EXPECT_EQ(InsertListItem(&list, 0, u"b\n", kImageInfo), 0);
  EXPECT_EQ(InsertListItem(&list, 0, u" a ", kImageError), 0);
  EXPECT_EQ(InsertListItem(&list, 2, u"c", kImageWarning), 2);
  EXPECT_EQ(InsertListItem(nullptr, 0, u"x", kImageInfo), -1);
  const auto rows = list.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cells[0], u" a ");
  EXPECT_EQ(rows[1].cells[0], u"b\n");
  EXPECT_EQ(rows[2].cells[0], u"c");
}

}  // namespace
}  // namespace korvelin
