// The permission prompt guard: every request the app makes of a permission
// framework is counted and tracked until the system answers it, so that
// "ping" shows that a system prompt is in front of the app. The guard never
// answers a prompt: each replaced method calls the previous implementation
// with the app's own completion wrapped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/guard_seam.h"

inline constexpr std::array<const char*, 8> kReqNames = {"camera",   "microphone", "photos", "contacts",
                                                         "calendar", "reminders",  "speech", "media_library"};

// Requests made and not yet answered, per kind; written by the permission guard.
extern std::array<std::atomic<int32_t>, 8> gReq;
extern std::atomic<int32_t> gAskingTracking;
extern std::atomic<int32_t> gAskingNotifications;
extern std::atomic<bool> gLocationAsked;

// Installs the guards at load: the loaded-image hooks (permission frameworks,
// web views, the in-app browser), the view controller appearance watchers,
// and, with QUOBEL_SOFT_KEYBOARD=off, the keyboard guard.
void QBGuardInstall();

// "tracking" and "notifications" while such a request waits for the user.
std::vector<std::string> QBAsking();
// QBAsking(), then every request kind with a pending request, in table order,
// then "location" while a location request is pending.
std::vector<std::string> QBRequested();

// Counts one request of the kind and answers the arguments with the
// completion at blockIndex wrapped: the wrapper lowers the kind's counter
// once however often it runs, then calls the app's completion (if any) with
// the same arguments. One per completion shape (boolean; status; boolean and
// error), as the frameworks' methods take them.
QBArgs reqBool(int kind, const QBArgs& args, size_t blockIndex);
QBArgs reqStatus(int kind, const QBArgs& args, size_t blockIndex);
QBArgs reqBoolErr(int kind, const QBArgs& args, size_t blockIndex);
