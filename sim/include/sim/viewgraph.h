// The stand-in SwiftUI view graph: subgraphs (CF objects, instances of
// "__NSCFType") holding trees of elements with view types, and the view
// graph object ("SwiftUI.ViewGraph") whose memory holds its subgraphs.
// Readers reach them only through the functions the stand-in defines by
// name: "AGSubgraphGetTreeRoot", "AGTreeElementGetType",
// "AGTreeElementGetParent", "AGTreeElementMakeChildIterator",
// "AGTreeElementGetNextChild", "AGSubgraphGetChildCount",
// "AGSubgraphGetChild", "AGSubgraphGetTypeID"; and "CFGetTypeID".
#pragma once

#include <memory>
#include <vector>

#include "sim/swift.h"

namespace sim::swift {

// A tree of elements to build a subgraph from: a view type per node.
struct TreeNode {
  Type type = nullptr;
  std::vector<TreeNode> children;
};

// A subgraph holding the tree (no tree for an empty TreeNode).
std::shared_ptr<Instance> makeSubgraph(const TreeNode& tree);
// Makes child a child subgraph of parent (kept alive by parent).
void addChildSubgraph(const std::shared_ptr<Instance>& parent, const std::shared_ptr<Instance>& child);
// A view graph object whose memory words hold the subgraphs' addresses
// (from word 4 on), keeping them alive; no reflected fields of its own.
std::shared_ptr<Instance> makeViewGraph(const std::vector<std::shared_ptr<Instance>>& subgraphs);
// How many child iterators readers have made, process-wide: the elements a
// walk of the graph visited.
size_t childIterators();

}  // namespace sim::swift
