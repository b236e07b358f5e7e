// W3C actions ("POST /session/{id}/actions") as the agent's gestures: one finger's presses, each a tap,
// a long press or a drag (a swipe is a drag without a hold), wheel scrolls, and the pauses between them.
// The agent presses elements, not places: a press at a place is made on the element there, and a drag
// keeps the distance and direction the client asked for.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "webdriver/errors.h"

class QBWDSession;

// A place on the screen in points: an element's centre plus an offset, or the offset alone from the
// screen's top left.
struct QBWDSpot {
  std::optional<std::string> element;  // a W3C element reference
  double x = 0, y = 0;
  bool operator==(const QBWDSpot&) const = default;
};

struct QBWDStep {
  enum class Kind { pause, press, wheel };
  Kind kind = Kind::pause;
  QBWDSpot from, to;       // press: where the finger went down and where it came up; wheel: where
  double holdMs = 0;       // press: down before it first moved (all of it when it did not move)
  double moveMs = 0;       // press: from the first move to the last; pause: the length
  bool moved = false;      // press: the finger moved while down
  double deltaX = 0, deltaY = 0;  // wheel: points to scroll
};

// The steps of an actions body, or "invalid argument" for one that is malformed and "unsupported
// operation" for what one finger cannot do (a second finger down, keys pressed, a finger left down at the
// end, more than a minute of actions).
std::variant<std::vector<QBWDStep>, QBWDError> QBWDPlanActions(const nlohmann::json& body);

// Runs the steps on the session's app, one agent command for each press or scroll (and a "dump" where a
// place must be turned into the element there); the first error stops the run.
std::optional<QBWDError> QBWDRunSteps(QBWDSession& session, const std::vector<QBWDStep>& steps);

// One press as the agent makes it: a tap, a long press (held at least kQBWDLongPressMs, or longPress),
// or, when moved, a drag from the element at from by the distance to to.
struct QBWDPressPlan {
  QBWDSpot from, to;
  double holdMs = 0;
  bool moved = false;
  bool longPress = false;
};
std::optional<QBWDError> QBWDPress(QBWDSession& session, const QBWDPressPlan& press);

// Presses shorter than this with no move are taps; longer ones long presses.
inline constexpr double kQBWDLongPressMs = 500;
