/*
 * Turns a WebDriver actions body into a flat list of steps and plays such a list on the device
 * through the agent. QBWDPlanActions does the first half without a session, so a body it refuses
 * has touched nothing. QBWDRunSteps does the second, sending taps, long presses, drags and scrolls
 * one at a time and stopping at the first error. Spots stay in points, perhaps relative to an
 * element, until Places turns them into pixels and then into the element found there. Places keeps
 * one reading of the screen, which must be forgotten after a gesture.
 */
#include "webdriver/actions.h"

#include <cmath>
#include <set>

#include <poll.h>

#include "webdriver/reading.h"
#include "webdriver/refusal.h"
#include "webdriver/session.h"

namespace {

using J = nlohmann::json;

constexpr double kMaxTotalMs = 60000;
constexpr double kMaxHoldMs = 10000;  // the agent's longest hold
constexpr size_t kMaxSources = 16;
constexpr size_t kMaxTicks = 10000;
// Seconds, unlike the limits above; a hold is added on top of it where the agent has to wait one
// out.
constexpr double kReplyWait = 30;

QBWDError bad(const std::string& message) { return QBWDInvalidArgument(message); }

std::optional<double> duration(const J& action, const std::string& where, std::optional<QBWDError>& error) {
  auto d = action.find("duration");
  if (d == action.end() || d->is_null()) return std::nullopt;
  if (!d->is_number() || !std::isfinite(d->get<double>()) || d->get<double>() < 0 ||
      d->get<double>() != std::floor(d->get<double>())) {
    error = bad(where + ": \"duration\" must be an integer number of milliseconds, 0 or more");
    return std::nullopt;
  }
  return d->get<double>();
}

// The spot a move or a scroll names, from the current one.
std::variant<QBWDSpot, QBWDError> spotOf(const J& action, const QBWDSpot& current, bool pointerAllowed,
                                         const std::string& where) {
  auto x = action.find("x"), y = action.find("y");
  if (x == action.end() || y == action.end() || !x->is_number() || !y->is_number() ||
      !std::isfinite(x->get<double>()) || !std::isfinite(y->get<double>()))
    return bad(where + " needs numbers \"x\" and \"y\"");
  // Without an origin, or with "viewport", x and y count from the corner of the screen and no
  // element is set.
  QBWDSpot spot;
  spot.x = x->get<double>();
  spot.y = y->get<double>();
  auto origin = action.find("origin");
  if (origin == action.end() || *origin == "viewport") return spot;
  if (*origin == "pointer") {
    if (!pointerAllowed) return bad(where + ": a scroll's \"origin\" is \"viewport\" or an element");
    // Starting from a copy keeps the element of the current spot: 5 right of an element's centre,
    // moved by (10, 20), becomes (15, 20) from that same centre.
    QBWDSpot moved = current;
    moved.x += spot.x;
    moved.y += spot.y;
    return moved;
  }
  if (auto reference = QBWDReferenceIn(*origin)) {
    // x and y remain offsets from the element's centre. Its place on the screen is looked up only
    // when the step runs, since earlier steps may shift it.
    spot.element = *reference;
    return spot;
  }
  return bad(where + ": \"origin\" must be \"viewport\", \"pointer\" or an element reference");
}

struct Source {
  std::string type;
  // Points into the body given to QBWDPlanActions and is valid only as long as that body is.
  const J* actions = nullptr;
};

}  // namespace

