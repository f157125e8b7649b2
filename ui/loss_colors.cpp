#include "ui/loss_colors.h"

#include <algorithm>
#include <cmath>

namespace korvelin {
namespace {

double Channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double Luminance(const QColor& color) {
  return 0.2126 * Channel(color.redF()) + 0.7152 * Channel(color.greenF()) +
         0.0722 * Channel(color.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor LossColor(LossSeverity severity, LossKind kind, const QPalette& palette) {
  if (severity == LossSeverity::kNone) return QColor();
  int hue = 0;
  double saturation = 0.85;
  if (kind == LossKind::kLimited) {
    hue = 210;
    saturation = 0.25;
  } else if (severity == LossSeverity::kSome) {
    hue = 32;  // amber
  } else if (severity == LossSeverity::kMuch) {
    hue = 4;  // red
  } else {
    hue = 330;  // crimson
  }
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  const bool dark_base = Luminance(base) < 0.18;
  // From a mid lightness towards black on a light base, towards white on a dark one, until the
  // contrast is reached (black and white always reach it on the other side).
  double lightness = dark_base ? 0.62 : 0.45;
  QColor color = QColor::fromHslF(hue / 360.0, saturation, lightness);
  while (ContrastRatio(color, base) < kLossContrast + 0.05 && lightness > 0.0 && lightness < 1.0) {
    lightness = std::clamp(lightness + (dark_base ? 0.02 : -0.02), 0.0, 1.0);
    color = QColor::fromHslF(hue / 360.0, saturation, lightness);
  }
  return color;
}

}  // namespace korvelin
