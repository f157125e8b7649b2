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
#include "settings/setting_table.h"

namespace korvelin {

// Submenu item ids are base + value / 250 (time-outs) or base + value (counts); the bases and
// the values come from the setting table.
inline constexpr int kHostNameTimeoutBase = kHostNameTimeoutSetting.first_command;
inline constexpr int kPingTimeoutBase = kPingTimeoutSetting.first_command;
inline constexpr int kPingCountBase = kPingCountSetting.first_command;
inline constexpr int kHopCountBase = kHopCountSetting.first_command;

// The check item "prefer IPv6" (string 100) at the end of the Settings popup.
inline constexpr int kPreferIpv6Command = kPreferIpv6Setting.first_command;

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

// For the entries after the standard ones, from their rows of the setting table: a submenu with
// one item per choice of a kChoiceIndex row (text(choice), ids SettingItemId, the current value
// checked), and the check item of a kSwitch row appended to `menu`. OnSettingsMenuCommand then
// handles their commands.
std::unique_ptr<Menu> BuildChoiceMenu(const SettingRow& row,
                                      const std::function<std::u16string(int32_t)>& text);
MenuItem& AppendSwitchItem(Menu* menu, const SettingRow& row, std::u16string text);

// Appends a text item with `id` to `menu` and attaches `submenu` to it.
void AppendSubmenuItem(Menu* menu, int id, std::unique_ptr<Menu> submenu, std::u16string text);

// Where the menu bar in use comes from (the command bar's attached menu).
void SetMenuBarProvider(std::function<Menu*()> provider);
Menu* CurrentMenuBar();

// The text of the item with command `id` in `menu` (or the menu bar in use), searched through all
// submenus, cut at 80 units; empty when there is no such item.
std::u16string GetMenuItemText(const Menu* menu, int id);
std::u16string GetMenuItemText(int id);

// Runs the three builders in refresh mode on the menu bar in use, for all four submenus, and
// sets the check marks of every other row of the setting table that has a menu.
void RefreshSettingsMenus();

// For an id in the command range of a row of the setting table (33000-33019, 33100-33119,
// 33200-33229 and 34300-34449 for the four submenus): takes the chosen value (the four: the
// leading number of that item's text, converted as ReadIniInt converts; a choice menu: the
// item's choice; a switch: the other of 0 and 1), stores it in the row's setting, writes it to
// section "Korvelin" under the row's key at once and refreshes the check marks. An id outside
// every range, or one without an item in the menu bar in use, changes and writes nothing.
// Returns whether it stored: false means the command is not a settings command. "prefer IPv6"
// is put into force at once.
bool OnSettingsMenuCommand(int id);

// Sets the resolver's family choice from Settings::m_prefer_ipv6 (platform/resolver.h).
void ApplyPreferIpv6();

}  // namespace korvelin
