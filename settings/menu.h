// A small menu model: the menu bar and its popups as plain data, so that the settings menus can
// be built, searched and changed without a display. The command bar (ui/cmd_bar.h) shows such a
// menu as its toolbar buttons and popups.
//
// Ownership: a Menu owns its items and every item owns its submenu. Not thread-safe: the menus
// live on the UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvelin {

struct Menu;

// One item. A separator carries nothing else. An item with a submenu may still carry a command
// id (the settings submenus use theirs to find their icons); such an id is never sent as a
// command. Popups on a menu bar carry id 0.
struct MenuItem {
  int id = 0;
  std::u16string text;
  bool checked = false;
  bool disabled = false;
  bool separator = false;
  std::unique_ptr<Menu> submenu;
};

struct Menu {
  std::vector<MenuItem> items;

  // Appends a text item; returns it.
  MenuItem& AppendText(int id, std::u16string text, bool checked = false, bool disabled = false);
  void AppendSeparator();
  // Appends an item with id 0 that opens `submenu`.
  MenuItem& AppendPopup(std::unique_ptr<Menu> submenu, std::u16string text);
};

// The first item with command `id` in `menu` or, depth first, in its submenus; null when there is
// none. Separators never match.
MenuItem* FindMenuItem(Menu* menu, int id);
const MenuItem* FindMenuItem(const Menu* menu, int id);

// Sets or clears the check mark of the item with command `id` (searched as FindMenuItem).
// Returns false when there is no such item.
bool CheckMenuItem(Menu* menu, int id, bool checked);

}  // namespace korvelin
