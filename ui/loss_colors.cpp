#include "ui/loss_colors.h"

#include <algorithm>
#include <cmath>

#include "ui/menu_item_style.h"

namespace korvelin {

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
  const bool dark_base = RelativeLuminance(base) < 0.18;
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
