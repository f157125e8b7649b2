// AS numbers and places on the namespace chain with real parts: dnsmasq beside the chain serving
// the IP-to-ASN records (good, garbled, split, over-long, missing, and a zone that never
// answers), a .mmdb file written at test time, and korvelin-trace run in the client namespace.
// Nothing leaves the test network: the name server forwards nowhere but to a dropped address.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/background_program.h"
#include "testing/http_test_client.h"
#include "testing/netns_chain.h"
#include "testing/test_folder.h"
#include "testing/test_mmdb.h"
#include "testing/trace_program_run.h"

namespace korvelin {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return cells;
    start = tab + 1;
  }
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

constexpr char kV6Origin0[] =
    "2.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.7.7.0.0.0.0.d.f.origin6.asn.test";
constexpr char kV6Origin2[] =
    "2.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.2.0.0.0.7.7.0.0.0.0.d.f.origin6.asn.test";

// dnsmasq's records for the plain chain.
std::vector<std::string> ChainRecords() {
  const std::string long_name = Repeat('N', 250) + "," + Repeat('M', 250) + "," + Repeat('O', 100);
  const std::string over_long = Repeat('x', 250) + "," + Repeat('y', 250) + "," + Repeat('z', 250) +
                                "," + Repeat('w', 250) + "," + Repeat('v', 100);
  return {
      "--local=/asn.test/",
      "--local=/cymru.com/",
      "--server=/never.test/127.0.0.9",
      // router 1: two AS numbers, the first counts.
      "--txt-record=2.0.77.10.origin.asn.test,64500 64510 | 10.77.0.0/24 | DE | ripencc | "
      "2001-01-01",
      "--txt-record=AS64500.asn.test,64500 | DE | ripencc | 2001-01-01 | CHAIN-ONE Chain Net",
      // router 3: quotes and missing fields; its AS has no names record.
      "--txt-record=2.2.77.10.origin.asn.test,\"64502 |  | \"",
      // the target: the answer in two character-strings; a name of 600 characters (over TCP).
      "--txt-record=2.3.77.10.origin.asn.test,64503 | 10.77.3.0/24 | ,JP | apnic | 2001-01-01",
      "--txt-record=AS64503.asn.test,64503 | JP | apnic | 2001-01-01 | " + long_name,
      // IPv6: router 1 garbled, router 3 over-long, the target missing.
      std::string("--txt-record=") + kV6Origin0 + ",garbage|\x01|AS|\"\"",
      std::string("--txt-record=") + kV6Origin2 + "," + over_long,
  };
}

class HopInfoChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for network namespaces";
    if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "needs dnsmasq (dnsmasq-base)";
    ASSERT_TRUE(chain_.Up("plain"));
    std::vector<std::string> options = ChainRecords();
    options.push_back("--log-queries");
    options.push_back("--log-facility=" + chain_.RunFile("queries.log"));
    ASSERT_TRUE(chain_.StartNameServer(options));
  }
  testing::ProgramRun Trace(std::vector<std::string> args) {
    std::vector<std::string> all = {"-w", "400", "-W", "1000"};
    all.insert(all.end(), args.begin(), args.end());
    return testing::RunTraceProgram(all, [this] { return chain_.EnterClient(); });
  }
  std::string QueriesAsked() { return ReadFileBytes(chain_.RunFile("queries.log")); }
  static std::vector<std::string> OwnZones() {
    return {"--asn", "--asn-origin=origin.asn.test", "--asn-origin6=origin6.asn.test",
            "--asn-names=asn.test"};
  }
  testing::NetnsChain chain_;
};

