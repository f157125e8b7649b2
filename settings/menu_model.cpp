#include "settings/menu_model.h"

#include <atomic>
#include <utility>

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/resolver.h"
#include "settings/settings_store.h"

namespace korvelin {
namespace {

constexpr size_t kMaxMenuItemText = 80;

std::function<Menu*()>& Provider() {
  static std::function<Menu*()> provider;
  return provider;
}

std::u16string TimeoutText(int32_t value) { return FormatText(u"%d ", {value}) + GetLngString(26); }
std::u16string CountText(int32_t value) { return FormatText(u"%d ", {value}); }
std::u16string HopCountText(int32_t value) { return FormatText(u"%d", {value}); }

// The value items of a kValueInText row's submenu: ids `base` + value / the row's unit.
void AppendValueItems(const SettingRow& row, int base, int current, std::u16string (*text)(int32_t),
                      Menu* menu) {
  for (const int32_t value : row.choices) {
    menu->AppendText(base + value / row.id_unit, text(value), value == current);
  }
}

void CheckValueItems(const SettingRow& row, int base, int current, Menu* menu) {
  for (const int32_t value : row.choices) {
    CheckMenuItem(menu, base + value / row.id_unit, value == current);
  }
}

// The value a chosen item of `row` stands for; false when the menu bar in use has no such item.
bool ChosenValue(const SettingRow& row, int id, int32_t* value) {
  const Menu* bar = CurrentMenuBar();
  if (FindMenuItem(bar, id) == nullptr) return false;
  switch (row.menu) {
    case SettingMenu::kValueInText:
      // Always the item's text, never the id: what the user saw is what is stored.
      *value = ConvertIniNumber(GetMenuItemText(bar, id));
      return true;
    case SettingMenu::kChoiceIndex:
      for (size_t i = 0; i < row.choices.size(); ++i) {
        if (SettingItemId(row, i) == id) {
          *value = row.choices[i];
          return true;
        }
      }
      return false;
    case SettingMenu::kSwitch:
      *value = SettingValue(row).load() != 0 ? 0 : 1;
      return true;
    case SettingMenu::kNone:
      break;
  }
  return false;
}

}  // namespace

std::unique_ptr<Menu> BuildTimeoutMenu(int base, int current) {
  auto menu = std::make_unique<Menu>();
  AppendValueItems(kPingTimeoutSetting, base, current, TimeoutText, menu.get());
  return menu;
}

void BuildTimeoutMenu(int base, int current, Menu* menu) {
  CheckValueItems(kPingTimeoutSetting, base, current, menu);
}

std::unique_ptr<Menu> BuildPingCountMenu(int base, int current) {
  auto menu = std::make_unique<Menu>();
  AppendValueItems(kPingCountSetting, base, current, CountText, menu.get());
  return menu;
}

void BuildPingCountMenu(int base, int current, Menu* menu) {
  CheckValueItems(kPingCountSetting, base, current, menu);
}

std::unique_ptr<Menu> BuildHopCountMenu(int base, int current) {
  auto menu = std::make_unique<Menu>();
  menu->AppendText(0, GetLngString(4), false, /*disabled=*/true);
  menu->AppendSeparator();
  AppendValueItems(kHopCountSetting, base, current, HopCountText, menu.get());
  return menu;
}

void BuildHopCountMenu(int base, int current, Menu* menu) {
  CheckValueItems(kHopCountSetting, base, current, menu);
}

std::unique_ptr<Menu> BuildChoiceMenu(const SettingRow& row,
                                      const std::function<std::u16string(int32_t)>& text) {
  auto menu = std::make_unique<Menu>();
  const int32_t current = SettingValue(row).load();
  for (size_t i = 0; i < row.choices.size(); ++i) {
    menu->AppendText(SettingItemId(row, i), text(row.choices[i]), row.choices[i] == current);
  }
  return menu;
}

MenuItem& AppendSwitchItem(Menu* menu, const SettingRow& row, std::u16string text) {
  return menu->AppendText(row.first_command, std::move(text), SettingValue(row).load() != 0);
}

void AppendSubmenuItem(Menu* menu, int id, std::unique_ptr<Menu> submenu, std::u16string text) {
  MenuItem& item = menu->AppendText(id, std::move(text));
  item.submenu = std::move(submenu);
}

std::unique_ptr<Menu> BuildMenuBar() {
  auto bar = std::make_unique<Menu>();
  auto settings_popup = std::make_unique<Menu>();
  auto info_popup = std::make_unique<Menu>();

  const Settings& settings = GetSettings();
  for (const SettingRow* row : {&kPingTimeoutSetting, &kHostNameTimeoutSetting, &kPingCountSetting,
                                &kHopCountSetting, &kPreferIpv6Setting}) {
    ReadSetting(*row);
  }
  ApplyPreferIpv6();

  auto host_name_timeouts = BuildTimeoutMenu(kHostNameTimeoutBase, settings.m_hostname_time_out);
  auto ping_timeouts = BuildTimeoutMenu(kPingTimeoutBase, settings.m_ping_time_out);
  auto ping_counts = BuildPingCountMenu(kPingCountBase, settings.m_ping_cnt);
  auto hop_counts = BuildHopCountMenu(kHopCountBase, settings.m_host_cnt);

  Menu* popup = settings_popup.get();
  AppendSubmenuItem(popup, 11, std::move(host_name_timeouts), GetLngString(5));
  AppendSubmenuItem(popup, 12, std::move(ping_timeouts), GetLngString(6));
  AppendSubmenuItem(popup, 13, std::move(ping_counts), GetLngString(2));
  AppendSubmenuItem(popup, 14, std::move(hop_counts), GetLngString(3));
  popup->AppendSeparator();
  popup->AppendText(4300, GetLngString(24));
  popup->AppendText(32792, GetLngString(63));
  popup->AppendSeparator();
  popup->AppendText(2, GetLngString(25));
  // Beyond the entries above, which keep their order: the family choice.
  popup->AppendSeparator();
  AppendSwitchItem(popup, kPreferIpv6Setting, GetLngString(100));
  bar->AppendPopup(std::move(settings_popup), GetLngString(1));

  popup = info_popup.get();
  popup->AppendText(32790, GetLngString(61));
  popup->AppendText(32791, GetLngString(62));
  popup->AppendText(32793, GetLngString(64));
  popup->AppendSeparator();
  popup->AppendText(32794, kProductName + u".ini");
  bar->AppendPopup(std::move(info_popup), GetLngString(60));
  return bar;
}

void SetMenuBarProvider(std::function<Menu*()> provider) { Provider() = std::move(provider); }

Menu* CurrentMenuBar() { return Provider() ? Provider()() : nullptr; }

std::u16string GetMenuItemText(const Menu* menu, int id) {
  const MenuItem* item = FindMenuItem(menu, id);
  if (item == nullptr) return std::u16string();
  return item->text.substr(0, kMaxMenuItemText);
}

std::u16string GetMenuItemText(int id) { return GetMenuItemText(CurrentMenuBar(), id); }

void RefreshSettingsMenus() {
  Menu* bar = CurrentMenuBar();
  if (bar == nullptr) return;
  const Settings& settings = GetSettings();
  BuildTimeoutMenu(kHostNameTimeoutBase, settings.m_hostname_time_out, bar);
  BuildTimeoutMenu(kPingTimeoutBase, settings.m_ping_time_out, bar);
  BuildPingCountMenu(kPingCountBase, settings.m_ping_cnt, bar);
  BuildHopCountMenu(kHopCountBase, settings.m_host_cnt, bar);
  // The entries beyond the four submenus: every other row's choices or switch.
  for (const SettingRow* row : kSettingTable) {
    const int32_t current = SettingValue(*row).load();
    if (row->menu == SettingMenu::kChoiceIndex) {
      for (size_t i = 0; i < row->choices.size(); ++i) {
        CheckMenuItem(bar, SettingItemId(*row, i), row->choices[i] == current);
      }
    } else if (row->menu == SettingMenu::kSwitch) {
      CheckMenuItem(bar, row->first_command, current != 0);
    }
  }
}

void ApplyPreferIpv6() {
  SetAddressFamilyChoice(GetSettings().m_prefer_ipv6 != 0 ? AddressFamilyChoice::kPreferIpv6
                                                          : AddressFamilyChoice::kAuto);
}

bool OnSettingsMenuCommand(int id) {
  const SettingRow* row = SettingForCommand(id);
  int32_t value = 0;
  if (row == nullptr || !ChosenValue(*row, id, &value)) return false;
  WriteSetting(*row, value);
  if (row == &kPreferIpv6Setting) ApplyPreferIpv6();
  RefreshSettingsMenus();
  return true;
}

}  // namespace korvelin
