#include "ui/menu_item_style.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionMenuItem>

#include "testing/test_app.h"

namespace korvelin {
namespace {

const QColor kWindow(240, 240, 240);
const QColor kText(10, 20, 30);
const QColor kHighlight(0, 90, 200);
const QColor kHighlightText(250, 250, 250);
const QColor kDark(120, 120, 120);
const QColor kLight(255, 255, 255);
const QColor kGray(200, 200, 210);  // 3.8:1 on kHighlight, so it is used as it is

QPalette TestPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, kWindow);
  palette.setColor(QPalette::WindowText, kText);
  palette.setColor(QPalette::Highlight, kHighlight);
  palette.setColor(QPalette::HighlightedText, kHighlightText);
  palette.setColor(QPalette::Dark, kDark);
  palette.setColor(QPalette::Light, kLight);
  palette.setColor(QPalette::Disabled, QPalette::Text, kGray);
  return palette;
}

struct ItemCase {
  QString text;
  bool checked = false;
  bool enabled = true;
  bool selected = false;
  bool separator = false;
  bool submenu = false;
  QIcon icon;

  ItemCase& Checked() {
    checked = true;
    return *this;
  }
  ItemCase& Disabled() {
    enabled = false;
    return *this;
  }
  ItemCase& Selected() {
    selected = true;
    return *this;
  }
  ItemCase& Separator() {
    separator = true;
    return *this;
  }
  ItemCase& Submenu() {
    submenu = true;
    return *this;
  }
  ItemCase& Icon(QIcon i) {
    icon = i;
    return *this;
  }
};

ItemCase Item(QString text = QString()) {
  ItemCase item;
  item.text = text;
  return item;
}

QImage Render(const ItemCase& item, QSize size = QSize(120, 20),
              const QPalette& palette = TestPalette(), QFont font = QApplication::font()) {
  MenuItemStyle style;
  QStyleOptionMenuItem option;
  option.rect = QRect(QPoint(0, 0), size);
  option.palette = palette;
  option.text = item.text;
  option.icon = item.icon;
  option.checked = item.checked;
  option.checkType = QStyleOptionMenuItem::NonExclusive;
  option.menuItemType = item.separator ? QStyleOptionMenuItem::Separator
                        : item.submenu ? QStyleOptionMenuItem::SubMenu
                                       : QStyleOptionMenuItem::Normal;
  option.font = font;
  option.state = QStyle::State_None;
  if (item.enabled) option.state |= QStyle::State_Enabled;
  if (item.selected) option.state |= QStyle::State_Selected;
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  QPainter painter(&image);
  style.DrawMenuItem(option, &painter);
  painter.end();
  return image;
}

