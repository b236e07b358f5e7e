// Unicode-aware text helpers of the localization index.
#pragma once

#include <string>
#include <string_view>

// Without the leading and trailing blanks and newlines (general categories
// Zs, Zl and Zp, U+0009 to U+000D and U+0085).
std::string QBTrimWhitespaceAndNewlines(std::string_view utf8);
// Full Unicode lower-casing, independent of the locale.
std::string QBLowercase(std::string_view utf8);
