/*
 * Builds the JSON trees of the dump replies and the flat lists of the callsite replies.
 * QBDumpReply collects the views behind the front and the parts of the front's reading, and
 * contentNode turns each into a window node, with containerNode nesting the scroll containers.
 * Paint travels through globals: QBDumpPaintReply fills them with a PaintSlots, runs the same dump
 * and clears them on leaving. The callsite replies take a reading of their own and list
 * affordances without nesting.
 */
#include "screen/dump.h"

#include <map>
#include <memory>
#include <optional>

#include "front/front.h"
#include "front/screen_key.h"
#include "platform/front_seam.h"
#include "platform/paint_seam.h"
#include "platform/ui_seam.h"
#include "screen/affordances.h"
#include "screen/compose.h"
#include "screen/reader.h"
#include "screen/traversal.h"
#include "target/coverage.h"
#include "target/reach.h"
#include "target/resolve.h"

namespace {

// Set only while a paint dump runs; only one runs at a time, on the main thread.
QBPaintCanvasRef gDumpCanvas;
const QBPaintSwiftUI* gDumpSwiftUI = nullptr;
std::vector<QBObj> gDumpHosts;

std::string classOf(const QBElement& e) { return QBClassName(e.ax() ? e.ax() : e.view()); }

void putPaint(QBJson& node, const QBElementRef& e) {
  // The test for "text" means callers must set that key first. Outside a paint dump the canvas is
  // null and nothing is added.
  if (!gDumpCanvas || !node.contains("text") || inCompose(*e, gDumpHosts)) return;
  node["paint"] = QBPaintOf(gDumpCanvas, {e}, gDumpSwiftUI);
}

// "kind" and "id" are those of the parent element, so several children can share an "id";
// "callSite", "text" and "bounds" are the child's own.
QBJson childNode(const QBElement& parent, const QBElementRef& k, QBScreen* reachIn) {
  QBJson n = {{"kind", parent.kind()}, {"id", parent.index()}, {"callSite", k->eid()},
              {"text", k->label()}, {"clickable", true}, {"bounds", QBBounds(k->frame())}};
  putPaint(n, k);
  if (reachIn) reachKeys(*reachIn, k, n);
  return n;
}

QBJson windowNode(const std::string& cls, const QBRect& r, QBJson children) {
  return {{"kind", "uikit"}, {"class", cls}, {"bounds", QBBounds(r)}, {"children", std::move(children)}};
}

void putOrigin(QBJson& node) { node["origin"] = {0, 0}; }

// Clears the paint slots on every way out.
struct PaintSlots {
  PaintSlots(QBPaintCanvasRef canvas, const QBPaintSwiftUI* swiftUI, std::vector<QBObj> hosts) {
    gDumpCanvas = std::move(canvas);
    gDumpSwiftUI = swiftUI;
    gDumpHosts = std::move(hosts);
  }
  ~PaintSlots() {
    gDumpCanvas.reset();
    gDumpSwiftUI = nullptr;
    gDumpHosts.clear();
  }
  PaintSlots(const PaintSlots&) = delete;
  PaintSlots& operator=(const PaintSlots&) = delete;
};

// What a list of placed nodes holds: a finished element node, or the node of
// a scroll container (by its position in the screen's containers).
struct Placed {
  long container = -1;
  QBJson node;
};

// A container's node with what was placed in it; a container met again on
// the way down (a loop of holders) is left out.
QBJson containerNode(size_t i, std::vector<QBJson>& heads, std::vector<std::vector<Placed>>& held,
                     std::vector<bool>& open) {
  // Stays set after the return, because the head and the held nodes are moved out and a container
  // can be built just once.
  open[i] = true;
  QBJson children = QBJson::array();
  for (Placed& p : held[i]) {
    if (p.container < 0) children.push_back(std::move(p.node));
    else if (!open[size_t(p.container)]) children.push_back(containerNode(size_t(p.container), heads, held, open));
  }
  QBJson n = std::move(heads[i]);
  n["children"] = std::move(children);
  return n;
}

}  // namespace

