// How bad a hop's loss is, in four steps, and what kind of loss it is: what the monitor list's
// colours and markers and the charts' loss marks show.
//
// Threading: pure functions.
#pragma once

#include <string>

#include "monitor/monitor_snapshot.h"

namespace korvelin {

enum class LossSeverity { kNone, kSome, kMuch, kAll };

// kSome below kMuchLossPercent, kMuch from there, kAll when every probe whose fate is known was
// lost; kNone before any probe's fate is known.
inline constexpr double kMuchLossPercent = 10.0;
LossSeverity LossSeverityOf(const MonitorHopStats& stats);

// A marker for the loss cell's text, so colour is never the only sign: "", "!", "!!", "×".
const char* LossMarker(LossSeverity severity);

// Whether a hop's loss is its own (real) or only a router that limits its answers (limited: the
// hops behind it lose nothing). kUnknown while the path analysis has not said; the window then
// colours by severity alone.

// The path analysis' verdict on `hop` (LossKind of monitor/loss_kind.h): the snapshot's own
// (MonitorHop::loss), unless a source was set (SetLossKindSource, for tests).
using LossKindSource = LossKind (*)(const MonitorSnapshot& snapshot, const MonitorHop& hop);
void SetLossKindSource(LossKindSource source);
LossKind LossKindOf(const MonitorSnapshot& snapshot, const MonitorHop& hop);

// True when `hop` is the monitored destination (its latest answer came from it).
bool IsDestinationHop(const MonitorSnapshot& snapshot, const MonitorHop& hop);

}  // namespace korvelin
