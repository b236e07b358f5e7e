// The stand-in Compose: hosting controllers, the canvas view and its node
// tree, the nodes' accessibility objects, scrolling, lazy lists, pagers,
// text field focus through one shared input view, and the app's reader class.
#include "sim/compose.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../ui/internal.h"
#include "sim/loop.h"
#include "../json_text.h"

namespace sim::compose {

using namespace sim::ui;

namespace {

// Ties a canvas view to its node tree. hostingController makes one per canvas, and stateOf finds
// it by view, canvasOfNode by root.
struct CanvasState {
  // Weak, so the record does not keep the view alive; frontCanvas drops records whose view is
  // gone.
  WeakId view;
  NodeRef root;
  std::string route, composable;
  // In the canvas's own coordinates, set when a touch begins and read when it ends to tell a swipe
  // from a tap.
  Point touchStart;
};

std::vector<std::shared_ptr<CanvasState>>& canvases() {
  static auto* all = new std::vector<std::shared_ptr<CanvasState>>();
  return *all;
}

std::shared_ptr<CanvasState> stateOf(const Id& view) {
  for (const auto& c : canvases())
    if (c->view.lock() == view) return c;
  return nullptr;
}

// The node's accessibility object keeps the node and its canvas weakly.
struct NodeAx : AxElementObj {
  using AxElementObj::AxElementObj;
  // Weak because the node holds this object in its ax field; a strong reference back would keep
  // both alive for good.
  std::weak_ptr<Node> node;
  std::weak_ptr<CanvasState> canvas;
};

struct PositionObj : Object {
  using Object::Object;
  int64_t at = 0;
};
struct RangeObj : Object {
  using Object::Object;
  int64_t start = 0, end = 0;
};

double gFocusDelay = 0.15;
double gExportScale = 0;
// The field that the shared input view edits. Once the node is gone, the input methods act as if
// nothing were focused.
std::weak_ptr<Node> gFocused;
// The selection in gFocused's text, the end exclusive; equal values mean a plain cursor.
int64_t gSelStart = 0, gSelEnd = 0;

bool scrolls(const Node& n) { return n.role == Role::scroll || n.role == Role::lazy || n.role == Role::pager; }

// Gives null for an object of another kind and for a node already dropped, so a caller still
// holding an old accessibility object gets empty answers.
NodeRef lockNode(const Id& ax) {
  auto* a = dynamic_cast<NodeAx*>(ax.get());
  return a ? a->node.lock() : nullptr;
}

// Climbs the parent links to the top and compares that node with each canvas's root, so a node
// that is not linked up to a root has no canvas.
std::shared_ptr<CanvasState> canvasOfNode(const NodeRef& n) {
  NodeRef top = n;
  while (NodeRef p = top->parent.lock()) top = p;
  for (const auto& c : canvases())
    if (c->root == top) return c;
  return nullptr;
}

// The lowest bottom edge among the fixed children, 0 when there are none. In a lazy list the items
// start below it.
double headerExtent(const Node& n) {
  double h = 0;
  for (const NodeRef& c : n.children) h = std::max(h, c->frame.origin.y + c->frame.size.height);
  return h;
}

Size contentSizeOf(const Node& n) {
  // Computed from the count, since only the items near the view exist as nodes: a 100-point header
  // and 20 items of 50 give a height of 1100.
  if (n.role == Role::lazy) return {n.frame.size.width, headerExtent(n) + double(n.count) * n.extent};
  // Pages lie side by side, each as wide as the pager: three pages of 400 make 1200, which leaves
  // a largest offset of 800, the start of the last page.
  if (n.role == Role::pager) return {double(n.children.size()) * n.frame.size.width, n.frame.size.height};
  Size s{};
  for (const NodeRef& c : n.children) {
    s.width = std::max(s.width, c->frame.origin.x + c->frame.size.width);
    s.height = std::max(s.height, c->frame.origin.y + c->frame.size.height);
  }
  return s;
}

Point maxOffset(const Node& n) {
  Size c = contentSizeOf(n);
  // Never below zero, so content smaller than its frame stays at offset 0 and the clamp in
  // clampOffset gets a valid range.
  return {std::max(0.0, c.width - n.frame.size.width), std::max(0.0, c.height - n.frame.size.height)};
}

Point clampOffset(const Node& n, Point p) {
  Point m = maxOffset(n);
  return {std::clamp(p.x, 0.0, m.x), std::clamp(p.y, 0.0, m.y)};
}

void layoutTree(const NodeRef& n);

// A new offset shows in the layout one frame later, as a recomposition does.
void setOffset(const NodeRef& n, Point p) {
  // The logical offset changes at once, and contentOffset and pageOf see it immediately; laidOut,
  // which canvasRect uses, follows in the callback.
  n->offset = clampOffset(*n, p);
  std::weak_ptr<Node> weak = n;
  postAfter(1.0 / 60, [weak] {
    if (NodeRef m = weak.lock()) {
      // Reads the node's offset at this moment, not the one passed in, so several changes within
      // one frame all settle on the latest.
      m->laidOut = m->offset;
      layoutTree(m);
    }
  });
}

// Moves the offset to the target over a quarter of a second.
void animateOffset(const NodeRef& n, Point to) {
  to = clampOffset(*n, to);
  auto step = std::make_shared<int>(0);
  // Shared because the callback needs the token to cancel its own timer, but addTimer returns it
  // only after the callback has been made.
  auto token = std::make_shared<Token>(0);
  Point from = n->offset;
  std::weak_ptr<Node> weak = n;
  *token = addTimer(1.0 / 60, true, [weak, step, token, from, to] {
    NodeRef m = weak.lock();
    int i = ++*step;
    // The fifteenth tick sets the target itself, so rounding cannot leave the offset short. Going
    // from 0 to 300, tick 1 sets 20, tick 14 sets 280 and tick 15 sets 300. If the node has gone,
    // the timer just ends.
    if (!m || i >= 15) {
      cancelTimer(*token);
      if (m) setOffset(m, to);
      return;
    }
    double t = double(i) / 15;
    setOffset(m, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
  });
}

// The lazy list's items in view of its laid-out offset and one more on each
// side (the next one a scroll brings in is composed ahead), composed now;
// items that left are dropped with their accessibility objects.
void composeItems(const NodeRef& n) {
  if (n->role != Role::lazy || n->extent <= 0 || !n->item) return;
  double header = headerExtent(*n);
  double top = n->laidOut.y, bottom = top + n->frame.size.height;
  // With a header of 100, items of 50, a height of 400 and a laid-out offset of 300, items 4 to 11
  // are in view. This gives floor(200 / 50) - 1 = 3 and the next line ceil(600 / 50) = 12, the
  // extra one on each side. An empty list gets last = -1, so the loop below does not run.
  int64_t first = std::max<int64_t>(0, int64_t(std::floor((top - header) / n->extent)) - 1);
  int64_t last = std::min<int64_t>(n->count - 1, int64_t(std::ceil((bottom - header) / n->extent)));
  std::erase_if(n->live, [&](const auto& kv) { return kv.first < first || kv.first > last; });
  for (int64_t i = first; i <= last; i++) {
    // An item still in range keeps its node, and with it its state and accessibility object;
    // composing it again would replace both.
    if (n->live.count(i)) continue;
    NodeRef item = n->item(i);
    if (!item) continue;
    // Placed in the list's content coordinates; canvasRect takes the scroll offset off later, so
    // scrolling does not rewrite frames.
    item->frame = {{0, header + double(i) * n->extent}, {n->frame.size.width, n->extent}};
    // canvasRect and canvasOfNode climb this link; without it the item would be taken for a root.
    item->parent = n;
    n->live[i] = item;
  }
}

// Layout composes lazy items; everything else only sees what it composed.
void layoutTree(const NodeRef& n) {
  // Runs before the descent so that items composed just now are laid out in the same pass,
  // including lazy lists nested in them.
  composeItems(n);
  for (const NodeRef& c : n->children) layoutTree(c);
  for (auto& [i, item] : n->live) layoutTree(item);
}

// Fixed children first, then the composed lazy items. Hit testing, accessibility and the export
// all go through here, so they agree on what exists.
std::vector<NodeRef> childrenOf(const NodeRef& n) {
  std::vector<NodeRef> out = n->children;
  for (auto& [i, item] : n->live) out.push_back(item);
  return out;
}

Id axOf(const NodeRef& n, const Id& container) {
  // Made on first request and kept on the node, so repeated queries return the same object. The
  // container is fixed by that first call.
  if (!n->ax) {
    n->ax = cls("CMPAccessibilityElement")->alloc();
    auto& a = as<NodeAx>(n->ax);
    a.node = n;
    a.canvas = canvasOfNode(n);
    send(n->ax, "initWithAccessibilityContainer:", {container});
  }
  return n->ax;
}

Id canvasView(const NodeRef& n) {
  auto c = canvasOfNode(n);
  return c ? c->view.lock() : nullptr;
}

// The deepest node at the point (canvas points) that the predicate takes.
NodeRef nodeAt(const NodeRef& n, Point p, const std::function<bool(const Node&)>& take) {
  // The rectangle is in canvas points with the laid-out scrolling applied, so a hit matches what
  // the last layout placed there.
  Rect r = canvasRect(n);
  bool inside = p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
                p.y < r.origin.y + r.size.height;
  // A point outside a node rules out its whole subtree, which also keeps scrolled-out content from
  // being hit. The root is exempt: its children are still tried.
  if (!inside && n->parent.lock()) return nullptr;
  std::vector<NodeRef> kids = childrenOf(n);
  // Later siblings are tried first, and any descendant wins over the node itself. A node the
  // predicate refuses yields null, and the search falls back to its siblings and parent.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (NodeRef hit = nodeAt(*it, p, take)) return hit;
  return inside && take(*n) ? n : nullptr;
}

void focusLater(const NodeRef& field) {
  std::weak_ptr<Node> weak = field;
  postAfter(gFocusDelay, [weak] {
    NodeRef f = weak.lock();
    Id canvas = f ? canvasView(f) : nullptr;
    // The field may have been dropped or lost its canvas during the delay; then the focus stays
    // where it was.
    if (!canvas) return;
    Id input = inputView();
    if (send(input, "superview").asObject() != canvas) add(canvas, input);
    // The field and the cursor, placed at the end of its text, are set before the input view
    // becomes first responder, so anything asking it during the focus change reads the new field.
    gFocused = f;
    gSelStart = gSelEnd = int64_t(f->value.size());
    send(input, "becomeFirstResponder");
  });
}

bool click(const NodeRef& n) {
  // A field takes the focus and its onClick is not run. The result is true although the focus only
  // arrives after the delay; false means the node had nothing to do.
  if (n->role == Role::field) {
    focusLater(n);
    return true;
  }
  if (!n->onClick) return false;
  n->onClick();
  return true;
}

bool turnPage(const NodeRef& pager, bool forward) {
  int64_t page = pageOf(pager), pages = int64_t(pager->children.size());
  int64_t next = page + (forward ? 1 : -1);
  // There is no wrap-around: on the last page forward gives false, as backward does on page 0, and
  // the offset is left alone.
  if (next < 0 || next >= pages) return false;
  animateOffset(pager, {double(next) * pager->frame.size.width, 0});
  return true;
}

// --- the export -------------------------------------------------------------

std::string quoted(const std::string& s) { return jsonQuoted(s); }

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Edges, not a size: left, top, right, bottom, each scaled. A 100 by 50 rectangle at (10, 20) with
// scale 2 gives [20.00,40.00,220.00,140.00].
std::string box(const Rect& r, double s) {
  return "[" + num(r.origin.x * s) + "," + num(r.origin.y * s) + "," + num((r.origin.x + r.size.width) * s) + "," +
         num((r.origin.y + r.size.height) * s) + "]";
}

std::string olderOf(const Node& n) {
  std::string out = "[";
  for (size_t i = 0; i < n.older.size(); i++) out += (i ? "," : "") + quoted(n.older[i]);
  return out + "]";
}

// Walks parents before children, adding one JSON object per named node to nodes and a second one
// to scrollers if it scrolls. A node with an empty id is left out, but its children are still
// visited.
void exportWalk(const NodeRef& n, double s, std::vector<std::string>& nodes, std::vector<std::string>& scrollers) {
  Rect r = canvasRect(n);
  const Insets& g = n->exportOutset;
  // Grows the rectangle outwards: a left and right outset of 4 moves the origin 4 to the left and
  // widens it by 8. Children are not affected, as they compute their own rectangles.
  r = {{r.origin.x - g.left, r.origin.y - g.top}, {r.size.width + g.left + g.right, r.size.height + g.top + g.bottom}};
  if (!n->id.empty()) {
    std::string m = "{\"b\":" + box(r, s) + ",\"i\":" + quoted(n->id);
    if (n->tier) m += ",\"t\":" + std::to_string(*n->tier);
    if (!n->older.empty()) m += ",\"o\":" + olderOf(*n);
    if (n->prefer) m += ",\"s\":true";
    nodes.push_back(m + "}");
    if (scrolls(*n)) {
      Point mx = maxOffset(*n);
      // The x and y pairs hold the current offset and the largest one. They use the logical offset
      // while the boxes use the laid-out one, so for a frame after a scroll the two can differ.
      std::string e = "{\"b\":" + box(r, s) + ",\"i\":" + quoted(n->id) + ",\"o\":" + olderOf(*n) + ",\"x\":[" +
                      num(n->offset.x * s) + "," + num(mx.x * s) + "],\"y\":[" + num(n->offset.y * s) + "," +
                      num(mx.y * s) + "]";
      if (n->role == Role::pager)
        e += std::string(",\"p\":") + (n->exportBoolAsNumber ? "1" : "true") + ",\"n\":" +
             std::to_string(n->children.size()) + ",\"pg\":" + std::to_string(pageOf(n));
      scrollers.push_back(e + "}");
    }
  }
  for (const NodeRef& c : childrenOf(n)) exportWalk(c, s, nodes, scrollers);
}

// The canvas in front: the last one made that is in a shown window.
std::shared_ptr<CanvasState> frontCanvas() {
  auto& all = canvases();
  // The only place where records of vanished views leave the list; the loop below then looks at
  // living canvases.
  std::erase_if(all, [](const auto& c) { return !c->view.lock(); });
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    Id v = (*it)->view.lock();
    Id w = send(v, "window").asObject();
    if (w && !send(w, "isHidden").asBool()) return *it;
  }
  return nullptr;
}

std::string exportJson() {
  auto c = frontCanvas();
  if (!c) return "{}";
  Id v = c->view.lock();
  // A positive export scale overrides the screen's; sizes, boxes and offsets in the result are all
  // multiplied by the one chosen here.
  double s = gExportScale > 0 ? gExportScale : send(mainScreen(), "scale").asDouble();
  Rect b = send(v, "bounds").asRect();
  std::vector<std::string> nodes, scrollers;
  exportWalk(c->root, s, nodes, scrollers);
  std::string out = "{\"w\":" + num(b.size.width * s) + ",\"h\":" + num(b.size.height * s) + ",\"n\":[";
  for (size_t i = 0; i < nodes.size(); i++) out += (i ? "," : "") + nodes[i];
  out += "],\"sc\":[";
  for (size_t i = 0; i < scrollers.size(); i++) out += (i ? "," : "") + scrollers[i];
  return out + "]}";
}

// --- classes ----------------------------------------------------------------

Id position(int64_t at) {
  Id p = cls("ComposeTextPosition")->alloc();
  as<PositionObj>(p).at = at;
  return p;
}

void registerClasses() {
  Class* host = registerClass("ComposeHostingViewController", "UIViewController");
  // Fits the canvas and the root node to the controller's view, then lays out the tree. This first
  // layout is what composes lazy items; before it, a lazy list shows only its fixed children.
  def(host, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    Id view = send(self, "view").asObject();
    for (const Id& sub : send(view, "subviews").asObjects())
      if (auto c = stateOf(sub)) {
        Rect b = send(view, "bounds").asRect();
        send(sub, "setFrame:", {b});
        c->root->frame = {{0, 0}, b.size};
        layoutTree(c->root);
      }
    return {};
  });