// reachIn need not be s: QBDumpReply passes the reading of the whole front while s is one of its
// parts. Null leaves the reach keys out.
QBJson contentNode(QBScreen& s, const std::string& cls, const QBRect& r, QBScreen* reachIn) {
  QBNamedIndex named = namedIndex(s);
  // Named children by their parent, in affordance order.
  std::map<const QBElement*, std::vector<QBElementRef>> kids;
  for (const QBElementRef& a : s.affordances())
    if (QBElementRef p = a->parent()) kids[p.get()].push_back(a);
  const std::vector<QBElementRef>& scrolls = s.scrolls();
  std::map<const QBElement*, size_t> containerAt;
  for (size_t i = 0; i < scrolls.size(); i++) containerAt.emplace(scrolls[i].get(), i);
  // The container node that holds x, or -1 for the top list.
  auto holderNode = [&](const QBElementRef& x) -> long {
    QBElementRef h = holderOf(s, x);
    // A container reported as its own holder goes to the top list instead of into itself.
    if (!h || h == x) return -1;
    auto it = containerAt.find(h.get());
    return it == containerAt.end() ? -1 : long(it->second);
  };
  // heads, held and open run parallel to scrolls: index i means the same container in each of
  // them.
  std::vector<QBJson> heads;
  for (const QBElementRef& sc : scrolls) {
    heads.push_back({{"kind", sc->kind()}, {"class", classOf(*sc)}, {"callSite", sc->eid()},
                     {"bounds", QBBounds(sc->frame())}});
    if (reachIn) reachKeys(*reachIn, sc, heads.back());
  }
  std::vector<std::vector<Placed>> held(scrolls.size());
  std::vector<Placed> top;
  auto place = [&](long holder, Placed p) { (holder < 0 ? top : held[size_t(holder)]).push_back(std::move(p)); };
  // Containers are placed before elements, so they come first in each list. With an outer
  // container 0 holding container 1 that holds an element, top gets 0, held[0] gets 1 and held[1]
  // the element, and containerNode nests them in that order.
  for (size_t i = 0; i < scrolls.size(); i++) place(holderNode(scrolls[i]), {long(i), nullptr});
  for (const QBElementRef& e : s.all()) {
    QBJson n = {{"kind", e->kind()}, {"id", e->index()}, {"class", classOf(*e)}, {"callSite", contentAt(*e, named)},
                {"bounds", QBBounds(e->frame())}};
    // Tier and reach come from the affordance at the element's index; an element without one gets
    // neither.
    if (auto it = named.find(e->index()); it != named.end()) {
      n["tier"] = it->second->tier();
      if (reachIn) reachKeys(*reachIn, it->second, n);
    }
    if (!e->ident().empty()) n["testTag"] = e->ident();
    if (!e->label().empty()) n["text"] = e->label();
    else if (!e->placeholder().empty()) n["placeholder"] = e->placeholder();
    if (e->actionable()) n["clickable"] = true;
    if (e->textEntry()) n["editable"] = true;
    // Must run before the value is considered below, which is left out when flags has added
    // "toggle".
    flags(*e, n);
    // A secure entry's value is never read; a toggle's is its "toggle".
    if (e->secure()) n["secure"] = true;
    else if (std::string v = e->value().value_or(""); !v.empty() && v != e->label() && !n.contains("toggle"))
      n["value"] = v;
    // Placed after "text" is set, since putPaint looks for it.
    putPaint(n, e);
    QBJson children = QBJson::array();
    if (auto it = kids.find(e.get()); it != kids.end())
      for (const QBElementRef& k : it->second) children.push_back(childNode(*e, k, reachIn));
    if (!children.empty()) n["children"] = std::move(children);
    place(holderNode(e), {-1, std::move(n)});
  }
  std::vector<bool> open(scrolls.size(), false);
  QBJson list = QBJson::array();
  for (Placed& p : top) {
    if (p.container < 0) list.push_back(std::move(p.node));
    else list.push_back(containerNode(size_t(p.container), heads, held, open));
  }
  return windowNode(cls, r, std::move(list));
}

