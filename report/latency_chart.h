// The geometry of a hop's latency chart, apart from any drawing: where each probe of the hop's
// recent samples goes in a plot rectangle. The window paints it (small in the monitor list's
// "Recent" column, large below the list) and the HTML report writes it as SVG, so both show the
// same picture.
//
// Answered probes make lines; a lost probe ends a line (a gap) and gets a loss mark at its place.
// When there are more probes than columns (a long run in a narrow chart), the probes of a column
// are gathered: its point is their average, its band their best to worst, and any loss in it marks
// it. A probe still in flight takes its place but draws nothing.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/monitor_snapshot.h"

namespace korvelin {

struct ChartRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct ChartPoint {
  double x = 0, y = 0;
  bool operator==(const ChartPoint&) const = default;
};

struct LatencyChartOptions {
  // At most this many columns; more probes are gathered per column.
  size_t max_columns = 600;
  // Sparkline: always max_columns slots with the newest probe in the rightmost one, so the line
  // moves left round by round. Otherwise the probes spread over the whole width.
  bool newest_at_right = false;
  // The value axis' top is at least this many milliseconds.
  double min_scale_ms = 0.1;
  // For the time axis: the rounds' interval (0: no time ticks).
  int interval_ms = 0;
};

struct LatencyChartLayout {
  double max_ms = 1;                   // the value axis' top; its bottom is 0
  std::vector<double> value_ticks_ms;  // 0, step, ..., max_ms
  int value_decimals = 0;              // what the ticks' labels need: 0, 1 or 2
  std::vector<std::vector<ChartPoint>> lines;
  std::vector<double> loss_x;  // columns with a lost probe
  struct Band {
    double x = 0, best_y = 0, worst_y = 0;
  };
  std::vector<Band> bands;  // only where a column gathers several answered probes
  // The hop's best, average and worst over the run (a band across the chart); has_times false
  // before any answer.
  bool has_times = false;
  double best_y = 0, avg_y = 0, worst_y = 0;
  struct TimeTick {
    double x = 0;
    int64_t seconds = 0;  // since the run's first round
  };
  std::vector<TimeTick> time_ticks;
  double column_width = 0;
};

// The smallest of 1, 2, 5 times a power of ten that is at least `ms` (and at least 0.1).
double NiceCeiling(double ms);

// Lays out `samples` (oldest first, as a snapshot holds them) in `plot`. `stats` (may be null)
// gives the best/average/worst band.
LatencyChartLayout LayoutLatencyChart(const std::vector<MonitorSample>& samples,
                                      const MonitorHopStats* stats, const ChartRect& plot,
                                      const LatencyChartOptions& options);

// Elapsed seconds as an axis label: "45 s" below a minute, "m:ss" below an hour, "h:mm:ss".
std::string ElapsedLabel(int64_t seconds);

// The chart of `hop` as a standalone SVG element (no script, no outside resource) of
// `width` x `height` pixels with its value axis in ms and its time axis, for the HTML report.
// `title` (UTF-8, escaped here) names it for screen readers.
std::string LatencyChartSvg(const MonitorHop& hop, int interval_ms, int width, int height,
                            const std::string& title);

}  // namespace korvelin
