#include "trace/ping_run.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/last_error.h"
#include "platform/resolver.h"
#include "testing/netns_test_util.h"
#include "trace/memory_list_view.h"

namespace korvelin {
namespace {

class TextCollector : public TraceTextOwner {
 public:
  void OnTraceText(const std::u16string& text) override { texts.push_back(text); }
  std::vector<std::u16string> texts;
};

class FailingResolver : public Resolver {
 public:
  bool ResolveV4(const std::string&, std::vector<uint32_t>*, uint32_t* error) override {
    *error = 11001;
    return false;
  }
  bool ReverseLookupV4(uint32_t, std::string*) override { return false; }
};

class PingRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadLngTable(); }
  void SetUp() override { SetCurrentLng(1); }
};

std::vector<std::u16string> Lines(MemoryListView& list) {
  std::vector<std::u16string> lines;
  for (auto& row : list.Rows()) lines.push_back(row.cells[0]);
  return lines;
}

TEST_F(PingRunTest, ResultLineCharacterForCharacter) {
  PingReply reply;
  reply.Address = inet_addr("10.0.0.1");
  reply.RoundTripTime = 12;
  reply.Ttl = 110;
  EXPECT_EQ(PingResultLine(1, reply), u"Answer  1 : 10.0.0.1  // 32 Byte //  12 ms // 110 TTL");
  reply.RoundTripTime = 0;
  EXPECT_EQ(PingResultLine(3, reply), u"Answer  3 : 10.0.0.1  // 32 Byte //  0 ms // 110 TTL");
  SetCurrentLng(0);
  std::u16string german = GetLngString(46) + u" 2 :";
  EXPECT_EQ(PingResultLine(2, reply).substr(0, german.size()), german);
}

TEST_F(PingRunTest, ProbeLinesNameTheProtocolAndTheBytesCarried) {
  PingReply reply;
  reply.Address = inet_addr("10.0.0.1");
  reply.RoundTripTime = 12;
  reply.Ttl = 110;
  PingReply reply6 = reply;
  reply6.Address = 0;
  ASSERT_TRUE(ParseIpv6Literal("fd00::1", &reply6.Address6));
  ProbeOptions icmp, udp, tcp;
  udp.kind = ProbeKind::kUdp;
  tcp.kind = ProbeKind::kTcp;
  tcp.port = 443;
  const struct {
    const PingReply& reply;
    const ProbeOptions& probe;
    std::u16string line;
  } cases[] = {
      // ICMP: the ping's line as it always was.
      {reply, icmp, u"Answer  1 : 10.0.0.1  // 32 Byte //  12 ms // 110 TTL"},
      {reply, udp, u"Answer  1 : 10.0.0.1  // 32 Byte //  12 ms // 110 TTL (UDP 33434)"},
      {reply6, tcp, u"Answer  1 : fd00::1  // 0 Byte //  12 ms // 110 TTL (TCP 443)"},
  };
  for (const auto& c : cases) EXPECT_EQ(PingResultLine(1, c.reply, c.probe), c.line);
}

