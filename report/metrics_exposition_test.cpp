// The metrics exposition: both formats line by line, hostile label values, the Accept header,
// and Debian's promtool reading the text format.
#include "report/metrics_exposition.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace korvelin {
namespace {

std::vector<MetricsTarget> Sample() {
  MetricsTarget target;
  target.target = "target.chain.test";
  target.address = "10.77.3.2";
  target.protocol = "icmp";
  target.up = true;
  target.rounds = 12;
  target.path_length = 3;
  MetricsHop first;
  first.hop = 1;
  first.sent = 12;
  first.has_loss = true;
  MetricsAddress router;
  router.address = "10.77.0.2";
  router.name = "router1.chain.test";
  router.asn = "64500";
  router.received = 12;
  router.has_times = true;
  router.times = {0.00025, 0.0001, 0.0005, 0.0002, 0.00005, 0.000125};
  first.addresses.push_back(router);
  MetricsHop silent;
  silent.hop = 2;
  silent.sent = 12;
  silent.lost = 11;
  silent.has_loss = true;
  silent.loss_ratio = 1;
  MetricsHop last;
  last.hop = 3;
  last.sent = 12;
  last.lost = 3;
  last.has_loss = true;
  last.loss_ratio = 0.25;
  MetricsAddress destination;
  destination.address = "10.77.3.2";
  destination.received = 9;
  destination.has_times = true;
  destination.times = {0.002, 0.001, 0.003, 0.002, 0.0005, 0.001};
  last.addresses.push_back(destination);
  // An address seen once long ago: its answers count, its times are out of the window.
  MetricsAddress old;
  old.address = "10.77.9.9";
  old.name = "old.chain.test";
  old.received = 1;
  last.addresses.push_back(old);
  target.hops = {first, silent, last};
  MetricsTarget unresolved;
  unresolved.target = "nowhere.chain.test";
  unresolved.protocol = "icmp";
  return {target, unresolved};
}

MetricsExporter Figures() { return {7, 2, 60}; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

TEST(MetricsExpositionTest, TextFormatHasEverySeriesOnce) {
  const std::string text = MetricsExposition(Sample(), Figures(), MetricsFormat::kPrometheusText);
  const std::string hop1 = R"(target="target.chain.test",hop="1")";
  const std::string router = hop1 + R"(,address="10.77.0.2",name="router1.chain.test",asn="64500")";
  const std::string dest = R"(target="target.chain.test",hop="3",address="10.77.3.2",name="")";
  const std::vector<std::string> expected = {
      std::string("# TYPE korvelin_hop_sent_probes_total counter"),
      std::string("# TYPE korvelin_hop_rtt_last_seconds gauge"),
      std::string(R"(korvelin_target_up{target="target.chain.test"} 1)"),
      std::string(R"(korvelin_target_up{target="nowhere.chain.test"} 0)"),
      std::string(
          R"(korvelin_target_info{target="target.chain.test",address="10.77.3.2",protocol="icmp"} 1)"),
      std::string(R"(korvelin_rounds_total{target="target.chain.test"} 12)"),
      std::string(R"(korvelin_path_hops{target="target.chain.test"} 3)"),
      "korvelin_hop_sent_probes_total{" + hop1 + "} 12",
      "korvelin_hop_loss_ratio{" + hop1 + "} 0",
      std::string(R"(korvelin_hop_loss_ratio{target="target.chain.test",hop="2"} 1)"),
      std::string(R"(korvelin_hop_lost_probes_total{target="target.chain.test",hop="3"} 3)"),
      std::string(R"(korvelin_hop_loss_ratio{target="target.chain.test",hop="3"} 0.25)"),
      "korvelin_hop_received_probes_total{" + router + "} 12",
      "korvelin_hop_rtt_last_seconds{" + router + "} 0.00025",
      "korvelin_hop_rtt_best_seconds{" + router + "} 0.0001",
      "korvelin_hop_rtt_worst_seconds{" + router + "} 0.0005",
      "korvelin_hop_rtt_average_seconds{" + router + "} 0.0002",
      "korvelin_hop_rtt_stddev_seconds{" + router + "} 5e-05",
      "korvelin_hop_jitter_seconds{" + router + "} 0.000125",
      "korvelin_hop_rtt_average_seconds{" + dest + "} 0.002",
      std::string(
          R"(korvelin_hop_received_probes_total{target="target.chain.test",hop="3",address="10.77.9.9",name="old.chain.test"} 1)"),
      std::string("korvelin_exporter_window_rounds 60"),
      std::string("korvelin_exporter_targets 2"),
      std::string("korvelin_exporter_scrapes_total 7"),
      std::string("korvelin_exporter_lookup_failures_total 2"),
  };
  for (const std::string& line : expected) {
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  }
  // No times for the address outside the window, and no figures for the silent hop's address.
  EXPECT_EQ(text.find(R"(address="10.77.9.9",name="old.chain.test"} 0)"), std::string::npos);
  EXPECT_EQ(text.find("# EOF"), std::string::npos);
  EXPECT_EQ(text.find("# UNIT"), std::string::npos);

  // Every family's samples follow its own TYPE line, and each series appears once.
  std::string family;
  std::set<std::string> series;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      family = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line.rfind('#', 0) == 0) continue;
    const std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(name, family) << line;
    EXPECT_TRUE(series.insert(line.substr(0, line.rfind(' '))).second) << line;
  }
}

