// Gesture recognizers fed by touch delivery: tap (lifted within 10 points
// and about 0.35 s), long press (held for its minimum duration), pan (begins
// after 10 points) and screen-edge pan (a pan that starts at one of its
// edges). A delegate may refuse a recognizer its touch or its beginning.
#include <cmath>
#include <map>

#include "internal.h"
#include "sim/loop.h"

namespace sim::ui {



namespace {

// Runs a small state machine for each recognizer, driven by gestureTouch, which touch delivery
// calls for every phase before the view is told. Phase 0 resets the state and starts a Track in
// gTracks; later phases compare the finger with its start and move the state on through setState,
// which sends the actions. A long press begins from a timer instead. Touch delivery then asks
// gestureCancelsView whether the view loses the touch.
constexpr int64_t kPossible = 0, kBegan = 1, kChanged = 2, kEnded = 3, kCancelled = 4, kFailed = 5;
constexpr double kSlop = 10;
constexpr double kTapSeconds = 0.35;
constexpr double kEdgeZone = 20;

struct Track {
  WeakId touch;
  Point start, last;  // window coordinates
  double t0 = 0;
  // Zero means no timer is pending.
  Token timer = 0;
  bool down = false;
};
std::map<const Object*, Track> gTracks;  // main thread

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The empty view argument asks for window coordinates, which all points in a Track use.
Point located(const Id& touch) { return send(touch, "locationInView:", {Value()}).asPoint(); }

bool is(const Id& g, const char* name) { return isKindOf(g, name); }

void setState(const Id& g, int64_t state) {
  as<GestureObj>(g).state = state;
  // Targets hear of these three states only; a cancelled or failed recognizer changes state
  // silently.
  if (state == kBegan || state == kChanged || state == kEnded) {
    logGestureAction(g, state);
    sendGestureActions(g);
  }
}

// The delegate's consent to begin (or to recognize a discrete gesture).
bool mayBegin(const Id& g) {
  Id d = as<GestureObj>(g).delegate.lock();
  if (d && respondsTo(d, "gestureRecognizerShouldBegin:")) return send(d, "gestureRecognizerShouldBegin:", {g}).asBool();
  return true;
}

// Stops a pending long press from firing later. The Track stays until the lift, when gestureTouch
// removes it.
void fail(const Id& g, Track& t) {
  if (t.timer) cancelTimer(t.timer);
  t.timer = 0;
  as<GestureObj>(g).state = kFailed;
}

bool atEdge(const Id& g, const Id& touch, Point p) {
  Id window = send(touch, "window").asObject();
  Rect b = window ? boundsOf(window) : Rect{};
  int64_t edges = as<GestureObj>(g).edges;
  // The bits are 1 top, 2 left, 4 bottom and 8 right. In a window 390 wide, bit 2 accepts x up to
  // 20 and bit 8 accepts x from 370.
  return ((edges & 1) && p.y - b.origin.y <= kEdgeZone) || ((edges & 2) && p.x - b.origin.x <= kEdgeZone) ||
         ((edges & 4) && rectMaxY(b) - p.y <= kEdgeZone) || ((edges & 8) && rectMaxX(b) - p.x <= kEdgeZone);
}

}  // namespace

bool gestureCancelsView(const Id& g) {
  auto& o = as<GestureObj>(g);
  // Ended counts too: a tap goes straight to it at the lift, and the view must then get a cancel.
  return o.cancelsTouches && (o.state == kBegan || o.state == kChanged || o.state == kEnded);
}

void gestureTouch(const Id& g, const Id& touch, int64_t phase) {
  auto& o = as<GestureObj>(g);
  Point p = located(touch);
  if (phase == 0) {
    o.state = kPossible;
    Id d = o.delegate.lock();
    if (d && respondsTo(d, "gestureRecognizer:shouldReceiveTouch:") &&
        !send(d, "gestureRecognizer:shouldReceiveTouch:", {g, touch}).asBool()) {
      o.state = kFailed;
      return;
    }
    Track& t = gTracks[g.get()];
    t = Track{touch, p, p, mediaTime(), 0, true};
    // The Track is kept although the pan has failed, so the remaining phases are ignored and the
    // lift cleans up.
    if (is(g, "UIScreenEdgePanGestureRecognizer") && !atEdge(g, touch, p)) o.state = kFailed;
    if (is(g, "UILongPressGestureRecognizer")) {
      WeakId weak = g;
      t.timer = addTimer(std::max(o.minimumPress, 0.0), false, [weak] {
        Id rg = weak.lock();
        if (!rg) return;
        auto it = gTracks.find(rg.get());
        // The finger may have lifted before the timer ran, leaving nothing to begin.
        if (it == gTracks.end() || !it->second.down) return;
        it->second.timer = 0;
        if (as<GestureObj>(rg).state != kPossible) return;
        // Consent is asked when the time is up, not at touch-down.
        if (!mayBegin(rg)) {
          as<GestureObj>(rg).state = kFailed;
          return;
        }
        setState(rg, kBegan);
      });
    }
    return;
  }
  auto it = gTracks.find(g.get());
  if (it == gTracks.end()) return;
  Track& t = it->second;
  t.last = p;
  bool up = phase == 3 || phase == 4;
  if (up) t.down = false;
  // A finished recognizer ignores the rest of the touch and waits for the lift.
  if (o.state == kFailed || o.state == kCancelled || o.state == kEnded) {
    if (up) gTracks.erase(it);
    return;
  }
  // From (100, 100) to (106, 108) is exactly 10 and does not count; (107, 108) does. The same
  // limit fails a tap and begins a pan.
  bool moved = distance(p, t.start) > kSlop;

  if (is(g, "UITapGestureRecognizer")) {
    if (moved) fail(g, t);
    else if (up && phase == 3 && mediaTime() - t.t0 <= kTapSeconds && mayBegin(g)) setState(g, kEnded);
    else if (up) fail(g, t);
  } else if (is(g, "UILongPressGestureRecognizer")) {
    // Still possible means the timer has not begun the press, so moving away or lifting now is too
    // early.
    if (o.state == kPossible) {
      if (moved || up) fail(g, t);
    } else {
      setState(g, up ? (phase == 3 ? kEnded : kCancelled) : kChanged);
    }
  } else if (is(g, "UIPanGestureRecognizer")) {
    if (o.state == kPossible) {
      if (up) fail(g, t);
      else if (moved) {
        if (mayBegin(g)) setState(g, kBegan);
        else fail(g, t);
      }
    } else {
      setState(g, up ? (phase == 3 ? kEnded : kCancelled) : kChanged);
    }
  } else if (up) {
    fail(g, t);
  }
  if (up) {
    if (t.timer) cancelTimer(t.timer);
    // Removed only after the actions have run, because a handler of the ended state, such as the
    // interactive pop, still reads the translation from the Track.
    gTracks.erase(g.get());
  }
}

void registerGestureMethods() {
  Class* pan = cls("UIPanGestureRecognizer");
  auto translation = [](const Id& self, Sel, const Args& a) -> Value {
    auto it = gTracks.find(self.get());
    if (it == gTracks.end()) return Point{};
    Id view = arg(a, 0).asObject();
    Id touch = it->second.touch.lock();
    Id window = touch ? send(touch, "window").asObject() : nullptr;
    Point s = it->second.start, l = it->second.last;
    if (view && window) {
      // Both ends are converted before subtracting, so the result is in the view's own coordinates
      // even if it is scaled or scrolled.
      s = convertPoint(window, s, view);
      l = convertPoint(window, l, view);
    }
    return Point{l.x - s.x, l.y - s.y};
  };
  pan->replaceMethod("translationInView:", translation);
  Class* gesture = cls("UIGestureRecognizer");
  gesture->addMethod("locationInView:", "{CGPoint=dd}@:@", [](const Id& self, Sel, const Args& a) -> Value {
    auto it = gTracks.find(self.get());
    if (it == gTracks.end()) return Point{};
    Id touch = it->second.touch.lock();
    return touch ? send(touch, "locationInView:", {arg(a, 0)}) : Value(it->second.last);
  });
  gesture->replaceMethod("numberOfTouches", [](const Id& self, Sel, const Args&) -> Value {
    auto it = gTracks.find(self.get());
    // The flag is cleared before the final actions, so a handler of the ended state reads 0 here.
    return int64_t(it != gTracks.end() && it->second.down ? 1 : 0);
  });
}

}  // namespace sim::ui
