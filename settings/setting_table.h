// The one table of the numeric settings kept in section "Korvelin" of the settings file: for each
// its key, its field in the process-wide Settings record, its default, the range brought into
// force before use, and how the settings menus offer it (the values, the command ids). The console
// options, the menus, the runs and the dialog take their figures from here.
//
// Adding a setting: one field in Settings and one row (a named constant listed in kSettingTable).
// A row with a menu kind other than kNone is then read, shown checked, chosen and written by the
// settings menus (settings/menu_model.h: OnSettingsMenuCommand) without further code; the menu
// items themselves are appended where the entry belongs, with the ids SettingItemId gives.
//
// Standard library only. The table is constant; the values live in Settings (GetSettings in
// settings_store.h), whose fields are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace korvelin {

// The values one setting may take before use, and the value it has when the file has none.
struct ValueRange {
  int32_t low;
  int32_t high;
  int32_t default_value;

  // `value` brought into low .. high.
  constexpr int32_t Clamp(int64_t value) const {
    return value < low ? low : value > high ? high : static_cast<int32_t>(value);
  }
};

// The process-wide record of the numeric settings. A stored value is held as the file gives it;
// the range is applied where the value is used. Every field starts at its row's default.
struct Settings {
  std::atomic<int32_t> m_hostname_time_out;
  std::atomic<int32_t> m_ping_time_out;
  std::atomic<int32_t> m_ping_cnt;
  std::atomic<int32_t> m_host_cnt;
  // "prefer IPv6" (0 or 1): a host with addresses of both families is traced and pinged over
  // IPv6. Not one of the four numeric settings; never clamped by a run.
  std::atomic<int32_t> m_prefer_ipv6;
  // The monitor: milliseconds between rounds, and 1 for reverse look-ups of the hop addresses.
  std::atomic<int32_t> m_monitor_interval;
  std::atomic<int32_t> m_monitor_names;
  // The monitor's probes: 0 ICMP echo, 1 UDP, 2 TCP; and the destination port of UDP and TCP
  // probes, 0 for the kind's own (UDP 33434, TCP 80).
  std::atomic<int32_t> m_probe_protocol;
  std::atomic<int32_t> m_probe_port;
  // 1: AS numbers by DNS TXT queries (settings/hop_info_settings.h); off unless turned on.
  std::atomic<int32_t> m_asn_lookups;

  Settings();  // every field at its row's default
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;
};

// How a setting's menu items map to command ids and values.
enum class SettingMenu {
  kNone,         // no menu entry
  kValueInText,  // item id first_command + value / id_unit; a chosen item's value is read back
                 // from the leading number of its text (the four value submenus)
  kChoiceIndex,  // item id first_command + index in `choices`; a chosen item gives that choice
  kSwitch,       // one check item with id first_command, checked while the value is not 0;
                 // choosing it turns the value between 0 and 1
};

struct SettingRow {
  const char16_t* key;  // in section "Korvelin"
  std::atomic<int32_t> Settings::*field;
  ValueRange range;
  SettingMenu menu;
  // The command ids the settings menus handle for this setting; a range may be wider than the
  // items that exist (an id without an item changes nothing).
  int first_command;
  int last_command;
  std::span<const int32_t> choices = {};  // the values the menu offers, in menu order
  int id_unit = 1;                        // kValueInText: value / id_unit is the id's offset
};

inline constexpr int32_t kTimeoutChoices[] = {250,  500,  750,  1000, 1250, 1500,
                                              1750, 2000, 2250, 2500, 2750, 3000};
inline constexpr int32_t kPingCountChoices[] = {3, 4, 5, 6, 7, 8, 9, 10};
inline constexpr int32_t kHopCountChoices[] = {30, 40, 50, 60, 70, 80, 90, 100};
inline constexpr int32_t kMonitorIntervalChoices[] = {100, 200, 500, 1000, 2000, 5000};

inline constexpr SettingRow kHostNameTimeoutSetting{u"m_hostname_time_out",
                                                    &Settings::m_hostname_time_out,
                                                    {250, 3000, 1000},
                                                    SettingMenu::kValueInText,
                                                    33100,
                                                    33119,
                                                    kTimeoutChoices,
                                                    250};
inline constexpr SettingRow kPingTimeoutSetting{u"m_ping_time_out",
                                                &Settings::m_ping_time_out,
                                                {250, 3000, 2000},
                                                SettingMenu::kValueInText,
                                                33000,
                                                33019,
                                                kTimeoutChoices,
                                                250};
inline constexpr SettingRow kPingCountSetting{
    u"m_ping_cnt", &Settings::m_ping_cnt, {3, 10, 3}, SettingMenu::kValueInText, 33200,
    33229,         kPingCountChoices};
inline constexpr SettingRow kHopCountSetting{
    u"m_host_cnt", &Settings::m_host_cnt, {30, 100, 30}, SettingMenu::kValueInText, 34300,
    34449,         kHopCountChoices};
