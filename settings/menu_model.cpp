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

std::u16string TimeoutText(int value) { return FormatText(u"%d ", {value}) + GetLngString(26); }

struct SettingRange {
  int first;
  int last;
  const char16_t* key;
  std::atomic<int32_t> Settings::*field;
};

constexpr SettingRange kRanges[] = {
    {33000, 33019, u"m_ping_time_out", &Settings::m_ping_time_out},
    {33100, 33119, u"m_hostname_time_out", &Settings::m_hostname_time_out},
    {33200, 33229, u"m_ping_cnt", &Settings::m_ping_cnt},
    {34300, 34449, u"m_host_cnt", &Settings::m_host_cnt},
};

}  // namespace

std::unique_ptr<Menu> BuildTimeoutMenu(int base, int current) {
  auto menu = std::make_unique<Menu>();
  for (int value = 250, id = base + 1; value < 3250; value += 250, ++id) {
    menu->AppendText(id, TimeoutText(value), value == current);
  }
  return menu;
}

void BuildTimeoutMenu(int base, int current, Menu* menu) {
  for (int value = 250, id = base + 1; value < 3250; value += 250, ++id) {
    CheckMenuItem(menu, id, value == current);
  }
}

std::unique_ptr<Menu> BuildPingCountMenu(int base, int current) {
  auto menu = std::make_unique<Menu>();
  for (int value = 3; value <= 10; ++value) {
    menu->AppendText(base + value, FormatText(u"%d ", {value}), value == current);
  }
  return menu;
}

void BuildPingCountMenu(int base, int current, Menu* menu) {
  for (int value = 3; value <= 10; ++value) CheckMenuItem(menu, base + value, value == current);
}

std::unique_ptr<Menu> BuildHopCountMenu(int base, int current) {
  auto menu = std::make_unique<Menu>();
  menu->AppendText(0, GetLngString(4), false, /*disabled=*/true);
  menu->AppendSeparator();
  for (int value = 30; value < 110; value += 10) {
    menu->AppendText(base + value, FormatText(u"%d", {value}), value == current);
  }
  return menu;
}

void BuildHopCountMenu(int base, int current, Menu* menu) {
  for (int value = 30; value < 110; value += 10) {
    CheckMenuItem(menu, base + value, value == current);
  }
}

void AppendSubmenuItem(Menu* menu, int id, std::unique_ptr<Menu> submenu, std::u16string text) {
  MenuItem& item = menu->AppendText(id, std::move(text));
  item.submenu = std::move(submenu);
}

std::unique_ptr<Menu> BuildMenuBar() {
  auto bar = std::make_unique<Menu>();
  auto settings_popup = std::make_unique<Menu>();
  auto info_popup = std::make_unique<Menu>();

  Settings& settings = GetSettings();
  const std::u16string section = kSettingsSection;
  ReadIniIntInto(section, u"m_ping_time_out", &settings.m_ping_time_out);
  ReadIniIntInto(section, u"m_hostname_time_out", &settings.m_hostname_time_out);
  ReadIniIntInto(section, u"m_ping_cnt", &settings.m_ping_cnt);
  ReadIniIntInto(section, u"m_host_cnt", &settings.m_host_cnt);
  ReadIniIntInto(section, u"m_prefer_ipv6", &settings.m_prefer_ipv6);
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
  popup->AppendText(kPreferIpv6Command, GetLngString(100), settings.m_prefer_ipv6 != 0);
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
  CheckMenuItem(bar, kPreferIpv6Command, settings.m_prefer_ipv6 != 0);
}

void ApplyPreferIpv6() {
  SetAddressFamilyChoice(GetSettings().m_prefer_ipv6 != 0 ? AddressFamilyChoice::kPreferIpv6
                                                          : AddressFamilyChoice::kAuto);
}

bool OnSettingsMenuCommand(int id) {
  if (id == kPreferIpv6Command) {
    if (FindMenuItem(CurrentMenuBar(), id) == nullptr) return false;
    const int value = GetSettings().m_prefer_ipv6 != 0 ? 0 : 1;
    GetSettings().m_prefer_ipv6.store(value);
    WriteIniInt(kSettingsSection, u"m_prefer_ipv6", value);
    ApplyPreferIpv6();
    RefreshSettingsMenus();
    return true;
  }
  for (const SettingRange& range : kRanges) {
    if (id < range.first || id > range.last) continue;
    const MenuItem* item = FindMenuItem(CurrentMenuBar(), id);
    if (item == nullptr) return false;
    const int value = ConvertIniNumber(GetMenuItemText(CurrentMenuBar(), id));
    (GetSettings().*range.field).store(value);
    WriteIniInt(kSettingsSection, range.key, value);
    RefreshSettingsMenus();
    return true;
  }
  return false;
}

}  // namespace korvelin
