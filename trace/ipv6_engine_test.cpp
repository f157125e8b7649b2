// The trace, the ping mode's echo and the name look-up over IPv6, on the scripted provider: the
// same rules and texts as over IPv4, with the IPv6 address texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "probe/icmp_status.h"
#include "platform/last_error.h"
#include "platform/utf.h"
#include "trace/host_name_query.h"
#include "trace/memory_list_view.h"
#include "trace/ping_run.h"
#include "testing/scripted_echo.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

using testing::Ip;
using testing::Ip6;
using testing::NoAnswer;
using testing::Reply;
using testing::ReplyV6;
using testing::ScriptedAnswer;

constexpr char kTarget6[] = "fd00:77:3::2";

struct Row {
  std::u16string duration;
  std::u16string ip;
  bool operator==(const Row&) const = default;
};
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << ToUtf8(r.duration) << "|" << ToUtf8(r.ip) << "}";
}

std::vector<Row> Rows(MemoryListView& list) {
  std::vector<Row> rows;
  for (const auto& r : list.Rows()) rows.push_back({r.cells[0], r.cells[1]});
  return rows;
}

std::vector<std::u16string> Lines(MemoryListView& list) {
  std::vector<std::u16string> lines;
  for (const auto& r : list.Rows()) lines.push_back(r.cells[0]);
  return lines;
}

class Ipv6EngineTest : public testing::EngineFixture {
 protected:
  void TearDown() override {
    SetAddressFamilyChoice(AddressFamilyChoice::kAuto);
    EngineFixture::TearDown();
  }
};

TEST_F(Ipv6EngineTest, TraceOfAnIpv6OnlyNameUsesTheIpv6TextsAndRules) {
  resolver_.hosts6["six"] = {Ip6(kTarget6), Ip6("fd00:77:3::3")};
  provider_.script = [](uint8_t ttl, int n) -> ScriptedAnswer {
    if (ttl == 1) return ReplyV6("fd00:77::2", n, IP_HOP_LIMIT_EXCEEDED);
    if (ttl == 2) return NoAnswer();  // a silent router
    if (ttl == 3) return ReplyV6("fd00:77:2::2", 1, IP_HOP_LIMIT_EXCEEDED);
    return ReplyV6(kTarget6, 2);
  };
  MemoryListView hops, messages;
  CMyTraceRoute trace(&hops, &messages);
  ASSERT_TRUE(trace.Trace(u"six", 30, 2000, 3));
  EXPECT_EQ(Rows(hops), (std::vector<Row>{
                            {u"  1 / 1 ms | 2 ms | 3 ms", u"fd00:77::2\n"},
                            {u"  2 / * | * | * Request timed out\n", u""},
                            {u"  3 / 1 ms | 1 ms | 1 ms", u"fd00:77:2::2\n"},
                            {u"  4 / 2 ms | 2 ms | 2 ms", u"fd00:77:3::2\n"},
                        }));
  const std::vector<std::u16string> lines = Lines(messages);
  ASSERT_GE(lines.size(), 2u);
  // One "Tracing to" line per address in resolver order, the last uppermost below the pings.
  EXPECT_EQ(lines[lines.size() - 1], u"Tracing to six [fd00:77:3::2]");
  EXPECT_EQ(lines[lines.size() - 2], u"Tracing to six [fd00:77:3::3]");
  EXPECT_EQ(lines[0], u"Ping-Result: 3, IP: fd00:77:3::2, RTT: 2");
  EXPECT_EQ(lines[lines.size() - 3], u"Ping-Result: 1, IP: fd00:77::2, RTT: 1");
  // Every echo went to the first address over ICMPv6 with hop limits 1, 2, ... and 32 bytes of
  // 0x45.
  std::vector<uint8_t> hop_limits;
  for (const testing::SentEcho& e : provider_.sent) {
    EXPECT_EQ(IpAddressText(e.destination6), kTarget6);
    EXPECT_EQ(e.destination, 0u);
    EXPECT_TRUE(e.data_is_fill);
    EXPECT_EQ(e.size, 32);
    EXPECT_EQ(e.timeout, 2000u);
    hop_limits.push_back(e.ttl);
  }
  EXPECT_EQ(hop_limits, (std::vector<uint8_t>{1, 1, 1, 2, 3, 3, 3, 4, 4, 4}));
}

