#include "settings/monitor_settings.h"

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "settings/menu_model.h"
#include "settings/settings_store.h"

namespace korvelin {
namespace {

constexpr int kStrMilliseconds = 26;
constexpr int kStrMonitorInterval = 119;
constexpr int kStrMonitorNames = 120;

}  // namespace

void ReadMonitorSettings() {
  ReadSetting(kMonitorIntervalSetting);
  ReadSetting(kMonitorNamesSetting);
  ClampSetting(kMonitorIntervalSetting);
}

void AppendMonitorMenus(Menu* settings_popup) {
  ReadMonitorSettings();
  auto intervals = BuildChoiceMenu(kMonitorIntervalSetting, [](int32_t value) {
    return FormatText(u"%d ", {value}) + GetLngString(kStrMilliseconds);
  });
  settings_popup->AppendSeparator();
  settings_popup->AppendPopup(std::move(intervals), GetLngString(kStrMonitorInterval));
  AppendSwitchItem(settings_popup, kMonitorNamesSetting, GetLngString(kStrMonitorNames));
}

}  // namespace korvelin
