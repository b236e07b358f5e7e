// Rectangle arithmetic of the stand-in's graphics layer, the one place that
// decides what an empty or touching intersection is.
//
// The null rectangle (the result of intersecting rectangles that do not
// overlap) has an infinite origin and a zero size. Rectangles that only touch
// (share an edge or a corner while both have extent on that axis) do not
// intersect: their intersection is the null rectangle. A rectangle of zero
// width or height that lies within another intersects it in itself.
#pragma once

#include <cmath>
#include <limits>

#include "sim/runtime.h"

namespace sim {

inline Rect rectNull() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return Rect{{inf, inf}, {0, 0}};
}
inline bool rectIsNull(const Rect& r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }
inline Rect rectMake(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }

// Negative sizes are turned around, as the platform's getters do.
inline Rect rectStandardize(const Rect& r) {
  Rect s = r;
  if (s.size.width < 0) {
    s.origin.x += s.size.width;
    s.size.width = -s.size.width;
  }
  if (s.size.height < 0) {
    s.origin.y += s.size.height;
    s.size.height = -s.size.height;
  }
  return s;
}
inline double rectMinX(const Rect& r) { return rectStandardize(r).origin.x; }
inline double rectMinY(const Rect& r) { return rectStandardize(r).origin.y; }
inline double rectMaxX(const Rect& r) {
  Rect s = rectStandardize(r);
  return s.origin.x + s.size.width;
}
inline double rectMaxY(const Rect& r) {
  Rect s = rectStandardize(r);
  return s.origin.y + s.size.height;
}
inline double rectMidX(const Rect& r) { return (rectMinX(r) + rectMaxX(r)) / 2; }
inline double rectMidY(const Rect& r) { return (rectMinY(r) + rectMaxY(r)) / 2; }
inline Point rectMid(const Rect& r) { return {rectMidX(r), rectMidY(r)}; }
inline bool rectIsEmpty(const Rect& r) { return rectIsNull(r) || r.size.width == 0 || r.size.height == 0; }

inline bool rectHasNaN(const Rect& r) {
  return std::isnan(r.origin.x) || std::isnan(r.origin.y) || std::isnan(r.size.width) || std::isnan(r.size.height);
}

// A rectangle with a NaN in it intersects nothing.
inline Rect rectIntersection(const Rect& a, const Rect& b) {
  if (rectIsNull(a) || rectIsNull(b) || rectHasNaN(a) || rectHasNaN(b)) return rectNull();
  Rect sa = rectStandardize(a), sb = rectStandardize(b);
  double x0 = std::fmax(sa.origin.x, sb.origin.x), x1 = std::fmin(rectMaxX(sa), rectMaxX(sb));
  double y0 = std::fmax(sa.origin.y, sb.origin.y), y1 = std::fmin(rectMaxY(sa), rectMaxY(sb));
  if (!(x1 >= x0) || !(y1 >= y0)) return rectNull();
  bool touchX = x1 == x0 && sa.size.width > 0 && sb.size.width > 0;
  bool touchY = y1 == y0 && sa.size.height > 0 && sb.size.height > 0;
  if (touchX || touchY) return rectNull();
  return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}
inline bool rectIntersects(const Rect& a, const Rect& b) { return !rectIsNull(rectIntersection(a, b)); }

inline Rect rectUnion(const Rect& a, const Rect& b) {
  if (rectIsNull(a)) return b;
  if (rectIsNull(b)) return a;
  double x0 = std::fmin(rectMinX(a), rectMinX(b)), y0 = std::fmin(rectMinY(a), rectMinY(b));
  double x1 = std::fmax(rectMaxX(a), rectMaxX(b)), y1 = std::fmax(rectMaxY(a), rectMaxY(b));
  return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

// Half-open on the far edges, as the platform's point test.
inline bool rectContainsPoint(const Rect& r, const Point& p) {
  if (rectIsNull(r)) return false;
  return p.x >= rectMinX(r) && p.x < rectMaxX(r) && p.y >= rectMinY(r) && p.y < rectMaxY(r);
}
inline bool rectContainsRect(const Rect& outer, const Rect& inner) {
  if (rectIsNull(outer) || rectIsNull(inner)) return false;
  return rectMinX(inner) >= rectMinX(outer) && rectMaxX(inner) <= rectMaxX(outer) &&
         rectMinY(inner) >= rectMinY(outer) && rectMaxY(inner) <= rectMaxY(outer);
}
// Grows the rectangle for negative amounts; a rectangle inset past its
// middle is the null rectangle.
inline Rect rectInset(const Rect& r, double dx, double dy) {
  if (rectIsNull(r)) return r;
  Rect s = rectStandardize(r);
  s.origin.x += dx;
  s.origin.y += dy;
  s.size.width -= 2 * dx;
  s.size.height -= 2 * dy;
  if (s.size.width < 0 || s.size.height < 0) return rectNull();
  return s;
}
inline Rect rectInsetBy(const Rect& r, const Insets& i) {
  if (rectIsNull(r)) return r;
  Rect s = rectStandardize(r);
  s.origin.x += i.left;
  s.origin.y += i.top;
  s.size.width -= i.left + i.right;
  s.size.height -= i.top + i.bottom;
  if (s.size.width < 0 || s.size.height < 0) return rectNull();
  return s;
}
inline Rect rectOffset(const Rect& r, double dx, double dy) {
  if (rectIsNull(r)) return r;
  return Rect{{r.origin.x + dx, r.origin.y + dy}, r.size};
}

}  // namespace sim