  Class* canvas = registerClass("ComposeCanvasView", "UIView");
  def(canvas, "isAccessibilityElement", "B@:", [](const Id&, const Args&) -> Value { return false; });
  // The root is not listed itself; its children stand directly under the canvas, and each returns
  // its own children in turn.
  def(canvas, "accessibilityElements", "@@:", [](const Id& self, const Args&) -> Value {
    auto c = stateOf(self);
    List out;
    if (c)
      for (const NodeRef& n : childrenOf(c->root)) out.push_back(axOf(n, self));
    return out;
  });
  def(canvas, "touchesBegan:withEvent:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    auto c = stateOf(self);
    List touches = arg(a, 0).asList();
    if (c && !touches.empty()) c->touchStart = send(touches[0].asObject(), "locationInView:", {self}).asPoint();
    return {};
  });
  // Empty overrides, so the superclass's handling of moves and cancels does not run; the gesture
  // is judged when it ends.
  def(canvas, "touchesMoved:withEvent:", "v@:@@", [](const Id&, const Args&) -> Value { return {}; });
  def(canvas, "touchesCancelled:withEvent:", "v@:@@", [](const Id&, const Args&) -> Value { return {}; });
  def(canvas, "touchesEnded:withEvent:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    auto c = stateOf(self);
    List touches = arg(a, 0).asList();
    if (!c || touches.empty()) return {};
    Point end = send(touches[0].asObject(), "locationInView:", {self}).asPoint();
    double dx = end.x - c->touchStart.x, dy = end.y - c->touchStart.y;
    // A swipe needs more than 30 points sideways and more sideways than vertical travel. With dx =
    // -40 and dy = 10 the finger went left, so the pager under the starting point goes forward.
    if (std::fabs(dx) > 30 && std::fabs(dx) > std::fabs(dy)) {
      NodeRef pager = nodeAt(c->root, c->touchStart, [](const Node& n) { return n.role == Role::pager; });
      if (pager) turnPage(pager, dx < 0);
    } else if (std::fabs(dx) < 10 && std::fabs(dy) < 10) {
      NodeRef target = nodeAt(c->root, end, [](const Node& n) { return n.role == Role::field || bool(n.onClick); });
      if (target) click(target);
    }
    return {};
  });

  Class* ax = registerClass("CMPAccessibilityElement", "UIAccessibilityElement");
  // Makes alloc produce a NodeAx, which axOf relies on when it stores the node in the new object.
  ax->setFactory([](Class* k) { return std::make_shared<NodeAx>(k); });
  ax->addProtocol("UIFocusItemScrollableContainer");
  // Only texts, buttons and fields are elements; other nodes act as containers, reached through
  // accessibilityElements.
  def(ax, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    return n && (n->role == Role::text || n->role == Role::button || n->role == Role::field);
  });
  def(ax, "accessibilityLabel", "@@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    return n ? Value(n->label) : Value();
  });
  def(ax, "accessibilityValue", "@@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    return n && n->role == Role::field ? Value(n->value) : Value();
  });
  def(ax, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    if (!n) return int64_t(0);
    if (n->role == Role::button) return int64_t(kTraitButton);
    if (n->role == Role::field) return int64_t(kTraitTextEntry);
    if (n->role == Role::text) return int64_t(kTraitStaticText);
    return int64_t(0);
  });
  def(ax, "accessibilityFrame", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    Id v = n ? canvasView(n) : nullptr;
    if (!v) return Rect{};
    // canvasRect is relative to the canvas, so the canvas's layer converts it to global
    // coordinates.
    return layerRectToGlobal(layerOf(v).get(), canvasRect(n));
  });
  def(ax, "accessibilityElements", "@@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    List out;
    if (n)
      for (const NodeRef& c : childrenOf(n)) out.push_back(axOf(c, self));
    return out;
  });
  def(ax, "accessibilityActivate", "B@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    return n && click(n);
  });
  def(ax, "contentOffset", "{CGPoint=dd}@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    return n ? n->offset : Point{};
  });
  // Jumps without animation and clamps to the content; a node that does not scroll ignores it.
  def(ax, "setContentOffset:", "v@:{CGPoint=dd}", [](const Id& self, const Args& a) -> Value {
    NodeRef n = lockNode(self);
    if (n && scrolls(*n)) setOffset(n, arg(a, 0).asPoint());
    return {};
  });
  def(ax, "contentSize", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    return n && scrolls(*n) ? contentSizeOf(*n) : Size{};
  });
  def(ax, "visibleSize", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value {
    NodeRef n = lockNode(self);
    return n && scrolls(*n) ? n->frame.size : Size{};
  });
  def(ax, "accessibilityScroll:", "B@:q", [](const Id& self, const Args& a) -> Value {
    NodeRef n = lockNode(self);
    if (!n || !scrolls(*n) || n->refusesScroll) return false;
    int64_t direction = arg(a, 0).asInt();
    if (n->role == Role::pager) {
      // The direction names where the content moves: content going left brings in the next page.
      if (direction == kScrollLeft) return turnPage(n, true);
      if (direction == kScrollRight) return turnPage(n, false);
      return false;
    }
    double page = n->frame.size.height;
    Point to = n->offset;
    if (direction == kScrollUp) to.y += page;  // content moves up: the next page
    else if (direction == kScrollDown) to.y -= page;
    else return false;
    Point clamped = clampOffset(*n, to);
    // Nothing left to scroll is reported as false. In an 800-point frame with a largest offset of
    // 500, scrolling on from 300 asks for 1100, is clamped to 500 and gives true; once it rests at
    // 500, the same call gives false.
    if (clamped.x == n->offset.x && clamped.y == n->offset.y) return false;
    animateOffset(n, clamped);
    return true;
  });

  registerClass("ComposeTextPosition", "NSObject")->setFactory([](Class* k) { return std::make_shared<PositionObj>(k); });
  Class* range = registerClass("ComposeTextRange", "NSObject");
  range->setFactory([](Class* k) { return std::make_shared<RangeObj>(k); });
  def(range, "isEmpty", "B@:", [](const Id& self, const Args&) -> Value {
    return as<RangeObj>(self).start == as<RangeObj>(self).end;
  });
  def(range, "start", "@@:", [](const Id& self, const Args&) -> Value { return position(as<RangeObj>(self).start); });
  def(range, "end", "@@:", [](const Id& self, const Args&) -> Value { return position(as<RangeObj>(self).end); });

  // Positions count bytes of the field's text: typing replaces whole contents.
  Class* input = registerClass("ComposeTextInputView", "UIView");
  input->addProtocol("UITextInput");
  def(input, "canBecomeFirstResponder", "B@:", [](const Id&, const Args&) -> Value { return true; });
  def(input, "beginningOfDocument", "@@:", [](const Id&, const Args&) -> Value { return position(0); });
  def(input, "endOfDocument", "@@:", [](const Id&, const Args&) -> Value {
    NodeRef f = gFocused.lock();
    return position(f ? int64_t(f->value.size()) : 0);
  });
  // The two ends may come in either order: positions 5 and 2 make the range 2 to 5. If either
  // argument is not one of these positions, the result is empty.
  def(input, "textRangeFromPosition:toPosition:", "@@:@@", [](const Id&, const Args& a) -> Value {
    auto from = asPtr<PositionObj>(arg(a, 0).asObject()), to = asPtr<PositionObj>(arg(a, 1).asObject());
    if (!from || !to) return {};
    Id r = cls("ComposeTextRange")->alloc();
    as<RangeObj>(r).start = std::min(from->at, to->at);
    as<RangeObj>(r).end = std::max(from->at, to->at);
    return r;
  });
  def(input, "selectedTextRange", "@@:", [](const Id&, const Args&) -> Value {
    Id r = cls("ComposeTextRange")->alloc();
    as<RangeObj>(r).start = gSelStart;
    as<RangeObj>(r).end = gSelEnd;
    return r;
  });
  def(input, "setSelectedTextRange:", "v@:@", [](const Id&, const Args& a) -> Value {
    NodeRef f = gFocused.lock();
    auto r = asPtr<RangeObj>(arg(a, 0).asObject());
    if (!f || !r) return {};
    int64_t size = int64_t(f->value.size());
    // The start is clamped first and the end then against it, which keeps 0 <= start <= end <=
    // size, as the replace and erase calls below need. For a text of size 5, a range of 3 to 9
    // becomes 3 to 5.
    gSelStart = std::clamp<int64_t>(r->start, 0, size);
    gSelEnd = std::clamp<int64_t>(r->end, gSelStart, size);
    return {};
  });
  def(input, "hasText", "B@:", [](const Id&, const Args&) -> Value {
    NodeRef f = gFocused.lock();
    return f && !f->value.empty();
  });
  // Replaces the selection and puts the cursor after the new text: typing XY over positions 1 to 3
  // of hello gives hXYlo with the cursor at 3. Ignored unless the input view is first responder.
  def(input, "insertText:", "v@:@", [](const Id& self, const Args& a) -> Value {
    NodeRef f = gFocused.lock();
    if (!f || !send(self, "isFirstResponder").asBool()) return {};
    std::string t = arg(a, 0).asString();
    f->value.replace(size_t(gSelStart), size_t(gSelEnd - gSelStart), t);
    gSelStart = gSelEnd = gSelStart + int64_t(t.size());
    return {};
  });
  def(input, "deleteBackward", "v@:", [](const Id& self, const Args&) -> Value {
    NodeRef f = gFocused.lock();
    if (!f || !send(self, "isFirstResponder").asBool()) return {};
    // A plain cursor is widened one position back, so that the erase below serves both cases; with
    // abc and the cursor at 3 it removes c. At position 0 the range stays empty and nothing is
    // erased.
    if (gSelStart == gSelEnd && gSelStart > 0) gSelStart--;
    f->value.erase(size_t(gSelStart), size_t(gSelEnd - gSelStart));
    gSelEnd = gSelStart;
    return {};
  });

  // Class methods that return JSON as strings, so no instance is needed. qbx and qby describe the
  // canvas chosen by frontCanvas and answer an empty object when there is none.
  Class* reader = registerClass("ComposeAppQbxKt", "NSObject");
  defClass(reader, "qbx", "@@:", [](const Id&, const Args&) -> Value {
    auto c = frontCanvas();
    if (!c) return std::string("{}");
    return "{\"r\":" + quoted(c->route) + ",\"c\":" + quoted(c->composable) + "}";
  });
  defClass(reader, "qby", "@@:", [](const Id&, const Args&) -> Value { return exportJson(); });
  defClass(reader, "qbz", "@@:", [](const Id&, const Args&) -> Value { return std::string("{}"); });
}

}  // namespace

