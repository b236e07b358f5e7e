// Reply builders shared by every command.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

inline constexpr int QB_PROTOCOL = 1;
inline constexpr const char* QB_VERSION = "0.177.0";

// {"ok": ok} or {"ok": ok, "error": error}.
QBJson QBReply(bool ok, const std::optional<std::string>& error = std::nullopt);
// {"ok": false, "unsupported": command, "error": "unsupported: ..."}.
QBJson QBUnsupported(const std::string& command, const std::string& hint);
// Fills each "%@" (and "%.0f", "%d") placeholder in order with the given texts.
std::string QBFormat(const std::string& pattern, std::initializer_list<std::string> values);
