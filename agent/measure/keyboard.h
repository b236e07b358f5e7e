// What the measure reads of the software keyboard: its last announced end
// frame and the input accessory view shown above it. Main thread.
#pragma once

#include <optional>

#include "platform/object.h"

// The keyboard's last end frame in screen coordinates; none when it is
// hidden or its frame was never announced.
std::optional<QBRect> measureKeyboardEnd();
// The first responder's input accessory view under the window, when it is
// in a window and shown; else none.
QBObj measureAccessoryOnScreen(const QBObj& window);
