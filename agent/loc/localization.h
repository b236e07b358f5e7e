// Shown texts to the app's localization keys, and how the index was built.
// Main thread only: the index is built on the first call of either function
// and never rebuilt.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

// The key "bundle/table:key" whose value the displayed text is; none when the
// text is empty, unknown or ambiguous.
std::optional<std::string> QBLocalizationKey(const std::string& text);
// A copy of the build statistics, for "locstats".
QBJson QBLocalizationStats();
