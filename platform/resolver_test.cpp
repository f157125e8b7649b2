#include "platform/resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/icmp_status.h"
#include "platform/netns_test_util.h"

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

}  // namespace
}  // namespace korvelin
