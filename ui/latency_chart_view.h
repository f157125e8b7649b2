// The latency charts in the window: PaintLatencyChart draws a hop's chart (report/latency_chart.h
// lays it out) with QPainter in the colours of a palette, as a sparkline in the monitor list's
// "Recent" column or large with its axes; LatencyChartView ("hop_chart") is the large chart below
// the monitor list.
//
// QPainter rather than Qt Charts: a chart here is one layout pass over at most a few thousand
// samples and a few polylines, drawn only when a snapshot arrives, without a scene graph of
// objects per point to build, keep and update on the UI thread for 30 hops every 100 ms; and the
// same geometry feeds the SVG of the HTML report.
//
// Painting follows the widget's palette (dark themes) and device pixel ratio (high-DPI screens:
// the painter scales, lines stay one device-independent pixel wide).
//
// Threading: UI thread.
#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include "monitor/monitor_snapshot.h"
#include "report/latency_chart.h"
#include "report/loss_severity.h"

class QPainter;
class QPalette;

namespace korvelin {

struct ChartPaintOptions {
  bool sparkline = false;  // small: no axes, the newest probes right-aligned
  int interval_ms = 0;     // for the time axis
  LossKind loss_kind = LossKind::kUnknown;
  QString value_title;      // "Round-trip time (ms)"
  QString time_title;       // "Time"
  double font_height = 14;  // of the painter's font: the room for the labels
};

// The plot rectangle inside `rect` that PaintLatencyChart uses (room for the axes' labels unless a
// sparkline).
QRectF ChartPlotRect(const QRectF& rect, const ChartPaintOptions& options);
// The layout PaintLatencyChart draws for `hop` in `rect`.
LatencyChartLayout ChartLayoutFor(const MonitorHop& hop, const QRectF& rect,
                                  const ChartPaintOptions& options);
void PaintLatencyChart(QPainter* painter, const QRectF& rect, const MonitorHop& hop,
                       const QPalette& palette, const ChartPaintOptions& options);

class LatencyChartView : public QWidget {
 public:
  explicit LatencyChartView(QWidget* parent = nullptr);

  // Shows hop `row` of `snapshot` (null or no such row: an empty chart).
  void SetHop(MonitorSnapshotPtr snapshot, int row);
  int row() const { return row_; }
  const MonitorHop* hop() const;
  // The axis titles in the current language.
  void SetTitles(const QString& value_title, const QString& time_title);
  // The layout as the last paint drew it (tests).
  LatencyChartLayout CurrentLayout() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MonitorSnapshotPtr snapshot_;
  int row_ = -1;
  ChartPaintOptions options_;
};

}  // namespace korvelin
