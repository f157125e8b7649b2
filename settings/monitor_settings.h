// The monitor's two settings, rows of the setting table kept like the others in section
// "Korvelin" and written at the moment they change: "m_monitor_interval" (milliseconds between
// rounds) and "m_monitor_names" (1: reverse look-ups of the hop addresses, 0: none). The window
// appends their menu entries to the end of the "Settings" popup that BuildMenuBar made: a
// separator, the interval submenu and the look-up switch. Their commands are settings commands
// (OnSettingsMenuCommand).
//
// Threading: the menus on the UI thread; the values are atomic and may be read anywhere.
#pragma once

#include <iterator>

#include "settings/menu.h"
#include "settings/setting_table.h"

namespace korvelin {

// Menu command ids: the interval items kMonitorIntervalBase + 1 .. + kMonitorIntervalCount (in
// the order of the row's choices), and the look-up switch.
inline constexpr int kMonitorIntervalBase = kMonitorIntervalSetting.first_command - 1;
inline constexpr int kMonitorIntervalCount = static_cast<int>(std::size(kMonitorIntervalChoices));
inline constexpr int kCmdMonitorNames = kMonitorNamesSetting.first_command;

// Reads both values from the settings file (each with its field as default) and brings the
// interval into its range.
void ReadMonitorSettings();

// Appends the separator, the interval submenu ("%d " + string 26, the stored value checked;
// titled string 119) and the switch (string 120, checked while look-ups are on) to `settings`.
// Reads the settings first.
void AppendMonitorMenus(Menu* settings);

}  // namespace korvelin
