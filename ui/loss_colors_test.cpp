#include "ui/loss_colors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "testing/test_app.h"
#include "ui/latency_chart_view.h"
#include "ui/menu_item_style.h"

namespace korvelin {
namespace {

QPalette PaletteWithBase(const QColor& base) {
  QPalette palette;
  palette.setColor(QPalette::Base, base);
  return palette;
}

TEST(LossColorsTest, EverySeverityKeepsItsContrastOnLightAndDarkBases) {
  EnsureTestApp();
  for (const QColor& base :
       {QColor(Qt::white), QColor(0xF0, 0xF0, 0xF0), QColor(0x2B, 0x2B, 0x2B), QColor(Qt::black),
        QColor(0x1E, 0x1E, 0x2E), QColor(0x80, 0x80, 0x80)}) {
    const QPalette palette = PaletteWithBase(base);
    EXPECT_FALSE(LossColor(LossSeverity::kNone, LossKind::kUnknown, palette).isValid());
    QList<QRgb> seen;
    for (LossSeverity severity : {LossSeverity::kSome, LossSeverity::kMuch, LossSeverity::kAll}) {
      for (LossKind kind : {LossKind::kUnknown, LossKind::kReal, LossKind::kLimited}) {
        const QColor color = LossColor(severity, kind, palette);
        ASSERT_TRUE(color.isValid());
        EXPECT_GE(ContrastRatio(color, base), kLossContrast)
            << base.name().toStdString() << " " << color.name().toStdString();
        if (kind == LossKind::kUnknown) seen << color.rgb();
      }
    }
    // Three severities, three colours.
    EXPECT_EQ(QSet<QRgb>(seen.begin(), seen.end()).size(), 3) << base.name().toStdString();
    // Limited loss is told apart from real loss.
    EXPECT_NE(LossColor(LossSeverity::kMuch, LossKind::kLimited, palette),
              LossColor(LossSeverity::kMuch, LossKind::kReal, palette));
  }
  EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 0.01);
}

TEST(LatencyChartViewTest, PaintsTheLineAndTheLossTicksAtTheirPixelsOnAHighDpiImage) {
  EnsureTestApp();
  MonitorHop hop;
  hop.hop = 1;
  for (uint32_t round = 1; round <= 40; ++round) {
    MonitorSample sample;
    sample.round = round;
    sample.rtt_us = round == 20 ? MonitorSample::kLost : 5000;
    hop.samples.push_back(sample);
    if (round == 20) {
      hop.stats.AddLost();
    } else {
      hop.stats.AddAnswer(IpAddress(), 5000);
    }
  }
  for (bool dark : {false, true}) {
    const QPalette palette = PaletteWithBase(dark ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white));
    QImage image(400, 200, QImage::Format_ARGB32);
    image.setDevicePixelRatio(2.0);  // 200 x 100 device-independent pixels
    image.fill(palette.color(QPalette::Base));
    QPainter painter(&image);
    ChartPaintOptions options;
    options.interval_ms = 1000;
    const QRectF rect(0, 0, 200, 100);
    PaintLatencyChart(&painter, rect, hop, palette, options);
    painter.end();
    const LatencyChartLayout layout = ChartLayoutFor(hop, rect, options);
    ASSERT_EQ(layout.loss_x.size(), 1u);
    ASSERT_EQ(layout.lines.size(), 2u);
    // The loss tick in the loss colour, in device pixels.
    const QColor loss = LossColor(LossSeverity::kAll, LossKind::kUnknown, palette);
    const QRectF plot = ChartPlotRect(rect, options);
    const QColor at_loss = image.pixelColor(static_cast<int>(layout.loss_x[0] * 2),
                                            static_cast<int>((plot.top() + 5) * 2));
    EXPECT_EQ(at_loss.rgb(), loss.rgb()) << dark;
    // The line at 5 ms in the highlight colour, left and right of the gap.
    for (const auto& line : layout.lines) {
      const ChartPoint p = line[line.size() / 2];
      const QColor at_line = image.pixelColor(static_cast<int>(p.x * 2), static_cast<int>(p.y * 2));
      EXPECT_LT(std::abs(at_line.hue() - palette.color(QPalette::Highlight).hue()), 12) << dark;
    }
  }
}

}  // namespace
}  // namespace korvelin
