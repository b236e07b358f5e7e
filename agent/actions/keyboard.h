// The software keyboard for the driver: "keyboard" tells whether it is up,
// where, and which element has the focus; "keyboard hide" puts it away as a
// person's Done key or a tap outside the field would, the focused field
// giving up the focus.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "platform/object.h"
#include "screen/element.h"

// {"ok": true, "up": the keyboard covers part of the key window, "frame":
// that part as rectangle text in pixels or null, "focus": the id of the
// element that has the focus or null}. Main thread.
QBJson QBKeyboardState();
// The reply to "keyboard": QBKeyboardState on the main thread. Worker thread.
QBJson QBKeyboardCommand();
// The reply to "keyboard hide": the focused field resigns first responder
// (inside QBAppCall), then the keyboard is waited for, at most 2 s, to be
// down and at rest: {"ok": true, "via": "resign"}; a refusal when nothing
// has the focus, the field keeps it, or the keyboard stayed up. Worker thread.
QBJson QBKeyboardHide();

// The text input that is first responder: in the key window, else in the
// scene's other windows; none without one. Main thread.
QBObj QBFocusedInput();
// The id of the element of the reading that typing would put into the
// input: the element it is (or backs), else a text-entry element whose
// middle lies on it; none when the reading holds no such element with an id.
// Main thread.
std::optional<std::string> QBFocusedElementId(QBScreen& screen, const QBObj& input);
