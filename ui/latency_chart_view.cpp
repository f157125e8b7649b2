#include "ui/latency_chart_view.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "report/loss_severity.h"
#include "ui/loss_colors.h"

namespace korvelin {
namespace {

// Sparkline slots: the newest probes, one every two pixels.
constexpr double kSparklinePixelsPerProbe = 2.0;

QPointF P(const ChartPoint& point) { return QPointF(point.x, point.y); }

}  // namespace

QRectF ChartPlotRect(const QRectF& rect, const ChartPaintOptions& options) {
  if (options.sparkline) return rect.adjusted(1, 2, -1, -2);
  // Left: the ms labels; top: the value axis' title; bottom: the time labels and the time axis'
  // title.
  const double line = options.font_height;
  return rect.adjusted(48, line + 4, -8, -(2 * line + 4));
}

LatencyChartLayout ChartLayoutFor(const MonitorHop& hop, const QRectF& rect,
                                  const ChartPaintOptions& options) {
  const QRectF plot = ChartPlotRect(rect, options);
  LatencyChartOptions layout_options;
  layout_options.newest_at_right = options.sparkline;
  layout_options.max_columns = static_cast<size_t>(
      std::max(1.0, options.sparkline ? plot.width() / kSparklinePixelsPerProbe : plot.width()));
  layout_options.interval_ms = options.sparkline ? 0 : options.interval_ms;
  return LayoutLatencyChart(hop.samples, options.sparkline ? nullptr : &hop.stats,
                            {plot.x(), plot.y(), plot.width(), plot.height()}, layout_options);
}

void PaintLatencyChart(QPainter* painter, const QRectF& rect, const MonitorHop& hop,
                       const QPalette& palette, const ChartPaintOptions& options) {
  const QRectF plot = ChartPlotRect(rect, options);
  if (plot.width() < 4 || plot.height() < 4) return;
  const LatencyChartLayout layout = ChartLayoutFor(hop, rect, options);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  const QColor line_color = palette.color(QPalette::Active, QPalette::Highlight);
  const QColor text_color = palette.color(QPalette::Active, QPalette::Text);
  QColor grid = palette.color(QPalette::Active, QPalette::Mid);
  // Lost probes in the colour of total loss, whatever the hop's overall loss.
  const QColor loss_color = LossColor(LossSeverity::kAll, options.loss_kind, palette);

  if (!options.sparkline) {
    painter->fillRect(rect, palette.color(QPalette::Active, QPalette::Base));
    const QFontMetricsF metrics(painter->font());
    QPen grid_pen(grid, 1);
    grid_pen.setCosmetic(true);
    painter->setPen(grid_pen);
    for (double tick : layout.value_ticks_ms) {
      const double y = plot.bottom() - plot.height() * tick / layout.max_ms;
      painter->drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    painter->setPen(text_color);
    for (double tick : layout.value_ticks_ms) {
      const double y = plot.bottom() - plot.height() * tick / layout.max_ms;
      const QString label = QString::number(tick, 'f', layout.value_decimals);
      painter->drawText(QRectF(rect.left(), y - metrics.height() / 2, plot.left() - rect.left() - 4,
                               metrics.height()),
                        Qt::AlignRight | Qt::AlignVCenter, label);
    }
    for (const auto& tick : layout.time_ticks) {
      const QString label = QString::fromStdString(ElapsedLabel(tick.seconds));
      const double width = metrics.horizontalAdvance(label) + 4;
      painter->drawText(QRectF(tick.x - width / 2, plot.bottom() + 2, width, metrics.height()),
                        Qt::AlignCenter, label);
    }
    // The axis titles: the value axis' on the legend line, the time axis' below its labels.
    painter->drawText(
        QRectF(rect.left() + 4, rect.top(), rect.width() / 2, options.font_height + 2),
        Qt::AlignLeft | Qt::AlignVCenter, options.value_title);
    painter->drawText(
        QRectF(plot.left(), plot.bottom() + 2 + metrics.height(), plot.width(), metrics.height()),
        Qt::AlignHCenter | Qt::AlignTop, options.time_title);
    if (layout.has_times) {
      QColor band = line_color;
      band.setAlphaF(0.15);
      painter->fillRect(QRectF(QPointF(plot.left(), layout.worst_y),
                               QPointF(plot.right(), std::max(layout.best_y, layout.worst_y + 1))),
                        band);
      QPen avg_pen(line_color, 1, Qt::DashLine);
      avg_pen.setCosmetic(true);
      painter->setPen(avg_pen);
      painter->drawLine(QPointF(plot.left(), layout.avg_y), QPointF(plot.right(), layout.avg_y));
    }
  }
  if (!layout.bands.empty()) {
    QColor band = line_color;
    band.setAlphaF(0.35);
    QPen band_pen(band, 1);
    band_pen.setCosmetic(true);
    painter->setPen(band_pen);
    for (const auto& b : layout.bands) {
      painter->drawLine(QPointF(b.x, b.worst_y), QPointF(b.x, b.best_y));
    }
  }
  // Losses: a tick over the plot's whole height, at least a pixel wide.
  for (double x : layout.loss_x) {
    const double width = std::max(1.0, layout.column_width);
    painter->fillRect(QRectF(x - width / 2, plot.top(), width, plot.height()), loss_color);
  }
  QPen pen(options.sparkline ? text_color : line_color, options.sparkline ? 1.0 : 1.5);
  pen.setCosmetic(true);
  painter->setPen(pen);
  for (const auto& line : layout.lines) {
    if (line.size() == 1) {
      painter->drawPoint(P(line[0]));
      continue;
    }
    QPainterPath path(P(line[0]));
    for (size_t i = 1; i < line.size(); ++i) path.lineTo(P(line[i]));
    painter->drawPath(path);
  }
  if (!options.sparkline) {
    QPen frame(grid, 1);
    frame.setCosmetic(true);
    painter->setPen(frame);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(plot);
  }
  painter->restore();
}

LatencyChartView::LatencyChartView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("hop_chart"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void LatencyChartView::SetHop(MonitorSnapshotPtr snapshot, int row) {
  snapshot_ = std::move(snapshot);
  row_ = row;
  if (snapshot_) options_.interval_ms = snapshot_->interval_ms;
  const MonitorHop* shown = hop();
  options_.loss_kind = shown != nullptr ? LossKindOf(*snapshot_, *shown) : LossKind::kUnknown;
  update();
}

const MonitorHop* LatencyChartView::hop() const {
  if (!snapshot_ || row_ < 0 || row_ >= static_cast<int>(snapshot_->hops.size())) return nullptr;
  return &snapshot_->hops[static_cast<size_t>(row_)];
}

void LatencyChartView::SetTitles(const QString& value_title, const QString& time_title) {
  options_.value_title = value_title;
  options_.time_title = time_title;
  update();
}

LatencyChartLayout LatencyChartView::CurrentLayout() const {
  const MonitorHop* shown = hop();
  ChartPaintOptions options = options_;
  options.font_height = QFontMetricsF(font()).height();
  return shown != nullptr ? ChartLayoutFor(*shown, QRectF(rect()), options) : LatencyChartLayout();
}

void LatencyChartView::paintEvent(QPaintEvent*) {
  options_.font_height = QFontMetricsF(font()).height();
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  const MonitorHop* shown = hop();
  if (shown == nullptr) return;
  PaintLatencyChart(&painter, QRectF(rect()), *shown, palette(), options_);
}

}  // namespace korvelin