// In a namespace of its own (only loopback): UDP and TCP pings of loopback are answered at once
// (the port unreachable, the refused connection) with the protocol named; to an address without
// a route every kind of ping says why its request could not be sent, then its error; a host
// that does not resolve gets the fixed text and its error at every ping of every kind, and a
// destination that is no host's address its one line, which ends the run.
TEST_F(PingRunTest, ProbePingsInANamespaceOfTheirOwn) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  ProbeOptions icmp, udp, tcp;
                  udp.kind = ProbeKind::kUdp;
                  tcp.kind = ProbeKind::kTcp;
                  tcp.port = 9;
                  const struct {
                    const char16_t* host;
                    const ProbeOptions& probe;
                    const char16_t* prefix;  // of each answer line, before its time
                    const char16_t* suffix;
                  } answered[] = {
                      {u"127.0.0.1", udp, u" : 127.0.0.1  // 32 Byte //  ",
                       u" ms // 110 TTL (UDP 33434)"},
                      {u"::1", udp, u" : ::1  // 32 Byte //  ", u" ms // 110 TTL (UDP 33434)"},
                      {u"127.0.0.1", tcp, u" : 127.0.0.1  // 0 Byte //  ",
                       u" ms // 110 TTL (TCP 9)"},
                      {u"[::1]", tcp, u" : ::1  // 0 Byte //  ", u" ms // 110 TTL (TCP 9)"},
                  };
                  for (const auto& c : answered) {
                    MemoryListView list;
                    TextCollector owner;
                    PingRun(
                        &list, &owner, [&] { return std::u16string(c.host); }, 3, c.probe);
                    KORVELIN_CHILD_CHECK(owner.texts.empty());
                    const auto lines = Lines(list);
                    KORVELIN_CHILD_CHECK(lines.size() == 3);
                    for (int i = 0; i < 3; ++i) {
                      const std::u16string start =
                          u"Answer  " + std::u16string(1, u'3' - i) + c.prefix;
                      KORVELIN_CHILD_CHECK(lines[i].starts_with(start));
                      KORVELIN_CHILD_CHECK(lines[i].ends_with(c.suffix));
                    }
                  }
                  const struct {
                    const char16_t* host;
                    const ProbeOptions& probe;
                    const char16_t* reason;
                  } unsent[] = {
                      {u"10.77.9.1", icmp, u"Sending to 10.77.9.1 failed: Network is unreachable\n"},
                      {u"10.77.9.1", udp, u"Sending to 10.77.9.1 failed: Network is unreachable\n"},
                      {u"fd00:77:9::1", tcp,
                       u"Sending to fd00:77:9::1 failed: Network is unreachable\n"},
                  };
                  for (const auto& c : unsent) {
                    MemoryListView list;
                    TextCollector owner;
                    PingRun(
                        &list, &owner, [&] { return std::u16string(c.host); }, 3, c.probe);
                    KORVELIN_CHILD_CHECK(list.RowCount() == 0);
                    KORVELIN_CHILD_CHECK(owner.texts.size() == 6);
                    for (size_t i = 0; i < owner.texts.size(); i += 2) {
                      KORVELIN_CHILD_CHECK(owner.texts[i] == c.reason);
                      KORVELIN_CHILD_CHECK(owner.texts[i + 1] == u"Error 11002");
                    }
                    KORVELIN_CHILD_CHECK(GetLastSendErrno() == ENETUNREACH);
                  }
                  // Every kind resolves as the ICMP ping does, with its texts.
                  FailingResolver failing;
                  for (const ProbeOptions* probe : {&icmp, &udp, &tcp}) {
                    std::fprintf(stderr, "%s\n", ProbeKindName(probe->kind).data());
                    Resolver* previous = SetDefaultResolverForTest(&failing);
                    MemoryListView list;
                    TextCollector owner;
                    PingRun(
                        &list, &owner, [] { return std::u16string(u"nowhere.test"); }, 2,
                        *probe);
                    SetDefaultResolverForTest(previous);
                    KORVELIN_CHILD_CHECK(list.RowCount() == 0);
                    KORVELIN_CHILD_CHECK(
                        owner.texts ==
                        (std::vector<std::u16string>{
                            u"Host kann nicht aufgelöst werden nowhere.test\n", u"Error 11001",
                            u"Host kann nicht aufgelöst werden nowhere.test\n", u"Error 11001"}));
                    TextCollector refused;
                    PingRun(
                        &list, &refused, [] { return std::u16string(u"224.0.0.1"); }, 3,
                        *probe);
                    KORVELIN_CHILD_CHECK(list.RowCount() == 0);
                    KORVELIN_CHILD_CHECK(
                        refused.texts ==
                        (std::vector<std::u16string>{
                            u"224.0.0.1 is a multicast address, not a host: nothing is sent\n"}));
                  }
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

