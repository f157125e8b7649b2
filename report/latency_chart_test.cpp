#include "report/latency_chart.h"

#include <gtest/gtest.h>

#include "report/loss_severity.h"

namespace korvelin {
namespace {

// One sample per round from round 1: a time in ms, kLost or kPending.
std::vector<MonitorSample> Series(const std::vector<double>& ms) {
  std::vector<MonitorSample> samples;
  uint32_t round = 1;
  for (double value : ms) {
    MonitorSample sample;
    sample.round = round++;
    sample.rtt_us = value < 0 ? static_cast<int32_t>(value) : static_cast<int32_t>(value * 1000);
    samples.push_back(sample);
  }
  return samples;
}

constexpr double kLost = MonitorSample::kLost;
constexpr double kPending = MonitorSample::kPending;

TEST(LatencyChartTest, PointsOfAKnownSeriesWithAGapAtTheLostProbe) {
  const ChartRect plot{0, 0, 100, 50};
  LatencyChartOptions options;
  options.interval_ms = 1000;
  const LatencyChartLayout layout =
      LayoutLatencyChart(Series({1, 2, kLost, 4, kPending}), nullptr, plot, options);
  EXPECT_EQ(layout.max_ms, 5);  // 4 ms rounds up to 5
  EXPECT_EQ(layout.value_ticks_ms, (std::vector<double>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(layout.lines.size(), 2u);
  EXPECT_EQ(layout.lines[0], (std::vector<ChartPoint>{{10, 40}, {30, 30}}));
  EXPECT_EQ(layout.lines[1], (std::vector<ChartPoint>{{70, 10}}));
  EXPECT_EQ(layout.loss_x, (std::vector<double>{50}));
  EXPECT_TRUE(layout.bands.empty());
  EXPECT_FALSE(layout.has_times);
  ASSERT_EQ(layout.time_ticks.size(), 5u);  // 0 s .. 4 s, one per column
  EXPECT_EQ(layout.time_ticks[0].x, 10);
  EXPECT_EQ(layout.time_ticks[4].x, 90);
  EXPECT_EQ(layout.time_ticks[4].seconds, 4);
}

TEST(LatencyChartTest, ManyProbesAreGatheredPerColumnWithTheirBand) {
  // Eight probes in four columns of two.
  const ChartRect plot{10, 0, 40, 100};
  LatencyChartOptions options;
  options.max_columns = 4;
  MonitorHopStats stats;
  for (int64_t us : {2000, 4000, 6000, 8000}) stats.AddAnswer(IpAddress(), us);
  const LatencyChartLayout layout =
      LayoutLatencyChart(Series({2, 4, 6, kLost, kLost, kLost, 8, 6}), &stats, plot, options);
  EXPECT_EQ(layout.max_ms, 10);
  EXPECT_EQ(layout.column_width, 10);
  // Column 0: 2 and 4 (avg 3), column 1: 6 and a loss, column 2: lost only, column 3: 8 and 6.
  ASSERT_EQ(layout.lines.size(), 2u);
  EXPECT_EQ(layout.lines[0], (std::vector<ChartPoint>{{15, 70}, {25, 40}}));
  EXPECT_EQ(layout.lines[1], (std::vector<ChartPoint>{{45, 30}}));
  EXPECT_EQ(layout.loss_x, (std::vector<double>{25, 35}));
  ASSERT_EQ(layout.bands.size(), 2u);
  EXPECT_EQ(layout.bands[0].x, 15);
  EXPECT_EQ(layout.bands[0].best_y, 80);
  EXPECT_EQ(layout.bands[0].worst_y, 60);
  EXPECT_TRUE(layout.has_times);
  EXPECT_EQ(layout.best_y, 80);
  EXPECT_EQ(layout.avg_y, 50);
  EXPECT_EQ(layout.worst_y, 20);
}

TEST(LatencyChartTest, SparklineKeepsItsSlotsWithTheNewestAtTheRight) {
  const ChartRect plot{0, 0, 60, 10};
  LatencyChartOptions options;
  options.max_columns = 6;
  options.newest_at_right = true;
  LatencyChartLayout layout = LayoutLatencyChart(Series({1, 1}), nullptr, plot, options);
  ASSERT_EQ(layout.lines.size(), 1u);
  EXPECT_EQ(layout.lines[0], (std::vector<ChartPoint>{{45, 0}, {55, 0}}));
  // Ten probes: the last six show, the lost one among them as a mark.
  layout = LayoutLatencyChart(Series({9, 9, 9, 9, 1, 1, kLost, 1, 1, 1}), nullptr, plot, options);
  EXPECT_EQ(layout.max_ms, 1);
  EXPECT_EQ(layout.loss_x, (std::vector<double>{25}));
  ASSERT_EQ(layout.lines.size(), 2u);
  EXPECT_EQ(layout.lines[0].front(), (ChartPoint{5, 0}));
  EXPECT_EQ(layout.lines[1].back(), (ChartPoint{55, 0}));
}

TEST(LatencyChartTest, ScaleAndLabels) {
  struct Case {
    double ms, nice;
  };
  for (const Case& c : {Case{0, 0.1}, Case{0.03, 0.1}, Case{0.11, 0.2}, Case{1, 1}, Case{1.01, 2},
                        Case{3, 5}, Case{7, 10}, Case{180, 200}, Case{2500, 5000}}) {
    EXPECT_DOUBLE_EQ(NiceCeiling(c.ms), c.nice) << c.ms;
  }
  EXPECT_EQ(ElapsedLabel(0), "0 s");
  EXPECT_EQ(ElapsedLabel(45), "45 s");
  EXPECT_EQ(ElapsedLabel(90), "1:30");
  EXPECT_EQ(ElapsedLabel(3725), "1:02:05");
}

TEST(LossSeverityTest, FourStepsFromTheKnownFates) {
  struct Case {
    int answered, lost;
    LossSeverity severity;
  };
  for (const Case& c : {Case{0, 0, LossSeverity::kNone}, Case{10, 0, LossSeverity::kNone},
                        Case{95, 5, LossSeverity::kSome}, Case{9, 1, LossSeverity::kMuch},
                        Case{1, 1, LossSeverity::kMuch}, Case{0, 3, LossSeverity::kAll}}) {
    MonitorHopStats stats;
    for (int i = 0; i < c.answered; ++i) stats.AddAnswer(IpAddress(), 1000);
    for (int i = 0; i < c.lost; ++i) stats.AddLost();
    EXPECT_EQ(LossSeverityOf(stats), c.severity) << c.answered << " answered, " << c.lost;
  }
  EXPECT_STREQ(LossMarker(LossSeverity::kNone), "");
  EXPECT_STREQ(LossMarker(LossSeverity::kMuch), "!!");
}

TEST(LatencyChartTest, SvgIsSelfContainedAndDrawsTheGap) {
  MonitorHop hop;
  hop.hop = 2;
  hop.samples = Series({1, 2, kLost, 4});
  for (int64_t us : {1000, 2000, 4000}) hop.stats.AddAnswer(IpAddress(), us);
  hop.stats.AddLost();
  const std::string svg = LatencyChartSvg(hop, 1000, 240, 80, "Chart of hop <2>");
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"240\""));
  EXPECT_TRUE(svg.ends_with("</svg>"));
  EXPECT_NE(svg.find("<title>Chart of hop &lt;2&gt;</title>"), std::string::npos);
  for (const char* outside : {"<script", "href", "url(", "<image", "<foreignObject"}) {
    EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
  }
  // Two stretches of line around the lost probe: one polyline and one dot.
  EXPECT_EQ(svg.find("<polyline"), svg.rfind("<polyline"));
  EXPECT_NE(svg.find("<circle"), std::string::npos);
  EXPECT_NE(svg.find("stroke=\"#c00000\""), std::string::npos);
  EXPECT_NE(svg.find(">5 ms</text>"), std::string::npos);
}

}  // namespace
}  // namespace korvelin
