#include "platform/debug_log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace korvelin {
namespace {
std::atomic<bool> g_enabled{false};
}

void SetDebugLogEnabled(bool enabled) { g_enabled.store(enabled); }
bool IsDebugLogEnabled() { return g_enabled.load(); }

void DebugLog(std::string_view utf8_text) {
  if (!g_enabled.load()) return;
  std::string line = "korvelin: " + std::string(utf8_text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace korvelin
