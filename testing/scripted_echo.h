// Test doubles for the engine: an echo provider that answers from a script, a resolver with a
// fixed table, and a fixture that installs both and fills the string tables with the English
// texts the engine uses. Tests only.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "lang/string_lookup.h"
#include "platform/last_error.h"
#include "platform/resolver.h"
#include "probe/icmp_echo.h"
#include "probe/icmp_status.h"
#include "trace/icmp_api.h"

namespace korvelin::testing {

inline uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

// What the script answers to one request.
struct ScriptedAnswer {
  bool answered = true;
  uint32_t address = 0;  // the answering host
  uint32_t status = IP_SUCCESS;
  uint32_t rtt = 0;
  uint32_t error = IP_REQ_TIMED_OUT;  // last error when not answered
  // Tampering with the echoed data (PingHost's checks).
  int data_size_delta = 0;
  int corrupt_byte = -1;
  IpAddress address6;             // the answering host of an ICMPv6 echo
  UnreachableAnswer unreachable;  // what an unreachable answer said
  int send_errno = 0;             // not answered: the send failed with this errno
};

inline IpAddress Ip6(const char* text) {
  IpAddress address;
  EXPECT_TRUE(ParseIpv6Literal(text, &address)) << text;
  return address;
}

// An answer from `from`, an IPv4 or an IPv6 literal.
inline ScriptedAnswer Reply(const char* from, uint32_t rtt = 0, uint32_t status = IP_SUCCESS) {
  ScriptedAnswer a;
  if (std::strchr(from, ':') != nullptr) {
    a.address6 = Ip6(from);
  } else {
    a.address = Ip(from);
  }
  a.rtt = rtt;
  a.status = status;
  return a;
}

// The same, where the call should say that the answer comes over IPv6.
inline ScriptedAnswer ReplyV6(const char* from, uint32_t rtt = 0, uint32_t status = IP_SUCCESS) {
  return Reply(from, rtt, status);
}

inline ScriptedAnswer NoAnswer(uint32_t error = IP_REQ_TIMED_OUT) {
  ScriptedAnswer a;
  a.answered = false;
  a.error = error;
  return a;
}

// A request that the system refused to send: `error` is the engine's code for `send_errno`.
inline ScriptedAnswer SendFails(uint32_t error, int send_errno) {
  ScriptedAnswer a = NoAnswer(error);
  a.send_errno = send_errno;
  return a;
}

// An ICMP "destination unreachable" answer of `code` from `from` (MTU for code 4).
inline ScriptedAnswer UnreachableReply(const char* from, uint8_t code, uint32_t status,
                                       uint32_t mtu = 0) {
  ScriptedAnswer a = Reply(from, 1, status);
  a.unreachable = IcmpUnreachable(3, code, mtu);
  return a;
}

// The same over ICMPv6 (type 1, or type 2 "packet too big").
inline ScriptedAnswer UnreachableReplyV6(const char* from, uint8_t type, uint8_t code,
                                         uint32_t status, uint32_t mtu = 0) {
  ScriptedAnswer a = ReplyV6(from, 1, status);
  a.unreachable = Icmpv6Unreachable(type, code, mtu);
  return a;
}

struct SentEcho {
  uint32_t destination;
  uint8_t ttl;
  uint16_t size;
  uint32_t timeout;
  bool data_is_fill;  // every byte 0x45
  uint32_t reply_size;
  IpAddress destination6;  // ICMPv6 echoes (destination is then 0)
};

class ScriptedEchoProvider : public IcmpEchoProvider {
 public:
  // script(ttl, n): the answer to the n-th request (from 1) sent with this TTL.
  std::function<ScriptedAnswer(uint8_t ttl, int n)> script = [](uint8_t, int) {
    return NoAnswer();
  };
  bool fail_create = false;
  bool fail_create6 = false;
  std::vector<SentEcho> sent;
  int open_handles = 0;

  IcmpHandle IcmpCreateFile() override { return Create(fail_create); }
  IcmpHandle Icmp6CreateFile() override { return Create(fail_create6); }

  uint32_t IcmpSendEcho(IcmpHandle, uint32_t destination, const void* data, uint16_t size,
                        const IpOptionInformation* options, void* reply_buffer, uint32_t reply_size,
                        uint32_t timeout) override {
    return Send<IcmpEchoReply>(destination, IpAddress(), data, size, options, reply_buffer,
                               reply_size, timeout);
  }

  uint32_t Icmp6SendEcho2(IcmpHandle, const IpAddress& destination, const void* data, uint16_t size,
                          const IpOptionInformation* options, void* reply_buffer,
                          uint32_t reply_size, uint32_t timeout) override {
    return Send<Icmpv6EchoReply>(0, destination, data, size, options, reply_buffer, reply_size,
                                 timeout);
  }

  bool IcmpCloseHandle(IcmpHandle) override {
    --open_handles;
    return true;
  }

 private:
  IcmpHandle Create(bool fail) {
    if (fail) {
      SetLastError(ERROR_ACCESS_DENIED);
      return kInvalidIcmpHandle;
    }
    ++open_handles;
    return next_handle_++;
  }

