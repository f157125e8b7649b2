#include "hopinfo/geoip_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "testing/test_folder.h"
#include "testing/test_mmdb.h"

namespace korvelin {
namespace {

IpAddress V4(const char* text) {
  IpAddress address;
  address.family = IpFamily::kV4;
  unsigned a, b, c, d;
  EXPECT_EQ(std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d), 4);
  address.bytes[0] = static_cast<uint8_t>(a);
  address.bytes[1] = static_cast<uint8_t>(b);
  address.bytes[2] = static_cast<uint8_t>(c);
  address.bytes[3] = static_cast<uint8_t>(d);
  return address;
}

class GeoIpDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.File("chain.mmdb");
    if (!testing::MakeTestMmdb(path_, testing::ChainMmdbEntries())) {
      GTEST_SKIP() << "perl with MaxMind::DB::Writer (libmaxmind-db-writer-perl) is missing";
    }
  }
  TestFolder folder_;
  std::string path_;
};

TEST_F(GeoIpDatabaseTest, FindsCountryCityAndAsOfBothFamilies) {
  GeoIpDatabase database;
  std::string error;
  ASSERT_TRUE(database.Open(path_, &error)) << error;
  GeoIpRecord record;
  ASSERT_TRUE(database.Lookup(V4("10.77.1.2"), &record));
  EXPECT_EQ(record.country, "NL");
  EXPECT_EQ(record.city, "Amsterdam");
  EXPECT_EQ(record.as_number, 64501u);
  EXPECT_EQ(record.as_organisation, "Chain-Net Two");
  ASSERT_TRUE(database.Lookup(V4("10.77.3.2"), &record));
  EXPECT_EQ(record.city, "Tōkyō");
  IpAddress v6;
  ASSERT_TRUE(ParseIpv6Literal("fd00:77:2::2", &v6));
  ASSERT_TRUE(database.Lookup(v6, &record));
  EXPECT_EQ(record.country, "SE");
  EXPECT_EQ(record.as_number, 0u);
  EXPECT_FALSE(database.Lookup(V4("10.78.0.1"), &record));
  EXPECT_TRUE(record.empty());
  EXPECT_FALSE(database.Lookup(IpAddress(), &record));
}

TEST_F(GeoIpDatabaseTest, LookupsFromManyThreadsAtOnce) {
  GeoIpDatabase database;
  std::string error;
  ASSERT_TRUE(database.Open(path_, &error)) << error;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        GeoIpRecord record;
        if (!database.Lookup(V4("10.77.0.9"), &record) || record.city != "Berlin") ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(GeoIpDatabaseTest, BadFilesGiveOneMessageAndLeaveItClosed) {
  const std::string bytes = ReadFileBytes(path_);
  ASSERT_GT(bytes.size(), 200u);
  WriteFileBytes(folder_.File("truncated.mmdb"), bytes.substr(0, bytes.size() / 2));
  WriteFileBytes(folder_.File("tail-only.mmdb"), bytes.substr(bytes.size() - 120));
  WriteFileBytes(folder_.File("empty.mmdb"), "");
  WriteFileBytes(folder_.File("text.mmdb"), "not a database\n");
  ASSERT_EQ(mkfifo(folder_.File("fifo.mmdb").c_str(), 0600), 0);
  const struct {
    std::string file;
    const char* says;
  } cases[] = {
      {folder_.File("missing.mmdb"), "No such file"},
      {folder_.path(), "not a regular file"},
      {folder_.File("fifo.mmdb"), "not a regular file"},
      {folder_.File("truncated.mmdb"), "not a MaxMind database"},
      {folder_.File("empty.mmdb"), "not a MaxMind database"},
      {folder_.File("text.mmdb"), "not a MaxMind database"},
  };
  for (const auto& c : cases) {
    GeoIpDatabase database;
    std::string error;
    EXPECT_FALSE(database.Open(c.file, &error)) << c.file;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(database.is_open());
    GeoIpRecord record;
    EXPECT_FALSE(database.Lookup(V4("10.77.0.2"), &record));
  }
  // Only the metadata at its end: it may open, but no lookup reads past the file.
  GeoIpDatabase database;
  std::string error;
  if (database.Open(folder_.File("tail-only.mmdb"), &error)) {
    GeoIpRecord record;
    database.Lookup(V4("10.77.0.2"), &record);
  }
}

TEST_F(GeoIpDatabaseTest, AMissingOrWrongLibraryMakesTheFileUnusable) {
  const struct {
    const char* library;
    const char* says;
  } cases[] = {
      {"libkorvelin-no-such-library.so.0", "is missing"},
      {"libm.so.6", "has no MMDB_"},
  };
  for (const auto& c : cases) {
    GeoIpDatabase database(c.library);
    std::string error;
    EXPECT_FALSE(database.Open(path_, &error)) << c.library;
    EXPECT_NE(error.find("the GeoIP database " + path_ + " cannot be read"), std::string::npos)
        << error;
    EXPECT_NE(error.find(c.library), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(database.is_open());
    GeoIpRecord record;
    EXPECT_FALSE(database.Lookup(V4("10.77.1.2"), &record));
    EXPECT_TRUE(record.empty());
  }
  // The library's own name reads the same file.
  GeoIpDatabase database(kMaxMindDbLibrary);
  std::string error;
  ASSERT_TRUE(database.Open(path_, &error)) << error;
}

TEST_F(GeoIpDatabaseTest, AFailedReopenLeavesItClosed) {
  GeoIpDatabase database;
  std::string error;
  ASSERT_TRUE(database.Open(path_, &error)) << error;
  EXPECT_FALSE(database.Open(folder_.File("missing.mmdb"), &error));
  EXPECT_FALSE(database.is_open());
}

}  // namespace
}  // namespace korvelin
