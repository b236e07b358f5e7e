/*
 * Works out which screen the app shows and gives it a text key, then compares such keys with one
 * another and with requested names. QBScreenCurrent asks for the front controller and the trail of
 * controllers leading to it, and screenOf turns these into a JSON object with "key" and "source".
 * Hosting controllers go through several naming steps in hostingScreen, and a reply from the app's
 * Compose reader can replace the result. Names found by reflection are cached on the controller as
 * text, while the module name and the reader class are looked up once per process. The comparison
 * functions work on strings alone, but the rest needs the main thread.
 */
#include "front/screen_key.h"

#include <optional>

#include "core/regex.h"
#include "front/front.h"
#include "front/graph_search.h"
#include "front/names.h"
#include "front/reflect.h"
#include "front/stack_route.h"
#include "loc/unicode_text.h"
#include "platform/front_seam.h"
#include "screen/traversal.h"

namespace {

// compare() cuts the range to the text's length, so a text shorter than the prefix is simply
// unequal and needs no length check.
bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
bool isAsciiCapital(char c) { return c >= 'A' && c <= 'Z'; }

// The text split at white space and line ends (the set trimming uses),
// empty pieces dropped, joined with "_".
std::string clean(const std::string& text) {
  // Trimming comes first so that blanks at the ends do not become "_": " Order  Detail " gives
  // "Order_Detail".
  static const QBRegex blanks("[\\u0009-\\u000D\\u0085\\p{Zs}\\p{Zl}\\p{Zp}]+");
  return blanks.replaceAll(QBTrimWhitespaceAndNewlines(text), "_");
}

// The text after one leading "Module." segment when what follows starts
// with a capital letter; none otherwise.
std::optional<std::string> withoutFirstSegment(const std::string& text) {
  // Only one segment goes: "Shop.Cart.Item" gives "Cart.Item". A dot at the very start or end
  // gives none, so the result is never empty.
  size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size()) return std::nullopt;
  if (!isAsciiCapital(text[dot + 1])) return std::nullopt;
  return text.substr(dot + 1);
}

// Either side may carry the module. "Shop.Cart" matches "Cart" by its shortened form, and
// "Shop.Cart" also matches "Store.Cart", because both shorten to the same text.
bool sameUnderSegments(const std::string& a, const std::string& b, const std::optional<std::string>& sa,
                       const std::optional<std::string>& sb) {
  return (sa && *sa == b) || (sb && *sb == a) || (sa && sb && *sa == *sb);
}

bool isString(const QBJson& o, const char* key) { return o.is_object() && o.contains(key) && o[key].is_string(); }

}  // namespace

std::string QBSwiftModuleName(const std::string& executable) {
  // One "_" per character that is not kept; a multi-byte UTF-8 sequence is
  // one character.
  std::string out;
  for (size_t i = 0; i < executable.size(); ++i) {
    char c = executable[i];
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // Bytes of the form 10xxxxxx continue a UTF-8 character. They add nothing, so a two-byte
    // letter leaves the single "_" of its first byte.
    bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    if (keep)
      out += c;
    else if (!continuation)
      out += '_';
  }
  // "2048" becomes "_2048", as an identifier cannot begin with a digit. QBSameScreenKey accepts a
  // leading "_" in a module segment for such names.
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(0, "_");
  return out;
}

// With module "Shop", "route:Shop.Detail" gives "route:Detail". The size test leaves a bare
// "route:Shop." whole instead of cutting it down to an empty route.
std::string QBRouteKeyWithoutModule(const std::string& key, const std::string& module) {
  if (module.empty()) return key;
  std::string prefix = "route:" + module + ".";
  if (startsWith(key, prefix) && key.size() > prefix.size()) return "route:" + key.substr(prefix.size());
  return key;
}

