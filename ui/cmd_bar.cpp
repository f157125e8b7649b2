#include "ui/cmd_bar.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace korvelin {
namespace {

constexpr int kMaxButtonText = 100;
constexpr int kMaxRecordText = 99;
constexpr int kMaxIcons = 256;
constexpr char kBarMenuProperty[] = "korvelin_cmdbar_menu";

// Message 2125: open the popup at the hot index, with its first item highlighted when asked.
class OpenHotPopupEvent : public QEvent {
 public:
  explicit OpenHotPopupEvent(bool highlight_first)
      : QEvent(static_cast<QEvent::Type>(kOpenHotPopupEvent)), highlight_first_(highlight_first) {}
  bool highlight_first() const { return highlight_first_; }

 private:
  bool highlight_first_;
};

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

bool IsKeyOrClick(const QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      return true;
    default:
      return false;
  }
}

QFont SharedBarFont() {
  QFont font = QApplication::font();
  font.setItalic(false);
  return font;
}

// The character an Alt+key press stands for: letters and digits by key code, anything else by
// the event's text.
QChar AcceleratorChar(const QKeyEvent* key) {
  const int code = key->key();
  if ((code >= Qt::Key_A && code <= Qt::Key_Z) || (code >= Qt::Key_0 && code <= Qt::Key_9)) {
    return QChar(code).toLower();
  }
  const QString text = key->text();
  return text.isEmpty() ? QChar() : text[0];
}

}  // namespace

bool GetMenuItemRecord(const QAction* action, MenuItemRecord* record) {
  const QVariant value = action->property(kItemRecordProperty);
  if (!value.canConvert<MenuItemRecord>()) return false;
  *record = value.value<MenuItemRecord>();
  return record->magic == 4883;
}

CWinCmdBar::CWinCmdBar() = default;

CWinCmdBar::~CWinCmdBar() {
  if (qApp) qApp->removeEventFilter(this);
  DestroyPopups();
  delete extra_.data();
  delete toolbar_.data();
}

bool CWinCmdBar::Create(QWidget* parent) {
  if (toolbar_ || parent == nullptr) return false;
  parent_ = parent;
  toolbar_ = new CmdToolbar(parent);
  toolbar_->setFont(SharedBarFont());
  toolbar_->SetChangeGuard([this] {
    if (own_change_ != 1) return false;
    own_change_ = 0;
    return true;
  });
  toolbar_->SetEventHandler([this](QEvent* event) { return OnBarMessage(event); });
  toolbar_->setGeometry(0, 0, parent->width(), kCmdBarHeight);
  toolbar_->show();
  qApp->installEventFilter(this);
  return true;
}

bool CWinCmdBar::AddOwnButton(CmdToolbar* toolbar, int command, const QString& text) {
  own_change_ = 1;
  const bool added = toolbar->AddButton(command, text);
  own_change_ = 0;
  return added;
}

void CWinCmdBar::AttachMenu(std::unique_ptr<Menu> menu) {
  menu_ = std::move(menu);
  if (!toolbar_) return;
  toolbar_->SetRedraw(false);
  toolbar_->DeleteAllButtons();
  button_count_ = 0;
  if (menu_) {
    for (size_t i = 0; i < menu_->items.size(); ++i) {
      AddOwnButton(toolbar_, kBarButtonCommandBase + static_cast<int>(i),
                   ToQString(menu_->items[i].text).left(kMaxButtonText));
    }
    button_count_ = static_cast<int>(menu_->items.size());
  }
  toolbar_->SetRedraw(true);
}

void CWinCmdBar::AddExtraButton(const std::u16string& text, int command) {
  if (!parent_) return;
  if (!extra_) {
    extra_ = new CmdToolbar(parent_);
    extra_->setFont(SharedBarFont());
    extra_->SetChangeGuard([this] {
      if (own_change_ != 1) return false;
      own_change_ = 0;
      return true;
    });
    extra_->SetClickHandler([this](int clicked) { SendCommand(clicked, extra_.data()); });
  }
  AddOwnButton(extra_, command, ToQString(text));
  PlaceExtraStrip();
}

