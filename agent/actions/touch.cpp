/*
 * Plays taps and presses as a series of finger events, where the worker thread does all the
 * waiting and short blocks on the main thread post each event. Both public gestures start with
 * fingerDown, which checks support, picks the window and hands it back. Later moves and the lift
 * go to that same window through post, even if another window comes to the front meanwhile. A
 * failed down ends the gesture before anything is posted; after a successful down, each path also
 * queues a lift.
 */
#include "actions/touch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "core/bridge.h"
#include "front/front.h"
#include "platform/core_seam.h"
#include "platform/touch_seam.h"
#include "screen/traversal.h"

namespace {

// The down and the lift share one mask; the touching flag passed to QBEnqueueFinger tells them
// apart.
constexpr uint32_t kDownUp = 3, kMoved = 4;
constexpr double kTapPauseMs = 60, kStepMs = 16, kSettleAfterMoveMs = 100;

void sleepMs(double ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// Used for replies only; events keep points. At scale 3, 100.5 points is 301.5 and is reported as
// 302.
long px(double points) { return std::lround(points * QBScale()); }

QBJson matchedValue(const std::optional<std::string>& m) { return m ? QBJson(*m) : QBJson(nullptr); }

// The finger-down step and the worker share this: a worker that stopped
// waiting marks it abandoned, and a down step that runs later posts nothing,
// so the refusal's "nothing was done" stays true.
struct Down {
  // Guards the other fields, which both threads use.
  std::mutex lock;
  bool abandoned = false, ran = false;
  std::optional<std::string> failure;
  QBObj window;
};

// The down step on the main thread. Gives the kept window, or the failure.
std::optional<std::string> fingerDown(const QBObj& overlay, double x, double y, QBObj& window) {
  // Held by shared pointer and captured by value, because the block may run after this function
  // has stopped waiting and returned.
  auto down = std::make_shared<Down>();
  QBOnMain([down, overlay, x, y]() -> std::optional<QBJson> {
    std::lock_guard g(down->lock);
    if (down->abandoned) return std::nullopt;
    down->ran = true;
    if (auto f = missing()) {
      down->failure = f;
      return std::nullopt;
    }
    QBObj w = overlay ? overlay : QBFrontWindow();
    if (!w) {
      down->failure = "the app has no window in front";
      return std::nullopt;
    }
    QBEnqueueFinger(w, true, kDownUp, x, y);
    down->window = w;
    return std::nullopt;
  });
  std::lock_guard g(down->lock);
  // The lock settles the race: either the block got in first and ran is set, or abandoned is set
  // first and a late block returns without posting.
  if (!down->ran) {
    down->abandoned = true;
    return "the main thread did not answer";
  }
  if (down->failure) return down->failure;
  if (!down->window) return "the main thread did not answer";
  window = down->window;
  return std::nullopt;
}

// Whether the main thread took the event in time. One that did not still
// runs it once it wakes, in order.
bool post(const QBObj& window, bool touching, uint32_t mask, double x, double y) {
  // The block itself gives no reply, so a value from QBOnMain can only be the bridge's own reply
  // that the main thread did not answer; hence the negation.
  return !QBOnMain([window, touching, mask, x, y]() -> std::optional<QBJson> {
    QBEnqueueFinger(window, touching, mask, x, y);
    return std::nullopt;
  });
}

// A main thread that stopped answering mid-press: the finger lifts where it
// was as soon as it wakes (after the events already queued), so no touch is
// left down, and the press gives the bridge's reply.
QBJson frozenMidPress(const QBObj& window, double x, double y, const std::optional<std::string>& matched) {
  QBPostToMain([window, x, y] { QBEnqueueFinger(window, false, kDownUp, x, y); });
  return QBJson{{"ok", false}, {"matched", matchedValue(matched)}, {"error", "the main thread did not answer in 10 s"}};
}

// Queues an empty block behind the lift and waits for it, so a gesture's reply normally comes
// after the main thread has handled the posting. The result is dropped, so a timeout here does not
// alter the reply.
void roundTrip() {
  QBOnMain([]() -> std::optional<QBJson> { return std::nullopt; });
}

}  // namespace

std::optional<std::string> missing() {
  QBTouchSupport s = QBTouchLookup();
  if (!s.eventFunctions) return "the HID event functions";
  if (!s.digitizerInfo) return "BKSHIDEventSetDigitizerInfo";
  if (!s.enqueue) return "UIApplication _enqueueHIDEvent:";
  if (!s.contextId) return "UIWindow _contextId";
  return std::nullopt;
}

double QBTravelMs(double fromX, double fromY, double toX, double toY) {
  double distance = std::hypot(toX - fromX, toY - fromY);
  // At scale 3, 200 points are 600 pixels and take 300 ms, while 100 points give 150 and are
  // raised to 250. The finite check must precede the clamp, which would let a NaN through. The
  // lower bound also keeps QBTouchPress from dividing by zero.
  double ms = std::round(distance * QBScale() * 0.5);
  if (!std::isfinite(ms)) ms = 1000;
  return std::clamp(ms, 250.0, 1000.0);
}

QBJson QBTouchTap(const std::string& eid, const std::optional<std::string>& matched, const QBObj& overlay, double x,
                  double y) {
  QBObj window;
  if (auto failure = fingerDown(overlay, x, y, window))
    return QBJson{{"ok", false},
                  {"matched", matchedValue(matched)},
                  {"error", "the element did not take the tap: '" + eid +
                                "' (it answered accessibilityActivate with NO, and no touch could be made: " + *failure +
                                ")"}};
  sleepMs(kTapPauseMs);
  post(window, false, kDownUp, x, y);
  roundTrip();
  return QBJson{{"ok", true}, {"matched", matchedValue(matched)}, {"via", "touch"}, {"at", {px(x), px(y)}}};
}

QBJson QBTouchPress(const std::optional<QBPoint>& destination, const std::string& eid,
                    const std::optional<std::string>& matched, const QBObj& overlay, double x, double y,
                    double holdMs) {
  QBObj window;
  if (auto failure = fingerDown(overlay, x, y, window))
    return QBJson{{"ok", false},
                  {"matched", matchedValue(matched)},
                  {"error", "no touch could be made on '" + eid + "' (" + *failure + "); nothing was done"}};
  // Going through microseconds keeps fractions of a millisecond: 0.5 ms sleeps 500.
  if (holdMs > 0) std::this_thread::sleep_for(std::chrono::microseconds(int64_t(holdMs * 1000)));
  double endX = x, endY = y, moveMs = 0;
  if (destination) {
    double dx = destination->x - x, dy = destination->y - y;
    double travel = QBTravelMs(x, y, destination->x, destination->y);
    // For a travel of 300 ms, 300 / 16 is 18.75, so 19 steps: 18 at multiples of 16 up to 288,
    // then the last after only 12 ms more.
    int steps = std::max(1, int(std::ceil(travel / kStepMs)));
    double previous = 0;
    for (int k = 1; k <= steps; k++) {
      // The last step is set to the travel time itself, so q and e are exactly 1 and the finger
      // ends on the destination.
      double at = k == steps ? travel : kStepMs * k;
      sleepMs(at - previous);
      previous = at;
      double q = at / travel;
      // Eases in and out: a quarter of the time covers about 16% of the way, half the time covers
      // half.
      double e = q * q * (3 - 2 * q);
      if (!post(window, true, kMoved, x + dx * e, y + dy * e)) return frozenMidPress(window, x + dx * e, y + dy * e, matched);
    }
    // The finger rests before lifting, since a lift straight after movement can read as a flick to
    // a scroll view.
    sleepMs(kSettleAfterMoveMs);
    endX = destination->x;
    endY = destination->y;
    moveMs = travel;
  }
  // Unlike a failed move, this queues no extra lift: the lift is already waiting and runs when the
  // main thread wakes.
  if (!post(window, false, kDownUp, endX, endY))
    return QBJson{{"ok", false}, {"matched", matchedValue(matched)}, {"error", "the main thread did not answer in 10 s"}};
  roundTrip();
  return QBJson{{"ok", true},
                {"matched", matchedValue(matched)},
                {"via", "touch"},
                {"from", {px(x), px(y)}},
                {"to", {px(endX), px(endY)}},
                {"hold_ms", std::lround(holdMs)},
                {"move_ms", std::lround(moveMs)}};
}