// The 9 x 9 block at (x, y) as text, '#' where the pixel has `set`, '.' where it has `unset`,
// '?' for anything else.
std::vector<std::string> Block(const QImage& image, int x, int y, QColor set, QColor unset) {
  std::vector<std::string> rows;
  for (int r = 0; r < 9; ++r) {
    std::string row;
    for (int c = 0; c < 9; ++c) {
      const QColor pixel = image.pixelColor(x + c, y + r);
      row += pixel == set ? '#' : pixel == unset ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Glyph() { return std::vector<std::string>(kCheckGlyph, kCheckGlyph + 9); }

class MenuItemStyleTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestApp(); }
};

TEST_F(MenuItemStyleTest, MeasureRule) {
  const QFont font = QApplication::font();
  const QFontMetrics metrics(font);
  const int height = std::max(18, QFontInfo(font).pixelSize() + 8);
  EXPECT_EQ(MeasureMenuItem("Exit", false, false, font),
            QSize(metrics.horizontalAdvance("Exit") + 48, height));
  EXPECT_EQ(MeasureMenuItem("&Exit", false, false, font),
            MeasureMenuItem("Exit", false, false, font));
  EXPECT_EQ(MeasureMenuItem(QString(), true, false, font), QSize(1, 10));

  QFont big = font;
  big.setPixelSize(30);
  EXPECT_EQ(MeasureMenuItem("x", false, false, big).height(), 38);
  QFont tiny = font;
  tiny.setPixelSize(6);
  EXPECT_EQ(MeasureMenuItem("x", false, false, tiny).height(), 18);

  QFont bold = font;
  bold.setWeight(static_cast<QFont::Weight>(font.weight() + 200));
  EXPECT_EQ(MeasureMenuItem("Default item", false, true, font).width(),
            QFontMetrics(bold).horizontalAdvance("Default item") + 48);
  EXPECT_EQ(MeasureMenuItem("A&&B", false, false, font).width(),
            metrics.horizontalAdvance("A&B") + 48);
}

TEST_F(MenuItemStyleTest, CheckGlyphPixelForPixel) {
  // The icon cell is 21 x 18, centred in the 20 pixel item: its centre is (10, 10), so the glyph
  // starts at (6, 6).
  const QImage plain = Render(Item("250").Checked());
  EXPECT_EQ(Block(plain, 6, 6, kText, kWindow), Glyph());
  const QImage selected = Render(Item("250").Checked().Selected());
  EXPECT_EQ(Block(selected, 6, 6, kHighlightText, kHighlight), Glyph());
  const QImage disabled = Render(Item("250").Checked().Disabled());
  EXPECT_EQ(Block(disabled, 6, 6, kDark, kWindow), Glyph());
  const QImage disabled_selected = Render(Item("250").Checked().Disabled().Selected());
  EXPECT_EQ(Block(disabled_selected, 6, 6, kGray, kHighlight), Glyph());

  const QImage unchecked = Render(Item("250"));
  EXPECT_EQ(Block(unchecked, 6, 6, kText, kWindow), std::vector<std::string>(9, "........."));
}

TEST_F(MenuItemStyleTest, IconCellAndDisabledIcon) {
  QPixmap red(16, 16);
  red.fill(QColor(255, 0, 0));
  const QImage shown = Render(Item("Exit").Checked().Icon(QIcon(red)));
  // 16 x 16 centred in the cell at (0, 1): from (2, 2) to (17, 17); no check glyph.
  EXPECT_EQ(shown.pixelColor(2, 2), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(17, 17), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(1, 2), kWindow);
  EXPECT_EQ(shown.pixelColor(18, 17), kWindow);
  const QImage disabled = Render(Item("Exit").Disabled().Icon(QIcon(red)));
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 21; ++x) ASSERT_EQ(disabled.pixelColor(x, y), kWindow) << x << "," << y;
  }
}

TEST_F(MenuItemStyleTest, BackgroundsAndEtchedSeparator) {
  const QImage selected = Render(Item("").Selected());
  EXPECT_EQ(selected.pixelColor(0, 0), kHighlight);
  EXPECT_EQ(selected.pixelColor(119, 19), kHighlight);
  EXPECT_EQ(selected.pixelColor(60, 10), kHighlight);

  const QImage separator = Render(Item().Separator(), QSize(120, 10));
  EXPECT_EQ(separator.pixelColor(0, 5), kDark);
  EXPECT_EQ(separator.pixelColor(119, 5), kDark);
  EXPECT_EQ(separator.pixelColor(40, 6), kLight);
  EXPECT_EQ(separator.pixelColor(40, 4), kWindow);
  EXPECT_EQ(separator.pixelColor(40, 7), kWindow);
  // A separator is never drawn selected.
  const QImage hovered = Render(Item().Selected().Separator(), QSize(120, 10));
  EXPECT_EQ(hovered.pixelColor(40, 2), kWindow);
}

// Columns that hold a pixel other than the background.
std::vector<int> InkColumns(const QImage& image, QColor background) {
  std::vector<int> columns;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (image.pixelColor(x, y) != background) {
        columns.push_back(x);
        break;
      }
    }
  }
  return columns;
}

TEST_F(MenuItemStyleTest, TextPlacementTabAndHiddenPrefix) {
  const QSize size(200, 20);
  const std::vector<int> left = InkColumns(Render(Item("W"), size), kWindow);
  ASSERT_FALSE(left.empty());
  EXPECT_GE(left.front(), 24);  // 3 pixels right of the icon cell
  EXPECT_LT(left.front(), 30);

  const std::vector<int> both = InkColumns(Render(Item("W\tW"), size), kWindow);
  ASSERT_FALSE(both.empty());
  EXPECT_LT(both.back(), 200 - 21);  // right-aligned 21 pixels before the right edge
  EXPECT_GT(both.back(), 200 - 21 - 4);

  EXPECT_EQ(Render(Item("&File"), size), Render(Item("File"), size));

  // An item that opens a submenu shows an arrow in the column right of the text.
  const std::vector<int> arrow = InkColumns(Render(Item("W").Submenu(), size), kWindow);
  ASSERT_FALSE(arrow.empty());
  EXPECT_GE(arrow.back(), 200 - 21);
  EXPECT_NE(Render(Item("File"), size), Render(Item("Fil"), size));
}

