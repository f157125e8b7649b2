#include "settings/menu.h"

#include <utility>

namespace korvelin {

MenuItem& Menu::AppendText(int id, std::u16string text, bool checked, bool disabled) {
  MenuItem& item = items.emplace_back();
  item.id = id;
  item.text = std::move(text);
  item.checked = checked;
  item.disabled = disabled;
  return item;
}

void Menu::AppendSeparator() { items.emplace_back().separator = true; }

MenuItem& Menu::AppendPopup(std::unique_ptr<Menu> submenu, std::u16string text) {
  MenuItem& item = items.emplace_back();
  item.text = std::move(text);
  item.submenu = std::move(submenu);
  return item;
}

const MenuItem* FindMenuItem(const Menu* menu, int id) {
  if (menu == nullptr) return nullptr;
  for (const MenuItem& item : menu->items) {
    if (item.separator) continue;
    if (item.id == id && id != 0) return &item;
    if (const MenuItem* found = FindMenuItem(item.submenu.get(), id)) return found;
  }
  return nullptr;
}

MenuItem* FindMenuItem(Menu* menu, int id) {
  return const_cast<MenuItem*>(FindMenuItem(static_cast<const Menu*>(menu), id));
}

bool CheckMenuItem(Menu* menu, int id, bool checked) {
  MenuItem* item = FindMenuItem(menu, id);
  if (item == nullptr) return false;
  item->checked = checked;
  return true;
}

}  // namespace korvelin