  // Records one request (to `destination`, or to `destination6` for ICMPv6) and answers it from
  // the script in a reply record of the family: IcmpEchoReply or Icmpv6EchoReply.
  template <typename Reply>
  uint32_t Send(uint32_t destination, const IpAddress& destination6, const void* data,
                uint16_t size, const IpOptionInformation* options, void* reply_buffer,
                uint32_t reply_size, uint32_t timeout) {
    const uint8_t ttl = options != nullptr ? options->Ttl : 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool fill = true;
    for (uint16_t i = 0; i < size; ++i) fill = fill && bytes[i] == 0x45;
    sent.push_back({destination, ttl, size, timeout, fill, reply_size, destination6});
    const ScriptedAnswer a = script(ttl, ++per_ttl_[ttl]);
    if (!a.answered) {
      SetLastSendErrno(a.send_errno);
      SetLastError(a.error);
      return 0;
    }
    if (reply_size < sizeof(Reply)) {
      SetLastError(IP_BUF_TOO_SMALL);
      return 0;
    }
    auto* out = static_cast<uint8_t*>(reply_buffer);
    Reply reply;
    if constexpr (std::is_same_v<Reply, IcmpEchoReply>) {
      reply.Address = a.address;
    } else {
      reply.Address = a.address6;
    }
    reply.Status = a.status;
    reply.RoundTripTime = a.rtt;
    reply.Unreachable = a.unreachable;
    const int echoed = a.status == IP_SUCCESS ? size + a.data_size_delta : 0;
    reply.DataSize = static_cast<uint16_t>(echoed);
    reply.Data = out + sizeof(Reply);
    const size_t room = reply_size - sizeof(Reply);
    for (int i = 0; i < echoed && static_cast<size_t>(i) < room; ++i) {
      out[sizeof(Reply) + i] = i < size ? bytes[i] : 0x45;
    }
    if (a.corrupt_byte >= 0) out[sizeof(Reply) + a.corrupt_byte] ^= 0x01;
    std::memcpy(out, &reply, sizeof reply);
    return 1;
  }

  IcmpHandle next_handle_ = 100;
  std::map<uint8_t, int> per_ttl_;
};

class FakeResolver : public Resolver {
 public:
  std::map<std::string, std::vector<uint32_t>> hosts;
  std::map<std::string, std::vector<IpAddress>> hosts6;
  std::vector<std::string> asked;
  std::vector<std::string> asked6;

  bool ResolveV4(const std::string& host, std::vector<uint32_t>* addrs, uint32_t* error) override {
    return Look(hosts, &asked, host, addrs, error);
  }
  bool ReverseLookupV4(uint32_t, std::string*) override { return false; }
  bool ResolveV6(const std::string& host, std::vector<IpAddress>* addrs, uint32_t* error) override {
    return Look(hosts6, &asked6, host, addrs, error);
  }

 private:
  // Notes the question and answers it from `table`.
  template <typename Address>
  static bool Look(const std::map<std::string, std::vector<Address>>& table,
                   std::vector<std::string>* asked_list, const std::string& host,
                   std::vector<Address>* addrs, uint32_t* error) {
    asked_list->push_back(host);
    addrs->clear();
    auto it = table.find(host);
    if (it == table.end()) {
      *error = WSAHOST_NOT_FOUND;
      return false;
    }
    *addrs = it->second;
    return true;
  }
};

// The English texts of the ids the engine shows.
inline void FillEngineStrings() {
  static const std::map<int, std::u16string> kTexts = {
      {10, u"Could not load up the ICMP.DLL"},
      {11, u"Could not load ICMP functions in the ICMP.DLL"},
      {12, u"ICMP handle Error"},
      {31, u"Please Wait ..."},
      {33, u"Tracing to"},
      {34, u"Sending packet failed. "},
      {35, u"Check for Admin rights (system permissions)"},
      {36, u"Destination address is not reachable"},
      {38, u"Request timed out"},
      {39, u"Couldn't resolve host"},
      {42, u"Failed to find Winsock 1.1 or better"},
      {45, u"Ping-Result"},
      {130, u"Network unreachable"},
      {131, u"Host unreachable"},
      {132, u"Protocol unreachable"},
      {133, u"Port unreachable"},
      {134, u"Fragmentation needed"},
      {135, u"Communication administratively prohibited"},
      {136, u"%s from %s (%s code %d)"},
      {137, u"Sending to %s failed: %s"},
      {138, u"Fragmentation needed (MTU %d)"},
  };
  ResetStringTablesForTest();
  BuiltInTables& tables = MutableBuiltInTables();
  tables.language_count = 2;
  for (const auto& [id, text] : kTexts) tables.languages[kReferenceLanguage][id] = text;
  SetCurrentLng(kReferenceLanguage);
}

// Installs a scripted provider behind a fresh library, a fake resolver and the texts; both echo
// instances start unloaded.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FillEngineStrings();
    previous_library_ = SetIcmpLibraryForTest(&library_);
    previous_resolver_ = SetDefaultResolverForTest(&resolver_);
    ResetIcmpApiForTest(&EngineIcmpApi());
    ResetIcmpApiForTest(&PingIcmpApi());
  }
  void TearDown() override {
    ResetIcmpApiForTest(&EngineIcmpApi());
    ResetIcmpApiForTest(&PingIcmpApi());
    SetIcmpLibraryForTest(previous_library_);
    SetDefaultResolverForTest(previous_resolver_);
    ResetStringTablesForTest();
    EXPECT_EQ(provider_.open_handles, 0) << "every handle is closed";
  }

  ScriptedEchoProvider provider_;
  ProviderIcmpLibrary library_{&provider_};
  FakeResolver resolver_;

 private:
  IcmpLibrary* previous_library_ = nullptr;
  Resolver* previous_resolver_ = nullptr;
};

}  // namespace korvelin::testing
