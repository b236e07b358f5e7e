// The front settle taken before every reading: a few display frames after a
// recent action, two idle turns of the main loop, and no presentation or
// dismissal running. Also the time of the driver's last action.
#pragma once

#include <functional>
#include <optional>
#include <string>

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

// --- settling and transitions ---

// Main thread: what is moving now, or none: a controller transition, a
// presentation or dismissal, the software keyboard sliding, or a running
// layer animation ("push DetailController", "animation CALayer:position").
// The one test of stillness: a busy sample of "settle" and the wait of an
// action before it decides both ask it.
std::optional<std::string> QBMotionNow();

// The longest wait "settle" and "waitroute" take; a longer limit is cut to it.
inline constexpr double QB_WAIT_MAX_MS = 60000;

// "settle": samples the screen every 50 ms until its fingerprint has stayed
// the same, with no animation and no transition running, for quietMs; gives
// up after limitMs with the evidence of what kept it busy. Off the main thread.
QBJson QBSettle(double quietMs, double limitMs);
// The "settle [quiet-ms [limit-ms]]" command: plain decimal numbers of
// milliseconds, anything else refused with the syntax sentence; limits cut to
// QB_WAIT_MAX_MS (the reply says so); a wait whose driver hung up ends.
QBJson QBSettleCommand(const std::string& text);
// "waitroute <want> [limit-ms]": polls the current screen key until it
// contains the wanted text; looks at least once. The limit is read as
// "settle" reads its numbers. Off the main thread.
QBJson waitRoute(const std::string& argument);
// The running controller transition ("push DetailController", ...), or none.
// Off the main thread it asks the main thread.
std::optional<std::string> QBTransition();
// Waits up to limitMs for the running transition to end; the one still
// running at the end, or none. Stores the milliseconds spent when asked.
std::optional<std::string> QBAwaitTransition(double* elapsedMs, double limitMs);
// 16 lowercase hexadecimal digits of the current screen fingerprint.
std::string QBScreenDigest();
// Main thread: one observation ("fp", "spinners", "anims", "held_by",
// "transition", and "moving": QBMotionNow or "").
QBJson sample();
// The first 8 bytes of the SHA-256 of the text, in lowercase hexadecimal.
std::string digest(const std::string& text);
