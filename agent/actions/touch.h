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
// One tap (down, 60 ms, up, one empty round trip); the tap reply.
QBJson QBTouchTap(const std::string& eid, const std::optional<std::string>& matched, const QBObj& overlay, double x,
                  double y);
// Down at (x, y), hold, an optional eased move to the destination, up; the
// press reply with "from", "to", "hold_ms" and "move_ms".
QBJson QBTouchPress(const std::optional<QBPoint>& destination, const std::string& eid,
                    const std::optional<std::string>& matched, const QBObj& overlay, double x, double y,
                    double holdMs);
