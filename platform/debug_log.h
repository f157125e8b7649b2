// Debug-level log lines for developers, off by default (standard error when switched on).
//
// Threading: any thread.
#pragma once

#include <string_view>

namespace korvelin {

void SetDebugLogEnabled(bool enabled);
bool IsDebugLogEnabled();
// Writes one line of UTF-8 text when the log is on; nothing otherwise.
void DebugLog(std::string_view utf8_text);

}  // namespace korvelin
