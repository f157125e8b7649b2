#include "report/loss_severity.h"

#include <atomic>

namespace korvelin {
namespace {

std::atomic<LossKindSource> g_loss_kind_source{nullptr};

}  // namespace

LossSeverity LossSeverityOf(const MonitorHopStats& stats) {
  const uint64_t known = stats.received() + stats.lost();
  if (known == 0 || stats.lost() == 0) return LossSeverity::kNone;
  if (stats.received() == 0) return LossSeverity::kAll;
  return stats.LossPercent() < kMuchLossPercent ? LossSeverity::kSome : LossSeverity::kMuch;
}

const char* LossMarker(LossSeverity severity) {
  switch (severity) {
    case LossSeverity::kNone:
      return "";
    case LossSeverity::kSome:
      return "!";
    case LossSeverity::kMuch:
      return "!!";
    case LossSeverity::kAll:
      return "\xC3\x97";  // ×
  }
  return "";
}

void SetLossKindSource(LossKindSource source) { g_loss_kind_source.store(source); }

LossKind LossKindOf(const MonitorSnapshot& snapshot, const MonitorHop& hop) {
  const LossKindSource source = g_loss_kind_source.load();
  return source != nullptr ? source(snapshot, hop) : hop.loss.kind;
}

bool IsDestinationHop(const MonitorSnapshot& snapshot, const MonitorHop& hop) {
  return hop.stats.answered() && hop.stats.last_address().SameHost(snapshot.destination);
}

}  // namespace korvelin
