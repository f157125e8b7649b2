#include "ui/cmd_toolbar.h"

#include <QActionEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>

namespace korvelin {
namespace {

constexpr int kToolbarHeight = 20;
constexpr int kTextPadding = 6;

}  // namespace

CmdToolbar::CmdToolbar(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
}

bool CmdToolbar::AddButton(int command, const QString& text) {
  if (!Allowed()) return false;
  buttons_.push_back(Button{command, text, AutoWidth(text), false});
  ButtonsChanged();
  return true;
}

bool CmdToolbar::SetButtonText(int command, const QString& text, bool keep_size) {
  const int index = CommandToIndex(command);
  if (index < 0 || !Allowed()) return false;
  buttons_[index].text = text;
  if (!keep_size) buttons_[index].width = AutoWidth(text);
  ButtonsChanged();
  return true;
}

void CmdToolbar::DeleteButton(int index) {
  if (index < 0 || index >= ButtonCount()) return;
  buttons_.erase(buttons_.begin() + index);
  hover_ = mouse_down_ = -1;
  ButtonsChanged();
}

void CmdToolbar::DeleteAllButtons() {
  buttons_.clear();
  hover_ = mouse_down_ = -1;
  ButtonsChanged();
}

int CmdToolbar::CommandAt(int index) const {
  return index >= 0 && index < ButtonCount() ? buttons_[index].command : 0;
}

QString CmdToolbar::TextAt(int index) const {
  return index >= 0 && index < ButtonCount() ? buttons_[index].text : QString();
}

int CmdToolbar::CommandToIndex(int command) const {
  for (int i = 0; i < ButtonCount(); ++i) {
    if (buttons_[i].command == command) return i;
  }
  return -1;
}

QRect CmdToolbar::ButtonRect(int index) const {
  if (index < 0 || index >= ButtonCount()) return QRect();
  int x = 0;
  for (int i = 0; i < index; ++i) x += buttons_[i].width;
  return QRect(x, 0, buttons_[index].width, kToolbarHeight);
}

int CmdToolbar::HitTest(QPoint pos) const {
  for (int i = 0; i < ButtonCount(); ++i) {
    if (ButtonRect(i).contains(pos)) return i;
  }
  return -1;
}

int CmdToolbar::MapAccelerator(QChar c) const {
  const QChar wanted = c.toLower();
  for (int i = 0; i < ButtonCount(); ++i) {
    const QString& text = buttons_[i].text;
    for (qsizetype k = 0; k + 1 < text.size(); ++k) {
      if (text[k] != u'&') continue;
      if (text[k + 1] == u'&') {
        ++k;
        continue;
      }
      if (text[k + 1].toLower() == wanted) return i;
      break;
    }
  }
  for (int i = 0; i < ButtonCount(); ++i) {
    const QString& text = buttons_[i].text;
    if (text.contains(u'&')) continue;
    for (QChar ch : text) {
      if (!ch.isLetterOrNumber()) continue;
      if (ch.toLower() == wanted) return i;
      break;
    }
  }
  return -1;
}

bool CmdToolbar::HasAccelerator(int index, QChar wanted) const {
  const QString& text = buttons_[index].text;
  for (qsizetype k = 0; k + 1 < text.size(); ++k) {
    if (text[k] != u'&') continue;
    if (text[k + 1] == u'&') {
      ++k;
      continue;
    }
    return text[k + 1].toLower() == wanted;
  }
  if (text.contains(u'&')) return false;
  for (QChar ch : text) {
    if (ch.isLetterOrNumber()) return ch.toLower() == wanted;
  }
  return false;
}

int CmdToolbar::NextAccelerator(QChar c, int after) const {
  const QChar wanted = c.toLower();
  const int count = ButtonCount();
  if (count == 0) return -1;
  const int start = after < 0 || after >= count ? count - 1 : after;
  for (int step = 1; step <= count; ++step) {
    const int index = (start + step) % count;
    if (HasAccelerator(index, wanted)) return index;
  }
  return -1;
}

int CmdToolbar::ContentWidth() const {
  int width = 0;
  for (const Button& button : buttons_) width += button.width;
  return width;
}

void CmdToolbar::SetPressed(int index, bool pressed) {
  if (index < 0 || index >= ButtonCount()) return;
  buttons_[index].pressed = pressed;
  Changed();
}

void CmdToolbar::ClearHover() {
  hover_ = -1;
  Changed();
}

bool CmdToolbar::IsPressed(int index) const {
  return index >= 0 && index < ButtonCount() && buttons_[index].pressed;
}

void CmdToolbar::SetRedraw(bool on) {
  redraw_ = on;
  if (on) update();
}

QSize CmdToolbar::sizeHint() const { return QSize(ContentWidth(), kToolbarHeight); }

int CmdToolbar::AutoWidth(const QString& text) const {
  QString shown = text;
  shown.remove(u'&');
  return fontMetrics().horizontalAdvance(shown) + 2 * kTextPadding;
}

void CmdToolbar::Changed() {
  if (redraw_) update();
}

void CmdToolbar::ButtonsChanged() {
  // The buttons are drawn, not widgets: the bar is announced by their texts.
  QStringList texts;
  for (const Button& button : buttons_) {
    QString shown = button.text;
    texts << shown.remove(u'&');
  }
  setAccessibleName(texts.join(QStringLiteral(", ")));
  Changed();
}

bool CmdToolbar::event(QEvent* event) {
  if (handler_ && handler_(event)) return true;
  return QWidget::event(event);
}

void CmdToolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int i = 0; i < ButtonCount(); ++i) {
    const Button& button = buttons_[i];
    QStyleOptionToolButton option;
    option.initFrom(this);
    option.rect = ButtonRect(i);
    option.state = QStyle::State_Enabled | QStyle::State_AutoRaise;
    if (button.pressed) {
      option.state |= QStyle::State_Sunken | QStyle::State_On;
    } else if (i == hover_) {
      option.state |= QStyle::State_Raised | QStyle::State_MouseOver;
    }
    if (option.state & (QStyle::State_Sunken | QStyle::State_MouseOver)) {
      style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    }
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(option.rect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic,
                     button.text);
  }
}

void CmdToolbar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  mouse_down_ = HitTest(event->position().toPoint());
  if (mouse_down_ >= 0) SetPressed(mouse_down_, true);
}

void CmdToolbar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || mouse_down_ < 0) return;
  const int index = mouse_down_;
  mouse_down_ = -1;
  SetPressed(index, false);
  if (HitTest(event->position().toPoint()) == index && click_) click_(CommandAt(index));
}

void CmdToolbar::mouseMoveEvent(QMouseEvent* event) {
  const int hit = HitTest(event->position().toPoint());
  if (hit != hover_) {
    hover_ = hit;
    Changed();
  }
}

void CmdToolbar::leaveEvent(QEvent*) {
  hover_ = -1;
  Changed();
}

void CmdToolbar::actionEvent(QActionEvent* event) {
  // Actions are no way to add buttons here; a foreign one is taken off again.
  if (event->type() == QEvent::ActionAdded) removeAction(event->action());
}

}  // namespace korvelin
