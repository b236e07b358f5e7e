// The diagnostic replies for tools: "dump" (a tree per window of scroll
// containers, elements and their named children), "dump paint" (the same
// with each text's effective opacity) and "callsites all" (every affordance
// with all its id candidates, then every element no affordance names).
// Main thread.
#pragma once

#include <string>

#include "core/json.h"
#include "platform/object.h"
#include "screen/element.h"
#include "screen/paint.h"

// {"route", "windows", "tree"}; {"windows": []} without a front window.
QBJson QBDumpReply();
// The dump with "paint" on every text node. The SwiftUI texts come from a
// measure reply of the key window taken just before (none: SwiftUI texts
// read null).
QBJson QBDumpPaintReply(const QBJson* measure);
// The callsites list.
QBJson QBCallsitesReply();

// A window node for a screen: its scroll containers holding what they hold,
// its elements with their named children.
QBJson contentNode(QBScreen& screen, const std::string& className, const QBRect& rect);
