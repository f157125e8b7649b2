#include "platform/resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <functional>

#include "platform/error_codes.h"
#include "testing/netns_test_util.h"
#include "testing/test_folder.h"

namespace korvelin {
namespace {

TEST(InetAddrTest, ClassicForms) {
  struct Case {
    const char* text;
    const char* expected;  // dotted, or nullptr for INADDR_NONE
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.1.2.3 trailing words", "10.1.2.3"},
      {"10.1.2.3\t", "10.1.2.3"},
      {"10.1.2.3\n", "10.1.2.3"},
      {"0x7f.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"10.0.258", "10.0.1.2"},
      {"010.0.0.1", "8.0.0.1"},
      {"167772161", "10.0.0.1"},
      {"0", "0.0.0.0"},
      {"0x", "0.0.0.0"},
      {"", nullptr},
      {" 1.2.3.4", nullptr},
      {"1.2.3.4x", nullptr},
      {"1.2.3.256", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.", nullptr},
      {"1..3.4", nullptr},
      {"09.1.1.1", nullptr},
      {"256.1.1", nullptr},
      {"1.16777216", nullptr},
      {"4294967296", nullptr},
      {"host.example", nullptr},
      {"255.255.255.255", nullptr},  // the classic ambiguity: indistinguishable from an error
  };
  for (const Case& c : cases) {
    const uint32_t got = InetAddr(c.text);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, kInetAddrNone) << "\"" << c.text << "\"";
    } else {
      EXPECT_EQ(InetNtoa(got), c.expected) << "\"" << c.text << "\"";
    }
  }
}

TEST(InetAddrTest, AgreesWithTheCLibraryOnDottedQuads) {
  for (const char* text : {"1.2.3.4", "0.0.0.0", "192.168.100.200", "0xff.0x0.0.01"}) {
    EXPECT_EQ(InetAddr(text), inet_addr(text)) << text;
  }
}

TEST(InetNtoaTest, BytesInMemoryOrder) {
  const uint8_t bytes[4] = {10, 20, 30, 255};
  uint32_t address;
  std::memcpy(&address, bytes, 4);
  EXPECT_EQ(InetNtoa(address), "10.20.30.255");
  EXPECT_EQ(InetNtoa(0), "0.0.0.0");
}

// The resolver's own tests run in a fresh network namespace, so a name that is not in the hosts
// file cannot make the resolver ask a name server outside this machine.
class SystemResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  }
  static void RunIsolated(const std::function<int()>& body) {
    EXPECT_EQ(testing::RunInChild(body, /*fresh_netns=*/true), 0);
  }
};

TEST_F(SystemResolverTest, DottedAddressAndLocalhost) {
  RunIsolated([] {
    SystemResolver resolver;
    std::vector<uint32_t> addresses;
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(resolver.ResolveV4("127.0.0.1", &addresses, &error));
    KORVELIN_CHILD_CHECK(addresses.size() == 1 && InetNtoa(addresses[0]) == "127.0.0.1");
    KORVELIN_CHILD_CHECK(resolver.ResolveV4("localhost", &addresses, &error));
    KORVELIN_CHILD_CHECK(!addresses.empty());
    for (size_t i = 0; i < addresses.size(); ++i) {
      for (size_t j = i + 1; j < addresses.size(); ++j) {
        KORVELIN_CHILD_CHECK(addresses[i] != addresses[j]);
      }
    }
    return 0;
  });
}

TEST_F(SystemResolverTest, FailuresLeaveNoAddresses) {
  RunIsolated([] {
    SystemResolver resolver;
    std::vector<uint32_t> addresses = {1, 2};
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(!resolver.ResolveV4("no-such-host.invalid", &addresses, &error));
    KORVELIN_CHILD_CHECK(addresses.empty() && error != 0);
    // An embedded NUL must not cut the name short into something that resolves.
    KORVELIN_CHILD_CHECK(
        !resolver.ResolveV4(std::string("127.0.0.1\0.invalid", 18), &addresses, &error));
    KORVELIN_CHILD_CHECK(error == WSAHOST_NOT_FOUND);
    KORVELIN_CHILD_CHECK(!resolver.ResolveV4("", &addresses, &error));
    return 0;
  });
}

