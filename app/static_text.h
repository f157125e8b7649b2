// A static text of the dialog template: a label that wraps its text at word boundaries inside
// its rectangle and, when the wrapped text does not fit there, draws it with tighter lines or in
// a smaller font until it does. A text that fits keeps its font as given.
//
// Threading: UI thread only.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <optional>

namespace korvelin {

class StaticText : public QLabel {
 public:
  // The steps of the font's point size, and the smallest size it is made.
  static constexpr double kPointSizeStep = 0.5;
  static constexpr double kSmallestPointSize = 6.5;
  // Tight lines: the distance between baselines in units of the font's pixel size.
  static constexpr double kTightLineHeight = 1.2;

  StaticText(const QString& text, QWidget* parent);

  // Shows `text` and fits it into the rectangle.
  void SetText(const QString& text);

  // The font the text is drawn in when it fits: the font the label had before it was first
  // made smaller, or the one last given to it with setFont.
  QFont BaseFont() const { return base_font_ ? *base_font_ : font(); }

  // The distance in pixels between the lines as drawn; 0 for the font's own line spacing.
  int LineStep() const { return line_step_; }

  // The tight line step of `font`, in pixels.
  int TightLineStep(const QFont& font) const;

  // Whether the text wrapped in `font` with `line_step` (0: the font's own spacing) fits the
  // label's contents rectangle in height and width.
  bool Fits(const QFont& font, int line_step = 0) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Picks the largest font from the base font down, in steps, whose wrapped text fits the
  // rectangle with its own line spacing or else with tight lines; the smallest size, with the
  // tighter of the two, when none fits.
  void FitToRectangle();

  // The rectangle the text is drawn in.
  QRect Room() const;

  std::optional<QFont> base_font_;
  int line_step_ = 0;
  bool fitting_ = false;  // a font change made by FitToRectangle itself
};

}  // namespace korvelin
