#include "target/state.h"

#include "core/reply.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/compose.h"
#include "screen/pager.h"
#include "target/reach.h"

namespace {

constexpr uint64_t kNotEnabled = 1ull << 8;
constexpr uint64_t kSelected = 1ull << 3;
constexpr uint64_t kToggle = 1ull << 53;
constexpr double kHandleSlack = 0.5;

// The class test comes first, so the enabled state is asked only of a UIControl; a null object
// counts as not disabled.
bool disabledControl(const QBObj& o) { return o && QBIsKindOf(o, "UIControl") && !QBControlIsEnabled(o); }

bool hasDisabledControl(const QBElement& e) { return disabledControl(e.ax()) || disabledControl(e.view()); }

double area(const QBRect& r) { return r.size.width * r.size.height; }

QBElementRef largest(const QBScreen& s, bool (*fits)(const QBElement&)) {
  QBElementRef best;
  // A null test accepts every container. The strict comparison keeps the first of two equal areas,
  // and the result is null when none fits.
  for (const QBElementRef& c : s.scrolls())
    if ((!fits || fits(*c)) && (!best || area(c->frame()) > area(best->frame()))) best = c;
  return best;
}

bool scrollsVertically(const QBElement& c) {
  if (c.ax()) return QBContentSize(c.ax()).height > QBVisibleSize(c.ax()).height + 1;
  QBObj v = c.view();
  if (!v) return false;
  QBInsets in = QBAdjustedContentInset(v);
  // Insets add to the scrollable height: content of 780 with insets of 20 and 20 in a view 800
  // high gives 820 > 801, so it scrolls. The extra point keeps rounding from counting as overflow.
  return QBContentSize(v).height + in.top + in.bottom > QBViewBounds(v).size.height + 1;
}

// Bounds the climb from holder to holder, so it ends even if the holders form a loop.
constexpr int kClimbMax = 200;

// A Compose container is a pager by its scroll entry in the export.
bool composePager(const QBElement& c) { return c.composed() && QBComposeIsPager(*c.composed()); }

bool sideways(const QBElement& c) { return movesSideways(c); }
bool paged(const QBElement& c) { return isPager(c); }

}  // namespace

bool movesSideways(const QBElement& c) {
  if (c.ax()) return composePager(c) || QBContentSize(c.ax()).width > QBVisibleSize(c.ax()).width + 1;
  return QBMovesSideways(c.view());
}

bool isPager(const QBElement& c) {
  if (c.ax()) return composePager(c);
  return QBIsPager(c.view());
}

std::optional<std::string> QBDisabled(const QBElementRef& e) {
  if (!e) return std::nullopt;
  bool control = hasDisabledControl(*e);
  bool disabled = control;
  if (e->traits() & kNotEnabled) {
    // A view carrying the trait while being no disabled control is enabled;
    // an accessibility element that is not a view carrying it is not.
    if (e->ax()) disabled = control || !QBIsKindOf(e->ax(), "UIView");
  }
  if (!disabled) return std::nullopt;
  return "the element is disabled: '" + e->eid() + "'; nothing was done";
}

std::optional<QBJson> QBElementState(const QBElementRef& e) {
  if (!e || e->scroll()) return std::nullopt;
  QBJson m = QBJson::object();
  // The trait alone is enough here, whereas QBDisabled sets it aside for a view that is no
  // disabled control.
  if ((e->traits() & kNotEnabled) || hasDisabledControl(*e))
    m["enabled"] = false;
  else if (e->actionable())
    m["enabled"] = true;
  bool toggleLike = (e->traits() & kToggle) || (e->ax() && QBIsKindOf(e->ax(), "UISwitch"));
  if (e->traits() & kSelected)
    m["selected"] = true;
  else if (e->actionable() && !toggleLike && !e->textEntry())
    m["selected"] = false;
  if (toggleLike) {
    std::string v = e->value().value_or("");
    std::string lower;
    // Lowercases ASCII letters only, so "ON" and "On" read as on; a missing value reads as off.
    for (char c : v) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    m["toggle"] = (v == "1" || lower == "on") ? "on" : "off";
  }
  if (m.empty()) return std::nullopt;
  return m;
}

QBPoint QBTouchPoint(QBScreen& s, const QBElementRef& e) {
  QBRect r = visibleRect(s, e);
  std::optional<QBPoint> a = e->ax() ? QBAccessibilityActivationPoint(e->ax()) : std::nullopt;
  QBPoint p{QBRectGetMidX(r), QBRectGetMidY(r)};
  // With a null visible rectangle neither the activation point nor the grid is used, so the result
  // is meaningful only for an element with a visible part.
  if (!QBRectIsNull(r) && a && QBRectContainsPoint(r, *a)) p = *a;
  // The returned sentence is dropped: if no uncovered point is found, the chosen point stands.
  if (!QBRectIsNull(r)) uncoveredPoint(s, e, p, r);
  return p;
}

std::vector<QBElementRef> QBHandlesOf(const QBScreen& s, const QBElementRef& e) {
  if (!e) return {};
  if (e->drag()) return {e};
  // A negative inset grows the frame by half a point on each side, so a handle that overhangs by
  // 0.3 still counts as inside.
  QBRect grown = QBRectInset(e->frame(), -kHandleSlack, -kHandleSlack);
  std::vector<QBElementRef> out;
  for (const QBElementRef& h : s.all())
    if (h != e && h->drag() && !h->eid().empty() && QBRectContainsRect(grown, h->frame())) out.push_back(h);
  return out;
}

QBElementRef QBScrollerFor(QBScreen& s, const QBElementRef& e) {
  if (e) return e->scroll() ? e : holderOf(s, e);
  return largest(s, nullptr);
}

QBElementRef QBScrollerUpright(QBScreen& s, const QBElementRef& e) {
  if (e) return QBScrollerFor(s, e);
  if (QBElementRef c = largest(s, scrollsVertically)) return c;
  return QBScrollerFor(s, nullptr);
}

QBObj QBScrollFor(QBScreen& s, const QBElementRef& e) {
  QBElementRef c = QBScrollerFor(s, e);
  if (!c || c->ax()) return nullptr;
  return c->view();
}

QBElementRef QBScrollerSideways(QBScreen& s, const QBElementRef& e) {
  if (!e) {
    if (QBElementRef c = largest(s, sideways)) return c;
    return QBScrollerFor(s, nullptr);
  }
  QBElementRef c = e->scroll() ? e : holderOf(s, e);
  if (!c || movesSideways(*c)) return c;
  // The container is fixed sideways, so look above it for a pager, as for a vertical list inside a
  // page. If there is none, the fixed container itself is returned.
  QBElementRef h = holderOf(s, c);
  for (int i = 0; h && i < kClimbMax; i++, h = holderOf(s, h))
    if (isPager(*h)) return h;
  return c;
}

QBElementRef QBScrollerPaged(QBScreen& s, const QBElementRef& e) {
  // Unlike the other choosers this has no fallback: without a pager the result is null.
  if (!e) return largest(s, paged);
  QBElementRef c = e->scroll() ? e : holderOf(s, e);
  for (int i = 0; c && i < kClimbMax; i++, c = holderOf(s, c))
    if (isPager(*c)) return c;
  return nullptr;
}
