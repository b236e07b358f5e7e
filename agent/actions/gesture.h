// What "action", "drag" and "longpress" share: their one-JSON-object
// argument and the element lookup that accepts the agent's ids and, failing
// those, a tag, a place ("#3") or a visible text.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "screen/element.h"

// The text parsed as JSON when it is one object nested at most 32 deep;
// none otherwise.
std::optional<QBJson> argsOf(const std::string& text);
// The element, with matched set; or none with refusal set to the reply.
// Main thread.
QBElementRef gestureTarget(const QBScreen& screen, const std::string& id, std::optional<std::string>* matched,
                           QBJson* refusal);
