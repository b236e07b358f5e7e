// The view-graph type search: the app's own view type inside a hosting
// controller's SwiftUI view graph, for screens whose root view is a generic
// wrapper that reflection cannot see through. The graph functions are looked
// up by name; when any required one is missing the search gives none. Main
// thread; nothing raises.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/object.h"

// The app view type name found in the controller's view graph, or none.
std::optional<std::string> graphKey(const QBObj& controller);
// The subgraph objects a view graph object holds (found in its memory).
std::vector<const void*> graphSubgraphs(const void* graph);

// Limits of one search.
inline constexpr int kGraphVisits = 12000;
inline constexpr size_t kGraphRoots = 300;