void load() {
  static bool loaded = false;
  if (loaded) return;
  // Set before the image is loaded, so a call made during registration returns at once.
  loaded = true;
  loadImage("ComposeApp", "", registerClasses);
}

Id hostingController(NodeRef root, std::string route, std::string composable) {
  // The classes must be registered before the controller and canvas below can be created.
  load();
  Id c = create("ComposeHostingViewController");
  Rect b = send(mainScreen(), "bounds").asRect();
  Id view = createView("UIView", b);
  Id canvas = createView("ComposeCanvasView", b);
  add(view, canvas);
  send(c, "setView:", {view});
  root->frame = {{0, 0}, b.size};
  // Callers supply only the children lists; this links each child back to its parent, which
  // canvasRect, canvasOfNode and hit testing depend on.
  std::function<void(const NodeRef&)> adopt = [&](const NodeRef& n) {
    for (const NodeRef& k : n->children) {
      k->parent = n;
      adopt(k);
    }
  };
  adopt(root);
  auto state = std::make_shared<CanvasState>();
  state->view = WeakId(canvas);
  // Moved only now, after the frame and the parent links have been set through root.
  state->root = std::move(root);
  state->route = std::move(route);
  state->composable = std::move(composable);
  canvases().push_back(state);
  return c;
}

Id canvasOf(const Id& controller) {
  Id view = send(controller, "view").asObject();
  for (const Id& sub : send(view, "subviews").asObjects())
    if (stateOf(sub)) return sub;
  return nullptr;
}

