// JSON text of bodies, patches and fixture files, read and written so that
// every number keeps the text it came with: a patch changes the fields it
// names and nothing else. And printing a value only as far as a cut needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

// Parses JSON text (a bare scalar allowed). Numbers that QBJson would print
// otherwise than written (integers beyond 64 bits, values beyond a double's
// range such as 1e400, -0, 1.50, 1e5, long decimals) are kept as their text
// (see QBJsonNumberText); all others are QBJson numbers. None when the text
// is not JSON (or not UTF-8) or nests deeper than QB_JSON_DEPTH_MAX, which
// tooDeep tells apart. Reads without recursion.
std::optional<QBJson> QBParseJSONExact(std::string_view text, bool& tooDeep);

// A number kept as its text, as QBParseJSONExact makes it. REQUIRES: text
// is a JSON number.
QBJson QBJsonNumber(std::string_view text);
// The text of a number kept as text; none for any other value.
std::optional<std::string> QBJsonNumberText(const QBJson& value);
// A value for a reply: a number kept as text becomes the QBJson number of
// the same decimal value when there is one (1e5 -> 100000.0), else its text
// as a string; anything else is returned as it is (the caller's own check
// that it holds no number kept as text).
QBJson QBJsonForReply(const QBJson& value);

// Compact JSON text; numbers kept as text come out as they came in. Throws
// when a string is not UTF-8. Writes without recursion.
std::string QBJsonWrite(const QBJson& value);

// The compact JSON text of the value cut to n characters (UTF-16 units)
// followed by "…" when longer: what cutting the whole text gives, without
// printing more of the value than the cut keeps. "null" for JSON null, and
// when a string is not UTF-8.
std::string QBJsonTextCut(const QBJson& value, int64_t n);
