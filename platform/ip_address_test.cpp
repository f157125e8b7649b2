#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

namespace korvelin {
namespace {

IpAddress V6(std::initializer_list<uint8_t> head, std::initializer_list<uint8_t> tail = {}) {
  uint8_t bytes[16] = {};
  size_t i = 0;
  for (uint8_t b : head) bytes[i++] = b;
  i = 16 - tail.size();
  for (uint8_t b : tail) bytes[i++] = b;
  return IpAddress::V6(bytes);
}

TEST(IpAddressTextTest, StandardForms) {
  struct Case {
    IpAddress address;
    const char* text;
  } cases[] = {
      {IpAddress(), ""},
      {IpAddress::V4(0x0100007F), "127.0.0.1"},
      {V6({}, {1}), "::1"},
      {V6({}), "::"},
      {V6({0x20, 0x01, 0x0d, 0xb8}, {1}), "2001:db8::1"},
      // Lower case; a single zero group is not shortened; the longest run is.
      {V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD}),
       "2001:db8:0:1::abcd"},
      // On a tie the first run is shortened.
      {V6({0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1}), "2001::1:0:0:1:1"},
      {V6({0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}), "2001:0:0:1::1"},
      {V6({0xfd, 0, 0, 0, 0, 0, 0, 0x77, 0, 0, 0, 0, 0, 0, 0, 2}), "fd00:0:0:77::2"},
      {V6({0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56,
           0x78}),
       "2001:db8:1234:5678:9abc:def0:1234:5678"},
      {V6({}, {0xff, 0xff, 10, 0, 0, 1}), "::ffff:10.0.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(IpAddressText(c.address), c.text);
}

TEST(IpAddressTextTest, FullLengthAddressFitsTheLimit) {
  uint8_t bytes[16];
  for (uint8_t& b : bytes) b = 0xfe;
  const std::string text = IpAddressText(IpAddress::V6(bytes));
  EXPECT_EQ(text, "fefe:fefe:fefe:fefe:fefe:fefe:fefe:fefe");
  EXPECT_EQ(text.size(), kMaxIpv6TextLength);
}

TEST(IpAddressTextTest, ZoneByNameOrNumber) {
  const unsigned lo = if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
  IpAddress link_local = V6({0xfe, 0x80}, {1});
  link_local.scope_id = lo;
  EXPECT_EQ(IpAddressText(link_local), "fe80::1%lo");
  link_local.scope_id = 0x7FFFFFF0;  // no such interface
  EXPECT_EQ(IpAddressText(link_local), "fe80::1%2147483632");
}

TEST(ParseIpv6LiteralTest, Forms) {
  const unsigned lo = if_nametoindex("lo");
  struct Case {
    const char* text;
    const char* expected;  // IpAddressText of the result, or nullptr when refused
    uint32_t scope_id;
  } cases[] = {
      {"::1", "::1", 0},
      {"[::1]", "::1", 0},
      {"2001:DB8::1", "2001:db8::1", 0},
      {"2001:db8:0:0:0:0:0:1", "2001:db8::1", 0},
      {"::1\n", "::1", 0},  // a hop row's text reads back
      {"fd00:0:0:77::2 more", "fd00:0:0:77::2", 0},
      {"fe80::1%lo", "fe80::1%lo", lo},
      {"[fe80::1%lo]", "fe80::1%lo", lo},
      {"fe80::1%1", "fe80::1%lo", 1},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", 0},
      {"", nullptr, 0},
      {"\n", nullptr, 0},
      {"127.0.0.1", nullptr, 0},
      {"localhost", nullptr, 0},
      {"[::1", nullptr, 0},
      {"::1]", nullptr, 0},
      {"1:2:3:4:5:6:7:8:9", nullptr, 0},
      {"::g", nullptr, 0},
      {"fe80::1%", nullptr, 0},
      {"fe80::1%0", nullptr, 0},
      {"fe80::1%no-such-interface0", nullptr, 0},
      {"fe80::1%99999999999", nullptr, 0},
      {"fe80::1%99999", nullptr, 0},  // a number no interface has
      {" ::1", nullptr, 0},
  };
  for (const Case& c : cases) {
    IpAddress address = IpAddress::V4(7);
    const bool ok = ParseIpv6Literal(c.text, &address);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_EQ(address, IpAddress::V4(7)) << "unchanged on failure: " << c.text;
    } else {
      ASSERT_TRUE(ok) << c.text;
      EXPECT_EQ(IpAddressText(address), c.expected) << c.text;
      EXPECT_EQ(address.scope_id, c.scope_id) << c.text;
    }
  }
}

TEST(IpAddressTest, SameHostComparesFamilyBytesAndScopeWhenBothHaveOne) {
  IpAddress a = V6({0xfe, 0x80}, {1});
  IpAddress b = a;
  b.scope_id = 3;
  EXPECT_TRUE(a.SameHost(b));
  a.scope_id = 2;
  EXPECT_FALSE(a.SameHost(b));
  EXPECT_FALSE(V6({}, {1}).SameHost(V6({}, {2})));
  EXPECT_FALSE(IpAddress::V4(0).SameHost(V6({})));
  EXPECT_FALSE(IpAddress().SameHost(IpAddress()));
  EXPECT_TRUE(IpAddress::V4(0x0100007F).SameHost(IpAddress::V4(0x0100007F)));
  EXPECT_EQ(IpAddress::V4(0x0100007F).V4NetworkOrder(), 0x0100007Fu);
  EXPECT_EQ(V6({}, {1}).V4NetworkOrder(), 0u);
}

TEST(IpAddressTest, DestinationKindsAndMappedAddresses) {
  const struct {
    const char* text;
    DestinationKind kind;
    const char* unmapped;
  } cases[] = {
      {"10.77.0.2", DestinationKind::kHost, "10.77.0.2"},
      {"0.0.0.0", DestinationKind::kUnspecified, "0.0.0.0"},
      {"0.0.0.1", DestinationKind::kHost, "0.0.0.1"},
      {"224.0.0.1", DestinationKind::kMulticast, "224.0.0.1"},
      {"239.255.255.250", DestinationKind::kMulticast, "239.255.255.250"},
      {"223.255.255.255", DestinationKind::kHost, "223.255.255.255"},
      {"240.0.0.1", DestinationKind::kHost, "240.0.0.1"},
      {"255.255.255.255", DestinationKind::kBroadcast, "255.255.255.255"},
      {"10.77.0.255", DestinationKind::kHost, "10.77.0.255"},  // a subnet's: not known here
      {"::", DestinationKind::kUnspecified, "::"},
      {"::1", DestinationKind::kHost, "::1"},
      {"ff02::1", DestinationKind::kMulticast, "ff02::1"},
      {"fe80::1", DestinationKind::kHost, "fe80::1"},
      {"::ffff:10.77.5.2", DestinationKind::kHost, "10.77.5.2"},
      {"::ffff:255.255.255.255", DestinationKind::kBroadcast, "255.255.255.255"},
      {"::10.77.5.2", DestinationKind::kHost, "::10.77.5.2"},  // compatible, not mapped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IpAddress address;
    if (!ParseIpv6Literal(c.text, &address)) {
      address = IpAddress::V4(inet_addr(c.text));
    }
    const IpAddress unmapped = Unmapped(address);
    EXPECT_EQ(IpAddressText(unmapped), c.unmapped);
    EXPECT_EQ(IsV4Mapped(address), unmapped != address);
    EXPECT_EQ(ClassifyDestination(unmapped), c.kind);
  }
}

}  // namespace
}  // namespace korvelin
