/*
 * Plays one finger on the app's screen from a worker thread: down, an optional hold and eased
 * move, then up, each event queued in its own short turn on the main thread. The QBFinger filled
 * in by the down step carries window and point to the later steps, so every down must be followed
 * by QBTouchTapUp or QBTouchPressOn, or the touch stays down. The waits between events run on the
 * calling thread, so those steps must not run on the main thread, which has to stay free to handle
 * the events.
 */
#include "actions/touch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "core/bridge.h"
#include "front/front.h"
#include "platform/core_seam.h"
#include "platform/touch_seam.h"
#include "screen/traversal.h"

namespace {

// Down and up share one mask; the touching flag passed along with it tells them apart.
constexpr uint32_t kDownUp = 3, kMoved = 4;
constexpr double kTapPauseMs = 60, kStepMs = 16, kSettleAfterMoveMs = 100;

void sleepMs(double ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// Rounds to the nearest pixel: at scale 3, 10.5 points are 31.5 and give 32.
long px(double points) { return std::lround(points * QBScale()); }

QBJson matchedValue(const std::optional<std::string>& m) { return m ? QBJson(*m) : QBJson(nullptr); }

// The down step on a worker: a turn of its own on the main thread.
std::optional<std::string> fingerDown(const QBObj& overlay, double x, double y, QBFinger& finger) {
  // This text stands as the failure unless the block runs and overwrites it. Both results are
  // shared pointers, so the block holds valid storage even if it outlives this call.
  auto down = std::make_shared<std::optional<std::string>>("the main thread did not answer");
  auto made = std::make_shared<QBFinger>();
  QBOnMain([down, made, overlay, x, y]() -> std::optional<QBJson> {
    *down = QBFingerDown(overlay, x, y, *made);
    return std::nullopt;
  });
  if (*down) return *down;
  finger = *made;
  return std::nullopt;
}

// Whether the main thread took the event in time. One it did not take is
// never posted.
bool post(const QBObj& window, bool touching, uint32_t mask, double x, double y) {
  // The block itself returns none, so any value here is the bridge's own reply that the turn
  // failed.
  return !QBOnMain([window, touching, mask, x, y]() -> std::optional<QBJson> {
    QBEnqueueFinger(window, touching, mask, x, y);
    return std::nullopt;
  });
}

// A main thread that stopped answering with the finger down: the finger
// lifts where it was as soon as it wakes (after the events already queued),
// so no touch is left down. The app has the touch's start already, so the
// lift may still complete it: the reply says so, and is not to be sent again.
QBJson frozenMidPress(const QBObj& window, double x, double y, const std::optional<std::string>& matched) {
  QBPostToMain([window, x, y] { QBEnqueueFinger(window, false, kDownUp, x, y); });
  return QBJson{{"ok", false},
                {"matched", matchedValue(matched)},
                {"running", true},
                {"error", "the main thread did not answer in 10 s with the finger down: it is lifted as soon as the app "
                          "wakes, which may still complete the touch; read the screen before sending it again"}};
}

// Makes the reply wait for one more main-thread turn after the finger-up was queued. The result is
// ignored: a timeout here does not turn a finished touch into a failure.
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

std::optional<std::string> QBFingerDown(const QBObj& overlay, double x, double y, QBFinger& finger) {
  if (auto f = missing()) return f;
  QBObj w = overlay ? overlay : QBFrontWindow();
  if (!w) return "the app has no window in front";
  QBEnqueueFinger(w, true, kDownUp, x, y);
  // Keeps the window actually used, so later events go to it even if another window comes to the
  // front meanwhile. On failure the finger is left untouched.
  finger = QBFinger{w, x, y};
  return std::nullopt;
}

double QBTravelMs(double fromX, double fromY, double toX, double toY) {
  double distance = std::hypot(toX - fromX, toY - fromY);
  // At scale 3, 200 points are 600 pixels and take 300 ms; 100 points give 150, raised to 250. The
  // lower bound also keeps the travel time a safe divisor for the move's progress.
  double ms = std::round(distance * QBScale() * 0.5);
  if (!std::isfinite(ms)) ms = 1000;
  return std::clamp(ms, 250.0, 1000.0);
}

QBJson QBTouchTap(const std::string& eid, const std::optional<std::string>& matched, const QBObj& overlay, double x,
                  double y) {
  QBFinger finger;
  if (auto failure = fingerDown(overlay, x, y, finger))
    return QBJson{{"ok", false},
                  {"matched", matchedValue(matched)},
                  {"error", "the element did not take the tap: '" + eid +
                                "' (it answered accessibilityActivate with NO, and no touch could be made: " + *failure +
                                ")"}};
  return QBTouchTapUp(finger, matched);
}

QBJson QBTouchTapUp(const QBFinger& finger, const std::optional<std::string>& matched) {
  sleepMs(kTapPauseMs);
  if (!post(finger.window, false, kDownUp, finger.x, finger.y))
    return frozenMidPress(finger.window, finger.x, finger.y, matched);
  roundTrip();
  return QBJson{{"ok", true}, {"matched", matchedValue(matched)}, {"via", "touch"}, {"at", {px(finger.x), px(finger.y)}}};
}

QBJson QBTouchPress(const std::optional<QBPoint>& destination, const std::string& eid,
                    const std::optional<std::string>& matched, const QBObj& overlay, double x, double y,
                    double holdMs) {
  QBFinger finger;
  if (auto failure = fingerDown(overlay, x, y, finger))
    return QBJson{{"ok", false},
                  {"matched", matchedValue(matched)},
                  {"error", "no touch could be made on '" + eid + "' (" + *failure + "); nothing was done"}};
  return QBTouchPressOn(finger, destination, matched, holdMs);
}

QBJson QBTouchPressOn(const QBFinger& finger, const std::optional<QBPoint>& destination,
                      const std::optional<std::string>& matched, double holdMs) {
  const QBObj& window = finger.window;
  double x = finger.x, y = finger.y;
  if (holdMs > 0) std::this_thread::sleep_for(std::chrono::microseconds(int64_t(holdMs * 1000)));
  double endX = x, endY = y, moveMs = 0;
  if (destination) {
    double dx = destination->x - x, dy = destination->y - y;
    double travel = QBTravelMs(x, y, destination->x, destination->y);
    // A travel of 300 ms gives 18.75, so 19 steps: 18 at 16 ms intervals up to 288, and the last
    // at exactly 300 after a 12 ms sleep.
    int steps = std::max(1, int(std::ceil(travel / kStepMs)));
    double previous = 0;
    for (int k = 1; k <= steps; k++) {
      double at = k == steps ? travel : kStepMs * k;
      sleepMs(at - previous);
      previous = at;
      double q = at / travel;
      // Slow at both ends: a quarter of the time covers about 0.16 of the way, half covers half,
      // and at q = 1 the finger is on the destination.
      double e = q * q * (3 - 2 * q);
      if (!post(window, true, kMoved, x + dx * e, y + dy * e)) return frozenMidPress(window, x + dx * e, y + dy * e, matched);
    }
    // The finger rests at the destination before it lifts; this pause is not counted in "move_ms".
    sleepMs(kSettleAfterMoveMs);
    endX = destination->x;
    endY = destination->y;
    moveMs = travel;
  }
  if (!post(window, false, kDownUp, endX, endY)) return frozenMidPress(window, endX, endY, matched);
  roundTrip();
  // Without a destination, "to" equals "from" and "move_ms" is 0.
  return QBJson{{"ok", true},
                {"matched", matchedValue(matched)},
                {"via", "touch"},
                {"from", {px(x), px(y)}},
                {"to", {px(endX), px(endY)}},
                {"hold_ms", std::lround(holdMs)},
                {"move_ms", std::lround(moveMs)}};
}
