// The "type" command: text put into a field the way a keyboard would, the
// field focused, its whole content selected and replaced through its own
// text-input interface, so the app's editing callbacks run.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "platform/object.h"

// The reply to "type <text>" or "type id=<id> <text>", given the text after
// "type " untrimmed. Worker thread.
QBJson QBTypeCommand(const std::string& text);
// The main-thread part: a reply, or a focus request {"_focus", "_key",
// "_text", "_how"} when the element must be tapped before typing.
QBJson QBType(const std::string& text);
// Focuses the input and replaces its whole content with the text; the
// success reply, or a refusal when the input gives no range for its content,
// does not take the focus, or still shows its old text afterwards (its
// delegate refused the change). The id names the field in the refusals.
QBJson typeInto(const QBObj& input, const std::string& text, const std::optional<std::string>& matched,
                const std::optional<std::string>& id = std::nullopt);
// The text input under the centre of the rectangle (window coordinates):
// the last one in walk order whose bounds hold it; none without one.
QBObj textInputAt(const QBObj& root, const QBRect& rect);
// The first view in walk order that is first responder and a text input.
QBObj firstResponder(const QBObj& root);