TEST_F(HopInfoChainTest, TraceRowsCarryTheAsOfGoodAnswersAndNothingFromBadOnes) {
  std::vector<std::string> args = OwnZones();
  args.push_back("target.chain.test");
  const testing::ProgramRun run = Trace(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  const std::vector<std::string> expected[] = {
      {"10.77.0.2", "router1.chain.test", "AS64500", "CHAIN-ONE Chain Net", "DE", ""},
      {"", "", "", "", "", ""},
      {"10.77.2.2", "router3.chain.test", "AS64502", "", "", ""},
      {"10.77.3.2", "target.chain.test", "AS64503", std::string(128, 'N'), "JP", ""},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> cells = Cells(lines[i]);
    ASSERT_EQ(cells.size(), 7u) << lines[i];
    cells.erase(cells.begin());    // the times
    if (i == 1) cells[1].clear();  // the silent hop's name cell holds the query's text
    EXPECT_EQ(cells, expected[i]) << lines[i];
  }
  // Each address and each AS number asked once.
  const std::string asked = QueriesAsked();
  EXPECT_NE(asked.find("query[TXT] AS64500.asn.test"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("query[TXT] AS64510"), std::string::npos) << asked;
}

TEST_F(HopInfoChainTest, Ipv6NibbleNamesAndBadAnswersGiveNoAs) {
  std::vector<std::string> args = OwnZones();
  args.insert(args.end(), {"-6", "target.chain.test"});
  const testing::ProgramRun run = Trace(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  for (const std::string& line : lines) {
    const std::vector<std::string> cells = Cells(line);
    ASSERT_EQ(cells.size(), 7u) << line;
    EXPECT_EQ(cells[3] + cells[4] + cells[5] + cells[6], "") << line;
  }
  const std::string asked = QueriesAsked();
  EXPECT_NE(asked.find(std::string("query[TXT] ") + kV6Origin0), std::string::npos) << asked;
  EXPECT_NE(asked.find(std::string("query[TXT] ") + kV6Origin2), std::string::npos) << asked;
}

TEST_F(HopInfoChainTest, AZoneThatNeverAnswersCostsOneTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  const testing::ProgramRun run =
      Trace({"--asn", "--asn-origin=never.test", "--asn-names=asn.test", "target.chain.test"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_TRUE(lines[0].ends_with("\trouter1.chain.test\t\t\t\t")) << lines[0];
  // The trace, the name query and one second for the queries that never end, with room.
  EXPECT_LT(elapsed, std::chrono::seconds(6));
  EXPECT_NE(QueriesAsked().find("forwarded 2.0.77.10.never.test"), std::string::npos);
}

TEST_F(HopInfoChainTest, TheDefaultZonesAreNeverToldOfTheChainsPrivateAddresses) {
  const testing::ProgramRun on = Trace({"--asn", "target.chain.test"});
  ASSERT_EQ(on.status, 0) << on.err;
  const testing::ProgramRun off = Trace({"target.chain.test"});
  ASSERT_EQ(off.status, 0) << off.err;
  // Without --asn the rows are as they always were: three cells.
  for (const std::string& line : Lines(off.out)) EXPECT_EQ(Cells(line).size(), 3u) << line;
  EXPECT_EQ(QueriesAsked().find("query[TXT]"), std::string::npos) << QueriesAsked();
}

TEST_F(HopInfoChainTest, TheLocalDatabaseGivesPlacesAndStandsInForTheAs) {
  TestFolder folder;
  const std::string mmdb = folder.File("chain.mmdb");
  if (!testing::MakeTestMmdb(mmdb, testing::ChainMmdbEntries())) {
    GTEST_SKIP() << "perl with MaxMind::DB::Writer (libmaxmind-db-writer-perl) is missing";
  }
  std::vector<std::string> args = OwnZones();
  args.insert(args.end(), {"--geoip", mmdb, "target.chain.test"});
  const testing::ProgramRun run = Trace(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  // Router 1: the DNS's AS, the database's place; router 3: the database's AS where the DNS
  // had no name; the target: the database's country over the registration's.
  EXPECT_TRUE(lines[0].ends_with("\tAS64500\tCHAIN-ONE Chain Net\tDE\tBerlin")) << lines[0];
  EXPECT_TRUE(lines[2].ends_with("\tAS64502\t\tFR\tParis")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("\tJP\tTōkyō")) << lines[3];
  // The database alone, without DNS: nothing is asked.
  const testing::ProgramRun local = Trace({"--geoip", mmdb, "target.chain.test"});
  ASSERT_EQ(local.status, 0) << local.err;
  const std::vector<std::string> local_lines = Lines(local.out);
  ASSERT_EQ(local_lines.size(), 4u) << local.out;
  EXPECT_TRUE(local_lines[0].ends_with("\tAS64500\tChain-Net One\tDE\tBerlin")) << local_lines[0];
  EXPECT_EQ(QueriesAsked().find("query[TXT] 2.0.77.10.origin.asn.test"),
            QueriesAsked().rfind("query[TXT] 2.0.77.10.origin.asn.test"));
  // A truncated copy: one warning, and the trace goes on without it.
  const std::string bytes = ReadFileBytes(mmdb);
  WriteFileBytes(folder.File("truncated.mmdb"), bytes.substr(0, bytes.size() / 3));
  const testing::ProgramRun truncated =
      Trace({"--geoip", folder.File("truncated.mmdb"), "target.chain.test"});
  ASSERT_EQ(truncated.status, 0) << truncated.err;
  EXPECT_EQ(Lines(truncated.out).size(), 4u);
  const std::string warning =
      "warning: the GeoIP database " + folder.File("truncated.mmdb") + " is not a MaxMind database";
  EXPECT_EQ(truncated.err.find(warning), 0u) << truncated.err;
  EXPECT_EQ(truncated.err.find("GeoIP", warning.size()), std::string::npos) << truncated.err;
}

// Where libmaxminddb is not installed (here an empty file mounted over it, in a mount namespace
// of the run's own), a GeoIP file gives one warning naming the library and the trace goes on
// as without the option.
TEST_F(HopInfoChainTest, WithoutTheLibraryTheDatabaseIsUnusableAndTheTraceGoesOn) {
  TestFolder folder;
  const std::string mmdb = folder.File("chain.mmdb");
  if (!testing::MakeTestMmdb(mmdb, testing::ChainMmdbEntries())) {
    GTEST_SKIP() << "perl with MaxMind::DB::Writer (libmaxmind-db-writer-perl) is missing";
  }
  void* handle = dlopen("libmaxminddb.so.0", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0) << dlerror();
  const std::string library = map->l_name;
  dlclose(handle);
  const std::string empty = folder.File("empty.so");
  WriteFileBytes(empty, "");
  const testing::ProgramRun run = testing::RunTraceProgram(
      {"-w", "400", "-W", "1000", "--geoip", mmdb, "target.chain.test"}, [&] {
        return chain_.EnterClient() && unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(empty.c_str(), library.c_str(), nullptr, MS_BIND, nullptr) == 0;
      });
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  for (const std::string& line : lines) EXPECT_EQ(Cells(line).size(), 3u) << line;
  const std::string warning = "warning: the GeoIP database " + mmdb +
                              " cannot be read: the library that reads it, libmaxminddb.so.0, "
                              "is missing (";
  EXPECT_EQ(run.err.find(warning), 0u) << run.err;
  EXPECT_NE(run.err.find("; going on without it\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("GeoIP", warning.size()), std::string::npos) << run.err;
}

// korvelin-trace's monitor table with AS look-ups on: AS and Country after the address, the AS
// name after the host name; without them the table has none of those columns.
TEST_F(HopInfoChainTest, MonitorTableHasTheAsColumnsOnlyWithLookUps) {
  const std::vector<std::string> monitor = {"--monitor", "3", "--interval", "100"};
  std::vector<std::string> args = OwnZones();
  args.insert(args.end(), monitor.begin(), monitor.end());
  args.push_back("target.chain.test");
  const testing::ProgramRun on = Trace(args);
  ASSERT_EQ(on.status, 0) << on.err;
  const std::vector<std::string> lines = Lines(on.out);
  ASSERT_EQ(lines.size(), 5u) << on.out;
  EXPECT_NE(lines[0].find("  IP         !     AS  Country  Host-Name           AS name"),
            std::string::npos)
      << on.out;
  EXPECT_TRUE(
      lines[1].ends_with("  10.77.0.2     64500  DE       router1.chain.test  "
                         "CHAIN-ONE Chain Net"))
      << on.out;
  EXPECT_TRUE(lines[2].ends_with("  *")) << on.out;
  EXPECT_TRUE(lines[3].ends_with("  10.77.2.2     64502           router3.chain.test")) << on.out;
  EXPECT_TRUE(lines[4].ends_with("  10.77.3.2     64503  JP       target.chain.test   " +
                                 std::string(128, 'N')))
      << on.out;

  std::vector<std::string> plain = monitor;
  plain.push_back("target.chain.test");
  const testing::ProgramRun off = Trace(plain);
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_TRUE(Lines(off.out).at(0).ends_with("  IP         !  Host-Name")) << off.out;
  EXPECT_TRUE(Lines(off.out).at(1).ends_with("  10.77.0.2     router1.chain.test")) << off.out;
}

// korvelin-trace --serve with both sources: every answering router's series carry the AS number
// the DNS gave (or, where it gave none, the database's); the silent hop has no address and so no
// `asn`. Scraped over the client namespace's loopback.
TEST_F(HopInfoChainTest, TheExporterLabelsEachRoutersSeriesWithItsAs) {
  TestFolder folder;
  const std::string mmdb = folder.File("chain.mmdb");
  if (!testing::MakeTestMmdb(mmdb, testing::ChainMmdbEntries())) {
    GTEST_SKIP() << "perl with MaxMind::DB::Writer (libmaxmind-db-writer-perl) is missing";
  }
  constexpr uint16_t kPort = 9844;
  std::vector<std::string> argv = {testing::TraceProgramPath(),
                                   "--serve=127.0.0.1:" + std::to_string(kPort)};
  for (const std::string& zone : OwnZones()) argv.push_back(zone);
  argv.insert(argv.end(),
              {"--geoip", mmdb, "--interval", "200", "-w", "400", "target.chain.test"});
  testing::BackgroundProgram exporter;
  ASSERT_TRUE(exporter.Start(argv, "serving metrics on", [this] { return chain_.EnterClient(); }));
  const std::string series = R"(korvelin_hop_received_probes_total{target="target.chain.test",)";
  const std::vector<std::string> wanted = {
      series + R"(hop="1",address="10.77.0.2",name="router1.chain.test",asn="64500"})",
      series + R"(hop="3",address="10.77.2.2",name="router3.chain.test",asn="64502"})",
      series + R"(hop="4",address="10.77.3.2",name="target.chain.test",asn="64503"})",
  };
  std::string body;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  auto all_there = [&] {
    for (const std::string& line : wanted) {
      if (body.find(line) == std::string::npos) return false;
    }
    return true;
  };
  while (std::chrono::steady_clock::now() < deadline) {
    body = testing::HttpBody(testing::HttpGet(kPort, "/metrics", chain_.ClientNamespacePath()));
    if (all_there()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const std::string& line : wanted) EXPECT_NE(body.find(line), std::string::npos) << line;
  EXPECT_EQ(body.find(R"(hop="2",address=)"), std::string::npos) << body;
  EXPECT_EQ(exporter.Stop(), 0) << exporter.Output();
  // The router's AS was asked for once, however many rounds and scrapes there were.
  const std::string asked = QueriesAsked();
  const std::string query = "query[TXT] 2.0.77.10.origin.asn.test";
  EXPECT_NE(asked.find(query), std::string::npos) << asked;
  EXPECT_EQ(asked.find(query), asked.rfind(query)) << asked;
}

// The loss kinds on real chains: a router that drops half its own answers (lossy6: limited, the
// hops behind it lose nothing) and a router that drops a third of what it forwards (lossylink6:
// real at every hop behind it, none at the router itself).
class LossKindChainTest : public ::testing::TestWithParam<const char*> {};

std::vector<std::string> LossKinds(const std::string& json) {
  std::vector<std::string> kinds;
  for (size_t at = 0; (at = json.find("\"loss_kind\":", at)) != std::string::npos;) {
    at += 12;
    const size_t end = json.find_first_of(",}", at);
    kinds.push_back(json.substr(at, end - at));
  }
  return kinds;
}

TEST_P(LossKindChainTest, MonitorTellsLimitedFromRealLoss) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for network namespaces";
  testing::NetnsChain chain;
  const std::string kind = GetParam();
  ASSERT_TRUE(chain.Up(kind));
  const testing::ProgramRun run = testing::RunTraceProgram(
      {"--monitor", "60", "--interval", "100", "-w", "300", "--json", "-n", "10.77.5.2"},
      [&] { return chain.EnterClient(); }, std::chrono::seconds(30));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> kinds = LossKinds(run.out);
  const std::vector<std::string> expected =
      kind == "lossy6" ? std::vector<std::string>{"\"none\"", "\"limited\"", "\"none\"",
                                                  "\"none\"", "\"none\"",    "\"none\""}
                       : std::vector<std::string>{"\"none\"", "\"none\"", "\"real\"",
                                                  "\"real\"", "\"real\"", "\"real\""};
  EXPECT_EQ(kinds, expected) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Chains, LossKindChainTest, ::testing::Values("lossy6", "lossylink6"));

}  // namespace
}  // namespace korvelin
