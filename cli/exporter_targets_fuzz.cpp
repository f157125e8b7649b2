// Any bytes as a targets file: every target taken is one the parser can stand behind (a host that
// CheckTargetHost accepts, icmp, an interval in range), and never more than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exporter_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<korvelin::ExporterTarget> targets;
  std::vector<std::string> problems;
  korvelin::ParseTargets(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz",
                         &targets, &problems);
  if (targets.size() > korvelin::kMaxExporterTargets) std::abort();
  for (const korvelin::ExporterTarget& target : targets) {
    std::string error;
    if (!korvelin::CheckTargetHost(target.host, &error)) std::abort();
    const bool ported = target.protocol == "udp" || target.protocol == "tcp";
    if (!ported && target.protocol != "icmp" && !target.protocol.empty()) std::abort();
    if (target.port < 0 || target.port > 65535 || (!ported && target.port != 0)) std::abort();
    if (target.interval_ms != 0 && (target.interval_ms < 100 || target.interval_ms > 60000)) {
      std::abort();
    }
  }
  for (const std::string& problem : problems) {
    if (problem.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
