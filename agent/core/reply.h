// Reply builders shared by every command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

inline constexpr int QB_PROTOCOL = 1;
inline constexpr const char* QB_VERSION = "0.177.0";

// {"ok": ok} or {"ok": ok, "error": error}.
QBJson QBReply(bool ok, const std::optional<std::string>& error = std::nullopt);
// How much of a request's own text a refusal sentence quotes; the rest ends
// in "…". A request can be 8 MiB, and its reply need not carry it back.
inline constexpr int64_t QB_QUOTED_MAX = 256;
// The driver's own text (an id, a name, a link) as a refusal quotes it: cut
// to QB_QUOTED_MAX.
std::string QBQuoted(std::string_view text);

// {"ok": false, "unsupported": command, "error": "unsupported: ..."}: the
// command whole under "unsupported", cut to QB_QUOTED_MAX in the sentence.
QBJson QBUnsupported(const std::string& command, const std::string& hint);
// Fills each "%@" (and "%.0f", "%d") placeholder in order with the given texts.
std::string QBFormat(const std::string& pattern, std::initializer_list<std::string> values);
