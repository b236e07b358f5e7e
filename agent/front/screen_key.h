// Screen keys: the current screen object ({"key", "source", ...}), the keys
// of controllers, and how keys and requested screen names are compared.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/object.h"

// --- main thread --------------------------------------------------------------------------

// The current screen object: the front controller's screen, or the screen
// under a presented controller that keeps it (with "presented_key").
QBJson QBScreenCurrent();
// The screen under a presented controller; none when it is not presented.
std::optional<QBJson> QBScreenUnder(const QBObj& controller);
// The key of the screen the controller shows, or none.
std::optional<std::string> QBOwnKey(const QBObj& controller);
// Presented, and leaving the screen under it as the current screen.
bool QBKeepsScreen(const QBObj& controller);
// The app's Compose reader replies ("qby", "qbz"), or none.
std::optional<QBJson> QBComposeElements();
std::optional<QBJson> QBComposeLayer();

// --- pure ------------------------------------------------------------------------------------

// Every character other than an ASCII letter, digit or "_" becomes "_"; a
// leading digit gets "_" in front.
std::string QBSwiftModuleName(const std::string& executable);
// The key with a leading "module." removed (route keys: "route:module.").
std::string QBKeyWithoutModule(const std::string& key, const std::string& module);
std::string QBRouteKeyWithoutModule(const std::string& key, const std::string& module);
// Whether two keys name the same screen (or route): equal, or equal once one
// leading module segment is dropped from either.
bool QBSameScreenKey(const std::string& a, const std::string& b);
bool QBSameRouteKey(const std::string& a, const std::string& b);
// Whether the screen object answers to the requested name.
bool QBScreenNamed(const QBJson& screen, const std::string& name);
