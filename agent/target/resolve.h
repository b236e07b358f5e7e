// From the id a command names to one affordance of a reading: current, old
// and older ids first, then accessibility identifiers (main screen before
// overlay windows), then exact labels as "affordances" shows them
// (QBShownLabel). Pure over the reading.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "screen/element.h"

// The affordance, or none. When found, matched (if given) is "id", "tag" or
// "text"; when not, refusal (if given) is the reply to send unchanged.
QBElementRef QBResolve(const QBScreen& screen, const std::string& id, std::string* matched = nullptr,
                       QBJson* refusal = nullptr);
// The refusal for an id that no element has, quoting a long id cut.
QBJson QBNoMatch(const std::string& id);
// The byte length of the reading's longest name of any kind: a longer id
// cannot resolve.
size_t QBLongestName(const QBScreen& screen);
// The longest known name (id, old id, older id, then tag or label) that the
// text equals or begins with followed by one space; none when there is none.
std::optional<std::string> QBLeadingId(const QBScreen& screen, const std::string& text);
