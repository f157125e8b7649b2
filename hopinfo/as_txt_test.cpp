#include "hopinfo/as_txt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvelin {
namespace {

IpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress address;
  address.family = IpFamily::kV4;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

IpAddress V6(const char* text) {
  IpAddress address;
  EXPECT_TRUE(ParseIpv6Literal(text, &address)) << text;
  return address;
}

TEST(AsTxtTest, QueryNames) {
  EXPECT_EQ(AsnOriginQueryName(V4(192, 0, 2, 1), "origin.asn.cymru.com", "o6"),
            "1.2.0.192.origin.asn.cymru.com");
  EXPECT_EQ(AsnOriginQueryName(V6("2001:db8::1"), "o4", "origin6.asn.cymru.com."),
            "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2."
            "origin6.asn.cymru.com");
  EXPECT_EQ(AsnOriginQueryName(IpAddress(), "o4", "o6"), "");
  EXPECT_EQ(AsnOriginQueryName(V4(10, 0, 0, 1), "", "o6"), "");
  EXPECT_EQ(AsnNamesQueryName(64500, "asn.test."), "AS64500.asn.test");
  EXPECT_EQ(AsnNamesQueryName(64500, "bad zone"), "");
}

TEST(AsTxtTest, ZonesAUserMaySet) {
  for (const char* zone : {"asn.cymru.com", "asn.cymru.com.", "a", "x_y.corp-1.example"}) {
    EXPECT_TRUE(ValidDnsZone(zone)) << zone;
  }
  const std::string long_label(64, 'a');
  for (std::string zone :
       {std::string(""), std::string("."), std::string("a..b"), std::string(".a"),
        std::string("a b"), std::string("a;rm"), long_label + ".com", std::string(254, 'a')}) {
    EXPECT_FALSE(ValidDnsZone(zone)) << zone;
  }
}

struct OriginCase {
  const char* txt;
  bool ok;
  std::vector<uint32_t> as_numbers;
  const char* prefix;
  const char* country;
  const char* registry;
};

TEST(AsTxtTest, OriginRecords) {
  const OriginCase cases[] = {
      {"23028 | 216.90.108.0/24 | US | arin | 1998-09-25",
       true,
       {23028},
       "216.90.108.0/24",
       "US",
       "arin"},
      {"\"64500 64501 | 10.77.0.0/16 | de | RIPENCC | 2001-01-01\"",
       true,
       {64500, 64501},
       "10.77.0.0/16",
       "DE",
       "ripencc"},
      {"64500 64500 | 10.77.0.0/16 | DE", true, {64500}, "10.77.0.0/16", "DE", ""},
      {"AS64500|2001:db8::/32|ZZ|apnic|", true, {64500}, "2001:db8::/32", "ZZ", "apnic"},
      {"64500", true, {64500}, "", "", ""},
      // Fields of the wrong kind stay empty rather than being taken from elsewhere.
      {"64500 | US | 10.77.0.0/16 | 2001-01-01", true, {64500}, "", "", ""},
      {"64500 | 10.77.0.0/99 | USA | a;b", true, {64500}, "", "", ""},
      {"64500 | 10.77.0.0/16; rm -rf / | \"D\" | arin", true, {64500}, "", "", "arin"},
      {"", false, {}, "", "", ""},
      {"| 10.77.0.0/16 | US | arin |", false, {}, "", "", ""},
      {"garbage", false, {}, "", "", ""},
      {"0 | 10.77.0.0/16 | US", false, {}, "", "", ""},
      {"4294967296 | 10.77.0.0/16 | US", false, {}, "", "", ""},
      {"64500 x | 10.77.0.0/16 | US", false, {}, "", "", ""},
      {"1 2 3 4 5 6 7 8 9 | 10.77.0.0/16", false, {}, "", "", ""},
  };
  for (const OriginCase& c : cases) {
    AsOrigin origin;
    origin.prefix = "untouched";
    ASSERT_EQ(ParseAsOriginTxt(c.txt, &origin), c.ok) << c.txt;
    if (!c.ok) {
      EXPECT_EQ(origin.prefix, "untouched") << c.txt;
      continue;
    }
    EXPECT_EQ(origin.as_numbers, c.as_numbers) << c.txt;
    EXPECT_EQ(origin.prefix, c.prefix) << c.txt;
    EXPECT_EQ(origin.country, c.country) << c.txt;
    EXPECT_EQ(origin.registry, c.registry) << c.txt;
  }
}

TEST(AsTxtTest, OriginAnswerTakesTheLongestPrefixOfTheUsableRecords) {
  AsOrigin origin;
  ASSERT_TRUE(ParseAsOriginAnswer(
      {"garbage", "64501 | 10.77.0.0/16 | DE | ripencc |", "64500 | 10.77.2.0/24 | NL | ripencc |",
       "64502 | 10.77.2.0/24 | FR | ripencc |"},
      &origin));
  EXPECT_EQ(origin.as_numbers, std::vector<uint32_t>{64500});
  EXPECT_EQ(origin.country, "NL");
  EXPECT_FALSE(ParseAsOriginAnswer({"garbage", ""}, &origin));
  EXPECT_FALSE(ParseAsOriginAnswer({}, &origin));
}

struct NameCase {
  const char* txt;
  bool ok;
  const char* country;
  const char* name;
};

TEST(AsTxtTest, NamesRecords) {
  const NameCase cases[] = {
      {"64500 | DE | ripencc | 2001-01-01 | EXAMPLE-NET Example Networks, DE", true, "DE",
       "EXAMPLE-NET Example Networks, DE"},
      {"\"AS64500 | US | arin | | A | B\"", true, "US", "A | B"},
      {"64500 | | | |", true, "", ""},
      {"64500", true, "", ""},
      {"64500|US|arin|2001|  \"Quoted\"\x1b[31m Name\x07  ", true, "US", "Quoted[31m Name"},
      {"64501 | DE | ripencc | 2001-01-01 | OTHER", false, "", ""},
      {"AS | DE | ripencc | 2001-01-01 | OTHER", false, "", ""},
      {"", false, "", ""},
  };
  for (const NameCase& c : cases) {
    AsName name;
    ASSERT_EQ(ParseAsNameTxt(c.txt, 64500, &name), c.ok) << c.txt;
    if (!c.ok) continue;
    EXPECT_EQ(name.as_number, 64500u);
    EXPECT_EQ(name.country, c.country) << c.txt;
    EXPECT_EQ(name.name, c.name) << c.txt;
  }
  AsName name;
  ASSERT_TRUE(ParseAsNameTxt("64500 | DE | r | d | " + std::string(5000, 'x'), 64500, &name));
  EXPECT_EQ(name.name.size(), kMaxAsNameLength);
}

TEST(AsTxtTest, AddressesThePublicServicesAreNotToldOf) {
  const IpAddress not_public[] = {
      IpAddress(),        V4(0, 1, 2, 3),         V4(10, 77, 0, 2),
      V4(127, 0, 0, 1),   V4(100, 64, 0, 1),      V4(100, 127, 255, 1),
      V4(169, 254, 1, 1), V4(172, 16, 0, 1),      V4(172, 31, 255, 1),
      V4(192, 168, 1, 1), V4(192, 0, 2, 1),       V4(198, 51, 100, 7),
      V4(203, 0, 113, 9), V4(198, 18, 0, 1),      V4(192, 0, 0, 8),
      V4(224, 0, 0, 1),   V4(255, 255, 255, 255), V6("::"),
      V6("::1"),          V6("fe80::1"),          V6("fd00:77::1"),
      V6("2001:db8::1"),  V6("ff02::1"),          V6("::ffff:10.0.0.1"),
      V6("100::1"),
  };
  for (const IpAddress& address : not_public) {
    EXPECT_FALSE(IsPublicAddress(address)) << IpAddressText(address);
  }
  const IpAddress public_ones[] = {V4(8, 8, 8, 8),      V4(100, 63, 0, 1), V4(172, 32, 0, 1),
                                   V4(192, 0, 3, 1),    V4(1, 1, 1, 1),    V6("2a00:1450::1"),
                                   V6("::ffff:8.8.8.8")};
  for (const IpAddress& address : public_ones) {
    EXPECT_TRUE(IsPublicAddress(address)) << IpAddressText(address);
  }
}

}  // namespace
}  // namespace korvelin
