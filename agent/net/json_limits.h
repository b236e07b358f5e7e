// Bounds on JSON from outside the agent: how deep it may nest, and printing
// a value only as far as a cut needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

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

// The compact JSON text of the value cut to n characters (UTF-16 units)
// followed by "…" when longer: what cutting the whole text gives, without
// printing more of the value than the cut keeps. "null" for JSON null.
std::string QBJsonTextCut(const QBJson& value, int64_t n);