TEST_F(Ipv6EngineTest, FamilyOfTheTraceFollowsTheTextAndTheChoice) {
  resolver_.hosts["both"] = {Ip("10.0.0.9")};
  resolver_.hosts6["both"] = {Ip6(kTarget6)};
  provider_.script = [](uint8_t, int) {
    ScriptedAnswer a = Reply("10.0.0.9");
    a.address6 = Ip6(kTarget6);
    return a;
  };
  struct Case {
    const char* host;
    AddressFamilyChoice choice;
    const char* tracing;  // the address of the "Tracing to" line
    bool v6;
  } cases[] = {
      {"both", AddressFamilyChoice::kAuto, "10.0.0.9", false},
      {"both", AddressFamilyChoice::kPreferIpv6, kTarget6, true},
      {"both", AddressFamilyChoice::kIpv6Only, kTarget6, true},
      {"[fd00:77:3::2]", AddressFamilyChoice::kAuto, kTarget6, true},
      {"10.0.0.9", AddressFamilyChoice::kPreferIpv6, "10.0.0.9", false},
  };
  for (const Case& c : cases) {
    resolver_.hosts["10.0.0.9"] = {Ip("10.0.0.9")};
    SetAddressFamilyChoice(c.choice);
    provider_.sent.clear();
    MemoryListView hops, messages;
    CMyTraceRoute trace(&hops, &messages);
    ASSERT_TRUE(trace.Trace(FromUtf8(c.host), 30, 2000, 3)) << c.host;
    EXPECT_EQ(Lines(messages).back(),
              u"Tracing to " + FromUtf8(c.host) + u" [" + FromUtf8(c.tracing) + u"]")
        << c.host;
    ASSERT_EQ(provider_.sent.size(), 3u) << c.host;
    EXPECT_EQ(provider_.sent[0].destination6.IsV6(), c.v6) << c.host;
    EXPECT_EQ(Rows(hops).at(0).ip, FromUtf8(c.tracing) + u"\n") << c.host;
  }
}

TEST_F(Ipv6EngineTest, NoIpv6HandleIsTheHandleError) {
  resolver_.hosts6["six"] = {Ip6(kTarget6)};
  struct Case {
    const char* what;
    bool library_lacks_ipv6;
    bool creation_fails;
  } cases[] = {{"library without IPv6", true, false}, {"no socket may be opened", false, true}};
  for (const Case& c : cases) {
    ResetIcmpApiForTest(&EngineIcmpApi());
    library_.lacks_icmp6 = c.library_lacks_ipv6;
    provider_.fail_create6 = c.creation_fails;
    MemoryListView hops, messages;
    CMyTraceRoute trace(&hops, &messages);
    EXPECT_FALSE(trace.Trace(u"six", 30, 2000, 3)) << c.what;
    const std::vector<std::u16string> lines = Lines(messages);
    ASSERT_EQ(lines.size(), 3u) << c.what;
    EXPECT_EQ(lines[0], u"Check for Admin rights (system permissions)") << c.what;
    EXPECT_EQ(lines[1], u"ICMP handle Error") << c.what;
    EXPECT_EQ(Rows(hops), (std::vector<Row>{{u"Please Wait ...", u""}})) << c.what;
  }
}