void CWinCmdBar::ClearExtraButtons() {
  if (!extra_) return;
  for (int i = extra_->ButtonCount() - 1; i >= 0; --i) extra_->DeleteButton(i);
}

void CWinCmdBar::PlaceExtraStrip() {
  if (!extra_ || !toolbar_) return;
  const int width = extra_->ContentWidth();
  extra_->setGeometry(toolbar_->width() - width, toolbar_->y(), width, kCmdBarHeight);
  extra_->show();
  extra_->raise();
}

QMenu* CWinCmdBar::BuildPopup(const Menu& menu, QWidget* parent) {
  QMenu* popup = new QMenu(parent);
  popup->setProperty(kBarMenuProperty, true);
  for (const MenuItem& item : menu.items) {
    if (item.separator) {
      popup->addSeparator();
      continue;
    }
    QAction* action = nullptr;
    if (item.submenu) {
      QMenu* submenu = BuildPopup(*item.submenu, popup);
      submenu->setTitle(ToQString(item.text));
      action = popup->addMenu(submenu);
    } else {
      action = popup->addAction(ToQString(item.text));
      const int command = item.id;
      connect(action, &QAction::triggered, this,
              [this, command] { SendCommand(command, nullptr); });
      if (item.checked) {
        action->setCheckable(true);
        action->setChecked(true);
      }
    }
    action->setProperty(kCommandProperty, item.id);
    action->setEnabled(!item.disabled);
  }
  connect(popup, &QMenu::hovered, this, [this](QAction* action) {
    selected_id_ = action->property(kCommandProperty).toInt();
    selected_has_submenu_ = action->menu() != nullptr;
  });
  open_menus_.emplace_back(popup);
  OnInitMenuPopup(popup);
  return popup;
}

void CWinCmdBar::OpenMenu() {
  if (!menu_ || !toolbar_ || popup_) return;
  if (hot_index_ < 0 || hot_index_ >= static_cast<int>(menu_->items.size())) return;
  const MenuItem& item = menu_->items[hot_index_];
  if (!item.submenu) return;

  tracking_ = true;
  toolbar_->ClearHover();
  toolbar_->SetPressed(hot_index_, true);
  const QRect button = toolbar_->ButtonRect(hot_index_);
  const QPoint where = toolbar_->mapToGlobal(QPoint(button.left(), button.bottom() + 1));

  open_menus_.clear();
  QMenu* popup = BuildPopup(*item.submenu, toolbar_);
  popup_ = popup;
  connect(popup, &QMenu::aboutToHide, this, [this, popup] {
    if (toolbar_) toolbar_->SetPressed(hot_index_, false);
    tracking_ = false;
    selected_id_ = 0;
    selected_has_submenu_ = false;
    if (popup_ == popup) popup_ = nullptr;
    open_menus_.clear();
    popup->deleteLater();
  });
  popup->popup(where);
}

void CWinCmdBar::DestroyPopups() {
  CancelPopup();
  const std::vector<QPointer<QMenu>> menus = std::move(open_menus_);
  open_menus_.clear();
  for (const QPointer<QMenu>& menu : menus) delete menu.data();
  delete popup_.data();
}

void CWinCmdBar::CancelPopup() {
  for (auto it = open_menus_.rbegin(); it != open_menus_.rend(); ++it) {
    if (*it && (*it)->isVisible()) (*it)->close();
  }
  if (popup_ && popup_->isVisible()) popup_->close();
}

void CWinCmdBar::PostOpenHotPopup(bool highlight_first) {
  if (toolbar_) QCoreApplication::postEvent(toolbar_, new OpenHotPopupEvent(highlight_first));
}

void CWinCmdBar::SendCommand(int command, QObject* sender) {
  QPointer<QObject> from(sender);
  const bool had_sender = sender != nullptr;
  QMetaObject::invokeMethod(
      this,
      [this, command, from, had_sender] {
        if (had_sender && !from) return;
        if (handler_) handler_(command, from.data());
      },
      Qt::QueuedConnection);
}

QPoint CWinCmdBar::ToToolbar(QPointF global) const {
  return toolbar_->mapFromGlobal(global.toPoint());
}

