// The command bar: the dialog's menu bar shown as a toolbar across its top. Its buttons are the
// top-level items of the attached menu; a click (or Alt and the button's accelerator) drops that
// item's popup down under the button, F10 or Alt alone drops the first one down, and while a popup
// is open the arrow keys and the mouse move between the popups as in a real menu bar. A second
// toolbar, the extra strip, holds free-standing text buttons at the right-hand end (the donate
// button and "# Lng").
//
// CWinCmdBar shows plain QMenu popups; CWinCmdBar2 draws their items itself (MenuItemStyle) with
// an icon per command from its image list.
//
// Commands: a chosen popup item, a clicked extra button and an extra button's accelerator are
// handed to the command handler after the popup has closed (queued), so the handler may attach a
// new menu. Menu items and accelerators pass no sender; extra-strip clicks pass the strip.
//
// Ownership: the bar owns the attached menu (the previous one is destroyed on AttachMenu), its
// toolbars are children of the parent widget. One bar per process is expected, but nothing here
// relies on it. UI thread only.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/menu.h"
#include "ui/cmd_toolbar.h"
#include "ui/menu_item_style.h"
class QAction;

namespace korvelin {

// The private message that opens the popup at the (wrapped) hot index.
inline constexpr int kOpenHotPopupEvent = 1024 + 1101;  // 2125
// The command of bar button i is kBarButtonCommandBase + i.
inline constexpr int kBarButtonCommandBase = 40000;
inline constexpr int kCmdBarHeight = 20;
// An item's command id as kept in its QAction's data.
inline constexpr char kCommandProperty[] = "korvelin_command";

class CWinCmdBar : public QObject {
 public:
  using CommandHandler = std::function<void(int command, QObject* sender)>;

  CWinCmdBar();
  ~CWinCmdBar() override;
  CWinCmdBar(const CWinCmdBar&) = delete;
  CWinCmdBar& operator=(const CWinCmdBar&) = delete;

  // Creates the toolbar at (0, 0) of `parent`, as wide as it and 20 pixels high, and starts
  // watching the keys of the parent's window (accelerators). Once; a second call does nothing and
  // returns false.
  bool Create(QWidget* parent);
  void SetCommandHandler(CommandHandler handler) { handler_ = std::move(handler); }

  // Takes `menu` (destroying the previous one) and makes one button per top-level item: its text
  // (up to 100 units), command 40000 + position. Every old button goes.
  void AttachMenu(std::unique_ptr<Menu> menu);
  // The attached menu; null before the first AttachMenu.
  Menu* AttachedMenu() const { return menu_.get(); }

  // Appends a text button with `command` to the extra strip (created on first use) and places
  // the strip at the right-hand end of the bar.
  void AddExtraButton(const std::u16string& text, int command);
  // Deletes all buttons of the extra strip, last first.
  void ClearExtraButtons();

  // Drops down the popup of the button at the hot index; nothing when it has no popup.
  void OpenMenu();
  // Makes the first button hot and opens its popup (queued) with its first item highlighted:
  // what F10, and Alt pressed and released alone, do in the parent's window.
  void OpenFirstMenu();
  void SetHotIndex(int index) { hot_index_ = index; }
  int HotIndex() const { return hot_index_; }
  bool IsTracking() const { return tracking_; }
  // The popup shown now (the bar's top-level one), or null.
  QMenu* OpenPopup() const { return popup_.data(); }
  // Closes every popup of the bar that is open.
  void CancelPopup();

  CmdToolbar* Toolbar() const { return toolbar_; }
  CmdToolbar* ExtraStrip() const { return extra_; }
  QWidget* Parent() const { return parent_; }
  int Height() const { return kCmdBarHeight; }

 protected:
  // Events of the parent window's widgets (keys and clicks); true consumes. Alt and a letter
  // open the menu whose accelerator it is (or send an extra button's command); F10, and Alt
  // pressed and released with no key or click in between, open the first menu.
  virtual bool OnParentMessage(QObject* target, QEvent* event);
  // Events of the bar's toolbar; true consumes.
  virtual bool OnBarMessage(QEvent* event);
  // A popup of the bar is about to show; `popup` holds the items of the model's popup.
  virtual void OnInitMenuPopup(QMenu* popup);

  bool eventFilter(QObject* watched, QEvent* event) override;

  // Closes and deletes every popup of the bar now (before a derived class's style goes).
  void DestroyPopups();

 private:
  QMenu* BuildPopup(const Menu& menu, QWidget* parent);
  // The message filter of the open popups: arrow keys, Escape, F10, Alt and a letter, mouse
  // moves and clicks.
  bool OnMenuLoopMessage(QMenu* menu, QEvent* event);
  void PostOpenHotPopup(bool highlight_first);
  void SendCommand(int command, QObject* sender);
  bool AddOwnButton(CmdToolbar* toolbar, int command, const QString& text);
  void PlaceExtraStrip();
  QPoint ToToolbar(QPointF global) const;

  int own_change_ = 0;
  bool alt_alone_ = false;  // Alt is down and nothing else was pressed since
  bool tracking_ = false;
  int selected_id_ = 0;
  bool selected_has_submenu_ = false;
  QPoint last_mouse_{-1, -1};
  int hot_index_ = 0;
  QPointer<CmdToolbar> toolbar_;
  QPointer<QWidget> parent_;
  int button_count_ = 0;
  std::unique_ptr<Menu> menu_;
  QPointer<CmdToolbar> extra_;
  QPointer<QMenu> popup_;
  std::vector<QPointer<QMenu>> open_menus_;
  CommandHandler handler_;
};

class CWinCmdBar2 : public CWinCmdBar {
 public:
  CWinCmdBar2();
  ~CWinCmdBar2() override;

  // Appends `icon` (at 16 x 16) to the image list and records `command` as the owner of that
  // image. Returns the command, or 0 when the icon is null or 256 icons are registered.
  int AddMenuIcon(const QIcon& icon, int command);
  // The image index of `command`: the first registration, -1 when none.
  int ImageIndexOf(int command) const;
  int ImageCount() const { return static_cast<int>(images_.size()); }
  const QIcon& ImageAt(int index) const { return images_[index]; }

  void SetOwnerDraw(bool on) { owner_draw_ = on; }
  MenuItemStyle* ItemStyle() const { return style_.get(); }

 protected:
  void OnInitMenuPopup(QMenu* popup) override;

 private:
  std::unique_ptr<MenuItemStyle> style_;
  std::vector<QIcon> images_;
  std::vector<int> icon_commands_;
  bool owner_draw_ = true;
};

// The record the bar keeps with every item it draws (as a property of the item's QAction).
struct MenuItemRecord {
  int magic = 4883;
  QString text;  // at most 99 units
  int id = 0;
  bool checked = false;
  bool disabled = false;
  bool separator = false;
  bool has_submenu = false;
  int image = -1;
};
inline constexpr char kItemRecordProperty[] = "korvelin_item_record";
// The record of `action`; false when the bar has not made it owner-drawn.
bool GetMenuItemRecord(const QAction* action, MenuItemRecord* record);

}  // namespace korvelin

Q_DECLARE_METATYPE(korvelin::MenuItemRecord)
