// The agent's JSON value: keys keep their insertion order, integers stay
// exact 64-bit values, doubles print in shortest round-trip form.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

using QBJson = nlohmann::ordered_json;

// Rounds half away from zero to the given number of decimals; a value that
// is not finite reads as 0.
double QBRound(double value, int decimals);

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
