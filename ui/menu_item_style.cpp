#include "ui/menu_item_style.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <algorithm>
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

QColor MenuItemTextColor(const QPalette& palette, bool selected, bool enabled) {
  if (!enabled) {
    return selected ? palette.color(QPalette::Disabled, QPalette::Text)
                    : palette.color(QPalette::Active, QPalette::Dark);
  }
  return selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                  : palette.color(QPalette::Active, QPalette::WindowText);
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
    const QPixmap pixmap = option.icon.pixmap(QSize(kImageWidth, kImageHeight),
                                              painter->device()->devicePixelRatioF());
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
