// "drag" and "longpress": a synthesized finger held on an element, then
// lifted (long press) or moved to another element or by a distance (drag).
// A drag watches the screen's digest while it runs and tells whether the
// screen changed.
#pragma once

#include <string>

#include "core/json.h"

// Worker thread; the argument is the command's JSON object text.
QBJson QBDrag(const std::string& text);
QBJson QBLongPress(const std::string& text);
// Validates, finds and checks the target on the main thread, then presses.
QBJson pressOn(const std::string& word, const QBJson& args, bool drag);
