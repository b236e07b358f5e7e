/*
 * Holds a synthesized finger on an element and then lifts or moves it. Both commands meet in
 * pressOn, which checks the arguments on the worker, then finds the target, tests it and puts the
 * finger down in one main-thread block, and leaves the rest of the touch to QBTouchPressOn. During
 * a drag a background watcher compares the screen's digest with the one taken before the touch.
 * Watcher and worker share a Watch, whose flags stop the watcher and carry its finding.
 */
#include "actions/drag.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "actions/gesture.h"
#include "actions/hands.h"
#include "actions/tap.h"
#include "actions/touch.h"
#include "core/bridge.h"
#include "core/reply.h"
#include "front/front.h"
#include "front/settle.h"
#include "platform/core_seam.h"
#include "platform/front_seam.h"
#include "platform/list_seam.h"
#include "platform/ui_seam.h"
#include "screen/reader.h"
#include "screen/traversal.h"
#include "target/reach.h"
#include "target/state.h"

namespace {

constexpr double kHoldDefault = 700, kHoldMax = 10000;
constexpr int kWatchMs = 80, kAfterMs = 150, kWatcherWaitMs = 2000;

// What the main-thread part hands to the worker.
struct Press {
  std::string eid;
  std::optional<std::string> matched, toMatched, handle;
  QBObj overlay;
  QBPoint point;
  std::optional<QBPoint> destination;
  std::string fp;
  QBFinger finger;
};

// The watcher and the worker share this; the watcher may outlive the wait.
struct Watch {
  // The flags are atomic because both threads read them without the lock; over is guarded by the
  // lock, since the condition variable waits on it.
  std::atomic<bool> stop{false}, changed{false};
  std::mutex lock;
  std::condition_variable ended;
  bool over = false;
};

std::optional<std::string> digestOnMain() {
  // Stays empty when the block did not run, which callers treat as "not known" and not as a
  // change.
  auto out = std::make_shared<std::optional<std::string>>();
  QBOnMain([out]() -> std::optional<QBJson> {
    *out = QBScreenDigest();
    return std::nullopt;
  });
  return *out;
}

bool isNumber(const QBJson& v) { return v.is_number() && std::isfinite(v.get<double>()); }

std::string pixels(double points) {
  double v = std::round(points * QBScale());
  char text[40];
  // A small negative value rounds to -0, which would print as "-0"; this makes it a plain 0.
  std::snprintf(text, sizeof text, "%.0f", v == 0 ? 0.0 : v);
  return text;
}

// A finger stays on the screen: a destination off it is refused, naming the
// screen's bounds in pixels, before anything is touched.
std::optional<QBJson> offScreen(const QBPoint& to, const QBObj& overlay, const std::optional<std::string>& matched) {
  QBObj window = overlay ? overlay : QBFrontWindow();
  QBPoint origin = window ? QBWindowOriginOnScreen(window) : QBPoint{};
  // The destination is in the window's coordinates, so the window's origin is added before it is
  // compared with the screen's bounds. Without a window the origin is zero.
  QBPoint at{to.x + origin.x, to.y + origin.y};
  QBRect screen = QBMainScreenBounds();
  if (std::isfinite(at.x) && std::isfinite(at.y) && QBRectContainsPoint(screen, at)) return std::nullopt;
  std::string bounds = "[" + pixels(QBRectGetMinX(screen)) + "," + pixels(QBRectGetMinY(screen)) + "][" +
                       pixels(QBRectGetMaxX(screen)) + "," + pixels(QBRectGetMaxY(screen)) + "]";
  return refuse("off screen: the drag would take the finger off the screen " + bounds +
                    "; nothing was done; drag by less, or to an element on the screen",
                matched);
}

}  // namespace

QBJson QBDrag(const std::string& text) {
  std::optional<QBJson> args = argsOf(text);
  if (!args) return QBJson{{"ok", false}, {"error", "drag needs its arguments as one JSON object"}};
  return pressOn("drag", *args, true);
}

