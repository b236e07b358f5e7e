// One pair of hands: acting commands run one at a time, in the order they
// arrived, while readings stay concurrent. An action decides only when the
// interface is still, in the same main-thread turn as its check, so what it
// chose is what it acts on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/bridge.h"
#include "core/json.h"

// How long an action waits for its turn, and for the interface to be still.
inline constexpr double QB_TURN_WAIT_MS = 10000;
inline constexpr double QB_STILL_WAIT_MS = 2000;

// Runs one acting command: waits its turn (at most QB_TURN_WAIT_MS, with a
// waiting seat, ending early when its driver hung up), runs act holding the
// hands until it returns, and adds "waited_ms" (the turn and the stillness)
// to an object reply. A command that does not get its turn is refused,
// naming the action that holds the hands. text is the command, for that name.
std::optional<QBJson> QBActing(const std::string& text, const std::function<std::optional<QBJson>()>& act);

// The main-thread part of an action that decides what to act on: run in a
// turn in which QBMotionNow finds nothing moving. While something moves it
// is tried again every 16 ms, at most QB_STILL_WAIT_MS, then refused with
// {"ok": false, "busy": what, "error": "busy: ...; nothing was done; ..."}.
// Otherwise what QBOnMain gives.
std::optional<QBJson> QBOnMainWhenStill(QBMainBlock block);
