// The monitor's two settings, kept like the others in section "Korvelin" of the settings file and
// written at the moment they change: "m_monitor_interval" (milliseconds between rounds) and
// "m_monitor_names" (1: reverse look-ups of the hop addresses, 0: none). The window appends their
// menu entries to the end of the "Settings" popup that BuildMenuBar made: a separator, the
// interval submenu and the look-up switch.
//
// Threading: the menus on the UI thread; the values are atomic and may be read anywhere.
#pragma once

#include <atomic>
#include <cstdint>

#include "settings/menu.h"

namespace korvelin {

// Menu command ids: the interval items kMonitorIntervalBase + 1 .. + kMonitorIntervalCount (in
// the order of kMonitorIntervals), and the look-up switch.
inline constexpr int kMonitorIntervalBase = 35000;
inline constexpr int kMonitorIntervals[] = {100, 200, 500, 1000, 2000, 5000};
inline constexpr int kMonitorIntervalCount = 6;
inline constexpr int kCmdMonitorNames = 35010;

struct MonitorSettings {
  std::atomic<int32_t> m_monitor_interval{1000};
  std::atomic<int32_t> m_monitor_names{1};
};

// The process-wide record.
MonitorSettings& GetMonitorSettings();

// Reads both values from the settings file (each with its field as default) and brings the
// interval into 100 .. 60000.
void ReadMonitorSettings();

// Appends the separator, the interval submenu ("%d " + string 26, the stored value checked;
// titled string 119) and the switch (string 120, checked while look-ups are on) to `settings`.
// Reads the settings first.
void AppendMonitorMenus(Menu* settings);

// For a monitor menu id: stores the chosen value, writes it at once and refreshes the check marks
// in `menu_bar` (may be null). Returns false for other ids (nothing changes).
bool OnMonitorMenuCommand(int id, Menu* menu_bar);

}  // namespace korvelin