inline constexpr SettingRow kPreferIpv6Setting{
    u"m_prefer_ipv6", &Settings::m_prefer_ipv6, {0, 1, 0}, SettingMenu::kSwitch, 32795, 32795};
inline constexpr SettingRow kMonitorIntervalSetting{u"m_monitor_interval",
                                                    &Settings::m_monitor_interval,
                                                    {100, 60000, 1000},
                                                    SettingMenu::kChoiceIndex,
                                                    35001,
                                                    35006,
                                                    kMonitorIntervalChoices};
inline constexpr int32_t kProbeProtocolChoices[] = {0, 1, 2};
// The port submenu's choices; a port the file holds beyond them is shown as one more item.
inline constexpr int32_t kProbePortChoices[] = {0, 22, 25, 53, 80, 443, 33434};
inline constexpr SettingRow kProbeProtocolSetting{u"m_probe_protocol",
                                                  &Settings::m_probe_protocol,
                                                  {0, 2, 0},
                                                  SettingMenu::kChoiceIndex,
                                                  36200,
                                                  36202,
                                                  kProbeProtocolChoices};
inline constexpr SettingRow kProbePortSetting{
    u"m_probe_port", &Settings::m_probe_port, {0, 65535, 0}, SettingMenu::kChoiceIndex, 36210,
    36217,           kProbePortChoices};
inline constexpr SettingRow kMonitorNamesSetting{
    u"m_monitor_names", &Settings::m_monitor_names, {0, 1, 1}, SettingMenu::kSwitch, 35010, 35010};

inline constexpr SettingRow kAsnLookupsSetting{
    u"m_asn_lookups", &Settings::m_asn_lookups, {0, 1, 0}, SettingMenu::kSwitch, 36100, 36100};

// Ranges of korvelin-trace's probe options, which the window has no setting for: the
// destination port of UDP and TCP probes, the whole IP packet of a probe (the smallest that holds
// the IPv4 and ICMP headers; a UDP probe needs two bytes more, an IPv6 one 20 more), the first
// hop of a trace. 0 stands for "the probe's own default".
inline constexpr ValueRange kProbePortRange{1, 65535, 0};
inline constexpr ValueRange kProbeSizeRange{28, 65000, 0};
inline constexpr ValueRange kFirstHopRange{1, 100, 1};

// Every setting, in the order the file's keys are read when the menu bar is built.
inline constexpr const SettingRow* kSettingTable[] = {
    &kPingTimeoutSetting,  &kHostNameTimeoutSetting, &kPingCountSetting,
    &kHopCountSetting,     &kPreferIpv6Setting,      &kMonitorIntervalSetting,
    &kMonitorNamesSetting, &kProbeProtocolSetting,   &kProbePortSetting,   &kAsnLookupsSetting,
};

// The row whose command range holds `id`; null when none does.
constexpr const SettingRow* SettingForCommand(int id) {
  for (const SettingRow* row : kSettingTable) {
    if (row->menu != SettingMenu::kNone && id >= row->first_command && id <= row->last_command) {
      return row;
    }
  }
  return nullptr;
}

// The command id of the menu item for `row.choices[index]` (kValueInText, kChoiceIndex), or of
// the switch (kSwitch, any index).
constexpr int SettingItemId(const SettingRow& row, size_t index) {
  switch (row.menu) {
    case SettingMenu::kValueInText:
      return row.first_command + row.choices[index] / row.id_unit;
    case SettingMenu::kChoiceIndex:
      return row.first_command + static_cast<int>(index);
    default:
      return row.first_command;
  }
}

// The table's own rules, checked as it is compiled: defaults inside their ranges, every item id
// inside its row's command range, no two rows sharing a command id.
constexpr bool SettingTableIsSound() {
  // Rows are told apart by their index: comparing the rows' addresses is no constant expression
  // once the sanitizers instrument the build.
  for (size_t n = 0; n < std::size(kSettingTable); ++n) {
    const SettingRow* row = kSettingTable[n];
    const ValueRange& r = row->range;
    if (r.low > r.high || r.default_value < r.low || r.default_value > r.high) return false;
    if (row->menu == SettingMenu::kNone) continue;
    if (row->first_command > row->last_command) return false;
    for (size_t i = 0; i < row->choices.size(); ++i) {
      const int id = SettingItemId(*row, i);
      if (id < row->first_command || id > row->last_command) return false;
      if (row->choices[i] < r.low || row->choices[i] > r.high) return false;
    }
    for (size_t m = 0; m < std::size(kSettingTable); ++m) {
      const SettingRow* other = kSettingTable[m];
      if (m == n || other->menu == SettingMenu::kNone) continue;
      if (other->first_command <= row->last_command && row->first_command <= other->last_command) {
        return false;
      }
    }
  }
  return true;
}
static_assert(SettingTableIsSound());

}  // namespace korvelin
