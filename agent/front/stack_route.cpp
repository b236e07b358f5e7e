/*
 * Reads SwiftUI's internal values through reflection to tell which route a controller was pushed
 * with and which objects its view graph can be reached from. For a route, the stack's state is
 * found from the controller, pathValues flattens its path, and the value at the controller's depth
 * becomes a key. For content, searches from the hosting controller fill a QBContent. The C
 * functions at the end return either result as JSON text.
 */
#include "front/stack_route.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "front/reflect.h"

namespace qbreflect {

namespace {

// The order of the children decides, not that of the labels. The result points into kids, so the
// vector must outlive it.
const QBChild* labelled(const std::vector<QBChild>& kids, std::initializer_list<const char*> labels) {
  for (const QBChild& c : kids)
    for (const char* l : labels)
      if (c.label == l) return &c;
  return nullptr;
}

std::vector<QBAny> valuesOf(const QBAny& v) {
  std::vector<QBAny> out;
  for (QBChild& c : children(v)) out.push_back(std::move(c.value));
  return out;
}

}  // namespace

std::vector<QBAny> pathValues(const QBAny& path) {
  QBAny x = path;
  // Each round peels one wrapper: a collection under five wrappers is reached in the sixth round,
  // under six the result is empty.
  for (int round = 0; round < 6 && x; ++round) {
    if (QBMirrorStyle(x) == QBDisplayStyle::collection) {
      std::vector<QBAny> out;
      for (QBChild& c : children(x)) out.push_back(unbox(c.value));
      return out;
    }
    std::vector<QBChild> kids = children(x);
    // Eager items go before the later ones, which keeps push order: eager [A] and subsequent [B,
    // C] give [A, B, C]. Either part may be missing.
    if (const QBChild* items = labelled(kids, {"_items"})) {
      std::vector<QBAny> out;
      if (QBAny eager = at(items->value, {"eager"})) out = valuesOf(eager);
      if (const QBChild* later = labelled(kids, {"subsequentItems"})) {
        std::vector<QBAny> more = valuesOf(later->value);
        out.insert(out.end(), more.begin(), more.end());
      }
      return out;
    }
    const QBChild* next = nullptr;
    for (const QBChild& c : kids)
      if (c.label == "path" || c.label == "base" || c.label == "elements" || c.label == "items") {
        next = &c;
        break;
      }
    if (!next && kids.size() == 1) next = &kids[0];
    if (!next) return {};
    x = next->value;
  }
  return {};
}

QBAny unbox(const QBAny& value) {
  QBAny x = value;
  for (int round = 0; round < 6 && x; ++round) {
    std::string t = typeNameOf(x);
    // An app type ends the unwrapping at once, so an app struct with a single field is kept whole
    // and not replaced by that field.
    if (isAppType(t)) return x;
    if (t == "Swift.AnyHashable")
      if (QBAny base = QBAnyHashableBase(x)) {
        x = base;
        continue;
      }
    std::vector<QBChild> kids = children(x);
    if (const QBChild* inner = labelled(kids, {"base", "value"}))
      x = inner->value;
    else if (kids.size() == 1)
      x = kids[0].value;
    else
      return x;
  }
  return x;
}

// The style is checked before the cast, so structs and enums give none. One optional layer is
// opened; an empty optional has no child.
QBObj object(const QBAny& value) {
  if (!value) return nullptr;
  if (QBMirrorStyle(value) == QBDisplayStyle::classInstance) return QBAnyObject(value);
  if (QBMirrorStyle(value) == QBDisplayStyle::optional) {
    std::vector<QBChild> kids = children(value);
    if (!kids.empty() && QBMirrorStyle(kids[0].value) == QBDisplayStyle::classInstance) return QBAnyObject(kids[0].value);
  }
  return nullptr;
}

}  // namespace qbreflect

using namespace qbreflect;

