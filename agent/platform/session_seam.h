// The seam for installing the interception into URL sessions: replacing
// the class methods that make session configurations and sessions, and the
// configuration's protocol classes and identifier. Nothing here raises;
// absent answers are none or empty.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/object.h"

// The previous +defaultSessionConfiguration or +ephemeralSessionConfiguration.
using QBConfigurationMaker = std::function<QBObj()>;
// Replaces that class method of NSURLSessionConfiguration (selector
// "defaultSessionConfiguration" or "ephemeralSessionConfiguration") by one
// that calls replacement with the previous implementation. False when the
// class does not answer it.
bool QBReplaceConfigurationMaker(const std::string& selector,
                                 std::function<QBObj(const QBConfigurationMaker& previous)> replacement);

// The previous +[NSURLSession sessionWithConfiguration:delegate:delegateQueue:].
using QBSessionMaker = std::function<QBObj(const QBObj& configuration, const QBObj& delegate, const QBObj& queue)>;
// Replaces it; false when NSURLSession has no such class method.
bool QBReplaceSessionMaker(
    std::function<QBObj(const QBObj& configuration, const QBObj& delegate, const QBObj& queue,
                        const QBSessionMaker& previous)>
        replacement);

// -protocolClasses as class names, in order; empty when there are none.
std::vector<std::string> QBConfigurationProtocolClasses(const QBObj& configuration);
// -setProtocolClasses: with the classes of those names (unknown names left out).
void QBConfigurationSetProtocolClasses(const QBObj& configuration, const std::vector<std::string>& names);
// -identifier; none for a configuration that is not a background one.
std::optional<std::string> QBConfigurationIdentifier(const QBObj& configuration);
// -copy; none when the object is no configuration.
QBObj QBConfigurationCopy(const QBObj& configuration);
// -configuration of a session (a copy, as the platform gives it).
QBObj QBSessionConfiguration(const QBObj& session);