TEST_F(Ipv6EngineTest, PingHostOverIpv6IsCheckedStrictly) {
  resolver_.hosts6["six"] = {Ip6(kTarget6)};
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    bool ok;
    uint32_t error;
  } cases[] = {
      {"sound reply", ReplyV6(kTarget6, 7), true, 0},
      {"router error", ReplyV6("fd00:77::2", 1, IP_HOP_LIMIT_EXCEEDED), false,
       IP_HOP_LIMIT_EXCEEDED},
      {"no answer", NoAnswer(), false, IP_REQ_TIMED_OUT},
      {"one byte short",
       [] {
         ScriptedAnswer a = ReplyV6(kTarget6);
         a.data_size_delta = -1;
         return a;
       }(),
       false, ERROR_UNEXP_NET_ERR},
      {"one byte changed",
       [] {
         ScriptedAnswer a = ReplyV6(kTarget6);
         a.corrupt_byte = 5;
         return a;
       }(),
       false, ERROR_UNEXP_NET_ERR},
  };
  for (const Case& c : cases) {
    provider_.script = [&c](uint8_t, int) { return c.answer; };
    PingReply reply;
    const bool ok = PingHost(nullptr, u"six", &reply, 110, 5000, 32);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (ok) {
      EXPECT_EQ(IpAddressText(reply.Address6), kTarget6);
      EXPECT_EQ(reply.Address, 0u);
      EXPECT_EQ(reply.Ttl, 110u);
      EXPECT_EQ(reply.RoundTripTime, 7u);
    } else {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
  }
  ASSERT_FALSE(provider_.sent.empty());
  EXPECT_EQ(provider_.sent.back().ttl, 110);
  EXPECT_EQ(provider_.sent.back().timeout, 5000u);
}

TEST_F(Ipv6EngineTest, PingHostWithoutAnIpv6HandleSendsTheHandleText) {
  resolver_.hosts6["six"] = {Ip6(kTarget6)};
  library_.lacks_icmp6 = true;
  class Texts : public TraceTextOwner {
   public:
    void OnTraceText(const std::u16string& text) override { texts.push_back(text); }
    std::vector<std::u16string> texts;
  } owner;
  PingReply reply;
  EXPECT_FALSE(PingHost(&owner, u"six", &reply, 110, 5000, 32));
  EXPECT_EQ(owner.texts, std::vector<std::u16string>{u"ICMP handle Error\n"});
}

TEST(Ipv6PingLineTest, ResultLineShowsTheIpv6Address) {
  LoadLngTable();
  SetCurrentLng(1);
  PingReply reply;
  reply.Address6 = Ip6("2001:db8:1234:5678:9abc:def0:1234:5678");
  reply.RoundTripTime = 12;
  reply.Ttl = 110;
  EXPECT_EQ(PingResultLine(1, reply),
            u"Answer  1 : 2001:db8:1234:5678:9abc:def0:1234:5678  // 32 Byte //  12 ms // 110 TTL");
  ResetStringTablesForTest();
}

TEST(Ipv6LookupTest, HopRowTextsOfBothFamiliesReachTheirReverseLookUp) {
  class Names : public Resolver {
   public:
    bool ResolveV4(const std::string&, std::vector<uint32_t>*, uint32_t*) override { return false; }
    bool ReverseLookupV4(uint32_t addr, std::string* name) override {
      if (addr != Ip("10.0.0.9")) return false;
      *name = "four.test";
      return true;
    }
    bool ReverseLookupV6(const IpAddress& address, std::string* name) override {
      if (IpAddressText(address) != kTarget6) return false;
      *name = "six.test";
      return true;
    }
  } names;
  testing::FillEngineStrings();
  MutableBuiltInTables().languages[kReferenceLanguage][29] = u"Unknown";
  struct Case {
    const char16_t* ip_text;
    const char16_t* name;
  } cases[] = {
      {u"fd00:77:3::2\n", u"six.test"}, {u"10.0.0.9\n", u"four.test"},
      {u"fd00:77:3::7\n", u"Unknown"},  {u"", u"Unknown"},
      {u"fd00:77:3::2x\n", u"Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupHostName(names, c.ip_text), c.name) << ToUtf8(c.ip_text);
  }
  ResetStringTablesForTest();
}

}  // namespace
}  // namespace korvelin
