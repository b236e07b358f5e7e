/*
 * Reads Swift values at run time to find which app type a screen, route or link holds.
 * QBReflectRoot follows known wrapper labels down from a controller and, failing a direct hit,
 * falls back to a lazy view's value through routeOf and routeKey, or to a single app type in the
 * last generic signature. QBAppViewType judges a type by its metadata and remembers its answers,
 * and QBLinkURL looks for an address. Walks through unknown values are bounded by depth and by a
 * visit budget, and open a class instance once.
 */
#include "front/reflect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/env.h"
#include "platform/bundle_seam.h"

namespace qbreflect {

namespace {

const char* const kSystemModules[] = {"SwiftUI", "SwiftUICore", "Swift",       "UIKit",          "Foundation",
                                      "Combine", "CoreFoundation", "_Concurrency", "Observation", "__C",
                                      "AttributeGraph", "CoreGraphics", "QuartzCore", "Dispatch", "ObjectiveC",
                                      "os",      "MapKit",       "WebKit",      "AVKit",          "PhotosUI",
                                      "Charts"};

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Bytes from 0x80 up count as letters, so a name with non-ASCII characters in UTF-8 stays one
// token.
bool isLetter(unsigned char c) { return std::isalpha(c) || c >= 0x80; }
bool isTokenChar(unsigned char c) { return isLetter(c) || std::isdigit(c) || c == '_' || c == '.'; }

struct FirstWalk {
  int budget;
  std::unordered_set<const void*> visited;
  const Predicate& predicate;
};

// Depth first: a child is tested before its own descendants, and the starting value is not tested
// at all.
QBAny firstAt(const QBAny& value, int depth, FirstWalk& w) {
  if (w.budget < 1 || depth > 40) return nullptr;
  // Class instances have an address and can form cycles; other values have none and are entered
  // each time.
  if (const void* self = QBInstanceAddress(value))
    if (!w.visited.insert(self).second) return nullptr;
  for (const QBChild& c : children(value, size_t(std::max(w.budget, 0)))) {
    if (--w.budget < 0) return nullptr;
    if (w.predicate(c)) return c.value;
    if (QBAny found = firstAt(c.value, depth + 1, w)) return found;
  }
  return nullptr;
}

}  // namespace

std::string module(const std::string& name) {
  // Leading parentheses are skipped, so the tuple "(App.Home, Swift.Int)" gives "App". A name
  // without a dot or generic arguments is its own module.
  size_t start = name.find_first_not_of('(');
  if (start == std::string::npos) return {};
  size_t end = name.find_first_of(".<", start);
  return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool isAppType(const std::string& name) {
  if (startsWith(name, "(")) return false;
  std::string m = module(name);
  if (m.empty() || startsWith(name, "Swift.") || m[0] == '_') return false;
  // Whole module names are compared, so an app module called "ChartsDemo" is not taken for
  // "Charts".
  return std::none_of(std::begin(kSystemModules), std::end(kSystemModules), [&](const char* s) { return m == s; });
}

std::string typeNameOf(const QBAny& value) { return QBTypeName(QBTypeOfValue(value)); }

std::string withoutGenerics(const std::string& name) { return name.substr(0, name.find('<')); }

std::string caseName(const QBAny& value) {
  if (QBMirrorStyle(value) != QBDisplayStyle::enumeration) return {};
  // A case with a payload has one child labelled by the case: the same name
  // the description starts with, without describing a payload that may be
  // huge or deeply nested.
  std::vector<QBChild> payload = children(value, 1);
  if (payload.size() == 1 && !payload[0].label.empty()) return payload[0].label;
  std::string text = QBDescribe(value);
  return text.substr(0, text.find('('));
}

std::vector<QBChild> children(const QBAny& value, size_t max) {
  std::vector<QBChild> out;
  for (size_t level = 0; out.size() < max; ++level) {
    // Levels are read until one is none; an empty level does not end the loop. Each call asks for
    // no more than is still missing, so the result keeps to the maximum if the reader does.
    std::optional<std::vector<QBChild>> kids = QBMirrorChildren(value, level, max - out.size());
    if (!kids) break;
    if (out.empty())
      out = std::move(*kids);
    else
      out.insert(out.end(), kids->begin(), kids->end());
  }
  return out;
}

QBAny at(const QBAny& value, const std::vector<std::string>& path) {
  QBAny current = value;
  for (const std::string& label : path) {
    if (!current) return nullptr;
    std::vector<QBChild> kids = children(current);
    // An optional is stepped through without being named in the path, one layer per label, unless
    // the path itself asks for "some".
    if (kids.size() == 1 && kids[0].label == "some" && label != "some") kids = children(kids[0].value);
    auto it = std::find_if(kids.begin(), kids.end(), [&](const QBChild& c) { return c.label == label; });
    if (it == kids.end()) return nullptr;
    current = it->value;
  }
  return current;
}

QBAny first(const QBAny& value, int budget, const Predicate& predicate) {
  FirstWalk w{budget, {}, predicate};
  return firstAt(value, 0, w);
}

Route routeOf(const QBAny& value) {
  Route r;
  std::string typeName = typeNameOf(value);
  std::string name = caseName(value);
  // A string route gives its text as the name only if it has at most 40 bytes and no digit:
  // "settings" is used, "order12" leaves just the type name.
  if (name.empty())
    if (std::optional<std::string> s = QBAnyString(value);
        s && s->size() <= 40 && s->find_first_of("0123456789") == std::string::npos)
      name = *s;
  // Breadth first, four child levels, within one visit budget; a class
  // instance is looked into once however often it is reached.
  std::deque<std::pair<QBAny, int>> queue{{value, 0}};
  std::unordered_set<const void*> visited;
  int budget = kWalkVisits;
  while (!queue.empty()) {
    auto [x, d] = queue.front();
    queue.pop_front();
    std::string t = typeNameOf(x);
    // The value itself and nested values of its own type are passed over, so the result is the
    // first different app type inside a wrapper. With an enum case it reads like
    // "App.Screen.detail".
    if (d >= 1 && isAppType(t) && t != typeName) {
      std::string c = caseName(x);
      r.unwrapped = c.empty() ? t : t + "." + c;
      break;
    }
    // Values at depth 4 are still tested above, but no longer opened.
    if (d > 3) continue;
    if (const void* self = QBInstanceAddress(x))
      if (!visited.insert(self).second) continue;
    for (QBChild& c : children(x, size_t(std::max(budget, 0)))) {
      if (budget-- < 1) break;
      queue.emplace_back(std::move(c.value), d + 1);
    }
  }
  r.value = name.empty() ? typeName : typeName + "." + name;
  return r;
}

std::vector<std::string> appTypes(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isLetter(c) && c != '_') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && isTokenChar(static_cast<unsigned char>(text[j]))) ++j;
    // Takes the longest run of name characters: "SwiftUI.ModifiedContent<App.Home, Swift.Int>"
    // yields three dotted tokens, of which "App.Home" is kept.
    std::string token = text.substr(i, j - i);
    i = j;
    size_t a = token.find_first_not_of('.'), b = token.find_last_not_of('.');
    if (a == std::string::npos) continue;
    token = token.substr(a, b - a + 1);
    if (token.find('.') != std::string::npos && isAppType(token) &&
        std::find(out.begin(), out.end(), token) == out.end())
      out.push_back(token);
  }
  return out;
}

