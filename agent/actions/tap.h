// The "tap" command: the tap a person would make on one element of the
// current screen. Checks first (resolved, not a scroll container, reachable,
// enabled), then the element's own accessible activation, and a synthesized
// touch at a point that is visibly its own only when it declines.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "platform/object.h"

// The reply to "tap <id>", given the id text. Off the main thread: it
// decides when the interface is still, and a touch's finger goes down in
// the turn that decided.
QBJson QBTap(const std::string& id);
// {"ok": false, "error": sentence, "matched": matched}, without "matched"
// when there is none.
QBJson refuse(const std::string& sentence, const std::optional<std::string>& matched);
// Selects a table or collection cell as the list's own code would react to a
// user's selection (selection, then the delegate's did-select); false when
// the cell is in no list, has no position, or the delegate has no callback.
bool selectCell(const QBObj& cell);