// Works in two passes. The first checks the shape of every source and finds the one pointer that
// goes down; the second walks the sources side by side, tick by tick, and folds the pointer's
// actions into presses. The second pass relies on the first for the presence and type of "type" in
// every action.
std::variant<std::vector<QBWDStep>, QBWDError> QBWDPlanActions(const J& body) {
  if (!body.is_object() || !body.contains("actions") || !body["actions"].is_array())
    return bad("the actions body must be {\"actions\": [input sources]}");
  const J& list = body["actions"];
  if (list.size() > kMaxSources) return bad("at most " + std::to_string(kMaxSources) + " input sources are read");
  std::vector<Source> sources;
  std::set<std::string> ids;
  // The length of the longest source; shorter ones simply have nothing to do in the later ticks.
  size_t ticks = 0;
  int fingers = 0;
  // Index of the source whose pointer goes down, or -1 when none does, which no source index
  // matches in the second pass.
  int finger = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const J& s = list[i];
    const std::string where = "input source " + std::to_string(i);
    if (!s.is_object()) return bad(where + " must be an object");
    auto type = s.find("type");
    auto id = s.find("id");
    auto actions = s.find("actions");
    if (type == s.end() || !type->is_string() ||
        (*type != "none" && *type != "key" && *type != "pointer" && *type != "wheel"))
      return bad(where + ": \"type\" must be \"none\", \"key\", \"pointer\" or \"wheel\"");
    if (id == s.end() || !id->is_string()) return bad(where + " needs a string \"id\"");
    if (!ids.insert(id->get<std::string>()).second) return bad("two input sources have the id '" + id->get<std::string>() + "'");
    if (actions == s.end() || !actions->is_array()) return bad(where + " needs a list \"actions\"");
    if (*type == "pointer") {
      if (auto p = s.find("parameters"); p != s.end() && !p->is_null()) {
        if (!p->is_object()) return bad(where + ": \"parameters\" must be an object");
        if (auto pt = p->find("pointerType"); pt != p->end() && *pt != "mouse" && *pt != "pen" && *pt != "touch")
          return bad(where + ": \"pointerType\" must be \"mouse\", \"pen\" or \"touch\"");
      }
    }
    if (actions->size() > kMaxTicks) return bad(where + " holds more than " + std::to_string(kMaxTicks) + " actions");
    ticks = std::max(ticks, actions->size());
    for (size_t k = 0; k < actions->size(); ++k) {
      const J& a = (*actions)[k];
      const std::string at = where + " action " + std::to_string(k);
      if (!a.is_object() || !a.contains("type") || !a["type"].is_string()) return bad(at + " needs a string \"type\"");
      const std::string kind = a["type"];
      bool known = kind == "pause" || (*type == "key" && (kind == "keyDown" || kind == "keyUp")) ||
                   (*type == "pointer" && (kind == "pointerDown" || kind == "pointerUp" || kind == "pointerMove" ||
                                           kind == "pointerCancel")) ||
                   (*type == "wheel" && kind == "scroll");
      if (!known) return bad(at + ": '" + kind + "' is no action of a " + type->get<std::string>() + " source");
      // These are well-formed actions, so the answer is "unsupported" and not "invalid argument".
      // A key source holding only pauses gets past this and still adds its time.
      if (kind == "keyDown" || kind == "keyUp")
        return QBWDUnsupported("key actions are not pressed on the app's keyboard; send text to a field with the "
                               "element's value command instead");
      if (kind == "pointerDown" || kind == "pointerUp") {
        if (auto b = a.find("button"); b != a.end() && (!b->is_number_integer() || b->get<long long>() < 0))
          return bad(at + ": \"button\" must be an integer, 0 or more");
        // Sources are read one after the other, so this holds only at the first pointerDown of a
        // source. Two presses by the same pointer count as one finger.
        if (kind == "pointerDown" && finger != static_cast<int>(i)) {
          ++fingers;
          finger = static_cast<int>(i);
        }
      }
    }
    sources.push_back({type->get<std::string>(), &*actions});
  }
  if (fingers > 1)
    return QBWDUnsupported("two pointers go down in these actions, and the agent touches with one finger at a time; "
                           "a pinch or another gesture of several fingers cannot be made");

  std::vector<QBWDStep> steps;
  // Where the pointer is now. It carries over from one press to the next, and starts at the corner
  // of the screen.
  QBWDSpot position;
  bool pressed = false;
  QBWDStep press;
  // All in milliseconds: now is the start of the current tick, downAt the moment the finger went
  // down, idle the pause time gathered with the finger up and not yet made into a step.
  double now = 0, downAt = 0, idle = 0;
  double firstMove = 0, lastMoveEnd = 0;
  bool movedYet = false;
  // Runs before a press or wheel step is begun, so that neighbouring pauses merge into one step
  // ahead of it. The length travels in moveMs, the last field set here.
  auto flushIdle = [&] {
    if (idle > 0) steps.push_back({QBWDStep::Kind::pause, {}, {}, 0, idle});
    idle = 0;
  };
  for (size_t t = 0; t < ticks; ++t) {
    double tick = 0, tickPause = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
      const J& all = *sources[i].actions;
      if (t >= all.size()) continue;
      const J& a = all[t];
      const std::string where = "input source " + std::to_string(i) + " action " + std::to_string(t);
      std::optional<QBWDError> error;
      double length = duration(a, where, error).value_or(0);
      if (error) return *error;
      // A tick lasts as long as its longest action in any source: a 100 ms move beside a 300 ms
      // pause makes 300 ms.
      tick = std::max(tick, length);
      const std::string kind = a["type"];
      if (kind == "pause") tickPause = std::max(tickPause, length);
      if (sources[i].type == "wheel" && kind == "scroll") {
        auto spot = spotOf(a, position, false, where);
        if (auto* e = std::get_if<QBWDError>(&spot)) return *e;
        auto dx = a.find("deltaX"), dy = a.find("deltaY");
        if (dx == a.end() || dy == a.end() || !dx->is_number() || !dy->is_number())
          return bad(where + " needs numbers \"deltaX\" and \"deltaY\"");
        // A press is pushed only when the finger lifts, so a scroll in the middle of one would
        // land ahead of it in the list.
        if (pressed) return QBWDUnsupported("a wheel scroll while a finger is down cannot be made");
        flushIdle();
        QBWDStep wheel;
        wheel.kind = QBWDStep::Kind::wheel;
        wheel.from = std::get<QBWDSpot>(spot);
        wheel.deltaX = dx->get<double>();
        wheel.deltaY = dy->get<double>();
        steps.push_back(wheel);
        continue;
      }
      if (sources[i].type != "pointer") continue;
      if (kind == "pointerMove") {
        auto spot = spotOf(a, position, true, where);
        if (auto* e = std::get_if<QBWDError>(&spot)) return *e;
        // Comes after spotOf, so that a malformed move is refused even from a pointer that only
        // hovers.
        if (static_cast<int>(i) != finger) continue;  // a pointer that never goes down only hovers
        const QBWDSpot next = std::get<QBWDSpot>(spot);
        // A move to the spot the finger is already on is no movement; its time counts as holding
        // still.
        if (pressed && !(next == position)) {
          if (!movedYet) firstMove = now;
          movedYet = true;
          lastMoveEnd = now + length;
          press.moved = true;
        }
        // Kept up to date with the finger up as well, since the next press starts from here.
        position = next;
      } else if (kind == "pointerDown" && static_cast<int>(i) == finger && !pressed) {
        flushIdle();
        pressed = true;
        // The end is a placeholder until the finger lifts, when the last position replaces it.
        press = QBWDStep{QBWDStep::Kind::press, position, position};
        downAt = now;
        movedYet = false;
      } else if ((kind == "pointerUp" || kind == "pointerCancel") && static_cast<int>(i) == finger && pressed) {
        pressed = false;
        press.to = position;
        // The hold lasts until the first real move, or until the lift when there was none. Down at
        // 0, a 500 ms pause, a 200 ms move, then up: firstMove is 500 and lastMoveEnd 700, giving
        // a hold of 500 and a move of 200.
        press.holdMs = (movedYet ? firstMove : now) - downAt;
        press.moveMs = movedYet ? lastMoveEnd - firstMove : 0;
        steps.push_back(press);
      }
    }
    // Added only after all sources had their turn, so that the actions of one tick share the same
    // start time.
    now += tick;
    // A finger that is up does not touch the screen: only the pauses between presses take time.
    if (!pressed) idle += tickPause;
    // Checked tick by tick during planning; a total of exactly the limit still passes.
    if (now > kMaxTotalMs)
      return QBWDUnsupported("these actions last more than " + std::to_string(static_cast<int>(kMaxTotalMs / 1000)) +
                             " s; send them in shorter parts");
  }
  if (pressed)
    return QBWDUnsupported("the finger is still down at the end of the actions, and the agent lifts its finger at the "
                           "end of each gesture; end the press with pointerUp in the same actions");
  return steps;
}

