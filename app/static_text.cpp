#include "app/static_text.h"

#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>

namespace korvelin {
namespace {

// Lays `text` out in `font` in lines of `width` pixels, `line_step` pixels apart, each line's
// glyphs standing on the bottom of its step less the font's descent. Returns the size the lines
// take: the widest line and the steps' total height.
QSize LayOutTightLines(QTextLayout* layout, const QFont& font, const QPaintDevice* device,
                       int width, int line_step) {
  const QFontMetrics metrics(font, device);
  const int first_top = line_step - metrics.descent() - metrics.ascent();
  layout->beginLayout();
  int lines = 0;
  qreal widest = 0;
  for (;;) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, first_top + lines * line_step));
    widest = std::max(widest, line.naturalTextWidth());
    ++lines;
  }
  layout->endLayout();
  return QSize(static_cast<int>(std::ceil(widest)), lines * line_step);
}

}  // namespace

StaticText::StaticText(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(true);
}

void StaticText::SetText(const QString& text) {
  setText(text);
  FitToRectangle();
}

QRect StaticText::Room() const {
  const int m = margin();
  return contentsRect().adjusted(m, m, -m, -m);
}

int StaticText::TightLineStep(const QFont& font) const {
  return static_cast<int>(std::ceil(kTightLineHeight * QFontInfo(font).pixelSize()));
}

bool StaticText::Fits(const QFont& font, int line_step) const {
  const QRect room = Room();
  QSize needed;
  if (line_step == 0) {
    // The flags the label draws its plain text with.
    int flags = static_cast<int>(alignment()) | Qt::TextWordWrap;
    if (buddy() != nullptr) flags |= Qt::TextShowMnemonic;
    needed = QFontMetrics(font, this)
                 .boundingRect(QRect(0, 0, room.width(), INT_MAX / 2), flags, text())
                 .size();
  } else {
    QString lines = text();
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(lines, font, this);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    needed = LayOutTightLines(&layout, font, this, room.width(), line_step);
  }
  return needed.width() <= room.width() && needed.height() <= room.height();
}

void StaticText::FitToRectangle() {
  if (fitting_) return;
  const QFont base = BaseFont();
  QFont chosen = base;
  // The size asked for, not the one the screen rounds it to.
  double size = base.pointSizeF() > 0 ? base.pointSizeF() : QFontInfo(base).pointSizeF();
  int step = 0;
  for (;;) {
    if (Fits(chosen)) {
      step = 0;
      break;
    }
    const int tight = TightLineStep(chosen);
    const bool tighter = tight < QFontMetrics(chosen, this).lineSpacing();
    if (tighter && Fits(chosen, tight)) {
      step = tight;
      break;
    }
    if (size <= kSmallestPointSize) {
      step = tighter ? tight : 0;  // shows the most of what does not fit
      break;
    }
    size = std::max(kSmallestPointSize, size - kPointSizeStep);
    chosen.setPointSizeF(size);
  }
  if (chosen != font()) {
    if (!base_font_) base_font_ = font();
    fitting_ = true;
    setFont(chosen);
    fitting_ = false;
  }
  if (step != line_step_) {
    line_step_ = step;
    update();
  }
}

void StaticText::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  FitToRectangle();
}

void StaticText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() != QEvent::FontChange || fitting_) return;
  // A font given from outside is the new base.
  base_font_ = font();
  FitToRectangle();
}

void StaticText::paintEvent(QPaintEvent* event) {
  if (line_step_ == 0) {
    QLabel::paintEvent(event);
    return;
  }
  // Tight lines from the top of the rectangle, aligned across it as the label aligns them.
  const QRect room = Room();
  QString lines = text();
  lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(lines, font(), this);
  QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment()) &
                     Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WordWrap);
  option.setTextDirection(layoutDirection());
  layout.setTextOption(option);
  LayOutTightLines(&layout, font(), this, room.width(), line_step_);
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  layout.draw(&painter, room.topLeft());
}

}  // namespace korvelin
