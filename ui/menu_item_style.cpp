#include "ui/menu_item_style.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvelin {

void DrawCheckGlyph(QPainter* painter, int x, int y, const QColor& color) {
  for (int row = 0; row < 9; ++row) {
    for (int col = 0; col < 9; ++col) {
      if (kCheckGlyph[row][col] == '#') painter->fillRect(x + col, y + row, 1, 1, color);
    }
  }
}

namespace {

QFont BoldVariant(const QFont& font) {
  QFont bold = font;
  bold.setWeight(static_cast<QFont::Weight>(std::min(900, static_cast<int>(font.weight()) + 200)));
  return bold;
}

// The text up to the first TAB, and the text after it (empty without a TAB).
void SplitAtTab(const QString& text, QString* left, QString* right) {
  const qsizetype tab = text.indexOf(u'\t');
  *left = tab < 0 ? text : text.left(tab);
  *right = tab < 0 ? QString() : text.mid(tab + 1);
}

// The text as shown with "&" prefixes hidden: "&&" shows one "&", a single "&" nothing.
QString WithoutPrefixes(const QString& text) {
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size())
      ++i;
    else if (text[i] == u'&')
      continue;
    shown += text[i];
  }
  return shown;
}

}  // namespace

QSize MeasureMenuItem(const QString& text, bool separator, bool bold, const QFont& font) {
  if (separator) return QSize(1, kMenuBarHeight / 2);
  const QFont measure_font = bold ? BoldVariant(font) : font;
  const QFontMetrics metrics(measure_font);
  QString left, right;
  SplitAtTab(text, &left, &right);
  int width = metrics.horizontalAdvance(WithoutPrefixes(left));
  if (text.contains(u'\t')) width += metrics.horizontalAdvance(u' ');
  const int height = std::max(kMinItemHeight, std::abs(QFontInfo(font).pixelSize()) + 8);
  return QSize(width + 2 * kIconCellWidth + 6, height);
}

double RelativeLuminance(const QColor& color) {
  auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = color.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor WithContrast(const QColor& color, const QColor& background, const QColor& toward,
                    double ratio) {
  const QColor from = color.toRgb();
  const QColor to = toward.toRgb();
  constexpr int kSteps = 32;
  for (int step = 0; step <= kSteps; ++step) {
    const double t = static_cast<double>(step) / kSteps;
    const QColor mixed =
        QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                         static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                         static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
    if (ContrastRatio(mixed, background) >= ratio) return mixed.toRgb();
  }
  const QColor black(0, 0, 0);
  const QColor white(255, 255, 255);
  return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

QColor MenuItemTextColor(const QPalette& palette, bool selected, bool enabled) {
  const QColor normal = selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                                 : palette.color(QPalette::Active, QPalette::WindowText);
  if (enabled) return normal;
  const QColor background = selected ? palette.color(QPalette::Active, QPalette::Highlight)
                                     : palette.color(QPalette::Active, QPalette::Window);
  const QColor disabled = selected ? palette.color(QPalette::Disabled, QPalette::Text)
                                   : palette.color(QPalette::Active, QPalette::Dark);
  return WithContrast(disabled, background, normal, kMinDisabledContrast);
}

bool IconStandsOut(const QPixmap& icon, const QColor& background) {
  const QImage image = icon.toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor back = background.toRgb();
  int opaque = 0;
  int standing_out = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() < 128) continue;
      ++opaque;
      const float a = pixel.alphaF();
      const QColor shown = QColor::fromRgbF(pixel.redF() * a + back.redF() * (1 - a),
                                            pixel.greenF() * a + back.greenF() * (1 - a),
                                            pixel.blueF() * a + back.blueF() * (1 - a));
      if (ContrastRatio(shown, back) >= 3.0) ++standing_out;
    }
  }
  return opaque > 0 && 4 * standing_out >= opaque;
}

QPixmap VisibleIcon(const QPixmap& icon, const QColor& background,
                    const QColor& designed_background, const QColor& ink) {
  if (IconStandsOut(icon, background) || !IconStandsOut(icon, designed_background)) return icon;
  QPixmap shape(icon.size());
  shape.setDevicePixelRatio(icon.devicePixelRatio());
  shape.fill(Qt::transparent);
  QPainter painter(&shape);
  painter.drawPixmap(0, 0, icon);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(shape.rect(), ink);
  painter.end();
  return shape;
}

QColor MenuFrameColor(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Active, QPalette::Window);
  return window.lightness() >= 128 ? window.darker(160) : window.lighter(180);
}

MenuItemStyle::MenuItemStyle() : QProxyStyle() {}

