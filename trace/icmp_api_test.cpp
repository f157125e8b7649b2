#include "trace/icmp_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/icmp_status.h"
#include "platform/last_error.h"
#include "testing/scripted_echo.h"

namespace korvelin {
namespace {

using testing::Ip;
using testing::NoAnswer;
using testing::Reply;
using testing::ScriptedAnswer;

class TextCollector : public TraceTextOwner {
 public:
  void OnTraceText(const std::u16string& text) override { texts.push_back(text); }
  std::vector<std::u16string> texts;
};

class PingHostTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    resolver_.hosts["host"] = {Ip("10.1.1.1"), Ip("10.1.1.2")};
  }
  TextCollector owner_;
};

TEST_F(PingHostTest, SuccessFillsTheReplyWithTheTtlSent) {
  provider_.script = [](uint8_t, int) { return Reply("10.1.1.1", 0); };
  PingReply reply;
  ASSERT_TRUE(PingHost(&owner_, u"host", &reply, 110, 5000, 32));
  EXPECT_EQ(reply.Address, Ip("10.1.1.1"));
  EXPECT_EQ(reply.RoundTripTime, 0u);
  EXPECT_EQ(reply.Ttl, 110u);
  ASSERT_EQ(provider_.sent.size(), 1u);
  EXPECT_EQ(provider_.sent[0].destination, Ip("10.1.1.1"));  // the first address
  EXPECT_EQ(provider_.sent[0].ttl, 110);
  EXPECT_EQ(provider_.sent[0].timeout, 5000u);
  EXPECT_EQ(provider_.sent[0].reply_size, sizeof(IcmpEchoReply) + 32);
  EXPECT_TRUE(owner_.texts.empty());
  // The host is resolved anew on every call.
  ASSERT_TRUE(PingHost(&owner_, u"host", &reply, 110, 5000, 32));
  EXPECT_EQ(resolver_.asked.size(), 2u);
}

TEST_F(PingHostTest, StrictChecksOfTheReply) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    uint32_t error;
  };
  ScriptedAnswer wrong_byte = Reply("10.1.1.1");
  wrong_byte.corrupt_byte = 31;
  ScriptedAnswer first_byte = Reply("10.1.1.1");
  first_byte.corrupt_byte = 0;
  ScriptedAnswer short_data = Reply("10.1.1.1");
  short_data.data_size_delta = -1;
  ScriptedAnswer long_data = Reply("10.1.1.1");
  long_data.data_size_delta = 1;
  const Case cases[] = {
      {"last byte differs", wrong_byte, ERROR_UNEXP_NET_ERR},
      {"first byte differs", first_byte, ERROR_UNEXP_NET_ERR},
      {"one byte short", short_data, ERROR_UNEXP_NET_ERR},
      {"one byte long", long_data, ERROR_UNEXP_NET_ERR},
      {"ttl expired", Reply("10.0.0.1", 1, IP_TTL_EXPIRED_TRANSIT), IP_TTL_EXPIRED_TRANSIT},
      {"port unreachable", Reply("10.1.1.1", 1, IP_DEST_PORT_UNREACHABLE),
       IP_DEST_PORT_UNREACHABLE},
      {"no answer", NoAnswer(), IP_REQ_TIMED_OUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider_.script = [&c](uint8_t, int) { return c.answer; };
    PingReply reply{1, 2, 3, IpAddress()};
    EXPECT_FALSE(PingHost(&owner_, u"host", &reply, 110, 5000, 32));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(reply.Address, 1u);  // untouched on failure
    EXPECT_EQ(reply.RoundTripTime, 2u);
    EXPECT_EQ(reply.Ttl, 3u);
  }
  EXPECT_TRUE(owner_.texts.empty()) << "failed echoes send no text";
}

TEST_F(PingHostTest, ResolutionAndHandleFailuresSendFixedTexts) {
  PingReply reply;
  EXPECT_FALSE(PingHost(&owner_, u"nowhere", &reply, 110, 5000, 32));
  EXPECT_EQ(GetLastError(), WSAHOST_NOT_FOUND);
  provider_.fail_create = true;
  EXPECT_FALSE(PingHost(&owner_, u"host", &reply, 110, 5000, 32));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(owner_.texts.size(), 2u);
  EXPECT_EQ(owner_.texts[0], u"Host kann nicht aufgelöst werden nowhere\n");
  EXPECT_EQ(owner_.texts[1], u"ICMP handle Error\n");
  EXPECT_TRUE(provider_.sent.empty());
  // A null owner is allowed.
  EXPECT_FALSE(PingHost(nullptr, u"nowhere", &reply, 110, 5000, 32));
}

TEST_F(PingHostTest, LoadFailuresReportOnceWithTheirFixedTexts) {
  struct Case {
    const char* name;
    void (*breaks)(ProviderIcmpLibrary*);
    std::u16string text;
  } cases[] = {
      {"start-up", [](ProviderIcmpLibrary* l) { l->fail_start_up = true; },
       u"Winsock 1.1 benötigt oder höher\n"},
      {"library", [](ProviderIcmpLibrary* l) { l->fail_load = true; },
       u"Fehler beim Laden der ICMP.DLL\n"},
      {"entry point", [](ProviderIcmpLibrary* l) { l->lacks_close_handle = true; },
       u"Fehler beim Laden der ICMP funktionen in der ICMP.DLL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedEchoProvider provider;
    provider.script = [](uint8_t, int) { return Reply("10.1.1.1"); };
    ProviderIcmpLibrary library(&provider);
    c.breaks(&library);
    IcmpLibrary* previous = SetIcmpLibraryForTest(&library);
    ResetIcmpApiForTest(&PingIcmpApi());
    TextCollector owner;
    PingReply reply;
    EXPECT_FALSE(PingHost(&owner, u"host", &reply, 110, 5000, 32));
    EXPECT_FALSE(PingHost(&owner, u"host", &reply, 110, 5000, 32));
    ASSERT_EQ(owner.texts.size(), 1u);
    EXPECT_EQ(owner.texts[0], c.text);
    EXPECT_EQ(library.start_up_calls.load(), 1);
    EXPECT_TRUE(provider.sent.empty());
    ResetIcmpApiForTest(&PingIcmpApi());
    SetIcmpLibraryForTest(previous);
  }
}

TEST_F(PingHostTest, TheTwoInstancesLoadIndependently) {
  library_.fail_start_up = true;
  PingReply reply;
  EXPECT_FALSE(PingHost(&owner_, u"host", &reply, 110, 5000, 32));
  EXPECT_TRUE(PingIcmpApi().loadTried);
  EXPECT_FALSE(EngineIcmpApi().loadTried);
  library_.fail_start_up = false;
  int reports = 0;
  EXPECT_TRUE(LoadIcmpApi(&EngineIcmpApi(), [&](IcmpLoadFailure) { ++reports; }));
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(LoadIcmpApi(&PingIcmpApi(), [&](IcmpLoadFailure) { ++reports; }));
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace korvelin
