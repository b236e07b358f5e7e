// Printing a JSON value only as far as a cut needs (the depth bound on
// outside JSON is core/json.h's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

// The compact JSON text of the value cut to n characters (UTF-16 units)
// followed by "…" when longer: what cutting the whole text gives, without
// printing more of the value than the cut keeps. "null" for JSON null.
std::string QBJsonTextCut(const QBJson& value, int64_t n);
