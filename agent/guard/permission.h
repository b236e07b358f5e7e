// Pending permission requests of the app, as "ping" reports them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::array<const char*, 8> kReqNames = {"camera",   "microphone", "photos", "contacts",
                                                         "calendar", "reminders",  "speech", "media_library"};

// Requests made and not yet answered, per kind; written by the permission guard.
extern std::array<std::atomic<int32_t>, 8> gReq;
extern std::atomic<int32_t> gAskingTracking;
extern std::atomic<int32_t> gAskingNotifications;
extern std::atomic<bool> gLocationAsked;

// "tracking" and "notifications" while such a request waits for the user.
std::vector<std::string> QBAsking();
// QBAsking(), then every request kind with a pending request, in table order,
// then "location" while a location request is pending.
std::vector<std::string> QBRequested();