QBJson QBDumpReply(bool reach) {
  // Every reachability is judged in this turn.
  std::optional<QBHitTestBatch> batch;
  // Created only for a reach dump and kept until the function returns, so it spans every reachKeys
  // call below.
  if (reach) batch.emplace();
  QBObj kw = QBKeyWindow();
  QBFront front = QBFrontNow();
  QBObj fw = front.window.lock();
  // Without a front window the key window stands in; with neither, the reply has an empty window
  // list and no route.
  if (!fw) fw = kw;
  if (!fw) return {{"windows", QBJson::array()}};
  QBObj controller = front.controller.lock();
  QBObj root = front.root.lock();
  std::vector<QBObj> bases;
  QBObj rc = QBRootViewController(kw);
  // The root controller's view counts as lying behind the front if the front is an overlay or its
  // root is not the window itself. It is skipped when its controller is the front's own.
  if (rc && QBViewIfLoaded(rc) && rc != controller && (front.overlay || root != fw)) bases.push_back(QBViewIfLoaded(rc));
  if (front.overlay) {
    QBObj topc = QBTopPresented(rc);
    if (topc && topc != rc && QBViewIfLoaded(topc) && QBViewWindow(QBViewIfLoaded(topc)))
      bases.push_back(QBViewIfLoaded(topc));
    QBObj c = QBRootViewController(fw);
    if (c && QBViewIfLoaded(c) && c != controller) bases.push_back(QBViewIfLoaded(c));
  }
  QBJson windows = QBJson::array();
  for (const QBObj& v : bases) {
    QBScreenRef s = readRoot(v);
    QBObj w = QBViewWindow(v);
    // A view outside any window is reported with the class and bounds of the key window, or of the
    // front's window if there is none.
    if (!w) w = kw ? kw : fw;
    QBJson node = contentNode(*s, QBClassName(w), QBViewBounds(w));
    putOrigin(node);
    windows.push_back(std::move(node));
  }
  QBScreenRef s = readFront(front);
  std::vector<QBScreenRef> parts = s->parts();
  // A reading without parts is itself the first one. Further parts are added as windows of their
  // own after the front's tree.
  QBScreen& first = parts.empty() || !parts.front() ? *s : *parts.front();
  QBScreen* reachIn = reach ? s.get() : nullptr;
  QBJson tree;
  // When the front's root is not the window, its tree is wrapped in a node for the window, so both
  // classes and bounds are reported.
  if (root == fw) {
    tree = contentNode(first, QBClassName(fw), QBViewBounds(fw), reachIn);
  } else {
    QBJson inner =
        contentNode(first, QBClassName(root), QBConvertRectToView(root, QBViewBounds(root), nullptr), reachIn);
    tree = windowNode(QBClassName(fw), QBViewBounds(fw), QBJson::array({std::move(inner)}));
  }
  putOrigin(tree);
  // Taken before the push, so it is the index the front's tree will get: after two base views it
  // is 2.
  size_t frontAt = windows.size();
  // A reach reply sends the tree once and can move it; the other reply needs it again under "tree"
  // and so keeps a copy.
  if (reach) windows.push_back(std::move(tree));
  else windows.push_back(tree);
  // Starts at 1 because part 0 is already in the front's tree.
  for (size_t i = 1; i < parts.size(); i++) {
    if (!parts[i]) continue;
    QBObj r = parts[i]->root();
    if (!r) continue;
    QBRect rect = QBConvertRectToSpace(r, QBViewBounds(r), screenOf(QBViewWindow(r)));
    QBJson node = contentNode(*parts[i], QBClassName(r), rect, reachIn);
    putOrigin(node);
    windows.push_back(std::move(node));
  }
  // A reading for machines says where the front's tree is rather than send it twice.
  if (reach) return {{"route", QBScreenCurrent()}, {"windows", std::move(windows)}, {"front", frontAt}};
  return {{"route", QBScreenCurrent()}, {"windows", std::move(windows)}, {"tree", std::move(tree)}};
}

QBJson QBDumpPaintReply(const QBJson* measure) {
  QBObj kw = QBKeyWindow();
  // Declared before slots, so it is destroyed after it: the raw pointer in the globals is cleared
  // before this object is freed. Without a measure it stays null.
  std::unique_ptr<QBPaintSwiftUI> swiftUI;
  if (measure) swiftUI = std::make_unique<QBPaintSwiftUI>(QBPaintSwiftUIRead(kw, *measure));
  PaintSlots slots(QBPaintCanvasOf(kw), swiftUI.get(), composeHosts(*readFront(QBFrontNow())));
  return QBDumpReply();
}

namespace {

QBJson callsiteOf(const QBElement& a) {
  QBJson candidates = QBJson::object();
  // JSON object keys are strings, so the rung number is written as text.
  for (const auto& [rung, name] : a.candidates()) candidates[std::to_string(rung)] = name;
  // Scroll containers report -1 in place of an element index.
  return {{"id", a.eid()}, {"semanticsId", a.scroll() ? int64_t(-1) : a.index()}, {"tier", a.tier()},
          {"kind", a.kind()}, {"actions", a.actions()}, {"label", a.label()}, {"class", classOf(a)},
          {"candidates", std::move(candidates)}, {"bounds", QBBounds(a.frame())}};
}

}  // namespace

// The array holds one entry, or none when the id does not resolve.
QBJson QBCallsiteReply(const std::string& id) {
  QBJson out = QBJson::array();
  if (QBElementRef a = QBResolve(*readFront(QBFrontNow()), id)) out.push_back(callsiteOf(*a));
  return out;
}

QBJson QBCallsitesReply() {
  QBScreenRef s = readFront(QBFrontNow());
  QBNamedIndex named = namedIndex(*s);
  QBJson out = QBJson::array();
  for (const QBElementRef& a : s->affordances()) out.push_back(callsiteOf(*a));
  for (const QBElementRef& e : s->all()) {
    // An element whose index already has a named affordance was listed above. One with nothing but
    // child affordances is not in that index, so it still gets an entry of its own.
    if (named.count(e->index())) continue;
    out.push_back({{"id", contentAt(*e, named)}, {"semanticsId", e->index()}, {"kind", e->kind()},
                   {"label", e->label()}, {"class", QBClassName(e->ax())}, {"bounds", QBBounds(e->frame())}});
  }
  return out;
}
