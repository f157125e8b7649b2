#include "app/html_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvelin {
namespace {

namespace fs = std::filesystem;

HopListPage SamplePage() {
  HopListPage page;
  page.time_stamp = u"18.12.2026 13:00:00";
  page.host_name_label = u"Host-Name";
  page.host = u"a<b&c\"d>";
  page.columns = {u"Nr./Duration", u"IP", u"Host-Name"};
  page.product_name = u"Korvelin";
  page.web_address = u"https://example.org";
  return page;
}

const std::u16string kHead =
    u"<br><html><head><style>\r\n<!-- \r\n"
    u"body,td,a,p,.h{font-family:courier,arial,sans-serif; font-size: 11px; }\r\n"
    u".h{font-size: 20px;}\r\n.q{color:#0000cc;}\r\n//-->\r\n</style></head><body><b>";
const std::u16string kTail =
    u"</table><br><br><br>Korvelin:)<br><a href=https://example.org?page=apps/Korvelin>"
    u"https://example.org</a><br></body></html>";
const std::u16string kHeaderRow = u"<tr><td>Nr./Duration</td><td>IP</td><td>Host-Name</td></tr>";

TEST(HtmlExportTest, EmptyListGivesHeaderRowOnlyAndEscapesHost) {
  std::u16string html = BuildHopListHtml(SamplePage());
  EXPECT_EQ(html, u"18.12.2026 13:00:00" + kHead +
                      u"Host-Name: a&lt;b&amp;c&quot;d&gt;</b><br><table border=1>" + kHeaderRow +
                      kTail);
}

TEST(HtmlExportTest, RowsInOrderWithLineFeedsKeptAndTextsEscaped) {
  HopListPage page = SamplePage();
  page.host = u"h";
  page.columns[1] = u"I<P";
  page.rows = {{u"  1 / 0 ms | 0 ms | 0 ms", u"10.0.0.1\n", u"r1 & co"},
               {u"  2 / * | * | * Request timed out\n", u"", u""},
               {u"  3 / 1 ms | 1 ms | 2 ms", u"10.0.0.3\n", u"target"}};
  std::u16string html = BuildHopListHtml(page);
  std::u16string table =
      u"<tr><td>Nr./Duration</td><td>I&lt;P</td><td>Host-Name</td></tr>"
      u"<tr><td>  1 / 0 ms | 0 ms | 0 ms</td><td>10.0.0.1\n</td><td>r1 &amp; co</td></tr>"
      u"<tr><td>  2 / * | * | * Request timed out\n</td><td></td><td></td></tr>"
      u"<tr><td>  3 / 1 ms | 1 ms | 2 ms</td><td>10.0.0.3\n</td><td>target</td></tr>";
  EXPECT_NE(html.find(u"<table border=1>" + table + u"</table>"), std::u16string::npos);
}

// The AS and country columns of a trace with hop information: their texts come from name
// servers, so a hostile AS name is escaped as every other cell and stays text.
TEST(HtmlExportTest, AsColumnsFromTheNetworkAreEscapedAsEveryCell) {
  HopListPage page = SamplePage();
  page.columns = {u"Nr./Duration", u"IP", u"Host-Name", u"AS", u"Country"};
  page.rows = {{u"  1 / 0 ms", u"10.77.0.2\n", u"r1", u"AS64500 <script>alert(1)</script> & \"x\"",
                u"DE"},
               {u"  2 / *", u"", u"", u"", u""}};
  const std::u16string html = BuildHopListHtml(page);
  const std::u16string table =
      u"<tr><td>Nr./Duration</td><td>IP</td><td>Host-Name</td><td>AS</td><td>Country</td></tr>"
      u"<tr><td>  1 / 0 ms</td><td>10.77.0.2\n</td><td>r1</td>"
      u"<td>AS64500 &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;</td><td>DE</td></tr>"
      u"<tr><td>  2 / *</td><td></td><td></td><td></td><td></td></tr>";
  EXPECT_NE(html.find(u"<table border=1>" + table + u"</table>"), std::u16string::npos);
  EXPECT_EQ(html.find(u"<script"), std::u16string::npos);
}

TEST(HtmlExportTest, Ipv6HostAndAddressesAreWrittenWhole) {
  HopListPage page = SamplePage();
  page.host = u"[fe80::1%eth0]";
  page.rows = {{u"  1 / 0 ms | 0 ms | 0 ms", u"fefe:fefe:fefe:fefe:fefe:fefe:fefe:fefe\n", u"r1"},
               {u"  2 / 0 ms | 0 ms | 0 ms", u"fd00:77:3::2\n", u"target6"}};
  const std::u16string html = BuildHopListHtml(page);
  EXPECT_NE(html.find(u": [fe80::1%eth0]</b>"), std::u16string::npos);
  EXPECT_NE(html.find(u"<td>fefe:fefe:fefe:fefe:fefe:fefe:fefe:fefe\n</td><td>r1</td>"),
            std::u16string::npos);
  EXPECT_NE(html.find(u"<td>fd00:77:3::2\n</td><td>target6</td>"), std::u16string::npos);
}

TEST(HtmlExportTest, LongTextsAreCut) {
  HopListPage page = SamplePage();
  page.columns = {std::u16string(600, u'c')};
  page.rows = {{std::u16string(1100, u'x')}};
  page.host = std::u16string(1100, u'h');
  std::u16string html = BuildHopListHtml(page);
  EXPECT_NE(html.find(u"<td>" + std::u16string(511, u'c') + u"</td>"), std::u16string::npos);
  EXPECT_NE(html.find(u"<td>" + std::u16string(1023, u'x') + u"</td>"), std::u16string::npos);
  EXPECT_NE(html.find(u": " + std::u16string(1023, u'h') + u"</b>"), std::u16string::npos);
}

TEST(HtmlExportTest, FileIsUtf16LeWithMarkAndNoTerminatorAndIsReplaced) {
  char pattern[] = "/tmp/korvelin-html-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/" + kHtmlExportFileName;
  ASSERT_TRUE(WriteUtf16File(path, u"a much longer first page"));
  ASSERT_TRUE(WriteUtf16File(path, u"1\u20ACz"));
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), std::string("\xFF\xFE"
                                 "1\0\xAC\x20z\0",
                                 8));
  int files = 0;
  for (auto& e : fs::directory_iterator(pattern)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  EXPECT_FALSE(WriteUtf16File(std::string(pattern) + "/missing/x.html", u"x"));
  fs::remove_all(pattern);
}

TEST(HtmlExportTest, ExportPathIsInPrivateFolder) {
  std::string path;
  ASSERT_TRUE(HtmlExportPath(&path));
  EXPECT_TRUE(path.ends_with(std::string("/") + kHtmlExportFileName));
}

}  // namespace
}  // namespace korvelin
