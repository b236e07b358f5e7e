// The view graph: subgraphs with element trees, and the graph functions
// found by name. Handles that are not live elements or subgraphs answer
// none: a reader can pass anything without crashing the app.
#include <atomic>
#include <map>
#include <mutex>

#include "internal.h"
#include "sim/viewgraph.h"

namespace sim::swift {

namespace {

// Keeps subgraphs and their element trees in one process-wide registry and answers C functions
// that walk them by raw address. makeSubgraph copies a TreeNode tree into elements its data owns
// and registers their addresses, and makeViewGraph ties subgraphs to a graph object. The C
// functions that read graph data take the registry's lock, resolve the address through subgraphAt
// or elementAt, and read the data once that lookup has succeeded.
constexpr uintptr_t kSubgraphTypeID = 0x2a;

std::atomic<size_t> gIterators{0};

struct Element {
  Type type = nullptr;
  Element* parent = nullptr;
  std::vector<Element*> children;
};

struct SubgraphData {
  // Weak, so that the registry does not keep the subgraph alive and a lookup can tell that it is
  // gone.
  std::weak_ptr<Instance> self;
  // Held by pointer so that an element keeps its address while the vector grows; the parent and
  // child links and the registry rely on that.
  std::vector<std::unique_ptr<Element>> elements;  // [0] is the tree root
  std::vector<std::shared_ptr<Instance>> children;
};

struct Graphs {
  std::mutex lock;
  std::map<const void*, std::shared_ptr<SubgraphData>> subgraphs;  // by memory address
  std::map<const void*, std::weak_ptr<SubgraphData>> elements;     // element -> its subgraph
  std::map<const void*, std::vector<std::shared_ptr<Instance>>> held;  // view graph -> subgraphs
};

Graphs& graphs() {
  static Graphs* g = new Graphs;
  return *g;
}

// The live subgraph at the address, or none (also dropping a dead entry).
std::shared_ptr<SubgraphData> subgraphAt(const void* address) {
  Graphs& g = graphs();
  auto it = g.subgraphs.find(address);
  if (it == g.subgraphs.end()) return nullptr;
  std::shared_ptr<Instance> live = it->second->self.lock();
  if (!live || live->memory() != address) {
    g.subgraphs.erase(it);
    return nullptr;
  }
  return it->second;
}

// The caller must hold the lock, which is not recursive. The address is looked up as a plain key
// and not dereferenced here, so null or a foreign pointer simply finds nothing.
const Element* elementAt(const void* address) {
  Graphs& g = graphs();
  auto it = g.elements.find(address);
  if (it == g.elements.end()) return nullptr;
  std::shared_ptr<SubgraphData> owner = it->second.lock();
  if (!owner || !owner->self.lock()) {
    g.elements.erase(it);
    return nullptr;
  }
  return static_cast<const Element*>(address);
}

// Stores elements in preorder: a root with children A and C, where A has child B, gives root, A,
// B, C. That puts the tree root at index 0.
Element* build(SubgraphData& data, const TreeNode& node, Element* parent) {
  data.elements.push_back(std::make_unique<Element>());
  Element* e = data.elements.back().get();
  e->type = node.type;
  e->parent = parent;
  for (const TreeNode& c : node.children) e->children.push_back(build(data, c, e));
  return e;
}

}  // namespace

std::shared_ptr<Instance> makeSubgraph(const TreeNode& tree) {
  auto sg = std::make_shared<Instance>(classType("__C", "AGSubgraphRef"), 4, cfTypeClass());
  sg->memory()[1] = kSubgraphTypeID;
  auto data = std::make_shared<SubgraphData>();
  data->self = sg;
  // A tree with neither type nor children gets no elements, so its root is answered as null.
  if (tree.type || !tree.children.empty()) build(*data, tree, nullptr);
  std::lock_guard g(graphs().lock);
  // Assignment replaces an entry left behind by a freed element whose address is in use again.
  for (const auto& e : data->elements) graphs().elements[e.get()] = data;
  graphs().subgraphs[sg->memory()] = data;
  return sg;
}

void addChildSubgraph(const std::shared_ptr<Instance>& parent, const std::shared_ptr<Instance>& child) {
  std::lock_guard g(graphs().lock);
  // The parent's data takes a share in the child, so the child lives at least as long as that
  // data.
  if (auto data = subgraphAt(parent->memory())) data->children.push_back(child);
}

std::shared_ptr<Instance> makeViewGraph(const std::vector<std::shared_ptr<Instance>>& subgraphs) {
  auto graph = std::make_shared<Instance>(classType("SwiftUI", "ViewGraph"), 4 + subgraphs.size() + 2);
  // These words are raw addresses and own nothing; the held entry below keeps the subgraphs alive.
  // With two subgraphs the object has 8 words and the addresses stand in words 4 and 5.
  for (size_t i = 0; i < subgraphs.size(); ++i) graph->memory()[4 + i] = reinterpret_cast<uintptr_t>(subgraphs[i]->memory());
  // A small count and a flag word beside them, as any object holds.
  graph->memory()[2] = subgraphs.size();
  graph->memory()[3] = 1;
  std::lock_guard g(graphs().lock);
  graphs().held[graph->memory()] = subgraphs;
  return graph;
}

}  // namespace sim::swift

