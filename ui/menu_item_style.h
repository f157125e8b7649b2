// How the command bar draws the items of its popups: an icon column of 21 x 18 pixels with the
// command's icon or a 9 x 9 check glyph of our own, the text after it, a right-aligned column for
// the text after a TAB, and an etched line for separators. A QProxyStyle carries it so that QMenu
// asks it for every item's size and picture; everything it needs comes from the item's style
// option (text, check state, enabled, selected, icon).
//
// UI thread only. The style object is owned by the command bar and set on each of its popups.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>
#include <QSize>

class QPainter;
class QStyleOptionMenuItem;

namespace korvelin {

inline constexpr int kIconCellWidth = 21;
inline constexpr int kMinItemHeight = 18;
inline constexpr int kImageWidth = 16;
inline constexpr int kImageHeight = 16;
// The height of the menu bar; a separator is half of it high.
inline constexpr int kMenuBarHeight = 20;

// The check glyph, rows from the top, '#' = pixel set.
inline constexpr const char* kCheckGlyph[9] = {
    ".........", "........#", ".......##", "#.....###", "##...###.",
    "###.###..", ".#####...", "..###....", "...#.....",
};

// Sets the glyph's pixels with their top-left corner at (x, y), one pixel each, in `color`.
void DrawCheckGlyph(QPainter* painter, int x, int y, const QColor& color);

// The size of one popup item: separators are 1 x kMenuBarHeight / 2 (QMenu drops items of width
// 0); other items are max(18, font pixel size + 8) high and the text width on one line ("&"
// prefixes hidden, up to a TAB; QMenu adds the widest text after a TAB as its own column) + 48
// wide: two icon cells and 6 pixels of room. `bold` measures in the font's weight + 200.
QSize MeasureMenuItem(const QString& text, bool separator, bool bold, const QFont& font);

// The colours of an item's text: highlighted text when selected, window text otherwise; for a
// disabled item the disabled text colour when selected and the dark shadow colour otherwise.
QColor MenuItemTextColor(const QPalette& palette, bool selected, bool enabled);

class MenuItemStyle : public QProxyStyle {
 public:
  MenuItemStyle();

  // While false (the default) "&" prefixes are hidden instead of underlined.
  void SetShowPrefix(bool show) { show_prefix_ = show; }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;

  // Draws one item into `option->rect` (the work of drawControl for CE_MenuItem).
  void DrawMenuItem(const QStyleOptionMenuItem& option, QPainter* painter) const;

 private:
  bool show_prefix_ = false;
};

}  // namespace korvelin
