// The "measure" reply: one node per view that shows something, with its box
// in pixels, colours, text metrics, drawing order and effective opacity,
// arranged as a tree by "parent". Main thread.
#pragma once

#include <optional>

#include "core/json.h"
#include "platform/object.h"

QBJson QBMeasureReply();

// The keyboard section for the keyboard's last end frame (screen
// coordinates; none when hidden or unknown) over the key window.
QBJson QBMeasureKeyboard(const std::optional<QBRect>& endFrame, const QBObj& window, double scale);
