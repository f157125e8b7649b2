#include "app/report_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "report/monitor_columns.h"
#include "report/monitor_report.h"
#include "report/report_text.h"
#include "testing/test_folder.h"

namespace korvelin {
namespace {

ShownListReport HopListReport() {
  ShownListReport report;
  report.page.time_stamp = u"18.12.2026 23:44";
  report.page.host_name_label = u"Host-Name";
  report.page.host = u"target,\"chain\".test";
  report.page.columns = {u"Nr./Duration", u"IP", u"Host-Name"};
  report.page.rows = {{u"1  0 ms", u"(IP:10.77.0.2\n)", u"router1.chain.test"},
                      {u"2  Unknown", u"(IP:*\n)", u""}};
  report.page.product_name = u"Korvelin";
  report.page.web_address = u"https://www.korvelin.example";
  report.started_unix_us = 1797000000LL * 1000000;
  return report;
}

TEST(ReportSaveTest, FormatFollowsTheExtension) {
  struct Case {
    const char* path;
    ReportFormat format;
  };
  for (const Case& c : {Case{"/a/b.txt", ReportFormat::kText}, Case{"b.JSON", ReportFormat::kJson},
                        Case{"b.csv", ReportFormat::kCsv}, Case{"b.htm", ReportFormat::kHtml},
                        Case{"b.html", ReportFormat::kHtml}, Case{"b", ReportFormat::kCsv},
                        Case{"/a.json/b", ReportFormat::kCsv}, Case{"b.pdf", ReportFormat::kCsv}}) {
    EXPECT_EQ(ReportFormatOfPath(c.path, ReportFormat::kCsv), c.format) << c.path;
  }
}

TEST(ReportSaveTest, ListsOtherThanTheMonitorsInEachFormat) {
  LoadLngTable();
  SetCurrentLng(1);
  const ShownListReport report = HopListReport();
  const std::string started = Iso8601LocalTime(report.started_unix_us);
  const std::string version = ProgramVersion();

  EXPECT_EQ(ReportFileBytes(report, ReportFormat::kText),
            "Host-Name: target,\"chain\".test\n" + started + "\nKorvelin " + version +
                "\n\n"
                "Nr./Duration  IP              Host-Name\n"
                "1  0 ms       (IP:10.77.0.2)  router1.chain.test\n"
                "2  Unknown    (IP:*)\n");
  EXPECT_EQ(
      ReportFileBytes(report, ReportFormat::kJson),
      "{\"host\":\"target,\\\"chain\\\".test\",\"started\":\"" + started + "\",\"version\":\"" +
          version +
          "\",\"columns\":[\"Nr./Duration\",\"IP\",\"Host-Name\"],\"rows\":[[\"1  0 ms\","
          "\"(IP:10.77.0.2)\",\"router1.chain.test\"],[\"2  Unknown\",\"(IP:*)\",\"\"]]}\n");
  const std::string run = ",\"target,\"\"chain\"\".test\"," + started + "," + version;
  EXPECT_EQ(ReportFileBytes(report, ReportFormat::kCsv),
            "Nr./Duration,IP,Host-Name,host,started,version\n"
            "1  0 ms,(IP:10.77.0.2),router1.chain.test" +
                run +
                "\n"
                "2  Unknown,(IP:*)," +
                run + "\n");
  const std::string html = ReportFileBytes(report, ReportFormat::kHtml);
  EXPECT_EQ(html, Utf16FileBytes(BuildHopListHtml(report.page)));
  EXPECT_EQ(html.substr(0, 2), "\xFF\xFE");
}

TEST(ReportSaveTest, MonitorListIsTheConsoleProgramsReport) {
  LoadLngTable();
  SetCurrentLng(1);
  auto snapshot = std::make_shared<MonitorSnapshot>();
  snapshot->rounds = 3;
  snapshot->start_unix_us = 1797000000LL * 1000000;
  snapshot->interval_ms = 1000;
  MonitorHop hop;
  hop.hop = 1;
  hop.stats.AddSent();
  hop.stats.AddLost();
  snapshot->hops.push_back(hop);
  ShownListReport report = HopListReport();
  report.monitor = snapshot;
  report.monitor_info.host = "target.chain.test";
  report.monitor_info.target = "10.77.3.2";
  report.monitor_info.interval_ms = 1000;
  EXPECT_EQ(ReportFileBytes(report, ReportFormat::kJson),
            MonitorJsonReport(report.monitor_info, *snapshot));
  EXPECT_EQ(ReportFileBytes(report, ReportFormat::kCsv),
            MonitorCsvReport(report.monitor_info, *snapshot));
  const std::string text = ReportFileBytes(report, ReportFormat::kText);
  EXPECT_TRUE(text.ends_with(MonitorTableReport(*snapshot))) << text;
}

// The monitor's page (export and HTML save) has the AS and country columns of the window's list
// when the run had hop information, and the table's columns alone otherwise.
TEST(ReportSaveTest, MonitorPageCarriesAsAndCountryWhenTheRunHadThem) {
  LoadLngTable();
  SetCurrentLng(1);
  MonitorSnapshot snapshot;
  snapshot.interval_ms = 1000;
  snapshot.rounds = 1;
  MonitorHop hop;
  hop.hop = 1;
  hop.stats.AddSent();
  hop.stats.AddAnswer(IpAddress::V4(0x02004d0a), 900);  // 10.77.0.2
  hop.as_info.as_number = 64500;
  hop.as_info.as_name = "<b>Chain</b>";
  hop.as_info.country = "DE";
  snapshot.hops.push_back(hop);
  for (const bool hop_info : {false, true}) {
    SCOPED_TRACE(hop_info ? "with hop information" : "without");
    HopListPage page;
    PutMonitorTable(&snapshot, &page, hop_info);
    ASSERT_EQ(page.rows.size(), 1u);
    ASSERT_EQ(page.rows[0].size(), page.columns.size());
    const std::vector<const MonitorColumn*>& columns = MonitorTableColumns(hop_info);
    ASSERT_EQ(page.columns.size(), columns.size());
    ASSERT_EQ(columns.size(), MonitorTableColumns().size() + (hop_info ? 3 : 0));
    if (!hop_info) continue;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string id = columns[c]->id;
      if (id == "asn") {
        EXPECT_EQ(page.columns[c], GetLngString(173));
        EXPECT_EQ(page.rows[0][c], u"64500");
      } else if (id == "country") {
        EXPECT_EQ(page.columns[c], GetLngString(174));
        EXPECT_EQ(page.rows[0][c], u"DE");
      }
    }
    EXPECT_EQ(page.row_charts.size(), 1u);
  }
}

TEST(ReportSaveTest, ASaveThatCannotBeDoneLeavesTheOldFile) {
  TestFolder folder;
  const std::string path = folder.File("old.csv");
  std::string error;
  ASSERT_TRUE(SaveReport(path, HopListReport(), ReportFormat::kCsv, &error)) << error;
  const std::string saved = ReadFileBytes(path);
  chmod(path.c_str(), 0444);
  EXPECT_FALSE(SaveReport(path, HopListReport(), ReportFormat::kJson, &error));
  EXPECT_EQ(error, "read-only file");
  EXPECT_EQ(ReadFileBytes(path), saved);
  // Through a link, the file it points to is replaced and the link stays.
  chmod(path.c_str(), 0644);
  const std::string link = folder.File("link.json");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  ASSERT_TRUE(SaveReport(link, HopListReport(), ReportFormat::kJson, &error)) << error;
  EXPECT_EQ(ReadFileBytes(path).front(), '{');
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace korvelin
