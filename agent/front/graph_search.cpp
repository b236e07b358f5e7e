/*
 * Finds the app's own view type by walking the view graph behind a hosting controller. graphKey
 * gathers starting subgraphs from the reflected content, from a scan of the graph object's memory
 * and from child subgraphs, then searches their element trees in that order. All these searches
 * draw on one visit budget, and QBAppViewType decides whether an element's type counts as an app
 * view. The function table is filled once, on first use, and must be available before an element
 * is touched.
 */
#include "front/graph_search.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_set>

#include "front/reflect.h"
#include "front/stack_route.h"
#include "platform/swift_seam.h"

namespace {

using Element = const void*;
// The child iterator the graph hands out and takes back.
struct ChildIterator {
  // Returned by value and passed back by pointer across looked-up functions, so the order and size
  // of these two fields are part of the calling contract.
  const void* parent;
  uintptr_t next;
};

struct AG {
  bool available = false;
  Element (*treeRoot)(const void*) = nullptr;
  const void* (*elementType)(Element) = nullptr;
  Element (*parent)(Element) = nullptr;
  ChildIterator (*makeChildIterator)(Element) = nullptr;
  Element (*nextChild)(ChildIterator*) = nullptr;
  uint32_t (*childCount)(const void*) = nullptr;
  const void* (*child)(const void*, uint32_t, uintptr_t*) = nullptr;
};

template <class F>
void lookUp(F& slot, const char* name) {
  slot = reinterpret_cast<F>(QBSymbol(name));
}

const AG& ag() {
  static const AG table = [] {
    AG t;
    lookUp(t.treeRoot, "AGSubgraphGetTreeRoot");
    lookUp(t.elementType, "AGTreeElementGetType");
    lookUp(t.parent, "AGTreeElementGetParent");
    lookUp(t.makeChildIterator, "AGTreeElementMakeChildIterator");
    lookUp(t.nextChild, "AGTreeElementGetNextChild");
    lookUp(t.childCount, "AGSubgraphGetChildCount");
    // Looked up only when the count function exists, so a non-null child means both can be called;
    // graphKey tests child alone.
    if (t.childCount) lookUp(t.child, "AGSubgraphGetChild");
    // The two child-subgraph functions are not required: without them the search still runs, but
    // does not descend from the subgraph.
    t.available = t.treeRoot && t.elementType && t.parent && t.makeChildIterator && t.nextChild;
    return t;
  }();
  return table;
}

constexpr int kTypedFind = 800, kBelowTyped = 2000, kUntypedFind = 4000, kChildrenPerElement = 500,
              kAncestors = 400, kChildSubgraphs = 100;
constexpr size_t kGraphWords = 80;

// Breadth first from start (never testing start itself), within the
// find's own limit and the search's shared budget.
Element find(Element start, int limit, int& budget, const std::function<bool(Element)>& predicate) {
  if (limit < 1 || !start) return nullptr;
  const AG& t = ag();
  std::vector<Element> queue{start};
  std::unordered_set<Element> seen{start};
  for (size_t i = 0;;) {
    // The budget falls by one for each element expanded and is passed by reference, so what one
    // find uses up is gone for the next. The start counts toward the limit: with a limit of 1 it
    // is expanded and nothing is tested.
    if (budget < 1) return nullptr;
    Element e = queue[i];
    if (i > 0 && predicate(e)) return e;
    ChildIterator it = t.makeChildIterator(e);
    for (int n = 0; n < kChildrenPerElement; ++n) {
      Element c = t.nextChild(&it);
      if (!c) break;
      // An element reached twice is queued once, which also keeps a cycle from going round.
      if (seen.insert(c).second) queue.push_back(c);
    }
    ++i;
    --budget;
    if (i >= size_t(limit) || i >= queue.size()) return nullptr;
  }
}

std::optional<std::string> nameOf(Element e) { return QBAppViewType(ag().elementType(e)); }

void addOnce(std::vector<const void*>& list, const void* s) {
  if (s && std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

}  // namespace

std::vector<const void*> graphSubgraphs(const void* graph) {
  using TypeID = uintptr_t (*)();
  static const TypeID typeIDFunction = reinterpret_cast<TypeID>(QBSymbol("AGSubgraphGetTypeID"));
  static const void* const cfType = QBClassPointer("__NSCFType");
  std::vector<const void*> out;
  if (!graph || !typeIDFunction || !cfType) return out;
  size_t size = QBMallocSize(graph);
  if (size == 0) return out;
  uintptr_t typeID = typeIDFunction();
  // Reads at most 80 words of 8 bytes: a 160-byte block gives 20, a 1024-byte block 80 rather than
  // 128.
  size_t words = std::min(size / 8, kGraphWords);
  const uintptr_t cls = reinterpret_cast<uintptr_t>(cfType);
  for (size_t i = 2; i < words; ++i) {
    uintptr_t w = QBReadWord(graph, i);
    // The cheap tests come first. A value below 4 GiB or not a multiple of 8 is dropped here, and
    // one that is no heap block on the next step, before its memory is read.
    if (w < (uintptr_t(1) << 32) || w % 8 != 0) continue;
    const void* p = reinterpret_cast<const void*>(w);
    if (QBMallocSize(p) == 0) continue;
    uintptr_t isa = QBReadWord(p, 0);
    // The class word may carry extra bits around the pointer; the mask keeps bits 3 to 35. The
    // type ID is asked for only once the class has matched.
    if (isa != cls && (isa & 0xFFFFFFFF8) != cls) continue;
    if (QBCFGetTypeID(p) != typeID) continue;
    addOnce(out, p);
  }
  return out;
}

std::optional<std::string> graphKey(const QBObj& controller) {
  const AG& t = ag();
  if (!t.available) return std::nullopt;
  QBContent c = QBReflectContent(controller);
  std::vector<const void*> roots;
  if (c.root) roots.push_back(c.root.get());
  if (c.graph)
    for (const void* s : graphSubgraphs(c.graph.get())) addOnce(roots, s);
  if (c.subgraph) {
    const void* sub = c.subgraph.get();
    addOnce(roots, sub);
    // The subgraph may already be listed from the scan, so the descent starts at its place and
    // also covers entries listed after it. The list grows during the loop, which is why it is read
    // by index.
    size_t from = size_t(std::find(roots.begin(), roots.end(), sub) - roots.begin());
    // Its descendants, breadth first; a subgraph already listed is not
    // added again, and adding stops once the list is full.
    for (size_t i = from; i < roots.size() && roots.size() < kGraphRoots && t.child; ++i) {
      uint32_t n = std::min<uint32_t>(t.childCount(roots[i]), kChildSubgraphs);
      for (uint32_t k = 0; k < n && roots.size() < kGraphRoots; ++k) {
        uintptr_t ignored = 0;
        addOnce(roots, t.child(roots[i], k, &ignored));
      }
    }
  }
  // One budget serves all roots: at up to 4000 visits for an untyped search, three large trees use
  // up the 12000.
  int budget = kGraphVisits;
  for (const void* s : roots) {
    Element tree = t.treeRoot(s);
    if (!tree || budget < 1) continue;
    if (c.viewType) {
      const void* wanted = c.viewType;
      Element e = find(tree, kTypedFind, budget, [&](Element x) { return t.elementType(x) == wanted; });
      if (!e) continue;
      // The nearest app view above the match wins, looked for through at most 400 parents.
      if (c.typed) {
        Element a = t.parent(e);
        for (int n = 0; a && n < kAncestors; ++n, a = t.parent(a))
          if (std::optional<std::string> name = nameOf(a)) return name;
        // No app view above the typed element: look below it.
      }
      Element e2 = find(e, kBelowTyped, budget, [](Element x) { return nameOf(x).has_value(); });
      if (!e2) continue;
      const void* type = t.elementType(e2);
      if (!type) continue;
      if (std::optional<std::string> name = QBAppViewType(type)) return name;
    } else {
      Element e2 = find(tree, kUntypedFind, budget, [](Element x) { return nameOf(x).has_value(); });
      // Without a known view type the first tree with an app view settles the answer; trees
      // without one pass the search on.
      if (!e2) continue;
      const void* type = t.elementType(e2);
      if (!type) return std::nullopt;
      return QBAppViewType(type);
    }
  }
  return std::nullopt;
}