TEST_F(SystemResolverTest, ReverseLookupOfLoopback) {
  RunIsolated([] {
    SystemResolver resolver;
    std::string name;
    KORVELIN_CHILD_CHECK(resolver.ReverseLookupV4(InetAddr("127.0.0.1"), &name));
    KORVELIN_CHILD_CHECK(!name.empty());
    return 0;
  });
}

// Sees `hosts_text` as /etc/hosts, in a private mount namespace. Call in a child process only.
bool UseHostsFile(const TestFolder& folder, const std::string& hosts_text) {
  if (folder.path().empty()) return false;
  const std::string hosts = folder.File("hosts");
  WriteFileBytes(hosts, hosts_text);
  return FileExists(hosts) && unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

std::vector<std::string> Texts(const std::vector<IpAddress>& addresses) {
  std::vector<std::string> texts;
  for (const IpAddress& a : addresses) texts.push_back(IpAddressText(a));
  return texts;
}

TEST_F(SystemResolverTest, FamilyChoiceOverAHostsFile) {
  RunIsolated([] {
    TestFolder folder;
    KORVELIN_CHILD_CHECK(UseHostsFile(folder,
                                      "127.0.0.1 localhost\n"
                                      "10.9.0.1 both.test\n"
                                      "fd00:9::1 both.test\n"
                                      "10.9.0.2 both.test\n"
                                      "fd00:9::2 both.test\n"
                                      "fd00:9::6 six.test\n"
                                      "10.9.0.4 four.test\n"));
    SystemResolver resolver;
    using C = AddressFamilyChoice;
    struct Case {
      const char* host;
      AddressFamilyChoice choice;
      std::vector<std::string> expected;  // empty: fails
    } cases[] = {
        {"both.test", C::kAuto, {"10.9.0.1", "10.9.0.2"}},
        {"both.test", C::kPreferIpv6, {"fd00:9::1", "fd00:9::2"}},
        {"both.test", C::kIpv4Only, {"10.9.0.1", "10.9.0.2"}},
        {"both.test", C::kIpv6Only, {"fd00:9::1", "fd00:9::2"}},
        {"six.test", C::kAuto, {"fd00:9::6"}},
        {"six.test", C::kPreferIpv6, {"fd00:9::6"}},
        {"six.test", C::kIpv4Only, {}},
        {"four.test", C::kAuto, {"10.9.0.4"}},
        {"four.test", C::kPreferIpv6, {"10.9.0.4"}},
        {"four.test", C::kIpv6Only, {}},
        {"::1", C::kAuto, {"::1"}},
        {"[::1]", C::kAuto, {"::1"}},
        {"[FD00:9::0:6]", C::kPreferIpv6, {"fd00:9::6"}},
        {"fe80::1%lo", C::kAuto, {"fe80::1%lo"}},
        {"::1", C::kIpv6Only, {"::1"}},
        {"::1", C::kIpv4Only, {}},
        {"127.0.0.1", C::kPreferIpv6, {"127.0.0.1"}},
        {"127.0.0.1", C::kIpv6Only, {}},
        {"no-such-host.invalid", C::kAuto, {}},
        {"[::1", C::kAuto, {}},
    };
    for (const Case& c : cases) {
      std::vector<IpAddress> addresses = {IpAddress::V4(1)};
      uint32_t error = 0;
      const bool ok = resolver.Resolve(c.host, c.choice, &addresses, &error);
      if (c.expected.empty()) {
        if (ok || !addresses.empty() || error == 0) {
          std::fprintf(stderr, "%s (choice %d) should fail\n", c.host, static_cast<int>(c.choice));
          return 1;
        }
      } else if (!ok || Texts(addresses) != c.expected) {
        std::fprintf(stderr, "%s (choice %d): got %zu addresses, first %s\n", c.host,
                     static_cast<int>(c.choice), addresses.size(),
                     addresses.empty() ? "-" : IpAddressText(addresses[0]).c_str());
        return 1;
      }
    }
    // The IPv4 failure keeps the IPv4 look-up's code.
    std::vector<uint32_t> v4;
    uint32_t v4_error = 0;
    KORVELIN_CHILD_CHECK(!resolver.ResolveV4("no-such-host.invalid", &v4, &v4_error));
    std::vector<IpAddress> any;
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(!resolver.Resolve("no-such-host.invalid", C::kAuto, &any, &error));
    KORVELIN_CHILD_CHECK(error == v4_error);
    return 0;
  });
}

TEST_F(SystemResolverTest, ReverseLookupOfIpv6FromTheHostsFile) {
  RunIsolated([] {
    TestFolder folder;
    KORVELIN_CHILD_CHECK(UseHostsFile(folder, "fd00:9::6 six.test\n::1 ip6-localhost\n"));
    SystemResolver resolver;
    IpAddress address;
    KORVELIN_CHILD_CHECK(ParseIpv6Literal("fd00:9::6", &address));
    std::string name = "unchanged";
    KORVELIN_CHILD_CHECK(resolver.ReverseLookupV6(address, &name) && name == "six.test");
    KORVELIN_CHILD_CHECK(ParseIpv6Literal("fd00:9::7", &address));
    name = "unchanged";
    KORVELIN_CHILD_CHECK(!resolver.ReverseLookupV6(address, &name) && name == "unchanged");
    KORVELIN_CHILD_CHECK(!resolver.ReverseLookupV6(IpAddress::V4(0x0100007F), &name));
    return 0;
  });
}

class CountingResolver : public Resolver {
 public:
  bool ResolveV4(const std::string&, std::vector<uint32_t>* addrs, uint32_t*) override {
    addrs->assign({1});
    return true;
  }
  bool ReverseLookupV4(uint32_t, std::string*) override { return false; }
};

TEST(DefaultResolverTest, ReplaceableForTests) {
  CountingResolver fake;
  Resolver* previous = SetDefaultResolverForTest(&fake);
  EXPECT_EQ(&DefaultResolver(), &fake);
  SetDefaultResolverForTest(previous);
  EXPECT_NE(&DefaultResolver(), &fake);
}

TEST(FamilyChoiceTest, ResolveHostUsesTheCurrentChoice) {
  class TwoFamilies : public Resolver {
   public:
    bool ResolveV4(const std::string&, std::vector<uint32_t>* addrs, uint32_t*) override {
      addrs->assign({0x0100000A});
      return true;
    }
    bool ReverseLookupV4(uint32_t, std::string*) override { return false; }
    bool ResolveV6(const std::string&, std::vector<IpAddress>* addrs, uint32_t*) override {
      uint8_t bytes[16] = {0xfd};
      addrs->assign({IpAddress::V6(bytes)});
      return true;
    }
  } fake;
  Resolver* previous = SetDefaultResolverForTest(&fake);
  ASSERT_EQ(CurrentAddressFamilyChoice(), AddressFamilyChoice::kAuto);
  std::vector<IpAddress> addresses;
  uint32_t error = 0;
  ASSERT_TRUE(ResolveHost("both", &addresses, &error));
  EXPECT_EQ(Texts(addresses), std::vector<std::string>{"10.0.0.1"});
  SetAddressFamilyChoice(AddressFamilyChoice::kPreferIpv6);
  ASSERT_TRUE(ResolveHost("both", &addresses, &error));
  EXPECT_EQ(Texts(addresses), std::vector<std::string>{"fd00::"});
  SetAddressFamilyChoice(AddressFamilyChoice::kAuto);
  SetDefaultResolverForTest(previous);
}

// A destination is one host's address: mapped IPv4 addresses become IPv4, addresses of no single
// host are left out, and a zone must name an interface.
TEST(ResolveHostTest, KeepsOnlyAddressesOfOneHost) {
  class Table : public Resolver {
   public:
    bool ResolveV4(const std::string& host, std::vector<uint32_t>* addrs,
                   uint32_t* error) override {
      addrs->clear();
      if (host == "blocked.test") addrs->push_back(0);  // 0.0.0.0, as ad lists do
      if (host == "group.test") addrs->push_back(inet_addr("224.0.0.1"));
      if (host == "mixed.test") {
        addrs->assign({inet_addr("255.255.255.255"), inet_addr("10.0.0.1")});
      }
      if (addrs->empty()) *error = WSAHOST_NOT_FOUND;
      return !addrs->empty();
    }
    bool ReverseLookupV4(uint32_t, std::string*) override { return false; }
    bool ResolveV6(const std::string& host, std::vector<IpAddress>* addrs,
                   uint32_t* error) override {
      IpAddress literal;
      if (ParseIpv6Literal(host, &literal)) {
        addrs->assign({literal});
        return true;
      }
      *error = WSAHOST_NOT_FOUND;
      return false;
    }
  } fake;
  Resolver* previous = SetDefaultResolverForTest(&fake);
  struct Case {
    const char* host;
    AddressFamilyChoice choice;
    bool ok;
    uint32_t error;                      // when not ok
    std::vector<std::string> addresses;  // found (when not ok: what the message may name)
  } cases[] = {
      {"::ffff:10.77.5.2", AddressFamilyChoice::kAuto, true, 0, {"10.77.5.2"}},
      {"[::ffff:10.77.5.2]", AddressFamilyChoice::kIpv4Only, true, 0, {"10.77.5.2"}},
      {"::ffff:10.77.5.2", AddressFamilyChoice::kPreferIpv6, true, 0, {"10.77.5.2"}},
      {"::ffff:10.77.5.2", AddressFamilyChoice::kIpv6Only, false, WSANO_DATA, {}},
      {"::ffff:0.0.0.0", AddressFamilyChoice::kAuto, false, WSAEADDRNOTAVAIL, {"0.0.0.0"}},
      {"::", AddressFamilyChoice::kAuto, false, WSAEADDRNOTAVAIL, {"::"}},
      {"ff02::1", AddressFamilyChoice::kAuto, false, WSAEADDRNOTAVAIL, {"ff02::1"}},
      {"blocked.test", AddressFamilyChoice::kAuto, false, WSAEADDRNOTAVAIL, {"0.0.0.0"}},
      {"group.test", AddressFamilyChoice::kAuto, false, WSAEADDRNOTAVAIL, {"224.0.0.1"}},
      {"mixed.test", AddressFamilyChoice::kAuto, true, 0, {"10.0.0.1"}},
      {"fe80::1%99999", AddressFamilyChoice::kAuto, false, WSAHOST_NOT_FOUND, {}},
      {"fe80::1%nosuchif", AddressFamilyChoice::kAuto, false, WSAHOST_NOT_FOUND, {}},
      {"fe80::1%lo", AddressFamilyChoice::kAuto, true, 0, {"fe80::1%lo"}},
      {"::1", AddressFamilyChoice::kAuto, true, 0, {"::1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    SetAddressFamilyChoice(c.choice);
    std::vector<IpAddress> addresses;
    uint32_t error = 0;
    EXPECT_EQ(ResolveHost(c.host, &addresses, &error), c.ok);
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(Texts(addresses), c.addresses);
  }
  SetAddressFamilyChoice(AddressFamilyChoice::kAuto);
  SetDefaultResolverForTest(previous);
}

}  // namespace
}  // namespace korvelin
