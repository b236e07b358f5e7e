// SwiftUI's view debug export ("makeViewDebugData", answered when the app
// runs with SWIFTUI_VIEW_DEBUG set) read into the boxes the coverage test
// compares: {"box": [x, y, width, height] in the hosting view's coordinates,
// "inScroll": bool, "control": bool}. Main thread.
#pragma once

#include <optional>

#include "core/json.h"
#include "platform/object.h"
#include "screen/element.h"

// The debug nodes of the hosting view, parsed once per reading; none without
// the variable or without a view.
std::optional<QBJson> exportedNodes(QBScreen& screen, const QBObj& hostingView);
// Appends the debug nodes of one exported view and those under it.
void exportWalk(const QBJson& node, bool inScroll, bool control, QBJson& out, int depth);
// The attribute map of the view's property with that number, or none.
const QBJson* exportProp(const QBJson& node, int64_t property);
// Two finite numbers (numbers or numeric strings), or none.
std::optional<std::pair<double, double>> exportPair(const QBJson& value);