QSize MenuItemStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                      const QSize& size, const QWidget* widget) const {
  if (type == CT_MenuItem) {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
      return MeasureMenuItem(item->text, item->menuItemType == QStyleOptionMenuItem::Separator,
                             item->menuItemType == QStyleOptionMenuItem::DefaultItem, item->font);
    }
  }
  return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void MenuItemStyle::drawControl(ControlElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  if (element == CE_MenuItem) {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
      DrawMenuItem(*item, painter);
    }
    return;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

int MenuItemStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const {
  const int base = QProxyStyle::pixelMetric(metric, option, widget);
  if (metric == PM_MenuPanelWidth) return std::max(1, base);
  return base;
}

void MenuItemStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
  if (element == PE_FrameMenu && QProxyStyle::pixelMetric(PM_MenuPanelWidth, option, widget) == 0) {
    painter->save();
    painter->setPen(MenuFrameColor(option->palette));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void MenuItemStyle::DrawMenuItem(const QStyleOptionMenuItem& option, QPainter* painter) const {
  const QRect rect = option.rect;
  const QPalette& palette = option.palette;
  const bool separator = option.menuItemType == QStyleOptionMenuItem::Separator;
  const bool enabled = option.state & State_Enabled;
  const bool selected = !separator && (option.state & State_Selected);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);

  // Background: the highlight framed in the highlight colour, or the menu colour.
  if (selected) {
    painter->fillRect(rect, palette.color(QPalette::Active, QPalette::Highlight));
    painter->setPen(palette.color(QPalette::Active, QPalette::Highlight));
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
  } else {
    painter->fillRect(rect, palette.color(QPalette::Active, QPalette::Window));
  }

  if (separator) {
    // An etched line: shadow, then light, through the vertical middle.
    const int y = rect.top() + rect.height() / 2;
    painter->fillRect(rect.left(), y, rect.width(), 1,
                      palette.color(QPalette::Active, QPalette::Dark));
    painter->fillRect(rect.left(), y + 1, rect.width(), 1,
                      palette.color(QPalette::Active, QPalette::Light));
    painter->restore();
    return;
  }

  const QColor text_color = MenuItemTextColor(palette, selected, enabled);
  const QRect cell(rect.left(), rect.top() + (rect.height() - kMinItemHeight) / 2, kIconCellWidth,
                   kMinItemHeight);
  if (option.icon.isNull()) {
    if (option.checked) {
      const int cx = cell.left() + kIconCellWidth / 2;
      const int cy = cell.top() + kMinItemHeight / 2;
      DrawCheckGlyph(painter, cx - 4, cy - 4, text_color);
    }
  } else if (enabled) {
    const QColor background = selected ? palette.color(QPalette::Active, QPalette::Highlight)
                                       : palette.color(QPalette::Active, QPalette::Window);
    const QPixmap pixmap = VisibleIcon(
        option.icon.pixmap(QSize(kImageWidth, kImageHeight),
                           painter->device()->devicePixelRatioF()),
        background, proxy()->standardPalette().color(QPalette::Active, QPalette::Window),
        text_color);
    painter->drawPixmap(
        QRect(cell.left() + (kIconCellWidth - kImageWidth) / 2,
              cell.top() + (kMinItemHeight - kImageHeight) / 2, kImageWidth, kImageHeight),
        pixmap);
  }

  if (option.menuItemType == QStyleOptionMenuItem::SubMenu) {
    // The arrow of an item that opens a submenu, in the column right of the text.
    QStyleOption arrow;
    arrow.rect = QRect(rect.right() - kIconCellWidth + 1, rect.top(), kIconCellWidth, rect.height())
                     .adjusted(6, 4, -6, -4);
    arrow.palette = palette;
    arrow.palette.setColor(QPalette::ButtonText, text_color);
    arrow.palette.setColor(QPalette::WindowText, text_color);
    arrow.state = option.state;
    proxy()->drawPrimitive(PE_IndicatorArrowRight, &arrow, painter, nullptr);
  }

  QFont font = option.font;
  if (option.menuItemType == QStyleOptionMenuItem::DefaultItem) {
    font.setWeight(
        static_cast<QFont::Weight>(std::min(900, static_cast<int>(font.weight()) + 200)));
  }
  painter->setFont(font);
  painter->setPen(text_color);
  const QRect text_rect(cell.right() + 1 + 3, rect.top(),
                        rect.right() - kIconCellWidth - (cell.right() + 1 + 3) + 1, rect.height());
  const int prefix = show_prefix_ ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
  QString left, right;
  SplitAtTab(option.text, &left, &right);
  painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | prefix,
                    left);
  if (!right.isEmpty()) {
    painter->drawText(text_rect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine | prefix,
                      right);
  }
  painter->restore();
}

}  // namespace korvelin