using sim::swift::graphs;

// The iterator a reader keeps between calls: the parent and the next index.
struct SimTreeIterator {
  const void* parent;
  uintptr_t next;
};

extern "C" {

const void* simAGSubgraphGetTreeRoot(const void* subgraph) {
  std::lock_guard g(graphs().lock);
  auto data = sim::swift::subgraphAt(subgraph);
  return data && !data->elements.empty() ? data->elements.front().get() : nullptr;
}

const void* simAGTreeElementGetType(const void* element) {
  std::lock_guard g(graphs().lock);
  const auto* e = sim::swift::elementAt(element);
  return e ? e->type : nullptr;
}

const void* simAGTreeElementGetParent(const void* element) {
  std::lock_guard g(graphs().lock);
  const auto* e = sim::swift::elementAt(element);
  return e ? e->parent : nullptr;
}

// Does not check the element: a parent that is not live shows at the first
// simAGTreeElementGetNextChild, which returns null.
SimTreeIterator simAGTreeElementMakeChildIterator(const void* element) {
  sim::swift::gIterators.fetch_add(1, std::memory_order_relaxed);
  return {element, 0};
}

const void* simAGTreeElementGetNextChild(SimTreeIterator* iterator) {
  if (!iterator) return nullptr;
  std::lock_guard g(graphs().lock);
  const auto* e = sim::swift::elementAt(iterator->parent);
  if (!e || iterator->next >= e->children.size()) return nullptr;
  // With two children, next goes from 0 to 1 to 2; further calls return null and leave it at 2.
  return e->children[iterator->next++];
}

uint32_t simAGSubgraphGetChildCount(const void* subgraph) {
  std::lock_guard g(graphs().lock);
  auto data = sim::swift::subgraphAt(subgraph);
  return data ? uint32_t(data->children.size()) : 0;
}

const void* simAGSubgraphGetChild(const void* subgraph, uint32_t index, uintptr_t* tag) {
  std::lock_guard g(graphs().lock);
  auto data = sim::swift::subgraphAt(subgraph);
  if (tag) *tag = 0;
  if (!data || index >= data->children.size()) return nullptr;
  return data->children[index]->memory();
}

// The constant makeSubgraph writes into word 1, where cfTypeID reads it, so a reader can compare
// the two answers.
uintptr_t simAGSubgraphGetTypeID() { return sim::swift::kSubgraphTypeID; }

uintptr_t simCFGetTypeID(const void* object) { return sim::swift::cfTypeID(object); }

}  // extern "C"

namespace sim::swift {

size_t childIterators() { return gIterators.load(std::memory_order_relaxed); }

void registerViewGraphSymbols() {
  defineSymbol("AGSubgraphGetTreeRoot", reinterpret_cast<void*>(&simAGSubgraphGetTreeRoot));
  defineSymbol("AGTreeElementGetType", reinterpret_cast<void*>(&simAGTreeElementGetType));
  defineSymbol("AGTreeElementGetParent", reinterpret_cast<void*>(&simAGTreeElementGetParent));
  defineSymbol("AGTreeElementMakeChildIterator", reinterpret_cast<void*>(&simAGTreeElementMakeChildIterator));
  defineSymbol("AGTreeElementGetNextChild", reinterpret_cast<void*>(&simAGTreeElementGetNextChild));
  defineSymbol("AGSubgraphGetChildCount", reinterpret_cast<void*>(&simAGSubgraphGetChildCount));
  defineSymbol("AGSubgraphGetChild", reinterpret_cast<void*>(&simAGSubgraphGetChild));
  defineSymbol("AGSubgraphGetTypeID", reinterpret_cast<void*>(&simAGSubgraphGetTypeID));
}

}  // namespace sim::swift
