// The UI environment guards: system sheets tracked, the accessibility tree
// switched on, animations off and the software keyboard kept down when
// asked, web loads recorded (and in mock-all mode stopped), and the list of
// refused outside connections; "guard" reports what was recorded.
#pragma once

#include <string>
#include <sys/socket.h>

#include "core/json.h"
#include "platform/object.h"

inline constexpr size_t QB_GUARD_LIST_MAX = 500;

// --- installed by QBGuardInstall ---
void QBGuardListsCreate();
// Appearance and disappearance watchers on every view controller.
void QBSystemSheetWatchInstall();
// With QUOBEL_SOFT_KEYBOARD=off: text fields and text views keep the
// keyboard down when they take the focus; counts "soft_keyboard_off".
void QBKeyboardGuardInstall();
// Web view loads and the in-app browser, once their classes exist.
void QBWebViewGuardInstall();
void QBSafariGuardInstall();

// --- system sheets ---
// A sheet the system presented over the app is up and its controller lives.
bool QBSystemSheetUp();
// Seconds since it appeared; -1 when none is up.
double QBSystemSheetUpFor();
// Its controller's class name; "" when none is up.
std::string QBSystemSheetClass();

// --- load-time installers ---
// Turns the app's accessibility tree on; counts "ax_on" or "ax_missing".
void QBAccessibilityOn();
// Once the app has finished launching, turns the toolkit's view animations
// off and counts "animations_off".
void QBAnimationsOff();

// With QUOBEL_SOFT_KEYBOARD=off, gives a text input that has no input view
// an empty one, so that the software keyboard stays down. Main thread.
void QBKeepKeyboardDown(const QBObj& view);

// --- guard lists ---
// {"ok": true, "mock_all", "blocked", "web_loads", "more"}: "blocked" is the
// socket guard's record of refused connections (net/socket_guard.h): "more" is true
// when a list reached its bound and later entries were dropped.
QBJson QBGuardState();
