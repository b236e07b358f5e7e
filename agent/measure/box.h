// Boxes of the measure: {"left", "top", "right", "bottom"} in pixels.
#pragma once

#include "core/json.h"
#include "platform/object.h"

// A rectangle in window points to a box at the scale, 2 decimals; a
// rectangle with a non-finite component is the empty one at the origin.
QBJson pxBox(const QBRect& rect, double scale);
// Points to pixels, 2 decimals; not finite gives 0.
inline double px(double points, double scale) { return QBRound(points * scale, 2); }
