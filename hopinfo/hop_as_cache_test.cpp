#include "hopinfo/hop_as_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/table_txt_resolver.h"
#include "testing/test_folder.h"
#include "testing/test_mmdb.h"

namespace korvelin {
namespace {

using testing::DnsOptions;
using testing::TableTxtResolver;

IpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress address;
  address.family = IpFamily::kV4;
  address.bytes = {a, b, c, d};
  return address;
}

TEST(HopAsCacheTest, OriginAndNameOncePerAddressAndPerAs) {
  auto resolver =
      std::make_shared<TableTxtResolver>(std::map<std::string, std::vector<std::string>>{
          {"2.0.77.10.origin.asn.test", {"64500 | 10.77.0.0/24 | DE | ripencc | 2001-01-01"}},
          {"9.0.77.10.origin.asn.test", {"64500 | 10.77.0.0/24 | DE | ripencc | 2001-01-01"}},
          {"2.1.77.10.origin.asn.test", {"garbage"}},
          {"AS64500.asn.test", {"64500 | DE | ripencc | 2001-01-01 | CHAIN-ONE Chain Net"}},
      });
  HopAsCache cache(DnsOptions(resolver, true));
  for (int i = 0; i < 3; ++i) {
    cache.Request(V4(10, 77, 0, 2));
    cache.Request(V4(10, 77, 0, 9));
    cache.Request(V4(10, 77, 1, 2));
  }
  ASSERT_TRUE(cache.WaitPending(5000));
  HopAsInfo info;
  ASSERT_TRUE(cache.Info(V4(10, 77, 0, 2), &info));
  EXPECT_EQ(info.as_number, 64500u);
  EXPECT_EQ(info.as_name, "CHAIN-ONE Chain Net");
  EXPECT_EQ(info.prefix, "10.77.0.0/24");
  EXPECT_EQ(info.country, "DE");
  ASSERT_TRUE(cache.Info(V4(10, 77, 0, 9), &info));
  EXPECT_EQ(info.as_name, "CHAIN-ONE Chain Net");
  EXPECT_FALSE(cache.Info(V4(10, 77, 1, 2), &info));
  EXPECT_FALSE(cache.Info(V4(10, 77, 2, 2), &info));  // never requested
  const std::vector<std::string> asked = resolver->asked();
  EXPECT_EQ(asked.size(), 4u);  // three origins, one name
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "AS64500.asn.test"), 1);
}

TEST(HopAsCacheTest, TheDefaultZonesNeverHearOfPrivateAddresses) {
  auto resolver =
      std::make_shared<TableTxtResolver>(std::map<std::string, std::vector<std::string>>{});
  HopAsCache cache(DnsOptions(resolver, false));
  IpAddress unique_local;
  ASSERT_TRUE(ParseIpv6Literal("fd00:77::2", &unique_local));
  for (const IpAddress& address : {V4(10, 77, 0, 2), V4(192, 168, 1, 1), V4(100, 64, 0, 1),
                                   V4(127, 0, 0, 1), V4(192, 0, 2, 1), unique_local}) {
    cache.Request(address);
  }
  cache.Request(V4(8, 8, 8, 8));
  ASSERT_TRUE(cache.WaitPending(5000));
  EXPECT_EQ(resolver->asked(), std::vector<std::string>{"8.8.8.8.origin.asn.cymru.com"});
}

TEST(HopAsCacheTest, OffAsksNothing) {
  auto resolver =
      std::make_shared<TableTxtResolver>(std::map<std::string, std::vector<std::string>>{});
  HopAsOptions options = DnsOptions(resolver, true);
  options.dns = false;
  HopAsCache cache(options);
  EXPECT_FALSE(cache.enabled());
  cache.Request(V4(10, 77, 0, 2));
  ASSERT_TRUE(cache.WaitPending(1000));
  EXPECT_TRUE(resolver->asked().empty());
  EXPECT_EQ(cache.address_count(), 0u);
}

