// What the main dialog's source files (main_dialog.cpp, main_dialog_host_field.cpp,
// main_dialog_monitor.cpp, main_dialog_reports.cpp) share: the texts they name by id, the chart's
// height, two small conversions and the monitor's key. Private to those files.
#pragma once

#include <QString>
#include <QtCore/qnamespace.h>
#include <chrono>
#include <cstdint>
#include <string>

namespace korvelin::main_dialog_parts {

inline constexpr int kStrSaveReport = 144;
inline constexpr int kStrFirstFormatFilter = 145;  // text, JSON, CSV, HTML
inline constexpr int kStrSaveFailed = 149;
inline constexpr int kStrMonitorStatus = 150;  // "Monitoring: round %d, running for %s"
inline constexpr int kStrChartOfHop = 163;
inline constexpr int kStrGeoIpUnusable = 177;
// The height of the chart below the monitor list, in dialog units.
inline constexpr int kChartHeightDu = 58;
inline constexpr int kCommandBarHeight = 20;  // pixels

inline QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

inline int64_t NowUnixMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Shift+Enter (without Ctrl, which keeps the ping mode) starts the monitor.
inline bool IsMonitorKey(Qt::KeyboardModifiers modifiers) {
  return (modifiers & Qt::ShiftModifier) != 0 && (modifiers & Qt::ControlModifier) == 0;
}

}  // namespace korvelin::main_dialog_parts
