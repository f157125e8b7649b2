#include "report/latency_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/report_text.h"

namespace korvelin {
namespace {

// Positions to a thousandth of a pixel: finer is never seen, and equal inputs give equal output.
double Snap(double value) { return std::round(value * 1000.0) / 1000.0; }

double YOf(double ms, double max_ms, const ChartRect& plot) {
  const double ratio = std::clamp(ms / max_ms, 0.0, 1.0);
  return Snap(plot.y + plot.height * (1.0 - ratio));
}

std::string Number(double value) { return FixedText(value, 1); }

std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

double NiceCeiling(double ms) {
  double power = 0.1;
  while (true) {
    for (double step : {1.0, 2.0, 5.0}) {
      if (step * power >= ms - 1e-9) return step * power;
    }
    power *= 10;
  }
}

std::string ElapsedLabel(int64_t seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

LatencyChartLayout LayoutLatencyChart(const std::vector<MonitorSample>& all,
                                      const MonitorHopStats* stats, const ChartRect& plot,
                                      const LatencyChartOptions& options) {
  LatencyChartLayout layout;
  const size_t max_columns = std::max<size_t>(1, options.max_columns);
  // A sparkline shows the newest probes only, one per slot.
  const size_t first =
      options.newest_at_right && all.size() > max_columns ? all.size() - max_columns : 0;
  const size_t count = all.size() - first;
  const size_t per_column = count == 0 ? 1 : (count + max_columns - 1) / max_columns;
  const size_t columns = (count + per_column - 1) / per_column;
  const size_t slots = options.newest_at_right ? max_columns : std::max<size_t>(1, columns);
  layout.column_width = plot.width / static_cast<double>(slots);
  auto x_of_column = [&](size_t column) {
    const size_t slot = options.newest_at_right ? slots - columns + column : column;
    return Snap(plot.x + (static_cast<double>(slot) + 0.5) * layout.column_width);
  };

  double worst_ms = options.min_scale_ms;
  for (size_t i = first; i < all.size(); ++i) {
    if (all[i].answered()) worst_ms = std::max(worst_ms, all[i].rtt_us / 1000.0);
  }
  if (stats != nullptr && stats->answered() && !options.newest_at_right) {
    worst_ms = std::max(worst_ms, stats->worst_us() / 1000.0);
  }
  layout.max_ms = NiceCeiling(worst_ms);
  const double step = NiceCeiling(layout.max_ms / 5.0);
  layout.value_decimals = step >= 1 ? 0 : step >= 0.1 - 1e-9 ? 1 : 2;
  for (double tick = 0; tick <= layout.max_ms + 1e-9; tick += step) {
    layout.value_ticks_ms.push_back(tick);
  }

  std::vector<ChartPoint> line;
  for (size_t column = 0; column < columns; ++column) {
    const size_t begin = first + column * per_column;
    const size_t end = std::min(all.size(), begin + per_column);
    double sum = 0, best = 0, worst = 0;
    size_t answered = 0;
    bool lost = false;
    for (size_t i = begin; i < end; ++i) {
      if (all[i].lost()) lost = true;
      if (!all[i].answered()) continue;
      const double ms = all[i].rtt_us / 1000.0;
      best = answered == 0 ? ms : std::min(best, ms);
      worst = answered == 0 ? ms : std::max(worst, ms);
      sum += ms;
      ++answered;
    }
    const double x = x_of_column(column);
    if (lost) layout.loss_x.push_back(x);
    if (answered == 0) {
      // A lost probe ends the line; one still in flight leaves it as it is.
      if (lost && !line.empty()) layout.lines.push_back(std::move(line)), line.clear();
      continue;
    }
    if (answered > 1) {
      layout.bands.push_back({x, YOf(best, layout.max_ms, plot), YOf(worst, layout.max_ms, plot)});
    }
    line.push_back({x, YOf(sum / static_cast<double>(answered), layout.max_ms, plot)});
    if (lost) layout.lines.push_back(std::move(line)), line.clear();
  }
  if (!line.empty()) layout.lines.push_back(std::move(line));

  if (stats != nullptr && stats->answered()) {
    layout.has_times = true;
    layout.best_y = YOf(stats->best_us() / 1000.0, layout.max_ms, plot);
    layout.avg_y = YOf(stats->mean_us() / 1000.0, layout.max_ms, plot);
    layout.worst_y = YOf(stats->worst_us() / 1000.0, layout.max_ms, plot);
  }

  if (options.interval_ms > 0 && count > 0) {
    const uint32_t first_round = all[first].round;
    const double span_s =
        static_cast<double>(all.back().round - first_round) * options.interval_ms / 1000.0;
    int64_t tick_step = 1;
    for (int64_t candidate : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200}) {
      tick_step = candidate;
      if (span_s / static_cast<double>(candidate) <= 5.0) break;
    }
    const double rounds_per_column = static_cast<double>(per_column);
    for (int64_t seconds = 0; seconds <= static_cast<int64_t>(span_s); seconds += tick_step) {
      const double rounds_in = static_cast<double>(seconds) * 1000.0 / options.interval_ms;
      const double column = rounds_in / rounds_per_column;
      const double slot =
          options.newest_at_right ? static_cast<double>(slots - columns) + column : column;
      layout.time_ticks.push_back({Snap(plot.x + (slot + 0.5) * layout.column_width), seconds});
    }
  }
  return layout;
}

std::string LatencyChartSvg(const MonitorHop& hop, int interval_ms, int width, int height,
                            const std::string& title) {
  const ChartRect plot{44, 6, static_cast<double>(width) - 50, static_cast<double>(height) - 24};
  LatencyChartOptions options;
  options.max_columns = static_cast<size_t>(std::max(1.0, plot.width));
  options.interval_ms = interval_ms;
  const LatencyChartLayout layout = LayoutLatencyChart(hop.samples, &hop.stats, plot, options);
  const std::string w = std::to_string(width), h = std::to_string(height);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                    "\" viewBox=\"0 0 " + w + " " + h + "\" role=\"img\"><title>" + XmlText(title) +
                    "</title>";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>";
  const double bottom = plot.y + plot.height;
  for (double tick : layout.value_ticks_ms) {
    const std::string y = Number(YOf(tick, layout.max_ms, plot));
    svg += "<line x1=\"" + Number(plot.x) + "\" y1=\"" + y + "\" x2=\"" +
           Number(plot.x + plot.width) + "\" y2=\"" + y + "\" stroke=\"#d0d0d0\"/>";
    svg += "<text x=\"" + Number(plot.x - 4) + "\" y=\"" +
           Number(YOf(tick, layout.max_ms, plot) + 4) +
           "\" font-size=\"10\" text-anchor=\"end\" fill=\"#333333\">" +
           FixedText(tick, layout.value_decimals) + " ms</text>";
  }
  for (const auto& tick : layout.time_ticks) {
    svg += "<text x=\"" + Number(tick.x) + "\" y=\"" + Number(bottom + 14) +
           "\" font-size=\"10\" text-anchor=\"middle\" fill=\"#333333\">" +
           XmlText(ElapsedLabel(tick.seconds)) + "</text>";
  }
  if (layout.has_times) {
    svg += "<rect x=\"" + Number(plot.x) + "\" y=\"" + Number(layout.worst_y) + "\" width=\"" +
           Number(plot.width) + "\" height=\"" +
           Number(std::max(0.5, layout.best_y - layout.worst_y)) +
           "\" fill=\"#2060c0\" fill-opacity=\"0.12\"/>";
    svg += "<line x1=\"" + Number(plot.x) + "\" y1=\"" + Number(layout.avg_y) + "\" x2=\"" +
           Number(plot.x + plot.width) + "\" y2=\"" + Number(layout.avg_y) +
           "\" stroke=\"#2060c0\" stroke-dasharray=\"4 3\" stroke-opacity=\"0.6\"/>";
  }
  for (const auto& band : layout.bands) {
    svg += "<line x1=\"" + Number(band.x) + "\" y1=\"" + Number(band.worst_y) + "\" x2=\"" +
           Number(band.x) + "\" y2=\"" + Number(band.best_y) +
           "\" stroke=\"#2060c0\" stroke-opacity=\"0.35\"/>";
  }
  for (double x : layout.loss_x) {
    svg += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(plot.y) + "\" x2=\"" + Number(x) +
           "\" y2=\"" + Number(bottom) + "\" stroke=\"#c00000\" stroke-width=\"" +
           Number(std::max(1.0, layout.column_width)) + "\"/>";
  }
  for (const auto& line : layout.lines) {
    if (line.size() == 1) {
      svg += "<circle cx=\"" + Number(line[0].x) + "\" cy=\"" + Number(line[0].y) +
             "\" r=\"1.5\" fill=\"#1040a0\"/>";
      continue;
    }
    svg += "<polyline fill=\"none\" stroke=\"#1040a0\" stroke-width=\"1.5\" points=\"";
    for (size_t i = 0; i < line.size(); ++i) {
      svg += (i > 0 ? " " : "") + Number(line[i].x) + "," + Number(line[i].y);
    }
    svg += "\"/>";
  }
  svg += "<rect x=\"" + Number(plot.x) + "\" y=\"" + Number(plot.y) + "\" width=\"" +
         Number(plot.width) + "\" height=\"" + Number(plot.height) +
         "\" fill=\"none\" stroke=\"#808080\"/></svg>";
  return svg;
}

}  // namespace korvelin