namespace {

struct Point {
  double x = 0, y = 0;  // pixels
};

// Turns spots into places and places into the elements there, reading the screen once until a gesture
// may have changed it.
class Places {
 public:
  explicit Places(QBWDSession& session) : session_(session) {}

  void forget() { nodes_.reset(); }

  // Scales points to pixels and, for an element, adds the centre of its bounds. At scale 3, x = 10
  // from an element at 60 that is 120 wide gives 30 + 60 + 60 = 150. A spot without an element
  // needs no reading of the screen.
  std::variant<Point, QBWDError> point(const QBWDSpot& spot) {
    const double scale = session_.device().scale;
    Point p{spot.x * scale, spot.y * scale};
    if (spot.element) {
      // Two different failures: a reference this session does not know is "no such element", while
      // a known one missing from the screen is "stale" below.
      auto agentId = session_.agentIdOf(*spot.element);
      if (!agentId) return QBWDError{"no such element", "no element of this session has the reference " + *spot.element};
      auto nodes = read();
      if (auto* error = std::get_if<QBWDError>(&nodes)) return *error;
      auto at = QBWDNodeOf(*nodes_, *agentId);
      if (!at)
        return QBWDError{"stale element reference",
                         "the element '" + *agentId + "' is no longer on the screen (the origin of a move)"};
      const QBWDRect& b = (*nodes_)[*at].bounds;
      p.x += b.x + b.width / 2;
      p.y += b.y + b.height / 2;
    }
    const QBWDDevice& d = session_.device();
    // The right and bottom edges are already outside: on a width of 1170, x = 1170 is refused. A
    // device size of 0 switches off the check for that side.
    if (p.x < 0 || p.y < 0 || (d.widthPx > 0 && p.x >= d.widthPx) || (d.heightPx > 0 && p.y >= d.heightPx))
      return QBWDError{"move target out of bounds", "(" + number(p.x / scale) + ", " + number(p.y / scale) +
                                                        ") is off the screen of " + number(d.widthPx / scale) + " × " +
                                                        number(d.heightPx / scale) + " points"};
    return p;
  }

