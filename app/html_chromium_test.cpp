// The saved HTML report of the monitor, with its charts as inline SVG, rendered by headless
// Chromium into a PNG: the picture has the line of the answered probes and, for a lossy hop only,
// the loss ticks. Chromium runs in a fresh network namespace without a route, so nothing it does
// leaves the machine; needs root for that, and Debian's chromium.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <fstream>

#include "app/report_save.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "testing/netns_test_util.h"
#include "testing/test_folder.h"

namespace korvelin {
namespace {

constexpr char kChromium[] = "/usr/bin/chromium";

MonitorHop ScriptedHop(int number, const char* address, int lose_every) {
  MonitorHop hop;
  hop.hop = number;
  const IpAddress from = IpAddress::V4(inet_addr(address));
  for (uint32_t round = 1; round <= 60; ++round) {
    MonitorSample sample;
    sample.round = round;
    hop.stats.AddSent();
    if (lose_every > 0 && round % lose_every == 0) {
      sample.rtt_us = MonitorSample::kLost;
      hop.stats.AddLost();
    } else {
      sample.rtt_us = static_cast<int32_t>(2000 + (round % 5) * 400);
      hop.stats.AddAnswer(from, sample.rtt_us);
    }
    hop.samples.push_back(sample);
  }
  return hop;
}

ShownListReport Report() {
  ShownListReport report;
  report.page.host_name_label = u"Host-Name";
  report.page.host = u"10.77.3.2";
  report.page.product_name = u"Korvelin";
  report.page.web_address = u"https://www.korvelin.example";
  return report;
}

QImage RenderReport(const TestFolder& folder, const ShownListReport& report,
                    const std::string& name);

// Renders the saved HTML report of `hop` and returns the picture (null when Chromium failed).
QImage Render(const TestFolder& folder, const MonitorHop& hop, const std::string& name) {
  MonitorSnapshot snapshot;
  snapshot.interval_ms = 1000;
  snapshot.rounds = 60;
  snapshot.hops.push_back(hop);
  ShownListReport report = Report();
  PutMonitorTable(&snapshot, &report.page);
  return RenderReport(folder, report, name);
}

// Renders the saved HTML page of `report` and returns the picture (null when Chromium failed).
QImage RenderReport(const TestFolder& folder, const ShownListReport& report,
                    const std::string& name) {
  const std::string html = folder.File(name + ".html");
  const std::string png = folder.File(name + ".png");
  std::string error;
  if (!SaveReport(html, report, ReportFormat::kHtml, &error)) return QImage();
  const std::string profile = folder.File(name + "-profile");
  const std::string home = "HOME=" + folder.path();
  const std::string shot = "--screenshot=" + png;
  const std::string data = "--user-data-dir=" + profile;
  const std::string url = "file://" + html;
  const int status = testing::RunInChild(
      [&] {
        putenv(const_cast<char*>(home.c_str()));
        const char* argv[] = {kChromium,
                              "--headless",
                              "--no-sandbox",
                              "--disable-gpu",
                              "--no-first-run",
                              "--disable-extensions",
                              "--disable-background-networking",
                              "--hide-scrollbars",
                              "--window-size=900,400",
                              data.c_str(),
                              shot.c_str(),
                              url.c_str(),
                              nullptr};
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        execv(kChromium, const_cast<char**>(argv));
        return 127;
      },
      /*fresh_netns=*/true, std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << "chromium's exit status";
  return QImage(QString::fromStdString(png));
}

int PixelsNear(const QImage& image, QRgb color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - qRed(color)) + std::abs(qGreen(p) - qGreen(color)) +
              std::abs(qBlue(p) - qBlue(color)) <
          60) {
        ++count;
      }
    }
  }
  return count;
}

TEST(HtmlChromiumTest, TheSavedReportsChartsShowInTheBrowserWithTheirGaps) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "needs chromium (scripts/setup.sh test)";
  LoadLngTable();
  SetCurrentLng(1);
  TestFolder folder;
  constexpr QRgb kLine = 0x1040a0, kLoss = 0xc00000;

  const QImage clean = Render(folder, ScriptedHop(1, "10.77.0.2", 0), "clean");
  ASSERT_FALSE(clean.isNull()) << "no picture from chromium";
  EXPECT_GT(PixelsNear(clean, kLine), 150) << "the line of the answered probes";
  EXPECT_EQ(PixelsNear(clean, kLoss), 0) << "no loss, no tick";
  EXPECT_GT(PixelsNear(clean, 0x000000), 50) << "the table's text";

  const QImage lossy = Render(folder, ScriptedHop(2, "10.77.2.2", 3), "lossy");
  if (const char* keep = getenv("KORVELIN_KEEP_RENDER")) lossy.save(QString::fromUtf8(keep));
  ASSERT_FALSE(lossy.isNull()) << "no picture from chromium";
  EXPECT_GT(PixelsNear(lossy, kLoss), 20 * 30) << "a tick for each of the 20 lost probes";
  EXPECT_GT(PixelsNear(lossy, kLine), 50) << "the line between the gaps";
}

// The hop list's AS cell holds what a name server sent: markup in it shows as its own text in
// the browser, small and black, and never as big red letters.
TEST(HtmlChromiumTest, MarkupInAnAsNameStaysText) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "needs chromium (scripts/setup.sh test)";
  TestFolder folder;
  constexpr QRgb kRed = 0xc00000;
  ShownListReport report = Report();
  report.page.columns = {u"Nr./Duration", u"IP", u"Host-Name", u"AS", u"Country"};
  report.page.rows = {{u"  1 / 1 ms", u"10.77.0.2\n", u"router1.chain.test",
                       u"AS64500 <b style=color:#c00000;font-size:120px>MMMMMMMM</b>", u"DE"}};
  const QImage page = RenderReport(folder, report, "as-name");
  ASSERT_FALSE(page.isNull()) << "no picture from chromium";
  EXPECT_GT(PixelsNear(page, 0x000000), 50) << "the table's text";
  EXPECT_EQ(PixelsNear(page, kRed), 0) << "the markup of the AS name was taken as markup";
}

}  // namespace
}  // namespace korvelin
