// Synthesized finger touches: digitizer events posted into the app's own
// event queue one step at a time from the worker thread, so the app's
// recognizers and controls see a real touch develop. Points are in the
// target window's coordinates; replies give pixels.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "platform/object.h"

// The first failure text that applies (functions, digitizer info, event
// queue, context id), or none when everything is present.
std::optional<std::string> missing();
// Milliseconds a move between the points takes: half a millisecond per
// pixel, at least 250 and at most 1000.
double QBTravelMs(double fromX, double fromY, double toX, double toY);
// A finger that is down: in this window, at this point (window points).
struct QBFinger {
  QBObj window;
  double x = 0, y = 0;
};
// Main thread: puts the finger down at (x, y) in the overlay window, or in
// the front window without one. The failure text when no touch can be made
// ("the HID event functions", ..., "the app has no window in front").
std::optional<std::string> QBFingerDown(const QBObj& overlay, double x, double y, QBFinger& finger);

// One tap (down, 60 ms, up, one empty round trip); the tap reply.
QBJson QBTouchTap(const std::string& eid, const std::optional<std::string>& matched, const QBObj& overlay, double x,
                  double y);
// The rest of a tap whose finger went down: 60 ms, up, one empty round trip.
// A main thread that does not take the finger-up gets the finger lifted as
// soon as it wakes, and the reply says it did not answer.
QBJson QBTouchTapUp(const QBFinger& finger, const std::optional<std::string>& matched);
// Down at (x, y), hold, an optional eased move to the destination, up; the
// press reply with "from", "to", "hold_ms" and "move_ms".
QBJson QBTouchPress(const std::optional<QBPoint>& destination, const std::string& eid,
                    const std::optional<std::string>& matched, const QBObj& overlay, double x, double y,
                    double holdMs);
// The rest of a press whose finger went down: hold, move, up.
QBJson QBTouchPressOn(const QBFinger& finger, const std::optional<QBPoint>& destination,
                      const std::optional<std::string>& matched, double holdMs);
