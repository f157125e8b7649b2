// The toolbar of the command bar: a flat row of text-only buttons, 20 pixels high, that draws
// itself. Buttons are added and renamed only through requests that its owner lets through (see
// SetChangeGuard), so a foreign caller cannot put buttons on it; QWidget actions added to it are
// refused likewise. Its accessible name is its buttons' texts, for screen readers.
//
// UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace korvelin {

class CmdToolbar : public QWidget {
 public:
  explicit CmdToolbar(QWidget* parent);

  // `guard` is asked before every AddButton and SetButtonText; only when it answers true does the
  // change happen. Without a guard every change is refused.
  void SetChangeGuard(std::function<bool()> guard) { guard_ = std::move(guard); }
  // `handler` sees every event of the toolbar first; true consumes it.
  void SetEventHandler(std::function<bool(QEvent*)> handler) { handler_ = std::move(handler); }
  // Called with the button's command when a button is clicked (press and release on it), for
  // clicks the event handler did not consume.
  void SetClickHandler(std::function<void(int command)> handler) { click_ = std::move(handler); }

  // Appends an enabled, auto-sized text button. False when the guard refuses.
  bool AddButton(int command, const QString& text);
  // Sets the text of the button with `command`; the button keeps its width when `keep_size`.
  bool SetButtonText(int command, const QString& text, bool keep_size = false);
  void DeleteButton(int index);
  void DeleteAllButtons();

  int ButtonCount() const { return static_cast<int>(buttons_.size()); }
  int CommandAt(int index) const;
  QString TextAt(int index) const;
  // The index of the button with `command`, -1 when there is none.
  int CommandToIndex(int command) const;
  // The button's rectangle in toolbar coordinates; empty for an invalid index.
  QRect ButtonRect(int index) const;
  // The index of the button under `pos` (toolbar coordinates), -1 when none.
  int HitTest(QPoint pos) const;
  // The button whose accelerator is `c`, compared without regard to letter case: the character
  // after a single "&" when its text has one, else its first letter or digit. -1 when none.
  int MapAccelerator(QChar c) const;
  // The next button after `after`, going round, whose accelerator (as for MapAccelerator) is `c`;
  // `after` itself when it is the only one, -1 when none. Repeated presses of one letter step
  // through the buttons that share it.
  int NextAccelerator(QChar c, int after) const;
  // The right edge of the last button (0 without buttons).
  int ContentWidth() const;

  void SetPressed(int index, bool pressed);
  // Drops the hover highlight (a popup that takes the mouse hides the leave event).
  void ClearHover();
  bool IsPressed(int index) const;
  // While off, changes do not repaint.
  void SetRedraw(bool on);

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void actionEvent(QActionEvent* event) override;

 private:
  struct Button {
    int command = 0;
    QString text;
    int width = 0;
    bool pressed = false;
  };

  bool Allowed() const { return guard_ && guard_(); }
  // Whether the accelerator of button `index` is `wanted` (lower case).
  bool HasAccelerator(int index, QChar wanted) const;
  int AutoWidth(const QString& text) const;
  void Changed();
  // After a button came, went or changed its text: also names the bar after its buttons.
  void ButtonsChanged();

  std::vector<Button> buttons_;
  std::function<bool()> guard_;
  std::function<bool(QEvent*)> handler_;
  std::function<void(int)> click_;
  int hover_ = -1;
  int mouse_down_ = -1;
  bool redraw_ = true;
};

}  // namespace korvelin