// Route keys are handed over first because their module stands after "route:" and not at the start
// of the key.
std::string QBKeyWithoutModule(const std::string& key, const std::string& module) {
  if (startsWith(key, "route:")) return QBRouteKeyWithoutModule(key, module);
  if (module.empty()) return key;
  std::string prefix = module + ".";
  if (startsWith(key, prefix) && key.size() > prefix.size()) return key.substr(prefix.size());
  return key;
}

// Both keys must be routes; the six characters cut off are "route:". "route:Shop.Detail" and
// "route:Detail" are the same route.
bool QBSameRouteKey(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!startsWith(a, "route:") || !startsWith(b, "route:")) return false;
  std::string ra = a.substr(6), rb = b.substr(6);
  return sameUnderSegments(ra, rb, withoutFirstSegment(ra), withoutFirstSegment(rb));
}

// A route never equals a plain key, since QBSameRouteKey wants the prefix on both sides. Other
// keys holding ":" or "/", such as "stack-root:1", match only when identical.
bool QBSameScreenKey(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (startsWith(a, "route:") || startsWith(b, "route:")) return QBSameRouteKey(a, b);
  if (a.find_first_of(":/") != std::string::npos || b.find_first_of(":/") != std::string::npos) return false;
  // The leading segment may be dropped only when it starts with a capital or "_", so "com.Example"
  // keeps its "com" while "Shop.Home" shortens to "Home".
  auto segmentOf = [](const std::string& k) -> std::optional<std::string> {
    if (k.empty() || !(k[0] == '_' || isAsciiCapital(k[0]))) return std::nullopt;
    return withoutFirstSegment(k);
  };
  return sameUnderSegments(a, b, segmentOf(a), segmentOf(b));
}

bool QBScreenNamed(const QBJson& screen, const std::string& name) {
  for (const char* field : {"key", "presented_key"}) {
    if (!isString(screen, field)) continue;
    std::string k = screen[field].get<std::string>();
    if (k == name || QBSameScreenKey(k, name)) return true;
  }
  // "stack-root:2" also finds a stack root that has a real view name as its key, because
  // hostingScreen stores the number under "stack" in either case.
  constexpr std::string_view kStackRoot = "stack-root:";
  if (!startsWith(name, kStackRoot) || !isString(screen, "source") || screen["source"] != "stack_root") return false;
  std::string digits = name.substr(kStackRoot.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!screen.contains("stack") || !screen["stack"].is_number()) return false;
  // Numbers compare: leading zeros do not matter.
  size_t first = digits.find_first_not_of('0');
  std::string value = first == std::string::npos ? "0" : digits.substr(first);
  // The largest signed 64-bit number has 19 digits, so a longer one cannot equal a stored integer.
  if (value.size() > 19) return false;
  double stack = screen["stack"].get<double>();
  if (screen["stack"].is_number_integer()) return std::to_string(screen["stack"].get<int64_t>()) == value;
  // A stack number held as floating point must be whole: 2.0 answers to "2", while 2.5 fails the
  // second test.
  return std::to_string(static_cast<uint64_t>(stack)) == value && double(static_cast<uint64_t>(stack)) == stack;
}

// --- main thread ------------------------------------------------------------------------------

