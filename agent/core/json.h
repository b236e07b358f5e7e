// The agent's JSON value: keys keep their insertion order, integers stay
// exact 64-bit values, doubles print in shortest round-trip form.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

using QBJson = nlohmann::ordered_json;

// Rounds half away from zero to the given number of decimals; a value that
// is not finite reads as 0.
double QBRound(double value, int decimals);

// A JSON number read as a 64-bit integer: an integer as it is, a float cut
// toward zero. None for anything else, for a value that is not finite, and
// for one outside the signed 64-bit range (casting those is undefined).
std::optional<int64_t> QBJsonInteger(const QBJson& v);

// Deepest nesting of arrays and objects accepted from commands, files and
// bodies. Copying and printing a value recurse once per level, so deeper
// input is refused before it is parsed.
inline constexpr int QB_JSON_DEPTH_MAX = 512;

// Whether the text's arrays and objects nest at most maxDepth deep (counted
// outside strings, in one pass; the text need not be valid JSON).
bool QBJsonWithinDepth(std::string_view text, int maxDepth = QB_JSON_DEPTH_MAX);

// Parses JSON text (a bare scalar allowed). None when it does not parse or
// nests too deep; tooDeep tells the two apart.
std::optional<QBJson> QBParseJSONBounded(std::string_view text, bool& tooDeep);
