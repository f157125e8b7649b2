// The monitor's reports: cells, the table, JSON read back, CSV.
#include "report/monitor_report.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/utf.h"
#include "report/monitor_columns.h"
#include "report/report_text.h"

namespace korvelin {
namespace {

IpAddress AddressOf(const char* text) {
  IpAddress address;
  if (!ParseIpv6Literal(text, &address)) address = IpAddress::V4(inet_addr(text));
  return address;
}

MonitorHop Hop(int number, const char* address, std::vector<int64_t> rtts_us, int lost,
               std::string name = "") {
  MonitorHop hop;
  hop.hop = number;
  hop.name = std::move(name);
  for (int64_t rtt : rtts_us) {
    hop.stats.AddSent();
    hop.stats.AddAnswer(AddressOf(address), rtt);
  }
  for (int i = 0; i < lost; ++i) {
    hop.stats.AddSent();
    hop.stats.AddLost();
  }
  return hop;
}

MonitorSnapshot Sample() {
  MonitorSnapshot report;
  report.rounds = 4;
  report.start_unix_us = 1797000000LL * 1000000;
  report.hops.push_back(Hop(1, "10.77.0.2", {1000, 3000, 2000, 2000}, 0, "router1.chain.test"));
  report.hops.push_back(Hop(2, "0.0.0.0", {}, 4));
  // A name from the network with a quote, a comma and an escape sequence.
  report.hops.push_back(Hop(3, "10.77.3.2", {10250, 10750}, 2, "odd\"name,\x1b[2J"));
  // Its latest answer said "host unreachable": the path ends there.
  report.hops.back().unreachable = IcmpUnreachable(3, 1, 0);
  return report;
}

class MonitorReportTest : public ::testing::Test {
 protected:
  // The built-in table in English: the headers come from it.
  void SetUp() override {
    LoadLngTable();
    SetCurrentLng(1);
  }
};

TEST(ReportTextTest, StartTimeInIso8601WithTheLocalOffset) {
  const char* old = getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  struct Case {
    const char* zone;
    const char* text;
  };
  for (const Case& c :
       {Case{"UTC0", "2026-12-11T14:40:00+00:00"}, Case{"CET-1", "2026-12-11T15:40:00+01:00"},
        Case{"IST-5:30", "2026-12-11T20:10:00+05:30"},
        Case{"NST3:30", "2026-12-11T11:10:00-03:30"}}) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(Iso8601LocalTime(1797000000LL * 1000000 + 999999), c.text) << c.zone;
  }
  EXPECT_EQ(Iso8601LocalTime(0), "");
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(MonitorReportTest, CellsOfAnsweredAndSilentHops) {
  const MonitorSnapshot report = Sample();
  const std::vector<std::vector<std::string>> expected = {
      {"1", "0.0", "4", "2.00", "2.00", "1.00", "3.00", "0.71", "1.00", "10.77.0.2", "",
       "router1.chain.test"},
      {"2", "100.0", "4", "*", "*", "*", "*", "*", "*", "*", "", ""},
      {"3", "50.0", "4", "10.75", "10.50", "10.25", "10.75", "0.25", "0.50", "10.77.3.2", "!H",
       "odd\"name,?[2J"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    std::vector<std::string> cells;
    for (const MonitorColumn* column : MonitorTableColumns())
      cells.push_back(MonitorCellText(*column, report, report.hops[i]));
    EXPECT_EQ(cells, expected[i]) << "hop " << i + 1;
  }
  EXPECT_EQ(MonitorColumnHeaders(), (std::vector<std::u16string>{
                                        u"Nr.", u"Loss %", u"Sent", u"Last", u"Avg", u"Best",
                                        u"Worst", u"StDev", u"Jitter", u"IP", u"!", u"Host-Name"}));
}

TEST_F(MonitorReportTest, TableHasAHeaderRowAndAlignedColumns) {
  const std::string table = MonitorTableReport(Sample());
  std::istringstream in(table);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << table;
  EXPECT_EQ(
      lines[0],
      "Nr.  Loss %  Sent   Last    Avg   Best  Worst  StDev  Jitter  IP         !   Host-Name");
  EXPECT_EQ(lines[1],
            "  1     0.0     4   2.00   2.00   1.00   3.00   0.71    1.00  10.77.0.2      "
            "router1.chain.test");
  // The hop whose answer said unreachable carries the classic marker.
  EXPECT_NE(lines[3].find("  10.77.3.2  !H  odd"), std::string::npos) << table;
  EXPECT_EQ(lines[2], "  2   100.0     4      *      *      *      *      *       *  *");
  // No control character reaches the terminal.
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
}

// IPv6 hops show the standard text of their address in every report, and a full-length one
// (39 characters) keeps the table's columns lined up.
TEST_F(MonitorReportTest, Ipv6AddressesInTheirStandardText) {
  MonitorSnapshot report;
  report.rounds = 1;
  report.hops.push_back(Hop(1, "FD00:77:0:0:0:0:0:2", {1000}, 0, "router1.chain.test"));
  report.hops.push_back(Hop(2, "2001:db80:aaaa:bbbb:cccc:dddd:eeee:ffff", {2000}, 0, "far.test"));
  const std::string table = MonitorTableReport(report);
  std::istringstream in(table);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << table;
  EXPECT_TRUE(
      lines[1].ends_with("  fd00:77::2" + std::string(39 - 10, ' ') + "     router1.chain.test"))
      << table;
  EXPECT_TRUE(lines[2].ends_with("  2001:db80:aaaa:bbbb:cccc:dddd:eeee:ffff     far.test"))
      << table;
  EXPECT_EQ(lines[1].find("fd00:77::2"), lines[2].find("2001:db80:"));

  MonitorRunInfo info;
  info.host = "target6.chain.test";
  info.target = "fd00:77:3::2";
  info.interval_ms = 100;
  const std::string json = MonitorJsonReport(info, report);
  EXPECT_NE(json.find("\"target\":\"fd00:77:3::2\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"hop\":1,\"address\":\"fd00:77::2\","), std::string::npos) << json;
  EXPECT_NE(json.find("{\"hop\":2,\"address\":\"2001:db80:aaaa:bbbb:cccc:dddd:eeee:ffff\","),
            std::string::npos)
      << json;
  const std::string csv = MonitorCsvReport(info, report);
  EXPECT_NE(csv.find("\n1,fd00:77::2,router1.chain.test,1,1,0.0,"), std::string::npos) << csv;
}

// A small reader for the JSON the report writes: enough to check shape and values.
struct Json {
  enum Kind { kNull, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;
  const Json& operator[](const std::string& key) const {
    for (const auto& [name, value] : fields) {
      if (name == key) return value;
    }
    static const Json missing{kNull, -1, "<missing>", {}, {}};
    return missing;
  }
};

bool ParseJson(const std::string& s, size_t* i, Json* out);

bool ParseString(const std::string& s, size_t* i, std::string* out) {
  if (s[*i] != '"') return false;
  for (++*i; *i < s.size(); ++*i) {
    const char c = s[*i];
    if (c == '"') {
      ++*i;
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '\\') {
      const char e = s[++*i];
      if (e == 'u') {
        *out += static_cast<char>(std::stoi(s.substr(*i + 1, 4), nullptr, 16));
        *i += 4;
      } else {
        *out += e;
      }
    } else {
      *out += c;
    }
  }
  return false;
}

bool ParseJson(const std::string& s, size_t* i, Json* out) {
  if (s.compare(*i, 4, "null") == 0) {
    *i += 4;
    out->kind = Json::kNull;
    return true;
  }
  if (s[*i] == '"') {
    out->kind = Json::kString;
    return ParseString(s, i, &out->text);
  }
  if (s[*i] == '[' || s[*i] == '{') {
    const bool object = s[*i] == '{';
    out->kind = object ? Json::kObject : Json::kArray;
    const char close = object ? '}' : ']';
    ++*i;
    if (s[*i] == close) {
      ++*i;
      return true;
    }
    for (;;) {
      std::string key;
      if (object && (!ParseString(s, i, &key) || s[(*i)++] != ':')) return false;
      Json value;
      if (!ParseJson(s, i, &value)) return false;
      if (object) {
        out->fields.emplace_back(key, value);
      } else {
        out->items.push_back(value);
      }
      if (s[*i] == ',') {
        ++*i;
        continue;
      }
      if (s[*i] != close) return false;
      ++*i;
      return true;
    }
  }
  size_t used = 0;
  try {
    out->number = std::stod(s.substr(*i), &used);
  } catch (...) {
    return false;
  }
  out->kind = Json::kNumber;
  *i += used;
  return used > 0;
}

TEST_F(MonitorReportTest, JsonReadsBackWithEveryField) {
  MonitorRunInfo info;
  info.host = "target.chain.test";
  info.target = "10.77.3.2";
  info.interval_ms = 100;
  const std::string text = MonitorJsonReport(info, Sample());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  Json json;
  size_t at = 0;
  ASSERT_TRUE(ParseJson(text, &at, &json)) << text;
  EXPECT_EQ(at, text.size() - 1) << text;
  EXPECT_EQ(json["host"].text, "target.chain.test");
  EXPECT_EQ(json["target"].text, "10.77.3.2");
  EXPECT_EQ(json["rounds"].number, 4);
  EXPECT_EQ(json["interval_ms"].number, 100);
  EXPECT_EQ(json["version"].text, ProgramVersion());
  EXPECT_EQ(json["started"].text, Iso8601LocalTime(Sample().start_unix_us));
  const Json& hops = json["hops"];
  ASSERT_EQ(hops.kind, Json::kArray);
  ASSERT_EQ(hops.items.size(), 3u);
  const char* fields[] = {"hop",          "address",   "name",        "sent",      "received",
                          "loss_percent", "last_ms",   "avg_ms",      "best_ms",   "worst_ms",
                          "stdev_ms",     "jitter_ms", "unreachable", "asn",       "as_name",
                          "prefix",       "country",   "city",        "loss_kind", "addresses"};
  for (const Json& hop : hops.items) {
    ASSERT_EQ(hop.fields.size(), std::size(fields));
    for (size_t f = 0; f < std::size(fields); ++f) EXPECT_EQ(hop.fields[f].first, fields[f]);
  }
  const Json& first = hops.items[0];
  EXPECT_EQ(first["address"].text, "10.77.0.2");
  EXPECT_EQ(first["name"].text, "router1.chain.test");
  EXPECT_EQ(first["sent"].number, 4);
  EXPECT_EQ(first["received"].number, 4);
  EXPECT_EQ(first["avg_ms"].number, 2.0);
  EXPECT_EQ(first["jitter_ms"].number, 1.0);
  const Json& silent = hops.items[1];
  EXPECT_EQ(silent["address"].kind, Json::kNull);
  EXPECT_EQ(silent["name"].kind, Json::kNull);
  EXPECT_EQ(silent["loss_percent"].number, 100.0);
  for (const char* time : {"last_ms", "avg_ms", "best_ms", "worst_ms", "stdev_ms", "jitter_ms"}) {
    EXPECT_EQ(silent[time].kind, Json::kNull) << time;
  }
  EXPECT_EQ(hops.items[2]["name"].text, "odd\"name,?[2J");
  EXPECT_EQ(hops.items[2]["unreachable"].text, "host");
  EXPECT_EQ(first["unreachable"].kind, Json::kNull);
  EXPECT_EQ(hops.items[2]["loss_percent"].number, 50.0);
  // One address each, with all its answers; none for the silent hop, as an empty list.
  const Json& addresses = first["addresses"];
  ASSERT_EQ(addresses.kind, Json::kArray);
  ASSERT_EQ(addresses.items.size(), 1u);
  EXPECT_EQ(addresses.items[0]["address"].text, "10.77.0.2");
  EXPECT_EQ(addresses.items[0]["received"].number, 4);
  EXPECT_EQ(silent["addresses"].kind, Json::kArray);
  EXPECT_TRUE(silent["addresses"].items.empty());
}

TEST_F(MonitorReportTest, CsvHasTheHeaderAndOneQuotedLinePerHop) {
  MonitorRunInfo info;
  info.host = "target,chain.test";
  const std::string csv = MonitorCsvReport(info, Sample());
  const std::string run =
      ",\"target,chain.test\"," + Iso8601LocalTime(Sample().start_unix_us) + "," + ProgramVersion() +
      ",icmp,";
  const std::string expected =
      "hop,address,name,sent,received,loss_percent,last_ms,avg_ms,best_ms,worst_ms,stdev_ms,"
      "jitter_ms,unreachable,asn,as_name,prefix,country,city,loss_kind,host,started,version,"
      "protocol,port,addresses\n"
      "1,10.77.0.2,router1.chain.test,4,4,0.0,2.00,2.00,1.00,3.00,0.71,1.00,,,,,,," +
      run +
      ",10.77.0.2:4\n"
      "2,,,4,0,100.0,,,,,,,,,,,,," +
      run +
      ",\n"
      "3,10.77.3.2,\"odd\"\"name,?[2J\",4,2,50.0,10.75,10.50,10.25,10.75,0.25,0.50,host,,,,,," +
      run + ",10.77.3.2:2\n";
  EXPECT_EQ(csv, expected);
}

// A hop that answered from several addresses (a balanced path): JSON and CSV keep "address" the
// latest and list every address in the order first answered, with its answers; in CSV the count
// follows an address's last colon, so IPv6 reads back too.
TEST_F(MonitorReportTest, EveryAddressOfAHopWithItsAnswers) {
  using Answers = std::vector<std::pair<std::string, int>>;
  const struct {
    std::vector<const char*> answers;  // the answering address of each probe, in turn
    Answers listed;
    const char* csv;
  } cases[] = {
      {{"10.77.1.2", "10.77.11.2", "10.77.1.2", "10.77.11.2", "10.77.11.2"},
       {{"10.77.1.2", 2}, {"10.77.11.2", 3}},
       "10.77.1.2:2 10.77.11.2:3"},
      {{"fd00:77:11::2", "fd00:77:1::2", "fd00:77:1::2", "fd00:77:11::2", "fd00:77:1::2"},
       {{"fd00:77:11::2", 2}, {"fd00:77:1::2", 3}},
       "fd00:77:11::2:2 fd00:77:1::2:3"},
      {{"10.77.0.2"}, {{"10.77.0.2", 1}}, "10.77.0.2:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    MonitorSnapshot report;
    report.rounds = c.answers.size();
    MonitorHop hop;
    hop.hop = 1;
    for (const char* address : c.answers) {
      hop.stats.AddSent();
      hop.stats.AddAnswer(AddressOf(address), 1000);
    }
    report.hops.push_back(hop);
    report.hops.push_back(Hop(2, "10.77.3.2", {2000}, 0));

    const std::string text = MonitorJsonReport(MonitorRunInfo(), report);
    Json json;
    size_t at = 0;
    ASSERT_TRUE(ParseJson(text, &at, &json)) << text;
    const Json& first = json["hops"].items.at(0);
    EXPECT_EQ(first["address"].text, c.answers.back());
    EXPECT_EQ(first.fields.back().first, "addresses");
    Answers listed;
    for (const Json& item : first["addresses"].items) {
      ASSERT_EQ(item.fields.size(), 2u) << text;
      listed.emplace_back(item["address"].text, static_cast<int>(item["received"].number));
    }
    EXPECT_EQ(listed, c.listed) << text;

    const std::string csv = MonitorCsvReport(MonitorRunInfo(), report);
    std::istringstream lines(csv);
    std::string header, row;
    std::getline(lines, header);
    std::getline(lines, row);
    ASSERT_TRUE(header.ends_with(",port,addresses")) << csv;
    const std::string field = row.substr(row.rfind(',') + 1);
    EXPECT_EQ(field, c.csv) << csv;
    // Read back by the rule the manual page gives.
    Answers read;
    std::istringstream items(field);
    for (std::string item; items >> item;) {
      const size_t colon = item.rfind(':');
      read.emplace_back(item.substr(0, colon), std::stoi(item.substr(colon + 1)));
    }
    EXPECT_EQ(read, c.listed);
  }
}

// The table lists a balanced hop's other addresses on lines of their own below its row, under
// its address and name, first answered first; the row itself keeps the latest.
TEST_F(MonitorReportTest, TableListsAHopsOtherAddressesBelowItsRow) {
  MonitorSnapshot report;
  report.rounds = 4;
  report.hops.push_back(Hop(1, "10.77.0.2", {1000, 1000, 1000, 1000}, 0, "router1.chain.test"));
  MonitorHop balanced;
  balanced.hop = 2;
  for (const char* address : {"10.77.11.2", "fd00:77:11::2", "10.77.1.2", "10.77.11.2"}) {
    balanced.stats.AddSent();
    balanced.stats.AddAnswer(AddressOf(address), 2000);
  }
  balanced.name = "router4.chain.test";
  // A name from the network on another address's line is cleaned too.
  balanced.address_names = {"router4.chain.test", "", "router2\x1b[2J.chain.test"};
  report.hops.push_back(balanced);
  report.hops.push_back(Hop(3, "10.77.3.2", {3000, 3000, 3000, 3000}, 0, "target.chain.test"));
  std::istringstream in(MonitorTableReport(report));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string left(59, ' ');  // the columns left of the address
  const std::vector<std::string> expected = {
      "Nr.  Loss %  Sent  Last   Avg  Best  Worst  StDev  Jitter  IP             !  Host-Name",
      "  1     0.0     4  1.00  1.00  1.00   1.00   0.00    0.00  10.77.0.2         "
      "router1.chain.test",
      "  2     0.0     4  2.00  2.00  2.00   2.00   0.00    0.00  10.77.11.2        "
      "router4.chain.test",
      left + "fd00:77:11::2",
      left + "10.77.1.2         router2?[2J.chain.test",
      "  3     0.0     4  3.00  3.00  3.00   3.00   0.00    0.00  10.77.3.2         "
      "target.chain.test",
  };
  EXPECT_EQ(lines, expected);
}

// With hop information on, the table has AS and Country after the address and the AS name after
// the host name (cleaned, as every name); off, the table keeps its columns whatever the snapshot
// holds.
TEST_F(MonitorReportTest, TableShowsTheAsAndCountryOnlyWithHopInformation) {
  MonitorSnapshot report = Sample();
  report.hops[0].as_info = {64500, "Chain-Net One\x1b[2J", "10.77.0.0/24", "DE", "Berlin"};
  report.hops[2].as_info.country = "JP";  // a place without AS
  EXPECT_EQ(MonitorTableReport(report), MonitorTableReport(Sample()));
  EXPECT_EQ(MonitorColumnHeaders(), MonitorColumnHeaders(false));
  EXPECT_EQ(MonitorColumnHeaders(true),
            (std::vector<std::u16string>{u"Nr.", u"Loss %", u"Sent", u"Last", u"Avg", u"Best",
                                         u"Worst", u"StDev", u"Jitter", u"IP", u"!", u"AS",
                                         u"Country", u"Host-Name", u"AS name"}));
  std::istringstream in(MonitorTableReport(report, true));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected = {
      "Nr.  Loss %  Sent   Last    Avg   Best  Worst  StDev  Jitter  IP         !      AS  "
      "Country  Host-Name           AS name",
      "  1     0.0     4   2.00   2.00   1.00   3.00   0.71    1.00  10.77.0.2      64500  "
      "DE       router1.chain.test  Chain-Net One?[2J",
      "  2   100.0     4      *      *      *      *      *       *  *",
      "  3    50.0     4  10.75  10.50  10.25  10.75   0.25    0.50  10.77.3.2  !H         "
      "JP       odd\"name,?[2J",
  };
  EXPECT_EQ(lines, expected);
}

// A name from the network that a spreadsheet would run as a formula reaches the CSV as text; plain
// numbers, negative ones too, stay numbers.
TEST(CsvFieldTest, AFieldThatWouldBeAFormulaBecomesText) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"router1.chain.test", "router1.chain.test"},
      {"=1+1", "'=1+1"},
      {"+1+1", "'+1+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1:A2)", "'@SUM(A1:A2)"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"-", "'-"},
      {"-1.", "'-1."},
      {"-1.5", "-1.5"},
      {"+3", "+3"},
      {"-12", "-12"},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST_F(MonitorReportTest, CsvNameThatLooksLikeAFormulaIsText) {
  MonitorSnapshot report;
  report.hops.push_back(Hop(1, "10.77.0.2", {1000}, 0, "=cmd|' /C calc'!A0"));
  report.hops.push_back(Hop(2, "10.77.1.2", {1000}, 0, "@evil.test"));
  const std::string csv = MonitorCsvReport(MonitorRunInfo(), report);
  EXPECT_NE(csv.find("\n1,10.77.0.2,'=cmd|' /C calc'!A0,1,1,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n2,10.77.1.2,'@evil.test,1,1,"), std::string::npos) << csv;
}

}  // namespace
}  // namespace korvelin