namespace {

constexpr int64_t kBackground = 2;
// Only the address of this byte matters. hostingScreen must use the same one for reading and
// storing, or the cache is never found.
const char kKeyTag = 0;  // the associated-object key of cached hosting screens

using Trail = std::vector<QBObj>;

// The key is null and not absent. Callers test it with isString, so a screen without a name gives
// no own key and no "presented_key".
QBJson noScreen(const char* reason) { return {{"key", nullptr}, {"source", "none"}, {"reason", reason}}; }

// The string is allocated once and never freed, so it stays usable until the process ends. Without
// an executable name it is empty, and the key functions then return keys unchanged.
const std::string& appModule() {
  static const std::string* module = [] {
    std::optional<std::string> exe = QBMainBundleExecutable();
    return new std::string(exe ? QBSwiftModuleName(*exe) : std::string());
  }();
  return *module;
}

// The app's Compose reader class, found once: the first class whose name
// ends with "QbxKt" and that answers the class method "qbx".
const std::optional<std::string>& composeReader() {
  // A failed search is remembered too, so the class list is walked at most once and a class loaded
  // later is not noticed.
  static const std::optional<std::string>* reader = [] {
    for (const std::string& name : QBClassListNames())
      if (name.size() >= 5 && name.compare(name.size() - 5, 5, "QbxKt") == 0 && QBClassRespondsTo(name, "qbx"))
        return new std::optional<std::string>(name);
    return new std::optional<std::string>();
  }();
  return *reader;
}

// No reader, no text, unreadable JSON and JSON that is not an object all come back as none, and
// screenOf then keeps the screen it already has.
std::optional<QBJson> composeCall(const char* method) {
  const std::optional<std::string>& reader = composeReader();
  if (!reader) return std::nullopt;
  std::optional<std::string> text = QBClassStringCall(*reader, method);
  if (!text) return std::nullopt;
  // The app's own answer, still bounded: a deep value would be copied and
  // freed recursively.
  bool tooDeep = false;
  std::optional<QBJson> parsed = QBParseJSONBounded(*text, tooDeep);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::string nonEmptyString(const QBJson& o, const char* key) {
  if (!isString(o, key)) return {};
  return o[key].get<std::string>();
}

// Looks for visible navigation in a controller and its descendants, seven levels in all (depth 0
// to 6). A navigation controller with two or more entries counts even when its bar is hidden; with
// fewer, the bar must be on show in a window. A tab bar must also not be faded out.
bool holdsNavigation(const QBObj& c, int depth) {
  if (!c || depth == 7) return false;
  if (QBIsKindOf(c, "UINavigationController")) {
    if (QBNavigationViewControllers(c).size() >= 2) return true;
    QBObj bar = QBNavigationBar(c);
    if (!QBIsNavigationBarHidden(c) && bar && QBViewWindow(bar) && !QBIsHidden(bar)) return true;
  }
  if (QBIsKindOf(c, "UITabBarController")) {
    QBObj bar = QBTabBar(c);
    if (bar && QBViewWindow(bar) && !QBIsHidden(bar) && QBAlpha(bar) >= 0.01) return true;
  }
  for (const QBObj& child : QBChildViewControllers(c))
    if (holdsNavigation(child, depth + 1)) return true;
  return false;
}

// The class name is demangled first because the test looks for the generic's "<". The view test
// catches hosting controllers whose class name does not show it.
bool isHostingVC(const QBObj& c) {
  return QBDemangle(QBClassName(c)).find("HostingController<") != std::string::npos ||
         QBIsHostingView(QBControllerView(c));
}

bool hostsCompose(const QBObj& c, int depth) {
  if (!c || !QBClassExists(QBComposeHostClassName)) return false;
  if (QBIsKindOf(c, QBComposeHostClassName)) return true;
  // This test follows the class test, so a Compose host five levels down is still found, but
  // nothing below it is searched. Children whose view is not loaded or not in a window are
  // skipped.
  if (depth > 4) return false;
  for (const QBObj& child : QBChildViewControllers(c)) {
    QBObj view = QBViewIfLoaded(child);
    if (view && QBViewWindow(view) && hostsCompose(child, depth + 1)) return true;
  }
  return false;
}

// The root view reflection of a hosting controller: its key and the way it
// was found ("directed", "signature", "lazy-route", "lazy-value", "none").
struct Reflection {
  std::string key;
  std::string via;
};
Reflection reflectRoot(const QBObj& c) {
  QBJson r = QBReflectRoot(c, 24);
  return {nonEmptyString(r, "key"), nonEmptyString(r, "via")};
}

std::optional<size_t> indexIn(const std::vector<QBObj>& list, const QBObj& o) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == o) return i;
  return std::nullopt;
}

