#include "target/reach.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/reply.h"
#include "platform/front_seam.h"
#include "platform/target_seam.h"
#include "platform/ui_seam.h"
#include "screen/traversal.h"
#include "target/coverage.h"

namespace {

constexpr int kHoldersMax = 32;
constexpr int kContainersMax = 64;
constexpr int kClimbMax = 200;
constexpr int kColumns = 7, kRows = 5;

QBPoint middle(const QBRect& r) { return {QBRectGetMidX(r), QBRectGetMidY(r)}; }

bool isCompose(const QBElement& e) { return e.ax() && QBIsKindOf(e.ax(), "CMPAccessibilityElement"); }

// Rectangles of a reading are in the key window's coordinates (the screen's,
// as accessibility frames are); views of other windows convert through it.
QBRect inKey(const QBObj& view, const QBObj& key) { return QBConvertRectToView(view, QBViewBounds(view), key); }

// The scroll views of the screen's view scroll containers inside which at
// least one non-scroll element has its view; computed once per reading by
// climbing from each element's view, so the cost is elements times depth.
const QBWeakViewSet& structuredOf(QBScreen& s) {
  if (!s.structured()) {
    auto set = std::make_shared<QBWeakViewSet>();
    std::set<const void*> lists;
    for (const QBElementRef& c : s.scrolls())
      if (!c->ax())
        if (QBObj v = c->view(); v && QBIsKindOf(v, "UIScrollView")) lists.insert(v.get());
    if (!lists.empty()) {
      for (const QBElementRef& e : s.all()) {
        if (e->scroll() || set->size() == lists.size()) continue;
        QBObj v = e->view();
        for (int i = 0; v && i < kClimbMax; i++, v = QBSuperview(v))
          if (lists.count(v.get())) set->insert(v);
      }
    }
    s.setStructured(std::move(set));
  }
  return *s.structured();
}

bool holds(QBScreen& s, const QBElement& c, const QBElementRef& e, const QBObj& ev, const QBPoint& mid, bool axHeld) {
  if (c.ax()) return axHeld && e->ax() && axInside(e->ax(), c.ax());
  QBObj v = c.view();
  if (!v || v == ev) return false;
  if (ev && QBIsDescendantOfView(ev, v)) return true;
  if (ev && !QBIsDescendantOfView(v, ev)) return false;
  // The element's view is none, or holds the scroll view (a hosting view
  // around a plain scroll view): judged by where the element lies.
  if (e->scroll() || structuredOf(s).count(v)) return false;
  QBPoint off = QBContentOffset(v);
  QBSize content = QBContentSize(v);
  const QBRect& f = c.frame();
  QBRect area{{f.origin.x - off.x, f.origin.y - off.y},
              {std::max(content.width, f.size.width), std::max(content.height, f.size.height)}};
  return QBRectContainsPoint(area, mid);
}

// Whether candidate c lies inside the current best holder b.
bool inner(const QBElement& c, const QBElement& b) {
  if (c.ax() && !b.ax()) return true;
  if (!c.ax() && b.ax()) return false;
  if (c.ax()) return axInside(c.ax(), b.ax());
  QBObj cv = c.view(), bv = b.view();
  return cv && bv && QBIsDescendantOfView(cv, bv);
}

// The parts of the element that views around it clip away: every clipping
// superview of its view, and its view itself when the element is not that
// view (an element drawn by a container view lies within it).
QBRect clipByViews(QBRect r, const QBElement& e, const QBObj& key) {
  QBObj v = e.view();
  if (!v) return r;
  if (e.ax() == v) v = QBSuperview(v);
  for (int i = 0; v && i < kClimbMax && !QBRectIsNull(r); i++, v = QBSuperview(v))
    if (QBClipsToBounds(v)) r = QBRectIntersection(r, inKey(v, key));
  return r;
}

}  // namespace

bool axInside(const QBObj& a, const QBObj& b) {
  QBObj x = a;
  for (int i = 0; i < kContainersMax; i++) {
    x = QBAccessibilityContainer(x);
    if (!x) return false;
    if (x == b) return true;
    if (QBIsKindOf(x, "UIView")) return false;
  }
  return false;
}

std::string listNamed(const QBElement& list) {
  if (list.eid().empty()) return "its list";
  return QBFormat("the list '%@'", {list.eid()});
}

// Cost: one pass over the scroll containers, which are few on any screen;
// it does not grow with the number of other elements.
QBElementRef holderOf(QBScreen& s, const QBElementRef& e) {
  if (!e) return nullptr;
  QBObj ev = e->view();
  QBPoint mid = middle(e->frame());
  bool axHeld = isCompose(*e) || (e->scroll() && e->ax());
  QBElementRef best;
  for (const QBElementRef& c : s.scrolls()) {
    if (c == e || !holds(s, *c, e, ev, mid, axHeld)) continue;
    if (!best || inner(*c, *best)) best = c;
  }
  return best;
}

