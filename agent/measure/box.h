// Boxes of the measure: {"left", "top", "right", "bottom"} in pixels.
#pragma once

#include <cmath>

#include "core/json.h"
#include "platform/object.h"

// A rectangle in window points to a box at the scale, 2 decimals; a
// rectangle with a non-finite component is the empty one at the origin.
QBJson pxBox(const QBRect& rect, double scale);
// Points to pixels, 2 decimals; not finite gives 0.
inline double px(double points, double scale) { return QBRound(points * scale, 2); }

// Every component of the rectangle is finite.
inline bool QBRectFinite(const QBRect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}
// Origins and sizes each within tol points of the other's.
inline bool QBRectsWithin(const QBRect& a, const QBRect& b, double tol) {
  return std::fabs(a.origin.x - b.origin.x) <= tol && std::fabs(a.origin.y - b.origin.y) <= tol &&
         std::fabs(a.size.width - b.size.width) <= tol && std::fabs(a.size.height - b.size.height) <= tol;
}