// Tries the names in order: cache, root view reflection, pushed value, graphKey. Only the first
// controller of a navigation stack goes further, taking the name of a hosting controller above it
// or a number, so only a stack root is sure of a result.
std::optional<QBJson> hostingScreen(const QBObj& c, const Trail& trail) {
  // The cached object of a hosting controller named by reflection; the
  // caller gets a copy and the cache never changes once stored.
  if (std::optional<std::string> cached = QBAssociatedString(c, &kKeyTag)) {
    // Parsing is told not to throw. Text that does not give an object is ignored, and the
    // controller is named afresh.
    QBJson parsed = QBJson::parse(*cached, nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  Reflection r = reflectRoot(c);
  QBObj nav = QBNavigationController(c);
  std::vector<QBObj> stack = nav ? QBNavigationViewControllers(nav) : std::vector<QBObj>();
  // A pushed destination of a navigation stack is named by the value that
  // was pushed.
  std::optional<size_t> idx = nav ? indexIn(stack, c) : std::nullopt;
  // Index 0 is the root of the stack, which no value pushed. A "lazy-" result already names a
  // route and is kept, as is the reflected name when the stack route has no key.
  if (idx && *idx != 0 && r.via.rfind("lazy-", 0) != 0 &&
      QBDemangle(QBClassName(c)).find("NavigationStackHostingController") != std::string::npos) {
    QBJson sr = QBReflectStackRoute(c, int64_t(*idx));
    if (std::string key = nonEmptyString(sr, "key"); !key.empty()) r = {key, nonEmptyString(sr, "via")};
  }
  if (!r.key.empty()) {
    std::string source = (r.via == "lazy-route" || r.via == "lazy-value") ? "route" : "view";
    QBJson screen = {{"key", QBKeyWithoutModule(clean(r.key), appModule())}, {"source", source}};
    QBSetAssociatedString(c, &kKeyTag, screen.dump());
    return screen;
  }

  // Nothing from here on is cached, so a later call tries reflection again and can still find a
  // better name.
  std::optional<std::string> t = graphKey(c);
  bool stackRoot = nav && !stack.empty() && stack.front() == c;
  if (!stackRoot) {
    if (t && !t->empty()) return QBJson{{"key", QBKeyWithoutModule(clean(*t), appModule())}, {"source", "view"}};
    return std::nullopt;
  }
  std::string u = t ? *t : std::string();
  if (u.empty()) {
    // Starts just before this controller and goes back towards the start of the trail, or from its
    // end when the controller is not on it. Names found through a lazy route or value are passed
    // over.
    std::optional<size_t> own = indexIn(trail, c);
    for (size_t i = own ? *own : trail.size(); i-- > 0;) {
      if (!isHostingVC(trail[i])) continue;
      Reflection above = reflectRoot(trail[i]);
      if (!above.key.empty() && (above.via == "directed" || above.via == "signature")) {
        u = above.key;
        break;
      }
    }
  }
  // n is the place of this navigation controller among those on the trail, counted from 1. As the
  // second one it gives "stack-root:2"; when it is not on the trail, it gets the number after the
  // last one counted.
  int64_t n = 0, navs = 0;
  for (const QBObj& x : trail) {
    if (!QBIsKindOf(x, "UINavigationController")) continue;
    ++navs;
    if (x == nav) {
      n = navs;
      break;
    }
  }
  if (n == 0) n = navs + 1;
  std::string key = u.empty() ? "stack-root:" + std::to_string(n) : QBKeyWithoutModule(clean(u), appModule());
  return QBJson{{"key", key}, {"source", "stack_root"}, {"stack", n}};
}

// An alert is answered at once, before any Compose check. For other controllers the UIKit or
// SwiftUI answer is made first, because it remains the result when there is no Compose host or its
// reader gives neither a route nor a composable.
QBJson screenOf(const QBObj& c, const Trail& trail) {
  if (!c) return noScreen("no window has a controller");
  if (QBIsKindOf(c, "UIAlertController")) return {{"key", "alert"}, {"source", "alert"}};
  QBJson screen;
  if (!isHostingVC(c)) {
    screen = {{"key", clean(QBDemangle(QBClassName(c)))}, {"source", "controller"}};
  } else if (std::optional<QBJson> hosted = hostingScreen(c, trail)) {
    screen = *hosted;
  } else {
    screen = noScreen("a SwiftUI screen with no type or route to read");
  }
  if (!hostsCompose(c, 0)) return screen;
  std::optional<QBJson> d = composeCall("qbx");
  if (!d) return screen;
  QBJson over;
  if (std::string r = nonEmptyString(*d, "r"); !r.empty())
    over = {{"key", clean(r)}, {"source", "route"}};
  else if (std::string comp = nonEmptyString(*d, "c"); !comp.empty())
    over = {{"key", clean(comp)}, {"source", "composable"}};
  else
    return screen;
  // "was" keeps the replaced key, and only when it differs from the Compose one.
  if (isString(screen, "key") && screen["key"] != over["key"]) over["was"] = screen["key"];
  return over;
}

}  // namespace

// Only collects the facts; QBPresentedKeepsScreen decides. The presenter's view is asked for only
// if already loaded, so the question itself does not load one.
bool QBKeepsScreen(const QBObj& c) {
  QBObj presenter = QBPresentingViewController(c);
  if (!presenter) return false;
  QBObj pc = QBPresentationController(c);
  QBObj presenterView = QBViewIfLoaded(presenter);
  return QBPresentedKeepsScreen(QBClassChain(c), pc && QBShouldRemovePresentersView(pc),
                                presenterView && QBViewWindow(presenterView), holdsNavigation(c, 0));
}

std::optional<QBJson> QBScreenUnder(const QBObj& c) {
  if (!QBPresentingViewController(c)) return std::nullopt;
  Trail trail;
  QBObj under = QBFrontVCUnder(c, &trail);
  return screenOf(under, trail);
}

std::optional<std::string> QBOwnKey(const QBObj& c) {
  Trail trail;
  // The trail is passed by reference, so it is filled before screenOf runs, whatever order the
  // arguments are evaluated in.
  QBJson s = screenOf(QBFrontVCFrom(c, &trail), trail);
  if (!isString(s, "key")) return std::nullopt;
  return s["key"].get<std::string>();
}

QBJson QBScreenCurrent() {
  if (QBApplicationState() == kBackground) return noScreen("the app is in the background");
  Trail trail;
  QBObj front = QBFrontVC(&trail);
  QBJson current = screenOf(front, trail);
  QBObj key = QBKeyWindow();
  QBObj top = QBTopPresented(key ? QBRootViewController(key) : nullptr);
  if (!top || !QBPresentingViewController(top)) return current;
  QBObj keeper;
  // Walks from the topmost presented controller towards the root for as long as each one keeps the
  // screen. If the root presents A, A presents B and both keep it, keeper ends as A and the root's
  // screen is reported. If only B keeps it, the screen under B is reported; if B does not, the
  // front screen stands.
  for (QBObj x = top; QBKeepsScreen(x);) {
    keeper = x;
    QBObj p = QBPresentingViewController(x);
    if (!QBPresentingViewController(p)) break;
    x = p;
  }
  if (!keeper) return current;
  std::optional<QBJson> under = QBScreenUnder(keeper);
  // A screen below without a key would tell less than the front one, so the front screen is
  // returned instead.
  if (!under || !isString(*under, "key")) return current;
  QBJson result = *under;
  if (isString(current, "key") && current["key"] != result["key"]) result["presented_key"] = current["key"];
  return result;
}

std::optional<QBJson> QBComposeElements() { return composeCall("qby"); }
std::optional<QBJson> QBComposeLayer() { return composeCall("qbz"); }