TEST(HopAsCacheTest, TheDatabaseFillsInAndStandsInForTheAs) {
  TestFolder folder;
  const std::string path = folder.File("chain.mmdb");
  if (!testing::MakeTestMmdb(path, testing::ChainMmdbEntries())) {
    GTEST_SKIP() << "perl with MaxMind::DB::Writer (libmaxmind-db-writer-perl) is missing";
  }
  auto database = std::make_shared<GeoIpDatabase>();
  std::string error;
  ASSERT_TRUE(database->Open(path, &error)) << error;
  auto resolver =
      std::make_shared<TableTxtResolver>(std::map<std::string, std::vector<std::string>>{
          {"2.0.77.10.origin.asn.test", {"64999 | 10.77.0.0/16 | US | arin |"}},
          {"AS64999.asn.test", {"64999 | US | arin | | FROM-DNS"}},
      },
      /*held=*/true);
  HopAsOptions options = DnsOptions(resolver, true);
  options.geoip = database;
  HopAsCache cache(options);
  cache.Request(V4(10, 77, 0, 2));
  cache.Request(V4(10, 77, 1, 2));
  // The database answers at once, before any query ended.
  HopAsInfo info;
  ASSERT_TRUE(cache.Info(V4(10, 77, 1, 2), &info));
  EXPECT_EQ(info.city, "Amsterdam");
  EXPECT_FALSE(cache.WaitPending(0));
  resolver->Release();
  ASSERT_TRUE(cache.WaitPending(5000));
  ASSERT_TRUE(cache.Info(V4(10, 77, 0, 2), &info));
  EXPECT_EQ(info.as_number, 64999u);  // the DNS's AS first
  EXPECT_EQ(info.as_name, "FROM-DNS");
  EXPECT_EQ(info.country, "DE");  // where the database places it
  EXPECT_EQ(info.city, "Berlin");
  ASSERT_TRUE(cache.Info(V4(10, 77, 1, 2), &info));
  EXPECT_EQ(info.as_number, 64501u);  // no DNS answer: the database's AS
  EXPECT_EQ(info.as_name, "Chain-Net Two");
  EXPECT_EQ(info.prefix, "");
}

TEST(HopAsCacheTest, BoundedWhateverTheNetworkSends) {
  auto resolver = std::make_shared<TableTxtResolver>(
      std::map<std::string, std::vector<std::string>>{}, /*held=*/true);
  HopAsOptions options = DnsOptions(resolver, true);
  options.timeout_ms = 60000;
  HopAsCache cache(options);
  const size_t total = HopAsCache::kMaxAddresses + 500;
  for (size_t i = 0; i < total; ++i) {
    cache.Request(V4(10, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                     static_cast<uint8_t>(i)));
    ASSERT_LE(cache.address_count(), HopAsCache::kMaxAddresses);
  }
  // Every address kept is being looked up, so none made room: one query each, no more.
  EXPECT_EQ(resolver->asked().size(), HopAsCache::kMaxAddresses);
  resolver->Release();
  ASSERT_TRUE(cache.WaitPending(10000));
  // Answered, they make room for new ones.
  cache.Request(V4(10, 200, 0, 1));
  EXPECT_EQ(cache.address_count(), HopAsCache::kMaxAddresses);
  EXPECT_EQ(resolver->asked().back(), "1.0.200.10.origin.asn.test");
}

TEST(HopAsCacheTest, ACacheGoneWhileItsQueriesRunIsNoHarmAndAsksNoMore) {
  auto resolver =
      std::make_shared<TableTxtResolver>(std::map<std::string, std::vector<std::string>>{
          {"2.0.77.10.origin.asn.test", {"64500 | 10.77.0.0/24 | DE | ripencc | 2001-01-01"}},
          {"AS64500.asn.test", {"64500 | DE | ripencc | 2001-01-01 | CHAIN-ONE Chain Net"}},
      },
      /*held=*/true);
  {
    HopAsCache cache(DnsOptions(resolver, true));
    cache.Request(V4(10, 77, 0, 2));
    cache.Request(V4(10, 77, 0, 3));
  }
  resolver->Release();  // the answers come after the cache is gone
  EXPECT_EQ(resolver->asked(),
            (std::vector<std::string>{"2.0.77.10.origin.asn.test", "3.0.77.10.origin.asn.test"}));
}

}  // namespace
}  // namespace korvelin