  // Takes pixels, as point() returns them; the message converts them back to points. list goes on
  // to the hit test and chooses the wording of the refusal.
  std::variant<std::string, QBWDError> elementAt(const Point& p, bool list = false) {
    auto nodes = read();
    if (auto* error = std::get_if<QBWDError>(&nodes)) return *error;
    auto hit = QBWDHitTest(*nodes_, p.x, p.y, list);
    const double scale = session_.device().scale;
    if (!hit)
      return QBWDUnsupported("nothing the agent can " + std::string(list ? "scroll" : "touch") + " is at (" +
                             number(p.x / scale) + ", " + number(p.y / scale) + "): it " +
                             (list ? "scrolls lists, and no list is there" : "presses elements, and no element or list is there"));
    return (*nodes_)[*hit].agentId;
  }

  // Rounds to a tenth and drops trailing zeros for messages: 12.34 becomes 12.3, and 12.0 becomes
  // 12.
  static std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(v * 10) / 10);
    return text;
  }

 private:
  // On success the value is just true and the nodes are in nodes_, which callers may then
  // dereference. A failed reading leaves nodes_ empty, so the next call asks the agent again.
  std::variant<bool, QBWDError> read() {
    if (nodes_) return true;
    auto reply = session_.send("dump", kReplyWait);
    if (auto* error = std::get_if<QBWDError>(&reply)) return *error;
    if (auto refused = QBWDRefusal(std::get<J>(reply), QBWDAsked::other)) return *refused;
    nodes_ = QBWDReadDump(std::get<J>(reply));
    return true;
  }

  QBWDSession& session_;
  std::optional<std::vector<QBWDNode>> nodes_;
};

// Taps an element by its agent id, or holds it for holdMs.
std::optional<QBWDError> touchElement(QBWDSession& session, const std::string& agentId, std::optional<double> holdMs,
                                      QBWDAsked asked) {
  std::variant<J, QBWDError> reply;
  if (!holdMs) {
    reply = session.send("tap " + agentId, kReplyWait);
  } else {
    if (*holdMs > kMaxHoldMs) return QBWDUnsupported("a press held longer than 10 s cannot be made");
    J args = {{"id", agentId}, {"hold_ms", std::lround(*holdMs)}};
    // The hold is added to the wait because it passes before the press is over: 2000 ms gives 32
    // s.
    reply = session.send("longpress " + args.dump(), kReplyWait + *holdMs / 1000);
  }
  if (auto* error = std::get_if<QBWDError>(&reply)) return *error;
  return QBWDRefusal(std::get<J>(reply), asked);
}

std::optional<QBWDError> dragElement(QBWDSession& session, const std::string& agentId, double dx, double dy,
                                     double holdMs, QBWDAsked asked) {
  // dx and dy are pixels here, already scaled by the caller, and are rounded to whole ones.
  if (holdMs > kMaxHoldMs) return QBWDUnsupported("a hold longer than 10 s before a drag cannot be made");
  J args = {{"id", agentId}, {"dx", std::lround(dx)}, {"dy", std::lround(dy)}, {"hold_ms", std::lround(holdMs)}};
  auto reply = session.send("drag " + args.dump(), kReplyWait + holdMs / 1000);
  if (auto* error = std::get_if<QBWDError>(&reply)) return *error;
  return QBWDRefusal(std::get<J>(reply), asked);
}

