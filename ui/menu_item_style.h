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
#include <QPixmap>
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

// The WCAG relative luminance of `color` (0 black to 1 white) and the contrast ratio of two
// colours, (lighter + 0.05) / (darker + 0.05), from 1 to 21.
double RelativeLuminance(const QColor& color);
double ContrastRatio(const QColor& a, const QColor& b);

// The least change of `color` towards `toward` (in steps of 1/32) that has at least `ratio`
// against `background`; `color` itself when it has it already. When not even `toward` has it,
// black or white, whichever contrasts more.
QColor WithContrast(const QColor& color, const QColor& background, const QColor& toward,
                    double ratio);

// Disabled texts keep at least this contrast against their background.
inline constexpr double kMinDisabledContrast = 3.0;

// The colours of an item's text: highlighted text when selected, window text otherwise; for a
// disabled item the disabled text colour when selected and the dark shadow colour otherwise,
// each moved towards the enabled text colour until it has kMinDisabledContrast against the
// item's background (the highlight when selected, the window colour otherwise), so that a dark
// palette, whose shadow colour is near its window colour, keeps disabled items readable.
QColor MenuItemTextColor(const QPalette& palette, bool selected, bool enabled);

// Whether enough of `icon` stands out on `background`: at least a quarter of its opaque pixels
// with 3:1 contrast.
bool IconStandsOut(const QPixmap& icon, const QColor& background);

// The icon as an item shows it on `background`: its shape filled with `ink` (the item's text
// colour) when it stands out on `designed_background` (the window colour of the style's own
// palette, which icons are drawn for) but not on `background`, as a dark single-colour icon does
// on a dark menu; otherwise unchanged, also an icon that is faint by design.
QPixmap VisibleIcon(const QPixmap& icon, const QColor& background,
                    const QColor& designed_background, const QColor& ink);

// The 1-pixel frame of a popup drawn by the bar when the base style gives menus no frame: the
// window colour darkened (the base style's menu border) or, on a dark window, lightened.
QColor MenuFrameColor(const QPalette& palette);

class MenuItemStyle : public QProxyStyle {
 public:
  MenuItemStyle();

  // While false (the default) "&" prefixes are hidden instead of underlined.
  void SetShowPrefix(bool show) { show_prefix_ = show; }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  // Popups get a 1-pixel frame (MenuFrameColor) where the base style gives them none.
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

  // Draws one item into `option->rect` (the work of drawControl for CE_MenuItem).
  void DrawMenuItem(const QStyleOptionMenuItem& option, QPainter* painter) const;

 private:
  bool show_prefix_ = false;
};

}  // namespace korvelin
