#include "settings/monitor_settings.h"

#include <algorithm>
#include <iterator>

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "settings/menu_model.h"
#include "settings/settings_store.h"

namespace korvelin {
namespace {

constexpr int kStrMilliseconds = 26;
constexpr int kStrMonitorInterval = 119;
constexpr int kStrMonitorNames = 120;
constexpr int kStrProbe = 180;
constexpr int kStrProbeOwnPort = 181;
constexpr int kStrProbePort = 182;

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

void ReadProbeSettings() {
  ReadSetting(kProbeProtocolSetting);
  ReadSetting(kProbePortSetting);
  ClampSetting(kProbeProtocolSetting);
  ClampSetting(kProbePortSetting);
}

void AppendProbeMenu(Menu* settings_popup) {
  ReadProbeSettings();
  auto kinds = BuildChoiceMenu(kProbeProtocolSetting, [](int32_t value) -> std::u16string {
    return value == 1 ? u"UDP" : value == 2 ? u"TCP" : u"ICMP";
  });
  auto ports = BuildChoiceMenu(kProbePortSetting, [](int32_t value) {
    return value == 0 ? GetLngString(kStrProbeOwnPort) : FormatText(u"%d", {value});
  });
  // A port set in the file beyond the common ones: one more item, checked.
  const int32_t port = GetSettings().m_probe_port.load();
  if (std::find(std::begin(kProbePortChoices), std::end(kProbePortChoices), port) ==
      std::end(kProbePortChoices)) {
    ports->AppendText(kCmdProbeOtherPort, FormatText(u"%d", {port})).checked = true;
  }
  kinds->AppendSeparator();
  kinds->AppendPopup(std::move(ports), GetLngString(kStrProbePort));
  settings_popup->AppendSeparator();
  settings_popup->AppendPopup(std::move(kinds), GetLngString(kStrProbe));
}

}  // namespace korvelin