namespace {

char* copyOut(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// With cut, generic arguments are dropped first, so "TypedUnaryViewGenerator<A>" still ends in
// "UnaryViewGenerator".
bool typeEndsWith(const QBChild& c, std::string_view suffix, bool cut) {
  std::string t = typeNameOf(c.value);
  if (cut) t = withoutGenerics(t);
  return t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
}

QBJson stackRoute(const QBObj& controller, int64_t index) {
  QBJson result = {{"via", "none"}};
  QBAny self = QBAnyOfObject(controller);
  QBAny m = first(self, 4000, [](const QBChild& c) { return typeEndsWith(c, "InjectKeyModifier", false); });
  std::optional<int64_t> stackId = QBAnyInt(at(m, {"stackKey", "id", "id"}));
  int64_t depth = QBAnyInt(at(m, {"depth"})).value_or(index);
  QBAny s = first(self, 80000, [](const QBChild& c) { return c.label == "stackStateByKey"; });
  if (!s) {
    result["why"] = "no navigation state";
    return result;
  }
  std::vector<std::vector<QBChild>> entries;
  for (const QBChild& c : children(s)) {
    std::vector<QBChild> pair = children(c.value);
    if (pair.size() == 2) entries.push_back(std::move(pair));
  }
  const std::vector<QBChild>* entry = nullptr;
  // Without a stack id the first entry is accepted. An id that matches nothing still resolves when
  // there is a single stack, but gives "no stack" with two.
  for (const auto& e : entries) {
    if (!stackId || QBAnyInt(at(e[0].value, {"id", "id"})) == stackId) {
      entry = &e;
      break;
    }
  }
  if (!entry && entries.size() == 1) entry = &entries[0];
  if (!entry) {
    result["why"] = "no stack";
    return result;
  }
  QBAny state = (*entry)[1].value;
  QBAny p = at(state, {"content", "stacked", ".1"});
  if (!p) {
    result["why"] = "no path";
    return result;
  }
  std::vector<QBAny> values = pathValues(p);
  // Depth counts from 1: with three values, depth 2 picks values[1], while 0 and 4 are refused,
  // the latter as "depth 4 of 3".
  if (depth < 1 || int64_t(values.size()) < depth) {
    result["why"] = "depth " + std::to_string(depth) + " of " + std::to_string(values.size());
    return result;
  }
  QBAny item = values[size_t(depth - 1)];
  // The trailing comma ends the type name, so App.Item does not match a resolver for App.ItemList.
  std::string prefix = "SwiftUI.NavigationDestinationResolver<" + typeNameOf(item) + ",";
  std::vector<std::string> types;
  for (const QBChild& d : children(at(state, {"destinations", "destinations"})))
    for (const QBChild& g : children(d.value)) {
      std::string t = typeNameOf(g.value);
      if (t.compare(0, prefix.size(), prefix) == 0) types = appTypes(t);
    }
  Key k = routeKey(routeOf(item), types);
  result["key"] = k.key;
  result["via"] = k.via;
  result["from"] = "path";
  return result;
}

}  // namespace

QBJson QBReflectStackRoute(const QBObj& controller, int64_t index) {
  double start = QBUptimeMs();
  QBJson result = stackRoute(controller, index);
  result["ms"] = QBUptimeMs() - start;
  return result;
}

QBContent QBReflectContent(const QBObj& controller) {
  double start = QBUptimeMs();
  QBContent c;
  QBAny self = QBAnyOfObject(controller);
  QBAny host = at(self, {"host"});
  if (!host) host = self;
  QBAny rootView = at(host, {"_rootView"});
  if (!rootView) rootView = host;
  QBAny g = first(rootView, 8000, [](const QBChild& k) { return typeEndsWith(k, "UnaryViewGenerator", true); });
  if (g) {
    std::string t = typeNameOf(g);
    std::string cut = withoutGenerics(t);
    // 23 is the length of the suffix; the size check keeps the subtraction from wrapping on
    // shorter names.
    c.typed = cut.size() >= 23 && cut.compare(cut.size() - 23, 23, "TypedUnaryViewGenerator") == 0;
    std::vector<QBChild> kids = children(g);
    auto vt = std::find_if(kids.begin(), kids.end(), [](const QBChild& k) { return k.label == "viewType"; });
    const void* type = QBTypeOfValue(g);
    // A stored metatype is preferred. Otherwise word 2 of the type's metadata is used, but only
    // for a generic name whose word 0 is 0x200; failing both, viewType stays null.
    if (vt != kids.end() && QBAnyMetatype(vt->value)) {
      c.viewType = QBAnyMetatype(vt->value);
    } else if (t.find('<') != std::string::npos && type && QBReadWord(type, 0) == 0x200) {
      c.viewType = reinterpret_cast<const void*>(QBReadWord(type, 2));
    }
  }
  c.subgraph = object(first(rootView, 8000, [](const QBChild& k) { return k.label == "contentSubgraph"; }));
  c.root = object(first(host, 2000, [](const QBChild& k) { return k.label == "rootSubgraph"; }));
  if (!c.viewType && !c.subgraph && !c.root) {
    auto isGraph = [](const QBAny& v) {
      // object(v) must come first: for an optional it is non-null only when there is a child,
      // which makes children(v)[0] valid.
      return object(v) && typeNameOf(QBMirrorStyle(v) == QBDisplayStyle::optional ? children(v)[0].value : v) ==
                              "SwiftUI.ViewGraph";
    };
    // The three candidates are all evaluated before the loop starts, the search included; the
    // first that is a ViewGraph wins.
    for (QBAny v : {at(host, {"_base", "viewGraph", "viewGraph"}), at(host, {"viewGraph"}),
                    first(host, 600, [&](const QBChild& k) { return k.label == "viewGraph" && isGraph(k.value); })})
      if (v && isGraph(v)) {
        c.graph = object(v);
        break;
      }
  }
  c.ms = QBUptimeMs() - start;
  return c;
}

extern "C" {

char* quobel_reflect_stack_route(const QBObj* object, long index) {
  if (!object) return nullptr;
  return copyOut(QBReflectStackRoute(*object, index).dump());
}

// Parts that were not found are left out of the JSON. The addresses hold no reference, so they are
// usable only while something else keeps the objects alive.
char* quobel_reflect_content(const QBObj* object) {
  if (!object) return nullptr;
  QBContent c = QBReflectContent(*object);
  QBJson out = {{"typed", c.typed}, {"ms", c.ms}};
  auto address = [](const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); };
  if (c.viewType) out["viewType"] = address(c.viewType);
  if (c.subgraph) out["subgraph"] = address(c.subgraph.get());
  if (c.root) out["root"] = address(c.root.get());
  if (c.graph) out["graph"] = address(c.graph.get());
  return copyOut(out.dump());
}

}  // extern "C"
