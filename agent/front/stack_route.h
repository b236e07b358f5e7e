// Navigation stack routes and hosting content: the value a pushed SwiftUI
// destination was pushed with, and what the view-graph search needs to know
// about a hosting controller. Main thread; nothing raises.
#pragma once

#include <cstdint>
#include <vector>

#include "core/json.h"
#include "platform/object.h"
#include "platform/swift_seam.h"

namespace qbreflect {
// The pushed values a navigation path holds, oldest first.
std::vector<QBAny> pathValues(const QBAny& path);
// Type-erasing and single-child wrappers removed.
QBAny unbox(const QBAny& value);
// The class instance the value is or wraps in an optional; none otherwise.
QBObj object(const QBAny& value);
}  // namespace qbreflect

// {"via", "key", "from", "why", "ms"}: the route of the value pushed at the
// controller's depth (index: its position in its navigation controller).
QBJson QBReflectStackRoute(const QBObj& controller, int64_t index);

// The facts of a hosting controller the view-graph search starts from.
struct QBContent {
  bool typed = false;
  const void* viewType = nullptr;
  QBObj subgraph, root, graph;
  double ms = 0;
};
QBContent QBReflectContent(const QBObj& controller);

extern "C" {
// JSON the caller frees with free(); none for none. Pointers are numbers.
char* quobel_reflect_stack_route(const QBObj* object, long index);
char* quobel_reflect_content(const QBObj* object);
}