QBJson QBLongPress(const std::string& text) {
  std::optional<QBJson> args = argsOf(text);
  if (!args) return QBJson{{"ok", false}, {"error", "longpress needs its arguments as one JSON object"}};
  return pressOn("longpress", *args, false);
}

QBJson pressOn(const std::string& word, const QBJson& args, bool drag) {
  double hold = kHoldDefault;
  // A null is treated like a missing key and leaves the default of 700.
  if (args.contains("hold_ms") && !args["hold_ms"].is_null()) {
    // A JSON true is no number of milliseconds, nor is 2.5 or 1e999.
    const QBJson& h = args["hold_ms"];
    // The -1 lets a value that is no number fail the same range test as a negative one.
    double v = isNumber(h) ? h.get<double>() : -1;
    if (v < 0 || v > kHoldMax || v != std::floor(v))
      return QBJson{{"ok", false}, {"error", word + " needs `hold_ms` from 0 to 10000"}};
    hold = v;
  }
  if (!args.contains("id") || !args["id"].is_string() || args["id"].get<std::string>().empty())
    return QBJson{{"ok", false}, {"error", word + " needs `id`"}};
  std::string id = args["id"].get<std::string>();
  std::optional<std::string> to;
  std::optional<QBPoint> by;
  if (drag) {
    if (args.contains("to") && args["to"].is_string() && !args["to"].get<std::string>().empty())
      to = args["to"].get<std::string>();
    bool pair = args.contains("dx") && args.contains("dy") && isNumber(args["dx"]) && isNumber(args["dy"]);
    bool partial = args.contains("dx") || args.contains("dy");
    if (pair) by = QBPoint{args["dx"].get<double>(), args["dy"].get<double>()};
    // Exactly one form must be given. Both `to` and a full pair, or neither, make the two sides
    // equal and are refused; a lone dx or one that is no number is refused even beside a good
    // `to`.
    if (bool(to) == pair || (!pair && partial))
      return QBJson{{"ok", false}, {"error", "drag needs `id` and either `to` or `dx` and `dy`"}};
  }
  // Filled only after the finger went down, so finding it empty later means that the block never
  // got that far.
  auto press = std::make_shared<std::optional<Press>>();
  std::optional<QBJson> decided = QBOnMainWhenStill([=]() -> std::optional<QBJson> {
    QBScreenRef screen = QBRead();
    Press p;
    QBJson refusal;
    QBElementRef target = gestureTarget(*screen, id, &p.matched, &refusal);
    if (!target) return refusal;
    if (auto why = QBReach(*screen, target)) return refuse(*why, p.matched);
    if (auto why = QBDisabled(target)) return refuse(*why, p.matched);
    if (drag) {
      // Two or more handles are refused as ambiguous, a single one takes the place of the element,
      // and with none the element itself is dragged.
      std::vector<QBElementRef> handles = QBHandlesOf(*screen, target);
      if (handles.size() >= 2) {
        std::vector<std::string> ids;
        std::string list;
        for (const QBElementRef& h : handles) {
          list += (ids.empty() ? "" : ", ") + h->eid();
          ids.push_back(h->eid());
        }
        return QBJson{{"ok", false},
                      {"matched", p.matched ? QBJson(*p.matched) : QBJson(nullptr)},
                      {"ambiguous", handles.size()},
                      {"ids", ids},
                      {"error", "'" + QBQuoted(id) + "' holds " + std::to_string(handles.size()) +
                                    " drag handles; nothing was done; name one by its id: " + list}};
      }
      if (handles.size() == 1 && handles.front() != target) {
        target = handles.front();
        p.handle = target->eid();
        // The handle is another element than the one tested above, so its reach needs its own
        // test.
        if (auto why = QBReach(*screen, target)) return refuse(*why, p.matched);
      }
    }
    p.point = QBTouchPoint(*screen, target);
    // An element can be reachable as a whole while the chosen point is not, so the point is tested
    // too.
    if (auto why = QBReachAt(*screen, target, p.point)) return refuse(*why, p.matched);
    p.eid = target->eid().empty() ? id : target->eid();
    p.overlay = target->window() ? target->overlay() : nullptr;
    if (drag) {
      // Taken before the finger goes down, so that whatever the touch itself alters counts as a
      // change.
      p.fp = QBScreenDigest();
      if (to) {
        QBJson toRefusal;
        QBElementRef dest = gestureTarget(*screen, *to, &p.toMatched, &toRefusal);
        if (!dest) {
          // The lookup may leave its refusal empty; the reply still needs an error to which the
          // destination's id can be added.
          if (!toRefusal.is_object() || toRefusal.empty()) toRefusal = refuse("no element matches '" + QBQuoted(*to) + "'", std::nullopt);
          toRefusal["to_id"] = QBQuoted(*to);
          return toRefusal;
        }
        if (auto why = QBReach(*screen, dest))
          return QBJson{{"ok", false},
                        {"error", *why},
                        {"matched", p.toMatched ? QBJson(*p.toMatched) : QBJson(nullptr)},
                        {"to_id", QBQuoted(*to)}};
        p.destination = QBTouchPoint(*screen, dest);
      } else {
        double scale = QBScale();
        // The distance comes in pixels and the point is in points: at a scale of 3, a dx of 300
        // moves the finger 100 points.
        p.destination = QBPoint{p.point.x + by->x / scale, p.point.y + by->y / scale};
      }
      // This test stands before the finger goes down, because a refusal after that would leave a
      // touch begun.
      if (auto why = offScreen(*p.destination, p.overlay, p.matched)) return why;
    }
    // The finger goes down in the turn that chose its point.
    if (auto failure = QBFingerDown(p.overlay, p.point.x, p.point.y, p.finger))
      return QBJson{{"ok", false},
                    {"matched", p.matched ? QBJson(*p.matched) : QBJson(nullptr)},
                    {"error", "no touch could be made on '" + p.eid + "' (" + *failure + "); nothing was done"}};
    *press = p;
    return std::nullopt;
  });
  // A value here is a refusal from the block; success returns none and leaves its result in press.
  if (decided) return *decided;
  if (!*press) return refuse("the main thread did not answer in 10 s", std::nullopt);
  const Press& p = **press;
  std::shared_ptr<Watch> watch;
  if (drag) {
    watch = std::make_shared<Watch>();
    // The digest is copied into the watcher, which must not refer to this function's locals
    // because it can run on after the return.
    QBDispatchUserInitiated([watch, fp = p.fp] {
      while (!watch->stop && !watch->changed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
        // Stop may have been set during the sleep; testing it again spares the main thread a
        // needless digest.
        if (watch->stop) break;
        std::optional<std::string> now = digestOnMain();
        // A missing or empty digest says nothing about the screen and is not taken for a change.
        if (now && !now->empty() && *now != fp) watch->changed = true;
      }
      std::lock_guard g(watch->lock);
      watch->over = true;
      watch->ended.notify_all();
    });
  }
  QBJson reply = QBTouchPressOn(p.finger, p.destination, p.matched, hold);
  if (!drag) return reply;
  if (reply.value("ok", false) != true) {
    // No touch, or a main thread that stopped answering: nothing to watch for.
    watch->stop = true;
    // The watcher is not waited for: it holds its own share of the Watch and ends when it next
    // sees stop.
    return reply;
  }
  // One last look after a short pause catches a change that shows only once the finger has lifted,
  // or that fell between two polls.
  if (!watch->changed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kAfterMs));
    std::optional<std::string> now = digestOnMain();
    if (now && !now->empty() && *now != p.fp) watch->changed = true;
  }
  watch->stop = true;
  {
    // The watcher may be in the middle of a digest when stop is set. Waiting for it lets that last
    // finding reach the reply, and the limit keeps a stuck main thread from holding the command.
    std::unique_lock g(watch->lock);
    watch->ended.wait_for(g, std::chrono::milliseconds(kWatcherWaitMs), [&] { return watch->over; });
  }
  if (p.toMatched) reply["to_matched"] = *p.toMatched;
  if (p.handle) reply["handle"] = *p.handle;
  reply["fp"] = p.fp;
  // The key is present only when a change was seen, so its absence means that none was noticed.
  if (watch->changed) reply["changed"] = true;
  return reply;
}