// A dark palette as dark desktop themes set it: the shadow colour darker than the window, the
// disabled text a middle grey that nearly matches the highlight.
QPalette DarkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::Dark, QColor(0x23, 0x23, 0x23));
  palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
  palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7f, 0x7f, 0x7f));
  return palette;
}

TEST_F(MenuItemStyleTest, ContrastRatioFollowsRelativeLuminance) {
  struct Case {
    QColor a, b;
    double ratio;
  };
  const Case cases[] = {
      {Qt::black, Qt::white, 21.0},
      {Qt::white, Qt::black, 21.0},
      {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
      {QColor(0x95, 0x95, 0x95), Qt::white, 3.0},
      {QColor(0x35, 0x35, 0x35), QColor(0x35, 0x35, 0x35), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.name().toStdString() + " on " + c.b.name().toStdString());
    EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.02);
  }
  EXPECT_NEAR(RelativeLuminance(Qt::white), 1.0, 1e-9);
  EXPECT_NEAR(RelativeLuminance(Qt::black), 0.0, 1e-9);
}

TEST_F(MenuItemStyleTest, DisabledTextKeepsThreeToOneInLightAndDarkPalettes) {
  EnsureTestApp();
  struct Case {
    const char* name;
    QPalette palette;
  };
  const Case cases[] = {
      {"test palette", TestPalette()},
      {"style's light palette", QApplication::style()->standardPalette()},
      {"dark palette", DarkPalette()},
  };
  for (const Case& c : cases) {
    for (bool selected : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (selected ? ", selected" : ""));
      const QColor background =
          c.palette.color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Window);
      const QColor color = MenuItemTextColor(c.palette, selected, false);
      EXPECT_GE(ContrastRatio(color, background), kMinDisabledContrast);
      // Still told apart from an enabled item.
      EXPECT_NE(color, MenuItemTextColor(c.palette, selected, true));

      // Drawn without smoothing, every pixel of the text has that colour.
      QFont font = QApplication::font();
      font.setStyleStrategy(QFont::NoAntialias);
      ItemCase item = Item("Disabled item");
      item.Disabled();
      if (selected) item.Selected();
      const QImage image = Render(item, QSize(160, 20), c.palette, font);
      int ink = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = kIconCellWidth; x < image.width(); ++x) {
          const QColor pixel = image.pixelColor(x, y);
          if (pixel == background) continue;
          ++ink;
          ASSERT_GE(ContrastRatio(pixel, background), kMinDisabledContrast) << x << "," << y;
        }
      }
      EXPECT_GT(ink, 0);
    }
  }
  // A colour that has the contrast already is kept: the shadow colour of the test palette.
  EXPECT_EQ(MenuItemTextColor(TestPalette(), false, false), kDark);
  EXPECT_EQ(MenuItemTextColor(TestPalette(), true, false), kGray);
}

TEST_F(MenuItemStyleTest, IconsStayVisibleOnLightAndDarkMenus) {
  QPixmap black(16, 16);
  black.fill(Qt::black);
  QPixmap red(16, 16);
  red.fill(QColor(255, 0, 0));
  QPixmap white(16, 16);
  white.fill(Qt::white);
  struct Case {
    const char* name;
    QPalette palette;
    QPixmap icon;
    QColor shown;  // the colour in the middle of the icon
  };
  const Case cases[] = {
      {"black on light", TestPalette(), black, Qt::black},
      {"red on light", TestPalette(), red, QColor(255, 0, 0)},
      {"red on dark", DarkPalette(), red, QColor(255, 0, 0)},
      {"white on dark", DarkPalette(), white, Qt::white},
      // A dark single-colour icon (the Exit cross of the standard icons) takes the text colour.
      {"black on dark", DarkPalette(), black, Qt::white},
      // Faint by design (on the style's own window colour too): left as it is.
      {"white on light", TestPalette(), white, Qt::white},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = Render(Item("Exit").Icon(QIcon(c.icon)), QSize(120, 20), c.palette);
    EXPECT_EQ(image.pixelColor(9, 9), c.shown);
  }
  // An icon with enough of it standing out keeps its colours, its dark parts included.
  QPixmap framed(16, 16);
  framed.fill(Qt::white);
  {
    QPainter painter(&framed);
    painter.fillRect(4, 4, 8, 8, Qt::black);
  }
  const QImage image = Render(Item("Exit").Icon(QIcon(framed)), QSize(120, 20), DarkPalette());
  EXPECT_EQ(image.pixelColor(9, 9), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::white));
}

}  // namespace
}  // namespace korvelin
