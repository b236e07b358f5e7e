// The diagnostic replies for tools: "dump" (a tree per window of scroll
// containers, elements and their named children), "dump paint" (the same
// with each text's effective opacity), "dump reach" (the same with each
// affordance's reachability), "callsites all" (every affordance with all its
// id candidates, then every element no affordance names) and "callsites
// id=<id>" (the entry of the one affordance the id names).
// Main thread.
#pragma once

#include <string>

#include "core/json.h"
#include "platform/object.h"
#include "screen/element.h"
#include "screen/paint.h"

// {"route", "windows", "tree"}; {"windows": []} without a front window.
// With reach, each affordance's node of the front and its overlay windows
// has the reachability "affordances" gives it ("on_screen": false,
// "covered": true), judged in the same turn, and "front" (the index of the
// front's tree in "windows") stands in place of "tree".
QBJson QBDumpReply(bool reach = false);
// The dump with "paint" on every text node. The SwiftUI texts come from a
// measure reply of the key window taken just before (none: SwiftUI texts
// read null).
QBJson QBDumpPaintReply(const QBJson* measure);
// The callsites list.
QBJson QBCallsitesReply();
// The callsites entry of the affordance the id names as tap resolves it (id,
// old id, tag, label), in a list of one; an empty list when none does.
QBJson QBCallsiteReply(const std::string& id);

// A window node for a screen: its scroll containers holding what they hold,
// its elements with their named children; with reachIn, the reachability of
// the affordances, judged in that (merged) reading.
QBJson contentNode(QBScreen& screen, const std::string& className, const QBRect& rect, QBScreen* reachIn = nullptr);
