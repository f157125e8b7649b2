// The colours of loss: a colour per loss severity (some, much, all) and one for loss that is
// only a router limiting its answers, each chosen for the palette in use so that it keeps at
// least kLossContrast contrast (WCAG) against the list's background, light or dark.
//
// Threading: UI thread (QPalette); the functions keep no state.
#pragma once

#include <QColor>
#include <QPalette>

#include "report/loss_severity.h"

namespace korvelin {

inline constexpr double kLossContrast = 3.0;

// The colour of a loss cell's text and of the charts' loss marks on `palette`'s base; an invalid
// colour for kNone (the text keeps the palette's colour). kLimited gives a muted blue-grey
// whatever the severity.
QColor LossColor(LossSeverity severity, LossKind kind, const QPalette& palette);

}  // namespace korvelin
