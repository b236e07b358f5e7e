// Where the software keyboard is and whether it is still sliding, from the
// toolkit's keyboard notifications.
#pragma once

#include <optional>

#include "platform/object.h"

// Starts following the keyboard notifications; the end frame starts unknown.
void QBKeyboardWatch();
// The keyboard's last announced end frame in screen coordinates; none when
// it is hidden or unknown. Any thread.
std::optional<QBRect> QBKeyboardEnd();
// Waits, sampling every 20 ms, until the keyboard is at rest or its slide is
// older than limitMs; false when limitMs ran out first. Worker threads.
bool QBKeyboardAwaitRest(double limitMs);
// Whether the keyboard is sliding now: a slide announced less than a second
// ago that has not announced its end. Any thread.
bool QBKeyboardSliding();