TEST_F(PingRunTest, LoopbackAnswersNewestFirstWithFixedParameters) {
  MemoryListView list;
  list.AppendRow(u"line of an earlier run");
  TextCollector owner;
  int reads = 0;
  std::vector<uint8_t> ttls, sizes;
  std::vector<uint32_t> timeouts;
  PingFunction recording = [&](TraceTextOwner* o, const std::u16string& host, PingReply* reply,
                               uint8_t ttl, uint32_t timeout, uint8_t size) {
    ttls.push_back(ttl);
    timeouts.push_back(timeout);
    sizes.push_back(size);
    return PingHost(o, host, reply, ttl, timeout, size);
  };
  PingRun(
      &list, &owner,
      [&] {
        ++reads;
        return std::u16string(u"127.0.0.1");
      },
      3, recording);
  EXPECT_EQ(reads, 3);  // the host is read again before every echo
  EXPECT_EQ(ttls, (std::vector<uint8_t>{110, 110, 110}));
  EXPECT_EQ(timeouts, (std::vector<uint32_t>{5000, 5000, 5000}));
  EXPECT_EQ(sizes, (std::vector<uint8_t>{32, 32, 32}));
  ASSERT_TRUE(owner.texts.empty()) << "ICMP on loopback not available here";
  auto lines = Lines(list);
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::u16string prefix =
        u"Answer  " + std::u16string(1, u'3' - i) + u" : 127.0.0.1  // 32 Byte //  ";
    EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix);
    EXPECT_TRUE(lines[i].ends_with(u" ms // 110 TTL"));
  }
  for (auto& row : list.Rows()) EXPECT_EQ(row.image, kImageNone);
}

TEST_F(PingRunTest, FailuresAreTextedAndEveryEchoIsTried) {
  MemoryListView list;
  TextCollector owner;
  std::vector<std::u16string> hosts;
  int call = 0;
  PingFunction scripted = [&](TraceTextOwner*, const std::u16string& host, PingReply* reply,
                              uint8_t, uint32_t, uint8_t) {
    hosts.push_back(host);
    if (++call == 2) {
      reply->Address = inet_addr("10.0.0.1");
      reply->Ttl = 110;
      return true;
    }
    SetLastError(call == 1 ? 11010 : 59);
    return false;
  };
  std::u16string long_host(250, u'h');
  PingRun(
      &list, &owner, [&] { return long_host; }, 3, scripted);
  EXPECT_EQ(owner.texts, (std::vector<std::u16string>{u"Error 11010", u"Error 59"}));
  EXPECT_EQ(Lines(list),
            (std::vector<std::u16string>{u"Answer  2 : 10.0.0.1  // 32 Byte //  0 ms // 110 TTL"}));
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0], std::u16string(199, u'h'));
}

TEST_F(PingRunTest, UnresolvableHostSendsResolveTextThenErrorText) {
  FailingResolver failing;
  Resolver* previous = SetDefaultResolverForTest(&failing);
  MemoryListView list;
  TextCollector owner;
  PingRun(
      &list, &owner, [] { return std::u16string(u"nowhere.test"); }, 3);
  SetDefaultResolverForTest(previous);
  EXPECT_EQ(list.RowCount(), 0);
  ASSERT_EQ(owner.texts.size(), 6u);
  EXPECT_NE(owner.texts[0].find(u"nowhere.test"), std::u16string::npos);
  EXPECT_EQ(owner.texts[1].substr(0, 6), u"Error ");
}

TEST_F(PingRunTest, NothingForZeroCount) {
  MemoryListView list;
  list.AppendRow(u"old");
  int calls = 0;
  PingRun(
      &list, nullptr, [] { return std::u16string(u"x"); }, 0,
      [&](TraceTextOwner*, const std::u16string&, PingReply*, uint8_t, uint32_t, uint8_t) {
        ++calls;
        return false;
      });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(list.RowCount(), 0);
}

}  // namespace
}  // namespace korvelin
