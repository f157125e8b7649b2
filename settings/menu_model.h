// The settings menus: the dialog's menu bar with a "Settings" popup (one submenu per numeric
// setting and a few commands) and an "Info" popup. Each submenu item's text starts with its value;
// the item equal to the current setting carries the check mark. A chosen item's value is read
// back from its text, stored in Settings and written to the settings file at once.
//
// The menu bar in use is the one the command bar shows; these functions reach it through the
// provider set with SetMenuBarProvider (null provider or null menu: nothing to read or mark).
//
// UI thread only (the menus); the Settings fields they write are atomic.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "settings/menu.h"

namespace korvelin {

// Submenu item ids are base + value / 250 (time-outs) or base + value (counts).
inline constexpr int kHostNameTimeoutBase = 33100;
inline constexpr int kPingTimeoutBase = 33000;
inline constexpr int kPingCountBase = 33200;
inline constexpr int kHopCountBase = 34300;

// The check item "prefer IPv6" (string 100) at the end of the Settings popup.
inline constexpr int kPreferIpv6Command = 32795;

// A new menu bar in the current language. Reads the four numeric settings and "prefer IPv6" from
// the file first (each with its field as default, stored back), so its check marks show the
// stored values, and puts "prefer IPv6" into force (ApplyPreferIpv6).
std::unique_ptr<Menu> BuildMenuBar();

// Create mode: a new submenu with the items 250, 500, ..., 3000 ("%d " + string 26), ids base + 1
// to base + 12, the one equal to `current` checked.
std::unique_ptr<Menu> BuildTimeoutMenu(int base, int current);
// Refresh mode: sets or clears the check mark of each of these ids in `menu` (searched through
// its submenus); ids without an item are skipped.
void BuildTimeoutMenu(int base, int current, Menu* menu);

// Items 3 to 10 ("%d "), ids base + value.
std::unique_ptr<Menu> BuildPingCountMenu(int base, int current);
void BuildPingCountMenu(int base, int current, Menu* menu);

// A disabled item with id 0 and string 4, a separator, then items 30, 40, ..., 100 ("%d"), ids
// base + value. Refresh mode touches only the value items.
std::unique_ptr<Menu> BuildHopCountMenu(int base, int current);
void BuildHopCountMenu(int base, int current, Menu* menu);

// Appends a text item with `id` to `menu` and attaches `submenu` to it.
void AppendSubmenuItem(Menu* menu, int id, std::unique_ptr<Menu> submenu, std::u16string text);

// Where the menu bar in use comes from (the command bar's attached menu).
void SetMenuBarProvider(std::function<Menu*()> provider);
Menu* CurrentMenuBar();

// The text of the item with command `id` in `menu` (or the menu bar in use), searched through all
// submenus, cut at 80 units; empty when there is no such item.
std::u16string GetMenuItemText(const Menu* menu, int id);
std::u16string GetMenuItemText(int id);

// Runs the three builders in refresh mode on the menu bar in use, for all four submenus.
void RefreshSettingsMenus();

// For an id in 33000-33019, 33100-33119, 33200-33229 or 34300-34449: converts the leading number
// of that item's text as ReadIniInt converts, stores it in the setting of the range, writes it to
// section "Korvelin" under the setting's key at once and refreshes the check marks. An id outside
// the ranges, or one without an item, changes and writes nothing. Returns whether it stored.
// kPreferIpv6Command turns "prefer IPv6" over, writes it at once and puts it into force.
bool OnSettingsMenuCommand(int id);

// Sets the resolver's family choice from Settings::m_prefer_ipv6 (platform/resolver.h).
void ApplyPreferIpv6();

}  // namespace korvelin