std::optional<QBWDError> press(QBWDSession& session, Places& places, const QBWDPressPlan& p) {
  const double scale = session.device().scale;
  std::optional<double> hold;
  // An explicit long press is held even when its time is below the threshold; any other press
  // shorter than that becomes a plain tap.
  if (p.longPress || p.holdMs >= kQBWDLongPressMs) hold = p.holdMs;
  // An element's own centre needs no reading: the agent finds the element by its id.
  if (p.from.element && p.from.x == 0 && p.from.y == 0 && (!p.moved || p.to.element == p.from.element)) {
    auto agentId = session.agentIdOf(*p.from.element);
    if (!agentId) return QBWDError{"no such element", "no element of this session has the reference " + *p.from.element};
    // Both ends count from the same element's centre, which cancels out, leaving only the offsets.
    // From (0, 0) to (0, -100) at scale 2 is a drag of -200 pixels.
    double dx = (p.to.x - p.from.x) * scale, dy = (p.to.y - p.from.y) * scale;
    if (!p.moved || (std::fabs(dx) < scale && std::fabs(dy) < scale))
      return touchElement(session, *agentId, hold, QBWDAsked::element);
    return dragElement(session, *agentId, dx, dy, p.holdMs, QBWDAsked::element);
  }
  auto start = places.point(p.from);
  if (auto* error = std::get_if<QBWDError>(&start)) return *error;
  std::optional<Point> end;
  if (p.moved) {
    // Resolved before anything is sent, so an end off the screen refuses the whole press. Both
    // ends use the same reading.
    auto at = places.point(p.to);
    if (auto* error = std::get_if<QBWDError>(&at)) return *error;
    end = std::get<Point>(at);
  }
  // The element under the start is the one touched or dragged; the agent gets its id and not the
  // point. QBWDAsked::gesture goes along below because the hit test chose the element, where the
  // branch above had it named by the caller.
  auto target = places.elementAt(std::get<Point>(start));
  if (auto* error = std::get_if<QBWDError>(&target)) return *error;
  const std::string& agentId = std::get<std::string>(target);
  double dx = end ? end->x - std::get<Point>(start).x : 0, dy = end ? end->y - std::get<Point>(start).y : 0;
  if (!end || (std::fabs(dx) < scale && std::fabs(dy) < scale))  // less than a point: no move
    return touchElement(session, agentId, hold, QBWDAsked::gesture);
  return dragElement(session, agentId, dx, dy, p.holdMs, QBWDAsked::gesture);
}

}  // namespace

std::optional<QBWDError> QBWDPress(QBWDSession& session, const QBWDPressPlan& plan) {
  Places places(session);
  return press(session, places, plan);
}

std::optional<QBWDError> QBWDRunSteps(QBWDSession& session, const std::vector<QBWDStep>& steps) {
  // Shared by all steps, but emptied after each gesture.
  Places places(session);
  for (const QBWDStep& step : steps) {
    switch (step.kind) {
      // poll with no descriptors serves as a sleep. No reading can go stale meanwhile, since the
      // gesture before it ended with forget().
      case QBWDStep::Kind::pause:
        ::poll(nullptr, 0, static_cast<int>(step.moveMs));
        break;
      case QBWDStep::Kind::press:
        // moveMs stays behind: the drag command carries a distance and a hold, but no duration for
        // the move.
        if (auto error = press(session, places, {step.from, step.to, step.holdMs, step.moved})) return error;
        // The press may have scrolled or replaced what is shown. Without this the next step would
        // look for its target in the old bounds.
        places.forget();
        break;
      case QBWDStep::Kind::wheel: {
        auto at = places.point(step.from);
        if (auto* error = std::get_if<QBWDError>(&at)) return *error;
        auto target = places.elementAt(std::get<Point>(at), true);
        if (auto* error = std::get_if<QBWDError>(&target)) return *error;
        const double scale = session.device().scale;
        // The deltas are in points and the agent gets whole pixels: a deltaY of 100 at scale 2 is
        // sent as 200.
        auto reply = session.send("scroll " + std::get<std::string>(target) + " " +
                                      std::to_string(std::lround(step.deltaX * scale)) + " " +
                                      std::to_string(std::lround(step.deltaY * scale)),
                                  kReplyWait);
        if (auto* error = std::get_if<QBWDError>(&reply)) return *error;
        if (auto refused = QBWDRefusal(std::get<J>(reply), QBWDAsked::gesture)) return refused;
        places.forget();
        break;
      }
    }
  }
  return std::nullopt;
}
