#include "app/static_text.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QWidget>

#include "testing/test_app.h"

namespace korvelin {
namespace {

double PointSize(const QFont& font) { return font.pointSizeF(); }

// One step of a label's life: a new text, width or font, and the font size it must then have.
enum class Expect { kBase, kLargestThatFits, kSmallest };
struct Step {
  const char* what;
  QString text;
  int width;
  double given_point_size;  // > 0: setFont with this size from outside first
  Expect expect;
  double base_point_size;
};

TEST(StaticTextTest, ShrinksOnlyUntilTheWrappedTextFits) {
  EnsureTestApp();
  QWidget dialog;
  QFont dialog_font = dialog.font();
  dialog_font.setPointSizeF(9);
  dialog.setFont(dialog_font);
  auto* text = new StaticText(QStringLiteral("..."), &dialog);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setGeometry(10, 10, 298, 36);
  dialog.resize(400, 100);
  dialog.show();

  const QString short_text = QStringLiteral("Host / IP : ");
  const QString long_text = QStringLiteral(
      "Geben Sie eine IP-Adresse oder einen Host-Namen ein und drücken Sie die Eingabetaste. "
      "Strg und die Eingabetaste starten den halbautomatischen Ping.");
  // Narrower than the text's widest word in the dialog font.
  const int narrow = QFontMetrics(dialog_font, text).horizontalAdvance(QStringLiteral("Host")) - 1;
  const QString endless = long_text.repeated(6);
  const Step steps[] = {
      {"a short text keeps the dialog font", short_text, 298, 0, Expect::kBase, 9},
      {"a long text shrinks to the largest size that fits", long_text, 298, 0,
       Expect::kLargestThatFits, 9},
      {"a text that fits nowhere stops at the smallest size", endless, 298, 0, Expect::kSmallest,
       9},
      {"a short text again takes the dialog font back", short_text, 298, 0, Expect::kBase, 9},
      {"a narrower rectangle shrinks a text that fitted", short_text, narrow, 0,
       Expect::kLargestThatFits, 9},
      {"the rectangle's width again gives the dialog font back", short_text, 298, 0, Expect::kBase,
       9},
      {"a font given from outside is the new base", short_text, 298, 10, Expect::kBase, 10},
      {"and a long text shrinks from it", long_text, 298, 0, Expect::kLargestThatFits, 10},
      {"a font given to a shrunk text is refitted", long_text, 298, 12, Expect::kLargestThatFits,
       12},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.given_point_size > 0) {
      QFont given = text->font();
      given.setPointSizeF(step.given_point_size);
      text->setFont(given);
    }
    text->resize(step.width, 36);  // shown: the label sees the resize at once
    if (text->text() != step.text) text->SetText(step.text);
    EXPECT_EQ(text->text(), step.text);
    EXPECT_TRUE(text->wordWrap());
    EXPECT_DOUBLE_EQ(PointSize(text->BaseFont()), step.base_point_size);
    const double size = PointSize(text->font());
    QFont larger = text->font();
    larger.setPointSizeF(size + StaticText::kPointSizeStep);
    switch (step.expect) {
      case Expect::kBase:
        EXPECT_TRUE(text->Fits(text->BaseFont()));
        EXPECT_EQ(text->font(), text->BaseFont());
        EXPECT_EQ(text->LineStep(), 0);
        break;
      case Expect::kLargestThatFits:
        EXPECT_FALSE(text->Fits(text->BaseFont()));
        EXPECT_TRUE(text->Fits(text->font(), text->LineStep())) << size;
        // Tight lines only where the font's own spacing does not fit.
        if (text->LineStep() > 0) {
          EXPECT_FALSE(text->Fits(text->font())) << size;
        }
        EXPECT_GE(size, StaticText::kSmallestPointSize);
        EXPECT_FALSE(text->Fits(larger)) << size;
        EXPECT_FALSE(text->Fits(larger, text->TightLineStep(larger))) << size;
        // Only the size differs from the base.
        EXPECT_EQ(text->font().family(), text->BaseFont().family());
        break;
      case Expect::kSmallest:
        EXPECT_FALSE(text->Fits(text->font()));
        EXPECT_FALSE(text->Fits(text->font(), text->TightLineStep(text->font())));
        EXPECT_DOUBLE_EQ(size, StaticText::kSmallestPointSize);
        break;
    }
  }
}

}  // namespace
}  // namespace korvelin
