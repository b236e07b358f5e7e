// The application object, its launch sequence and state, notifications, and
// the process-wide toolkit settings.
#pragma once

#include <functional>
#include <string>

#include "sim/loop.h"
#include "sim/runtime.h"

namespace sim {

// Notification names the agent and the app rely on.
inline constexpr const char* kDidFinishLaunching = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kDidBecomeActive = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kWillResignActive = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kWillEnterForeground = "UIApplicationWillEnterForegroundNotification";

// The notification centre: observers are called on the posting thread, in
// the order they were added.
using Observer = std::function<void(const std::string& name, const Id& object, const Dict& userInfo)>;
Token observe(const std::string& name, Observer observer);  // an empty name observes every notification
void removeObserver(Token token);
void notify(const std::string& name, const Id& object = nullptr, const Dict& userInfo = {});

enum class AppState { active = 0, inactive = 1, background = 2 };

// The shared UIApplication object (made on first use).
Id application();
AppState applicationState();
// State changes with their notifications, on the main thread.
void resignActive();   // active -> inactive
void becomeActive();   // inactive or background -> active
void enterBackground();  // -> background (resigning first when active)

// Runs the app: makes the delegate from the named class, finishes launching
// on the main loop (application:didFinishLaunchingWithOptions:, then the
// launch notification), becomes active, and runs the loop until terminate().
int applicationMain(int argc, char** argv, const std::string& delegateClassName);

// Preferred content size category, e.g. "UICTContentSizeCategoryL".
std::string preferredContentSizeCategory();
void setPreferredContentSizeCategory(std::string category);

// The toolkit's global "view animations enabled" flag.
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

}  // namespace sim
