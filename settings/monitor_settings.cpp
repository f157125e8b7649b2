#include "settings/monitor_settings.h"

#include <algorithm>

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "settings/settings_store.h"

namespace korvelin {
namespace {

constexpr char16_t kIntervalKey[] = u"m_monitor_interval";
constexpr char16_t kNamesKey[] = u"m_monitor_names";
constexpr int kStrMilliseconds = 26;
constexpr int kStrMonitorInterval = 119;
constexpr int kStrMonitorNames = 120;

void RefreshChecks(Menu* menu_bar) {
  if (menu_bar == nullptr) return;
  const MonitorSettings& settings = GetMonitorSettings();
  for (int i = 0; i < kMonitorIntervalCount; ++i) {
    CheckMenuItem(menu_bar, kMonitorIntervalBase + 1 + i,
                  kMonitorIntervals[i] == settings.m_monitor_interval.load());
  }
  CheckMenuItem(menu_bar, kCmdMonitorNames, settings.m_monitor_names.load() != 0);
}

}  // namespace

MonitorSettings& GetMonitorSettings() {
  static MonitorSettings settings;
  return settings;
}

void ReadMonitorSettings() {
  MonitorSettings& settings = GetMonitorSettings();
  ReadIniIntInto(kSettingsSection, kIntervalKey, &settings.m_monitor_interval);
  ReadIniIntInto(kSettingsSection, kNamesKey, &settings.m_monitor_names);
  settings.m_monitor_interval.store(std::clamp(settings.m_monitor_interval.load(), 100, 60000));
}

void AppendMonitorMenus(Menu* settings_popup) {
  ReadMonitorSettings();
  const MonitorSettings& settings = GetMonitorSettings();
  auto intervals = std::make_unique<Menu>();
  for (int i = 0; i < kMonitorIntervalCount; ++i) {
    intervals->AppendText(
        kMonitorIntervalBase + 1 + i,
        FormatText(u"%d ", {kMonitorIntervals[i]}) + GetLngString(kStrMilliseconds),
        kMonitorIntervals[i] == settings.m_monitor_interval.load());
  }
  settings_popup->AppendSeparator();
  settings_popup->AppendPopup(std::move(intervals), GetLngString(kStrMonitorInterval));
  settings_popup->AppendText(kCmdMonitorNames, GetLngString(kStrMonitorNames),
                             settings.m_monitor_names.load() != 0);
}

bool OnMonitorMenuCommand(int id, Menu* menu_bar) {
  MonitorSettings& settings = GetMonitorSettings();
  if (id > kMonitorIntervalBase && id <= kMonitorIntervalBase + kMonitorIntervalCount) {
    const int value = kMonitorIntervals[id - kMonitorIntervalBase - 1];
    settings.m_monitor_interval.store(value);
    WriteIniInt(kSettingsSection, kIntervalKey, value);
  } else if (id == kCmdMonitorNames) {
    const int value = settings.m_monitor_names.load() != 0 ? 0 : 1;
    settings.m_monitor_names.store(value);
    WriteIniInt(kSettingsSection, kNamesKey, value);
  } else {
    return false;
  }
  RefreshChecks(menu_bar);
  return true;
}

}  // namespace korvelin
