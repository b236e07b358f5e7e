/*
 * Names the thing in front and builds the object that describes it in a reading. QBFrontJSON
 * settles kind, name and covered screen, using QBFrontName for the name and the app's Compose
 * layer when no controller or window gave a kind. QBFrontWebJSON takes such an object and marks it
 * as web content when the reading holds none of the page's elements. The pure helpers shape the
 * results and treat empty text as no name.
 */
#include "front/names.h"

#include <algorithm>
#include <cmath>

#include "front/screen_key.h"
#include "loc/unicode_text.h"
#include "platform/front_seam.h"
#include "platform/target_seam.h"
#include "platform/ui_seam.h"
#include "screen/traversal.h"

const char* const QBComposeHostClassName = "ComposeHostingViewController";

namespace {

constexpr const char* kComposeLayerView = "androidx.compose.ui.scene.UIKitComposeSceneLayerView";
constexpr int kIdentifierBudget = 4000;
constexpr int kIdentifierDepth = 40;
constexpr int64_t kChildrenMax = 500;

bool chainContains(const std::vector<std::string>& chain, std::initializer_list<const char*> names) {
  for (const std::string& c : chain)
    for (const char* n : names)
      if (c == n) return true;
  return false;
}

// A null view is not shown. The alpha test is negated, so a value that is not a number counts as
// shown.
bool shown(const QBObj& view) { return view && !QBIsHidden(view) && !(QBAlpha(view) < 0.01); }

// The app's own key of the controller, or its demangled class name.
std::optional<std::string> typeOf(const QBObj& keyed, const QBObj& named) {
  // The two controllers may differ: for a presented container QBFrontName takes the key from the
  // outer one and the class name from the one inside it.
  if (auto k = QBOwnKey(keyed)) return k;
  return QBDemangle(QBClassName(named));
}

QBObj loadedViewOr(const QBObj& controller, const QBObj& fallback) {
  QBObj v = QBViewIfLoaded(controller);
  return v ? v : fallback;
}

// JSON has no form for infinity or NaN, so such a coordinate is sent as 0.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

// --- pure ---

QBJson QBFrontReply(const std::optional<std::string>& kind, const std::optional<std::string>& name,
                    const std::optional<std::string>& over, bool settled) {
  if (!kind || kind->empty()) return nullptr;
  QBJson out = {{"kind", *kind}};
  if (name && !name->empty()) out["name"] = *name;
  if (over && !over->empty()) out["over"] = *over;
  if (!settled) out["settled"] = false;
  return out;
}

QBJson QBOverlayWindowReply(const std::optional<std::string>& name) {
  QBJson out = {{"kind", "overlay"}};
  if (name && !name->empty()) out["name"] = *name;
  return out;
}

std::optional<std::string> QBFrontNameOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = QBTrimWhitespaceAndNewlines(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> QBContainerName(const std::optional<std::string>& identifier,
                                           const std::optional<std::string>& typeName) {
  if (auto n = QBFrontNameOf(identifier)) return n;
  if (!typeName || typeName->empty()) return std::nullopt;
  // Generic arguments go first because they contain dots themselves: "App.Feed.Row<Swift.Int>"
  // becomes "App.Feed.Row", then "Row". Cutting at the last dot first would give "Int>".
  std::string t = typeName->substr(0, typeName->find('<'));
  size_t dot = t.rfind('.');
  if (dot != std::string::npos) t = t.substr(dot + 1);
  if (t.empty()) return std::nullopt;
  return t;
}

bool QBFrontNameSkips(const std::vector<std::string>& chain) {
  return chainContains(chain, {"UINavigationBar", "UIToolbar", "UITabBar"});
}

bool QBWebControllerClass(const std::vector<std::string>& chain) {
  return chainContains(chain, {"SFSafariViewController", "SFAuthenticationViewController"});
}

QBJson QBFrontWeb(const QBJson& object, const QBRect& rect) {
  if (!object.is_object()) return nullptr;
  QBJson out = object;
  out["web"] = true;
  out["frame"] = QBJson::array({finiteOrZero(rect.origin.x), finiteOrZero(rect.origin.y), finiteOrZero(rect.size.width),
                                finiteOrZero(rect.size.height)});
  return out;
}

std::optional<QBJson> QBComposeLayerFront(const QBJson& map) {
  if (!map.is_object() || !map.contains("k") || !map["k"].is_string()) return std::nullopt;
  std::string k = map["k"].get<std::string>();
  // An unknown kind rejects the whole description, while a missing, blank or non-string name only
  // leaves the name out.
  if (k != "sheet" && k != "dialog" && k != "popup") return std::nullopt;
  QBJson out = {{"kind", k}};
  if (map.contains("n") && map["n"].is_string())
    if (auto n = QBFrontNameOf(map["n"].get<std::string>())) out["name"] = *n;
  return out;
}

bool QBComposeLayerViewClass(const std::string& className) { return className.find(kComposeLayerView) != std::string::npos; }

bool QBComposeHostChain(const std::vector<std::string>& chain) {
  return chainContains(chain, {QBComposeHostClassName});
}

std::optional<std::string> QBComposeCover(int64_t hosts, int64_t visible) {
  if (hosts <= 0) return std::nullopt;
  return visible == 0 ? "screen" : "part";
}

// --- main thread ---

std::optional<std::string> firstIdentifier(const QBObj& node, int depth, QBWeakViewSet& visited, int& budget) {
  // The node is recorded last, so one refused for its depth can still be searched when a shorter
  // path reaches it. A repeated node costs no budget.
  if (!node || depth > kIdentifierDepth || budget <= 0 || !visited.insert(node).second) return std::nullopt;
  budget--;
  bool view = QBIsKindOf(node, "UIView");
  // A hidden view or a bar ends the search of its whole subtree, before its own identifier is
  // read.
  if (view && (!shown(node) || QBFrontNameSkips(QBClassChain(node)))) return std::nullopt;
  if (QBAccessibilityElementsHidden(node)) return std::nullopt;
  if (auto n = QBFrontNameOf(QBAccessibilityIdentifier(node))) return n;
  // An accessibility element that is not a view is a leaf; a view that is one is still searched
  // below.
  if (QBIsAccessibilityElement(node) && !view) return std::nullopt;

  std::vector<QBObj> children;
  int64_t count = QBAccessibilityElementCount(node);
  // The largest value is the platform's "not found" and counts as no answer, like 0 or a negative
  // count; the listed elements are used then.
  if (count >= 1 && count <= INT64_MAX - 1) {
    for (int64_t i = 0; i < std::min(count, kChildrenMax); i++)
      if (QBObj c = QBAccessibilityElementAtIndex(node, i)) children.push_back(std::move(c));
  } else if (auto listed = QBAccessibilityElements(node)) {
    children = std::move(*listed);
  }
  for (const QBObj& c : children)
    if (auto n = firstIdentifier(c, depth + 1, visited, budget)) return n;
  // Subviews already met as accessibility children are turned away by the visited set, so only the
  // remaining ones are searched.
  if (view)
    for (const QBObj& s : QBSubviews(node))
      if (auto n = firstIdentifier(s, depth + 1, visited, budget)) return n;
  return std::nullopt;
}

std::optional<std::string> QBFrontName(const QBFront& front) {
  if (!front.kind) return std::nullopt;
  QBObj c = front.controller.lock();
  QBObj window = front.window.lock();
  if (front.overlay && !c) return QBContainerName(QBAccessibilityIdentifier(window), std::nullopt);
  // Here the view's own identifier or the type names the front; nothing inside the view is
  // searched.
  if (front.overlay || (c && QBKeepsScreen(c))) {
    QBObj v = loadedViewOr(c, window);
    return QBContainerName(QBAccessibilityIdentifier(v), typeOf(c, c));
  }
  // An alert is named by an identifier found within it and has no fallback to its type, so without
  // one it stays nameless.
  if (!c || QBIsKindOf(c, "UIAlertController")) {
    QBWeakViewSet visited;
    int budget = kIdentifierBudget;
    return firstIdentifier(loadedViewOr(c, window), 0, visited, budget);
  }
  // A container is named after the controller it shows: that one's identifier comes first, then
  // the container's, then the type.
  QBObj inner = QBFrontVCFrom(c, nullptr);
  if (!inner) inner = c;
  std::optional<std::string> n = QBFrontNameOf(QBAccessibilityIdentifier(QBViewIfLoaded(inner)));
  if (!n) n = QBFrontNameOf(QBAccessibilityIdentifier(QBViewIfLoaded(c)));
  return QBContainerName(n, typeOf(c, inner));
}

std::optional<std::string> QBWindowName(const QBObj& window) {
  QBObj root = QBRootViewController(window);
  std::optional<std::string> n = QBFrontNameOf(QBAccessibilityIdentifier(QBViewIfLoaded(root)));
  // The window's own identifier counts only when its root view has none that is usable.
  if (!n) n = QBFrontNameOf(QBAccessibilityIdentifier(window));
  std::optional<std::string> type;
  if (root) type = typeOf(root, root);
  return QBContainerName(n, type);
}

bool composeLayerShown(const QBObj& view, int depthLeft) {
  if (!shown(view)) return false;
  if (QBComposeLayerViewClass(QBClassName(view))) return true;
  // The view itself is tested before the depth, so a value of 8 reaches eight levels below the
  // start. A hidden view cuts off everything under it.
  if (depthLeft <= 0) return false;
  for (const QBObj& s : QBSubviews(view))
    if (composeLayerShown(s, depthLeft - 1)) return true;
  return false;
}

QBJson QBFrontJSON(const QBFront& front, const std::optional<std::string>& screenKey, bool settled) {
  // Compose draws its layers without presenting a controller, so they are looked for only when no
  // kind was found. The view search comes before asking the app for its layer, and an unusable
  // description falls through to null.
  if (!front.kind && QBClassExists(QBComposeHostClassName)) {
    QBObj window = front.window.lock();
    if (composeLayerShown(window ? window : QBKeyWindow(), 8)) {
      std::optional<QBJson> layer = QBComposeLayer();
      if (auto f = QBComposeLayerFront(layer ? *layer : QBJson())) {
        std::optional<std::string> name;
        if (f->contains("name")) name = (*f)["name"].get<std::string>();
        return QBFrontReply((*f)["kind"].get<std::string>(), name, std::nullopt, settled);
      }
    }
  }
  if (!front.kind) return nullptr;
  std::optional<std::string> name = QBFrontName(front);
  std::optional<std::string> over;
  QBObj c = front.controller.lock();
  // "over" is worked out for a presented controller that leaves the reading on another screen, and
  // is dropped when the screen underneath has the same key as the reading.
  if (!front.overlay && c && QBPresentingViewController(c) && !QBKeepsScreen(c)) {
    std::optional<QBJson> under = QBScreenUnder(c);
    if (under && under->is_object() && under->contains("key") && (*under)["key"].is_string()) {
      std::string k = (*under)["key"].get<std::string>();
      if (k != screenKey.value_or("")) over = k;
    }
  }
  return QBFrontReply(front.kind, name, over, settled);
}

QBRect onScreen(const QBObj& view) {
  QBObj screen = QBWindowSceneScreen(QBWindowWindowScene(QBViewWindow(view)));
  if (!screen) screen = QBMainScreen();
  return QBConvertRectToCoordinateSpace(view, QBViewBounds(view), QBScreenCoordinateSpace(screen));
}

QBJson QBFrontWebJSON(const QBFront& front, const std::vector<QBElementRef>& elements, const QBJson& frontObject) {
  if (!frontObject.is_object()) return frontObject;
  if (QBObj c = front.controller.lock(); c && QBWebControllerClass(QBClassChain(c))) {
    QBObj v = QBViewIfLoaded(c);
    // For these controllers the elements are not consulted; being in a window is enough to mark
    // the front as web.
    return v && QBViewWindow(v) ? QBFrontWeb(frontObject, onScreen(v)) : frontObject;
  }
  QBObj root = front.root.lock();
  if (!root || !QBClassExists("WKWebView")) return frontObject;
  QBObj web;
  QBViewWalk(root, [&web](const QBObj& v) {
    // The walk goes on after a match, so the first test keeps the first web view found.
    if (web || !QBIsKindOf(v, "WKWebView") || !QBViewWindow(v) || !shown(v)) return;
    QBRect b = QBViewBounds(v);
    if (b.size.width >= 1 && b.size.height >= 1) web = v;
  });
  if (!web) return frontObject;
  QBRect rect = onScreen(web);
  QBObj sv = QBScrollViewOf(web);
  // One element inside the web view, with its middle on the page's rectangle, shows that the page
  // was read and leaves the object unchanged. The web view's own scroll element is no such
  // evidence and is skipped.
  for (const QBElementRef& e : elements) {
    QBObj v = e->view();
    if (!v || (sv && e->scroll() && v == sv)) continue;
    if (!QBIsDescendantOfView(v, web)) continue;
    QBPoint mid{QBRectGetMidX(e->frame()), QBRectGetMidY(e->frame())};
    if (QBRectContainsPoint(rect, mid)) return frontObject;
  }
  return QBFrontWeb(frontObject, rect);
}
