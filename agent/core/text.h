// Text helpers shared by the agent. Lengths are counted in UTF-16 code
// units, as the platform's strings count them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Whether the bytes are well-formed UTF-8.
bool QBValidUTF8(std::string_view bytes);
// UTF-16 length of UTF-8 text; an ill-formed byte counts as one unit.
int64_t QBUtf16Length(std::string_view utf8);
// The longest prefix of at most `units` UTF-16 units that does not split a
// surrogate pair (so the result may be one unit shorter).
std::string QBUtf16Prefix(std::string_view utf8, int64_t units);
// The text unchanged when it has at most n units; otherwise its first n
// units (one fewer rather than half a pair) followed by "…".
std::string QBCutText(std::string_view utf8, int64_t n);

// ASCII lower-casing and trimming of spaces and tabs.
std::string QBLowerASCII(std::string_view text);
std::string QBTrimBlanks(std::string_view text);
bool QBStartsWith(std::string_view text, std::string_view prefix);
bool QBContains(std::string_view text, std::string_view part);
// Case-insensitive (ASCII) equality.
bool QBEqualsIgnoringCase(std::string_view a, std::string_view b);

// A plain decimal numeral ([+-]digits[.digits], no exponent, no hex, no
// words such as nan or inf, at most 400 characters) read without the locale;
// none for anything else or a value beyond a double's range.
std::optional<double> QBPlainNumber(std::string_view word);