bool CWinCmdBar::eventFilter(QObject* watched, QEvent* event) {
  if (popup_) {
    for (const QPointer<QMenu>& menu : open_menus_) {
      if (menu.data() == watched) return OnMenuLoopMessage(menu.data(), event);
    }
  }
  if (parent_ && watched->isWidgetType()) {
    QWidget* widget = static_cast<QWidget*>(watched);
    if (widget == parent_ || (IsKeyOrClick(event) && widget->window() == parent_->window())) {
      return OnParentMessage(watched, event);
    }
    if (event->type() == QEvent::WindowDeactivate && widget == parent_->window()) {
      alt_alone_ = false;  // Alt+Tab and the like: the release belongs to another window
    }
  }
  return QObject::eventFilter(watched, event);
}

bool CWinCmdBar::OnParentMessage(QObject* target, QEvent* event) {
  if (target == parent_ && event->type() == QEvent::Resize && toolbar_) {
    toolbar_->resize(parent_->width(), kCmdBarHeight);
    PlaceExtraStrip();
    return false;
  }
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick ||
      event->type() == QEvent::Wheel) {
    alt_alone_ = false;  // Alt and a click or a turn of the wheel is no menu key
    return false;
  }
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  if (popup_ || QApplication::activePopupWidget()) {
    alt_alone_ = false;
    return false;
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  // Alt pressed and released with nothing in between, and F10, open the first menu: the way to
  // the menus in every language, also where no menu text starts with a letter on the keyboard.
  if (key->key() == Qt::Key_Alt) {
    if (event->type() == QEvent::KeyPress) {
      if (!key->isAutoRepeat()) alt_alone_ = (modifiers & ~Qt::AltModifier) == 0;
      return false;
    }
    if (!alt_alone_) return false;
    alt_alone_ = false;
    OpenFirstMenu();
    return true;
  }
  if (event->type() == QEvent::KeyRelease) return false;
  alt_alone_ = false;
  if (key->key() == Qt::Key_F10 && modifiers == Qt::NoModifier) {
    OpenFirstMenu();
    return true;
  }
  if (modifiers != Qt::AltModifier) return false;
  const QChar c = AcceleratorChar(key);
  if (c.isNull()) return false;
  const int index = toolbar_ ? toolbar_->MapAccelerator(c) : -1;
  if (index >= 0 && index < button_count_) {
    hot_index_ = index;
    PostOpenHotPopup(true);
    return true;
  }
  const int extra = extra_ ? extra_->MapAccelerator(c) : -1;
  if (extra >= 0) {
    SendCommand(extra_->CommandAt(extra), nullptr);
    return true;
  }
  return false;
}

void CWinCmdBar::OpenFirstMenu() {
  if (button_count_ == 0) return;
  hot_index_ = 0;
  PostOpenHotPopup(true);
}

