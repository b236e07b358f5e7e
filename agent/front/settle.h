// The front settle taken before every reading: a few display frames after a
// recent action, two idle turns of the main loop, and no presentation or
// dismissal running. Also the time of the driver's last action.
#pragma once

#include <functional>
#include <optional>

#include "core/json.h"

// Records that a user action has just been made (any thread).
void QBNoteAction();
// QBUptimeMs() of the last user action; 0 before the first.
double QBLastActionMs();

// Waits off the main thread, at most about limitMs, for the front to settle;
// returns whether it did. A main thread that does not answer counts as
// settled (the caller's own main-thread call reports it). Stores the
// milliseconds spent in elapsedMs when given.
bool QBFrontSettle(double* elapsedMs, double limitMs);

// Main thread: whether a presentation or dismissal is running in any shown
// window of the active scene.
bool QBPresentationRunning();

// Main thread: runs the builder, holding fronts that are being dismissed
// when the interface had not settled.
std::optional<QBJson> heldUnsettled(bool settled, const std::function<std::optional<QBJson>()>& builder);