Key routeKey(const Route& route, const std::vector<std::string>& types) {
  // A type found inside the route is the most specific, then a single type in the signature. With
  // none or several types the signature is ambiguous and the route's own value is used.
  if (route.unwrapped) return {"route:" + withoutGenerics(*route.unwrapped), "lazy-route"};
  if (types.size() == 1) return {types[0], "signature"};
  return {"route:" + route.value, "lazy-value"};
}

}  // namespace qbreflect

using namespace qbreflect;

namespace {

// The order is a priority: if a value has both "content" and "rootView", "rootView" is followed
// whatever their order among the children.
const char* const kViewLabels[] = {"host", "_rootView", "rootView", "storage", "view",         "content",
                                   "some", "_tree",     "root",     "base",    "first",        "second",
                                   "trueContent", "falseContent", "body", "destination"};

double elapsedSince(double start) { return QBUptimeMs() - start; }

char* copyOut(const std::string& s) {
  // The buffer comes from malloc and passes to the caller, who releases it with free. It is null
  // when the allocation fails.
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

}  // namespace

QBJson QBReflectRoot(const QBObj& controller, int depth) {
  double start = QBUptimeMs();
  QBAny current = QBAnyOfObject(controller);
  std::vector<std::string> path;
  std::optional<Route> route;
  std::optional<std::string> found;
  for (int i = 0; i < depth && current; ++i) {
    std::vector<QBChild> kids = children(current);
    const QBChild* pick = nullptr;
    for (const char* label : kViewLabels) {
      auto it = std::find_if(kids.begin(), kids.end(), [&](const QBChild& c) { return c.label == label; });
      if (it != kids.end()) {
        pick = &*it;
        break;
      }
    }
    // An only child is followed whatever its label, since there is no other way down.
    if (!pick && kids.size() == 1) pick = &kids[0];
    // The first lazy view's value is noted before the walk can stop for want of a child. The walk
    // then goes on, and an app type found further down still takes precedence.
    if (!route && !kids.empty() && typeNameOf(current).find("ParameterizedLazyView") != std::string::npos) {
      auto v = std::find_if(kids.begin(), kids.end(), [](const QBChild& c) { return c.label == "value"; });
      if (v != kids.end()) route = routeOf(v->value);
    }
    if (!pick) break;
    std::string t = typeNameOf(pick->value);
    path.push_back(pick->label + ":" + t);
    if (isAppType(t)) {
      found = t;
      break;
    }
    // The value is copied out here because the pick points into the children, which end with this
    // round.
    current = pick->value;
  }
  QBJson out = QBJson::object();
  if (found) {
    out["key"] = withoutGenerics(*found);
    out["via"] = "directed";
  } else {
    std::vector<std::string> types;
    if (!path.empty()) {
      const std::string& last = path.back();
      // Only the type of the last step is searched: ending at
      // "content:SwiftUI.ModifiedContent<App.Home, Swift.Int>" gives the single type "App.Home"
      // and so a "signature" key.
      types = appTypes(last.substr(last.find(':') + 1));
    }
    if (route) {
      Key k = routeKey(*route, types);
      out["key"] = k.key;
      out["via"] = k.via;
    } else if (types.size() == 1) {
      out["key"] = types[0];
      out["via"] = "signature";
    } else {
      out["via"] = "none";
    }
  }
  out["ms"] = elapsedSince(start);
  return out;
}

std::optional<std::string> QBAppViewType(const void* type) {
  // A type that is none has no kind word to read: no answer, nothing cached.
  if (!type) return std::nullopt;
  // An empty string records that a type is no app view, so a refusal is not worked out again. The
  // map has no lock, and calls must stay on one thread.
  static std::unordered_map<const void*, std::string> cache;
  if (auto it = cache.find(type); it != cache.end()) {
    if (it->second.empty()) return std::nullopt;
    return it->second;
  }
  // The closing slash makes the prefix test stop at the bundle's folder, so "/x/Demo.app2/lib"
  // does not match "/x/Demo.app".
  static const std::string appBundle = QBMainBundlePath() + "/";
  static void* const conforms = QBSymbol("swift_conformsToProtocol");
  static void* const viewProtocol = QBSymbol("$s7SwiftUI4ViewMp");
  std::string answer;
  uintptr_t kind = QBReadWord(type, 0);
  // Word 1 is taken as a descriptor for these two kinds alone; with another kind the answer stays
  // empty.
  const void* descriptor = (kind == 0x200 || kind == 0x201) ? reinterpret_cast<const void*>(QBReadWord(type, 1)) : nullptr;
  if (descriptor) {
    std::optional<std::string> image = QBImageOfAddress(descriptor);
    // Code anywhere under the bundle passes, embedded frameworks included. Both looked-up symbols
    // must exist before the conformance call.
    if (image && image->compare(0, appBundle.size(), appBundle) == 0 && conforms && viewProtocol) {
      using Conforms = const void* (*)(const void*, const void*);
      if (reinterpret_cast<Conforms>(conforms)(type, viewProtocol)) {
        std::string name = QBTypeName(type);
        if (isAppType(name)) answer = withoutGenerics(name);
      }
    }
  }
  // The whole cache is dropped once it holds more than 4000 types; the answer is a local copy and
  // is stored afterwards.
  if (cache.size() > 4000) cache.clear();
  cache[type] = answer;
  if (answer.empty()) return std::nullopt;
  return answer;
}

namespace {

struct LinkWalk {
  int budget = kWalkVisits;
  std::unordered_set<const void*> visited;
};

std::optional<std::string> findURL(const QBAny& value, int depth, LinkWalk& w) {
  if (std::optional<std::string> u = QBAnyURL(value)) return u;
  // A string settles its branch: without a usable scheme it gives none and is not opened further.
  if (std::optional<std::string> s = QBAnyString(value)) return QBURLStringWithScheme(*s);
  // A value at depth 5 is still tested as a URL or string, but its children are not read.
  if (depth >= 5) return std::nullopt;
  if (const void* self = QBInstanceAddress(value))
    if (!w.visited.insert(self).second) return std::nullopt;
  for (const QBChild& c : children(value, size_t(std::max(w.budget, 0)))) {
    if (w.budget-- < 1) return std::nullopt;
    if (std::optional<std::string> u = findURL(c.value, depth + 1, w)) return u;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> QBLinkURL(const QBObj& object) {
  if (!object) return std::nullopt;
  std::vector<QBChild> kids = children(QBAnyOfObject(object));
  // Only the child labelled "link" is searched, so an address held elsewhere in the object is not
  // reported.
  auto it = std::find_if(kids.begin(), kids.end(), [](const QBChild& c) { return c.label == "link"; });
  if (it == kids.end()) return std::nullopt;
  LinkWalk w;
  return findURL(it->value, 0, w);
}

extern "C" {

char* quobel_reflect_root(const QBObj* object, long depth) {
  if (!object || depth < 0) return nullptr;
  // The depth is capped at 1048576 before it is narrowed, so a large long cannot turn into a
  // negative int. The caller frees the returned text.
  return copyOut(QBReflectRoot(*object, int(std::min<long>(depth, 1 << 20))).dump());
}

char* quobel_app_view_type(const void* type) {
  std::optional<std::string> name = QBAppViewType(type);
  // Null stands for no app view as well as for a failed allocation; other results are the caller's
  // to free.
  return name ? copyOut(*name) : nullptr;
}

char* quobel_link_url(const QBObj* object) {
  std::optional<std::string> u = object ? QBLinkURL(*object) : std::nullopt;
  return u ? copyOut(*u) : nullptr;
}

}  // extern "C"
