// The reflection module: looks inside the app's values (labelled children,
// display styles, superclass mirrors, qualified type names) to name SwiftUI
// screens by the app's own view types or pushed navigation values. Main
// thread. Every walk has a depth limit and a visit budget and visits a class
// instance once; nothing here raises.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/object.h"
#include "platform/swift_seam.h"

namespace qbreflect {

// The primitives the root, stack-route and content readers share.
std::string module(const std::string& typeName);
bool isAppType(const std::string& typeName);
std::string caseName(const QBAny& value);
std::string typeNameOf(const QBAny& value);
// Own children, then each superclass mirror's; at most `max` in all (a
// walk asks for no more than its budget allows).
std::vector<QBChild> children(const QBAny& value, size_t max = SIZE_MAX);
// Follows labels, unwrapping an optional ("some") on the way; none when a
// label is missing.
QBAny at(const QBAny& value, const std::vector<std::string>& path);
using Predicate = std::function<bool(const QBChild&)>;
// Depth first (at most 40 levels, `budget` children in all): the first
// child value whose child satisfies the predicate; none otherwise.
QBAny first(const QBAny& value, int budget, const Predicate& predicate);

struct Route {
  std::string value;
  std::optional<std::string> unwrapped;
};
// The children a route or link walk may look at in all.
constexpr int kWalkVisits = 4000;
Route routeOf(const QBAny& value);
std::vector<std::string> appTypes(const std::string& text);
struct Key {
  std::string key, via;
};
Key routeKey(const Route& route, const std::vector<std::string>& types);
// Text up to the first "<".
std::string withoutGenerics(const std::string& typeName);

}  // namespace qbreflect

// {"ms", "key" (when found), "via"}: the root view of a hosting controller,
// named within `depth` steps down the view labels.
QBJson QBReflectRoot(const QBObj& controller, int depth);
// The qualified name (without generic arguments) of one of the app's own
// view types; none for any other type and for none.
std::optional<std::string> QBAppViewType(const void* type);
// The URL a link element holds (its "link" child), or none.
std::optional<std::string> QBLinkURL(const QBObj& object);

// C entry points: JSON or plain text the caller frees with free(), or none.
// Objects are passed as the agent's handles.
extern "C" {
char* quobel_reflect_root(const QBObj* object, long depth);
char* quobel_app_view_type(const void* type);
char* quobel_link_url(const QBObj* object);
}