Id inputView() {
  // One input view for the whole process, moved to the canvas of whichever field takes the focus,
  // and never destroyed.
  static Id* input = new Id(createView("ComposeTextInputView", Rect{}));
  return *input;
}

Rect canvasRect(const NodeRef& n) {
  NodeRef p = n->parent.lock();
  if (!p) return n->frame;
  Rect pr = canvasRect(p);
  Point o{pr.origin.x + n->frame.origin.x, pr.origin.y + n->frame.origin.y};
  // The parent's laid-out scroll shifts its children: with the parent at y = 100, a child at 250
  // and a scroll of 200, the child lands at 150. A sticky child skips its own parent's scroll but
  // still moves with scrollers further out, since the parent's rectangle already includes them.
  if (scrolls(*p) && !n->sticky) {
    o.x -= p->laidOut.x;
    o.y -= p->laidOut.y;
  }
  return {o, n->frame.size};
}

void setFocusDelay(double seconds) { gFocusDelay = seconds; }
// Zero or less returns to the screen's own scale.
void setExportScale(double scale) { gExportScale = scale; }

int64_t pageOf(const NodeRef& pager) {
  double w = pager->frame.size.width;
  // The nearest page, counted from 0: at a width of 400, offset 590 is page 1 and 610 is page 2. A
  // pager not yet laid out has width 0 and counts as page 0, which avoids dividing by zero.
  return w > 0 ? int64_t(std::llround(pager->offset.x / w)) : 0;
}

}  // namespace sim::compose