bool CWinCmdBar::OnMenuLoopMessage(QMenu* menu, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyRelease: {
      // Alt pressed and released alone leaves the menus, as F10 does.
      if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Alt || !alt_alone_) return false;
      alt_alone_ = false;
      CancelPopup();
      tracking_ = false;
      return true;
    }
    case QEvent::KeyPress: {
      const auto* key_event = static_cast<QKeyEvent*>(event);
      const int key = key_event->key();
      if (key == Qt::Key_Alt) {
        // Taken here: the popup would close at once, and the letter of Alt and a letter would
        // then reach the window instead of moving on to the next menu with that letter.
        if (!key_event->isAutoRepeat()) alt_alone_ = true;
        return true;
      }
      alt_alone_ = false;
      if (key == Qt::Key_F10 && (key_event->modifiers() & ~Qt::KeypadModifier) == 0) {
        CancelPopup();  // F10 again leaves the menus, as a menu bar does
        tracking_ = false;
        return true;
      }
      if ((key_event->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
        // Alt and a letter again: the next menu with that letter (two menus may share it).
        const QChar c = AcceleratorChar(key_event);
        const int next = c.isNull() ? -1 : toolbar_->NextAccelerator(c, hot_index_);
        if (next < 0 || next >= button_count_) return false;
        if (next != hot_index_) {
          toolbar_->SetPressed(hot_index_, false);
          hot_index_ = next;
          CancelPopup();
          PostOpenHotPopup(true);
        }
        return true;
      }
      if (key == Qt::Key_Right) {
        const QAction* active = menu->activeAction();
        selected_id_ = 0;
        selected_has_submenu_ = false;
        if (active && active->menu()) return false;
      }
      if (key == Qt::Key_Left || key == Qt::Key_Right) {
        toolbar_->SetPressed(hot_index_, false);
        hot_index_ += key == Qt::Key_Left ? -1 : 1;
        CancelPopup();
        PostOpenHotPopup(true);
        return true;
      }
      if (key == Qt::Key_Escape) {
        CancelPopup();
        tracking_ = false;
        return true;
      }
      return false;
    }
    case QEvent::MouseMove: {
      const QPoint pos = ToToolbar(static_cast<QMouseEvent*>(event)->globalPosition());
      if (pos == last_mouse_) return true;
      last_mouse_ = pos;
      const int hit = toolbar_->HitTest(pos);
      if (hit >= 0 && hit < button_count_ && hit != hot_index_) {
        toolbar_->SetPressed(hot_index_, false);
        CancelPopup();
        hot_index_ = hit;
        PostOpenHotPopup(false);
        return true;
      }
      return false;
    }
    case QEvent::MouseButtonPress: {
      alt_alone_ = false;
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      const int hit = toolbar_->HitTest(ToToolbar(mouse->globalPosition()));
      if (hit < 0 || hit >= button_count_) {
        tracking_ = false;
        return false;
      }
      if (hit == hot_index_) {
        tracking_ = false;
        CancelPopup();
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool CWinCmdBar::OnBarMessage(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      const int hit = toolbar_->HitTest(mouse->position().toPoint());
      if (hit >= 0 && hit < button_count_) {
        hot_index_ = hit;
        OpenMenu();
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    default:
      break;
  }
  if (event->type() == static_cast<QEvent::Type>(kOpenHotPopupEvent)) {
    if (hot_index_ < 0) hot_index_ = button_count_ - 1;
    if (hot_index_ >= button_count_) hot_index_ = 0;
    OpenMenu();
    if (popup_ && static_cast<OpenHotPopupEvent*>(event)->highlight_first()) {
      QCoreApplication::postEvent(popup_,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
    }
    return true;
  }
  return false;
}

void CWinCmdBar::OnInitMenuPopup(QMenu*) {}

CWinCmdBar2::CWinCmdBar2() : style_(std::make_unique<MenuItemStyle>()) {}

CWinCmdBar2::~CWinCmdBar2() { DestroyPopups(); }

int CWinCmdBar2::AddMenuIcon(const QIcon& icon, int command) {
  if (icon.isNull() || static_cast<int>(images_.size()) >= kMaxIcons) return 0;
  const QPixmap pixmap = icon.pixmap(QSize(kImageWidth, kImageHeight));
  if (pixmap.isNull()) return 0;
  images_.emplace_back(pixmap);
  icon_commands_.push_back(command);
  return command;
}

int CWinCmdBar2::ImageIndexOf(int command) const {
  for (size_t i = 0; i < icon_commands_.size(); ++i) {
    if (icon_commands_[i] == command) return static_cast<int>(i);
  }
  return -1;
}

void CWinCmdBar2::OnInitMenuPopup(QMenu* popup) {
  if (owner_draw_ && IsTracking()) {
    popup->setStyle(style_.get());
    for (QAction* action : popup->actions()) {
      MenuItemRecord record;
      if (GetMenuItemRecord(action, &record)) continue;
      record.separator = action->isSeparator();
      record.id = action->property(kCommandProperty).toInt();
      record.text = action->text().left(kMaxRecordText);
      record.checked = action->isChecked();
      record.disabled = !action->isEnabled();
      record.has_submenu = action->menu() != nullptr;
      record.image = record.separator ? -1 : ImageIndexOf(record.id);
      action->setProperty(kItemRecordProperty, QVariant::fromValue(record));
      if (record.separator) continue;
      action->setText(record.text);
      action->setIconVisibleInMenu(true);
      action->setIcon(record.image >= 0 ? images_[record.image] : QIcon());
    }
  }
  CWinCmdBar::OnInitMenuPopup(popup);
}

}  // namespace korvelin
