// The "measure" reply: one node per view that shows something, with its box
// in pixels, colours, text metrics, drawing order and effective opacity,
// arranged as a tree by "parent". Main thread.
#pragma once

#include <optional>

#include "core/json.h"
#include "platform/object.h"

QBJson QBMeasureReply();

// The part of the window the keyboard covers, for its last end frame
// (screen coordinates; none when hidden or unknown): none unless the frame
// reaches the window's bottom and is taller than a point more than the input
// accessory bar shown above it. Window coordinates.
std::optional<QBRect> QBKeyboardShownIn(const std::optional<QBRect>& endFrame, const QBObj& window);
// The keyboard section for the keyboard's last end frame over the key
// window: {"up": false}, or {"up": true, "box"} with QBKeyboardShownIn.
QBJson QBMeasureKeyboard(const std::optional<QBRect>& endFrame, const QBObj& window, double scale);