TEST(MetricsExpositionTest, OpenMetricsNamesCountersWithoutTotalAndEnds) {
  const std::string text = MetricsExposition(Sample(), Figures(), MetricsFormat::kOpenMetrics);
  EXPECT_TRUE(Has(text, "# TYPE korvelin_hop_sent_probes counter"));
  EXPECT_TRUE(Has(text, "# TYPE korvelin_hop_rtt_worst_seconds gauge"));
  EXPECT_TRUE(Has(text, "# UNIT korvelin_hop_rtt_worst_seconds seconds"));
  EXPECT_TRUE(Has(text, "# UNIT korvelin_hop_loss_ratio ratio"));
  EXPECT_TRUE(
      Has(text, R"(korvelin_hop_sent_probes_total{target="target.chain.test",hop="2"} 12)"));
  EXPECT_TRUE(Has(text, "korvelin_exporter_scrapes_total 7"));
  ASSERT_GE(text.size(), 6u);
  EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
  EXPECT_EQ(text.find("# TYPE korvelin_hop_sent_probes_total"), std::string::npos);
}

TEST(MetricsExpositionTest, HostileLabelValuesStayInTheirLabel) {
  struct Case {
    std::string raw, escaped;
  } cases[] = {
      {"plain.example", "plain.example"},
      {"quote\"name", "quote\\\"name"},
      {"back\\slash", "back\\\\slash"},
      {"new\nline} 1\nfake_metric 2", "new?line} 1?fake_metric 2"},
      {"cr\rtab\tesc\x1b[2J", "cr?tab?esc?[2J"},
      {"bad\xff\xfeutf8", "bad\xef\xbf\xbd\xef\xbf\xbdutf8"},
      {"r\xc3\xb6.example", "r\xc3\xb6.example"},
      {"line\xe2\x80\xa8sep", "line?sep"},
      {"\\\"", "\\\\\\\""},
  };
  for (const Case& c : cases) EXPECT_EQ(MetricsLabelValue(c.raw), c.escaped) << c.raw;

  // Inside a whole exposition, each such name gives one sample line, parsed back by a pattern of
  // the format's label syntax.
  std::vector<MetricsTarget> targets = Sample();
  for (const Case& c : cases) {
    MetricsAddress address;
    address.address = "10.77.0.2";
    address.name = c.raw;
    address.received = 1;
    targets[0].hops[0].addresses = {address};
    const std::string text = MetricsExposition(targets, Figures(), MetricsFormat::kPrometheusText);
    const std::regex sample(
        R"(^[a-z_]+(\{([a-z_]+="([^"\\]|\\.)*"(,[a-z_]+="([^"\\]|\\.)*")*)?\})? [-+0-9.eE]+(Inf|NaN)?$)");
    for (const std::string& line : Lines(text)) {
      if (line.rfind('#', 0) == 0) continue;
      EXPECT_TRUE(std::regex_match(line, sample)) << line;
      EXPECT_EQ(line.find("fake_metric 2\n"), std::string::npos);
    }
    EXPECT_NE(text.find("name=\"" + c.escaped + "\"} 1\n"), std::string::npos) << c.raw;
  }
}

TEST(MetricsExpositionTest, AcceptHeaderChoosesTheFormat) {
  const struct {
    const char* accept;
    MetricsFormat format;
  } cases[] = {
      // What Prometheus 2.x sends by default.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       MetricsFormat::kOpenMetrics},
      {"application/openmetrics-text", MetricsFormat::kOpenMetrics},
      {"Application/OpenMetrics-Text; Version=1.0.0", MetricsFormat::kOpenMetrics},
      {"text/plain;version=0.0.4;q=0.9, application/openmetrics-text;q=0.5",
       MetricsFormat::kPrometheusText},
      {"text/plain;q=0.5, application/openmetrics-text;q=0.6", MetricsFormat::kOpenMetrics},
      {"application/openmetrics-text;version=2.0.0", MetricsFormat::kPrometheusText},
      {"application/openmetrics-text;q=0", MetricsFormat::kPrometheusText},
      {"application/openmetrics-text;q=banana", MetricsFormat::kPrometheusText},
      {"", MetricsFormat::kPrometheusText},
      {"*/*", MetricsFormat::kPrometheusText},
      {",,;;=,", MetricsFormat::kPrometheusText},
      {"text/html", MetricsFormat::kPrometheusText},
  };
  for (const auto& c : cases) EXPECT_EQ(MetricsFormatForAccept(c.accept), c.format) << c.accept;
  EXPECT_EQ(MetricsContentType(MetricsFormat::kPrometheusText),
            "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(MetricsContentType(MetricsFormat::kOpenMetrics),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

TEST(MetricsExpositionTest, PromtoolAcceptsTheTextFormat) {
  if (access("/usr/bin/promtool", X_OK) != 0) {
    GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
  }
  std::vector<MetricsTarget> targets = Sample();
  targets[0].hops[0].addresses[0].name = "quote\"back\\new\nline";
  char path[] = "/tmp/korvelin-metrics-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = MetricsExposition(targets, Figures(), MetricsFormat::kPrometheusText);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const std::string command = std::string("/usr/bin/promtool check metrics < ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
  const int status = pclose(pipe);
  unlink(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_EQ(said, "") << "promtool's remarks on the exposition";
}

}  // namespace
}  // namespace korvelin
