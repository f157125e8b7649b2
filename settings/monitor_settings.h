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

// The monitor's probes, two more rows of the table written at once: "m_probe_protocol" (0 ICMP,
// 1 UDP, 2 TCP) and "m_probe_port" (0: the kind's own port). Menu command ids: the protocol items
// kCmdProbeIcmp .. kCmdProbeTcp, the port items kProbePortBase + 1 .. (in the order of the row's
// choices), and kCmdProbeOtherPort for a port the file holds beyond them.
inline constexpr int kCmdProbeIcmp = kProbeProtocolSetting.first_command;
inline constexpr int kCmdProbeUdp = kCmdProbeIcmp + 1;
inline constexpr int kCmdProbeTcp = kCmdProbeIcmp + 2;
inline constexpr int kProbePortBase = kProbePortSetting.first_command - 1;
inline constexpr int kCmdProbeOtherPort =
    kProbePortSetting.first_command + static_cast<int>(std::size(kProbePortChoices));

// Reads both from the settings file and brings them into their ranges.
void ReadProbeSettings();

// Appends the "Probe" submenu (string 180) to `settings`, after a separator: ICMP, UDP and TCP
// (the stored one checked), a separator, and the port submenu (string 182): the kind's own port
// (string 181), the row's common ports, and the stored port when it is none of them. Reads the
// settings first.
void AppendProbeMenu(Menu* settings);

}  // namespace korvelin
