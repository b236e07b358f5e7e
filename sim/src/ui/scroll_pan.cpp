// The scroll view's own pan: the content follows the finger one to one and
// is held at the ends, dragging while the finger moves; after release it
// glides to rest, or snaps to the nearest (or the next) page when paging,
// decelerating until it rests. A page view controller's queuing scroll view
// turns to the data source's neighbour when it rests on a side page, and
// will not move towards a side that has none.
#include <algorithm>
#include <cmath>

#include "internal.h"
#include "sim/app.h"
#include "sim/loop.h"

namespace sim::ui {

namespace {

constexpr int64_t kBegan = 1, kChanged = 2, kEnded = 3;
constexpr double kNextPageShare = 0.3;  // of a page dragged: the next page
constexpr double kGlideDecay = 0.9;     // velocity kept per frame
constexpr double kRestSpeed = 20;       // points per second

Id pageControllerOf(const Id& scroll) {
  if (!isKindOf(scroll, "_UIQueuingScrollView")) return nullptr;
  Id up = superviewOf(scroll);
  Id vc = up ? send(up, "nextResponder").asObject() : nullptr;
  return asPtr<PageObj>(vc) ? vc : nullptr;
}

Id neighbourOf(const Id& pvc, bool after) {
  auto& p = as<PageObj>(pvc);
  Id ds = p.dataSource.lock();
  if (!ds || p.children.empty()) return nullptr;
  const char* s = after ? "pageViewController:viewControllerAfterViewController:"
                        : "pageViewController:viewControllerBeforeViewController:";
  return respondsTo(ds, s) ? send(ds, s, {pvc, p.children.front()}).asObject() : nullptr;
}

// The offsets a drag may reach: the content's, narrowed to the middle page
// on a side where a page view controller has no neighbour.
Point held(const Id& scroll, Point p) {
  p = clampedOffset(scroll, p);
  Id pvc = pageControllerOf(scroll);
  if (!pvc || as<PageObj>(pvc).orientation != 0) return p;
  double w = boundsOf(scroll).size.width;
  if (p.x < w && !neighbourOf(pvc, false)) p.x = w;
  if (p.x > w && !neighbourOf(pvc, true)) p.x = w;
  return p;
}

void tell(const Id& scroll, const char* selector, const Args& args) {
  if (auto s = asPtr<ScrollObj>(scroll))
    if (Id d = s->delegate.lock()) maybeSend(d, selector, args);
}

// At rest on a side page, the page view controller shows the neighbour and
// the scroll view returns to the middle.
void pageControllerRest(const Id& scroll) {
  Id pvc = pageControllerOf(scroll);
  if (!pvc) return;
  auto& p = as<PageObj>(pvc);
  double w = boundsOf(scroll).size.width, x = contentOffsetOf(scroll).x;
  if (w < 1 || p.orientation != 0 || std::abs(x - w) < 0.5) return;
  bool after = x > w;
  Id next = neighbourOf(pvc, after);
  std::vector<Id> previous = p.children;
  if (next) send(pvc, "setViewControllers:direction:animated:completion:", {List{next}, int64_t(after ? 0 : 1), false, Value()});
  setContentOffset(scroll, Point{w, contentOffsetOf(scroll).y});
  if (Id d = p.delegate.lock())
    maybeSend(d, "pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:",
              {pvc, true, listOf(previous), bool(next)});
}

void rest(const Id& scroll) {
  auto& s = as<ScrollObj>(scroll);
  s.decelerating = false;
  tell(scroll, "scrollViewDidEndDecelerating:", {scroll});
  pageControllerRest(scroll);
}

// After release: the page snap, or a glide of the last velocity.
void release(const Id& scroll) {
  auto& s = as<ScrollObj>(scroll);
  Point now = contentOffsetOf(scroll);
  Size b = boundsOf(scroll).size;
  Insets in = adjustedInsetsOf(scroll);
  WeakId weak = scroll;
  if (s.paging && b.width >= 1 && b.height >= 1) {
    auto snap = [](double off, double from, double inset, double page) {
      double p0 = std::round((from + inset) / page), moved = off - from;
      double target = std::abs(moved) > kNextPageShare * page ? p0 + (moved > 0 ? 1 : -1) : std::round((off + inset) / page);
      return target * page - inset;
    };
    Point target = held(scroll, Point{snap(now.x, s.dragFrom.x, in.left, b.width), snap(now.y, s.dragFrom.y, in.top, b.height)});
    s.decelerating = true;
    animateOffset(scroll, target, [weak] {
      if (Id me = weak.lock()) rest(me);
    });
    return;
  }
  Point v = s.dragVelocity;
  if (std::hypot(v.x, v.y) < kRestSpeed || !animationsEnabled()) {
    tell(scroll, "scrollViewDidEndDecelerating:", {scroll});
    return;
  }
  s.decelerating = true;
  auto velocity = std::make_shared<Point>(v);
  auto last = std::make_shared<double>(mediaTime());
  s.animation = addDisplayLink([weak, velocity, last](double) {
    Id me = weak.lock();
    auto so = asPtr<ScrollObj>(me);
    if (!so) return;
    double t = mediaTime(), dt = std::max(0.0, t - *last);
    *last = t;
    Point off = contentOffsetOf(me);
    Point next = held(me, Point{off.x - velocity->x * dt, off.y - velocity->y * dt});
    setContentOffset(me, next);
    *velocity = Point{velocity->x * kGlideDecay, velocity->y * kGlideDecay};
    if (next == off || std::hypot(velocity->x, velocity->y) < kRestSpeed) {
      removeDisplayLink(so->animation);
      so->animation = 0;
      rest(me);
    }
  });
}

Value handlePan(const Id& self, const Id& pan) {
  auto& s = as<ScrollObj>(self);
  if (!s.scrollEnabled) return {};
  int64_t state = send(pan, "state").asInt();
  Point t = send(pan, "translationInView:", {self}).asPoint();
  if (state == kBegan) {
    if (s.animation) removeDisplayLink(s.animation);
    s.animation = 0;
    s.decelerating = false;
    s.dragging = s.tracking = true;
    // The content starts following from where the pan began, not the touch-down.
    s.dragFrom = Point{contentOffsetOf(self).x + t.x, contentOffsetOf(self).y + t.y};
    s.dragVelocity = {};
    s.dragLast = mediaTime();
    tell(self, "scrollViewWillBeginDragging:", {self});
    return {};
  }
  if (state == kChanged) {
    Point before = contentOffsetOf(self);
    Point next = held(self, Point{s.dragFrom.x - t.x, s.dragFrom.y - t.y});
    double now = mediaTime(), dt = now - s.dragLast;
    if (dt > 0) s.dragVelocity = Point{(before.x - next.x) / dt, (before.y - next.y) / dt};
    s.dragLast = now;
    setContentOffset(self, next);
    return {};
  }
  if (state == kEnded || state > kEnded) {
    s.dragging = s.tracking = false;
    bool decelerate = s.paging || std::hypot(s.dragVelocity.x, s.dragVelocity.y) >= kRestSpeed;
    tell(self, "scrollViewDidEndDragging:willDecelerate:", {self, decelerate});
    release(self);
  }
  return {};
}

}  // namespace

void installScrollPan(const Id& scroll) {
  auto& s = as<ScrollObj>(scroll);
  if (s.pan) return;
  s.pan = send(makeObject("UIPanGestureRecognizer"), "initWithTarget:action:", {scroll, "_handlePan:"}).asObject();
  send(scroll, "addGestureRecognizer:", {s.pan});
}

void registerScrollPanMethods() {
  Class* scroll = cls("UIScrollView");
  def(scroll, "_handlePan:", "v@:@", [](const Id& self, const Args& a) -> Value { return handlePan(self, arg(a, 0).asObject()); });
  def(scroll, "panGestureRecognizer", "@@:", [](const Id& self, const Args&) -> Value { return as<ScrollObj>(self).pan; });
}

}  // namespace sim::ui