QBRect visibleRect(QBScreen& s, const QBElementRef& e) {
  QBObj key = QBBatchKeyWindow();
  QBRect r = QBRectIntersection(e->frame(), QBViewBounds(key));
  if (!QBRectIsNull(r)) {
    QBObj bar = QBStatusBarManager(QBWindowWindowScene(key));
    if (bar && !QBStatusBarHidden(bar)) {
      double b = QBRectGetMaxY(QBStatusBarFrame(bar));
      if (b > 0 && QBRectGetMinY(r) < b) {
        if (QBRectGetMaxY(r) <= b)
          r = QBRectNull();
        else
          r = QBRect{{r.origin.x, b}, {r.size.width, QBRectGetMaxY(r) - b}};
      }
    }
  }
  QBObj container;
  if (e->window()) {
    container = e->overlay();
    if (!container) return QBRectNull();
  } else {
    container = s.root();
  }
  if (container && container != key) r = QBRectIntersection(r, inKey(container, key));
  r = clipByViews(r, *e, key);
  QBElementRef h = holderOf(s, e);
  for (int n = 0; h && !QBRectIsNull(r) && n < kHoldersMax; n++) {
    r = QBRectIntersection(r, h->frame());
    h = holderOf(s, h);
  }
  return r;
}

namespace {

// The uncovered point of the grid over the visible rectangle nearest to p;
// with any, the first uncovered one found. None when every point is covered.
std::optional<QBPoint> gridPoint(QBScreen& s, const QBElementRef& e, const QBPoint& p, const QBRect& r,
                                 bool pastKeyboard, bool any) {
  QBRect q = QBRectInset(r, std::min(r.size.width / 4, 2.0), std::min(r.size.height / 4, 2.0));
  if (QBRectIsNull(q) || QBCoveredThroughout(s, e, q, pastKeyboard)) return std::nullopt;
  double best = std::numeric_limits<double>::infinity();
  std::optional<QBPoint> found;
  for (int i = 0; i < kColumns; i++) {
    for (int j = 0; j < kRows; j++) {
      QBPoint g{QBRectGetMinX(q) + q.size.width * (i + 0.5) / kColumns,
                QBRectGetMinY(q) + q.size.height * (j + 0.5) / kRows};
      double d = std::hypot(g.x - p.x, g.y - p.y);
      if (!(d < best) || isCoveredAt(s, e, g, pastKeyboard)) continue;
      if (any) return g;
      best = d;
      found = g;
    }
  }
  return found;
}

}  // namespace

std::optional<std::string> uncoveredPoint(QBScreen& s, const QBElementRef& e, QBPoint& p, const QBRect& r,
                                          bool pastKeyboard) {
  std::optional<std::string> sentence = coveredAt(s, e, p, pastKeyboard);
  if (!sentence) return std::nullopt;
  std::optional<QBPoint> found = gridPoint(s, e, p, r, pastKeyboard, false);
  if (!found) return sentence;
  p = *found;
  return std::nullopt;
}

bool QBUncoveredIn(QBScreen& s, const QBElementRef& e, const QBPoint& p, const QBRect& r) {
  return !isCoveredAt(s, e, p) || gridPoint(s, e, p, r, false, true);
}

namespace {

std::optional<std::string> reach(QBScreen& s, const QBElementRef& e, bool pastKeyboard) {
  QBRect r = visibleRect(s, e);
  if (QBRectIsNull(r) || r.size.width < 1 || r.size.height < 1) {
    QBElementRef h = holderOf(s, e);
    if (h && !QBRectIsNull(visibleRect(s, h)))
      return QBFormat("not on screen: '%@' is scrolled out of view; nothing was done; scroll %@ to it, then read the "
                      "screen again",
                      {e->eid(), listNamed(*h)});
    return QBFormat("not on screen: '%@' has no visible part on the screen (it is inside something closed, such as a "
                    "menu or a drawer, or off the screen); nothing was done; open the menu or drawer it is in first, "
                    "as a person would, then read the screen again",
                    {e->eid()});
  }
  QBPoint p = middle(r);
  return uncoveredPoint(s, e, p, r, pastKeyboard);
}

}  // namespace

std::optional<std::string> QBReach(QBScreen& s, const QBElementRef& e) { return reach(s, e, false); }

std::optional<std::string> QBReachPastKeyboard(QBScreen& s, const QBElementRef& e) { return reach(s, e, true); }

std::optional<std::string> QBReachAt(QBScreen& s, const QBElementRef& e, const QBPoint& point) {
  return coveredAt(s, e, point);
}
