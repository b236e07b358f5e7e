// Views: the view tree over the layer tree, geometry and conversion, hit
// testing, responders, safe areas, appearance and the layout pass.
#include <algorithm>
#include <cstdio>

#include "internal.h"
#include "sim/app.h"
#include "sim/loop.h"

namespace sim::ui {

// --- the tree ------------------------------------------------------------------------

ViewObj* viewObj(const Id& o) { return cast<ViewObj>(o.get()); }

// Gives the view's layer, making it on first use. The view's class is asked for layerClass, so a
// subclass chooses its layer by overriding that method. The result is kept in layerPtr and later
// calls return the same layer. An object that is not a view gives null.
std::shared_ptr<LayerObj> layerOf(const Id& view) {
  ViewObj* v = viewObj(view);
  if (!v) return nullptr;
  if (!v->layerPtr) {
    Id layerClass = send(classObject(view->isa()), "layerClass").asObject();
    auto c = std::dynamic_pointer_cast<ClassObject>(layerClass);
    Id l = c ? c->cls->alloc() : nullptr;
    auto layer = asPtr<LayerObj>(l);
    // When layerClass answers something that is no class, or a class whose objects are not layers,
    // a plain CALayer stands in, so a view gets a usable layer either way.
    if (!layer) layer = std::make_shared<LayerObj>(cls("CALayer"));
    layer->delegate = view;
    v->layerPtr = layer;
  }
  return v->layerPtr;
}

// The link upwards is weak while subviews holds its entries strongly, so a parent owns its
// children without a cycle. A root view, or an object that is not a view, gives null.
Id superviewOf(const Id& view) {
  ViewObj* v = viewObj(view);
  return v ? v->superview.lock() : nullptr;
}

// A view without a superview is its own root, so a detached tree still has one.
Id rootOf(const Id& view) {
  Id r = view;
  for (Id s = superviewOf(r); s; s = superviewOf(s)) r = s;
  return r;
}

// The root counts as the window when it is a WindowObj, which makes a window its own window. A
// tree whose root is a plain view gives null, and callers take that as "not on screen".
Id windowOf(const Id& view) {
  if (!viewObj(view)) return nullptr;
  Id r = rootOf(view);
  return dynamic_cast<WindowObj*>(r.get()) ? r : nullptr;
}

// Returns a copy of the list, so callers can walk it while the methods they send add or remove
// subviews.
std::vector<Id> subviewsOf(const Id& view) {
  ViewObj* v = viewObj(view);
  return v ? v->subviews : std::vector<Id>();
}

// A view counts as its own descendant; addSubview's cycle check and the bar checks in
// safeAreaInsetsOf build on that. Null on either side is false.
bool isDescendant(const Id& view, const Id& ancestor) {
  if (!view || !ancestor) return false;
  for (Id v = view; v; v = superviewOf(v))
    if (v == ancestor) return true;
  return false;
}

Rect boundsOf(const Id& view) {
  // The made layer read in place; layerOf makes it (and shares it) otherwise.
  if (ViewObj* v = viewObj(view); v && v->layerPtr) return v->layerPtr->bounds;
  // Reached when the layer has not been made yet, or when the object is not a view, which gives an
  // empty rectangle.
  auto l = layerOf(view);
  return l ? l->bounds : Rect{};
}

Rect frameOf(const Id& view) {
  auto l = layerOf(view);
  return l ? l->frame() : Rect{};
}

void setFrameOf(const Id& view, const Rect& r) {
  auto l = layerOf(view);
  if (!l) return;
  Size before = l->bounds.size;
  l->setFrame(r);
  // Only a new size asks for layout. Moving a 100 by 50 view from (0, 0) to (10, 0) leaves the
  // bounds size as it was, and nothing is queued.
  if (before != l->bounds.size) {
    setNeedsLayout(view);
    if (auto s = asPtr<ListObj>(view)) s->dirty = true;
  }
}

void setBoundsOf(const Id& view, const Rect& r) {
  auto l = layerOf(view);
  if (!l) return;
  // Standardized before the comparisons, so that what is compared is also what is stored.
  Rect s = rectStandardize(r);
  Size before = l->bounds.size;
  Point origin = l->bounds.origin;
  l->bounds = s;
  if (before != s.size) setNeedsLayout(view);
  // A changed origin is how content scrolls: a list places its cells at once, while a changed size
  // waits for the layout pass.
  if (origin != s.origin && asPtr<ListObj>(view)) tileList(view);
}

// Moves the child into the parent at the index, or to the front without one, keeping the view list
// and the layer list in the same relative order. It does nothing when the parent is the child
// itself or lies inside it, since that would close a loop that superviewOf walks could not leave.
void addSubview(const Id& parent, const Id& child, std::optional<size_t> index) {
  ViewObj* p = viewObj(parent);
  ViewObj* c = viewObj(child);
  if (!p || !c || parent == child || isDescendant(parent, child)) return;
  // Both windows are read before any link changes, because windowOf follows the superview links.
  // The old one is needed again at the end, when the tree no longer tells it.
  Id oldWindow = windowOf(child);
  Id newWindow = windowOf(parent);
  if (oldWindow != newWindow) maybeSend(child, "willMoveToWindow:", {newWindow});
  // The child leaves its old superview before the index is worked out, so a move within one parent
  // counts positions without the child. With subviews A, B, C, adding A again without an index
  // leaves B, C, then inserts at 2 and gives B, C, A.
  if (Id old = c->superview.lock()) {
    auto& subs = viewObj(old)->subviews;
    subs.erase(std::remove(subs.begin(), subs.end(), child), subs.end());
  }
  // An index past the end means the end: 9 among two subviews becomes 2.
  size_t at = std::min(index.value_or(p->subviews.size()), p->subviews.size());
  p->subviews.insert(p->subviews.begin() + long(at), child);
  c->superview = parent;
  // The child's layer goes just below the layer of the subview that follows it.
  auto parentLayer = layerOf(parent), childLayer = layerOf(child);
  // The subview index can't serve as the layer index, as the parent's layer may hold sublayers
  // that belong to no view. The place is looked up from the next subview's layer instead, and
  // stays at the end when no subview follows.
  size_t layerIndex = parentLayer->sublayers.size();
  if (at + 1 < p->subviews.size()) {
    auto next = layerOf(p->subviews[at + 1]);
    // The child's layer is taken out before the search, or the place found would be one too high.
    // In child, X, next the follower is at 2, but at 1 once the child is gone, and 1 is where the
    // child has to go.
    removeSublayer(childLayer);
    auto it = std::find(parentLayer->sublayers.begin(), parentLayer->sublayers.end(), next);
    if (it != parentLayer->sublayers.end()) layerIndex = size_t(it - parentLayer->sublayers.begin());
  }
  insertSublayer(parentLayer, childLayer, layerIndex);
  setNeedsLayout(parent);
  setNeedsLayout(child);
  // The hooks run when views and layers are both linked, so code in them sees the finished tree.
  // The window change comes last, as it compares the window the child has now with the old one.
  maybeSend(parent, "didAddSubview:", {child});
  maybeSend(child, "didMoveToSuperview");
  noteWindowChange(child, oldWindow);
}

// Takes the view out of its superview, or does nothing if it has none. The strong reference in
// parent keeps the superview alive through the hooks, since the view's own link to it is weak.
void removeFromSuperview(const Id& view) {
  ViewObj* v = viewObj(view);
  if (!v) return;
  Id parent = v->superview.lock();
  if (!parent) return;
  Id oldWindow = windowOf(view);
  // The "will" messages go out while the view is still linked, so their receivers can still ask
  // for its superview and window. The null argument means that the view is going to no window.
  if (oldWindow) maybeSend(view, "willMoveToWindow:", {Id()});
  maybeSend(parent, "willRemoveSubview:", {view});
  auto& subs = viewObj(parent)->subviews;
  subs.erase(std::remove(subs.begin(), subs.end(), view), subs.end());
  v->superview.reset();
  removeSublayer(layerOf(view));
  setNeedsLayout(parent);
  maybeSend(view, "didMoveToSuperview");
  noteWindowChange(view, oldWindow);
}

// Visits a view before its subviews and reads the subview list after the visit, so views that f
// adds below are visited too, and changes during the walk don't disturb the copied list.
static void forSubtree(const Id& view, const std::function<void(const Id&)>& f) {
  f(view);
  for (const Id& s : subviewsOf(view)) forSubtree(s, f);
}

// Called after the tree has changed, with the window from before. A move within the same window
// ends here; otherwise the whole subtree is marked for layout and told of its new window.
void noteWindowChange(const Id& view, const Id& oldWindow) {
  Id now = windowOf(view);
  if (now == oldWindow) return;
  Id responder = firstResponder(), resigned;
  forSubtree(view, [&](const Id& v) {
    if (auto o = viewObj(v)) o->needsLayout = true;
    // Focus is dropped only when the subtree ends up without a window; a move from one window to
    // another keeps it. The message to the old responder waits until the walk is over, so its code
    // runs when the views have been told of the change.
    if (!now && responder == v) {
      setFirstResponder(nullptr);
      resigned = v;
    }
    maybeSend(v, "didMoveToWindow");
  });
  // Queuing the top view is enough: the pass starts at its root and reaches the descendants, whose
  // needsLayout flags were set in the walk.
  if (now) setNeedsLayout(view);
  // A first responder that leaves its window resigns, whatever it would
  // answer: its editing ends as it would for a tap elsewhere.
  if (resigned) maybeSend(resigned, "_didResignFirstResponder");
}

// --- geometry ---------------------------------------------------------------------------

// The view that "none" stands for in conversions: the window, else the root.
static Id nilTarget(const Id& view) {
  Id w = windowOf(view);
  return w ? w : rootOf(view);
}

// Goes through global coordinates, so the two views need no common ancestor. A null target stands
// for the window, or the root of a tree that has none.
Point convertPoint(const Id& from, Point p, const Id& to) {
  Point g = layerToGlobal(layerOf(from).get(), p);
  return layerFromGlobal(layerOf(to ? to : nilTarget(from)).get(), g);
}

Rect convertRect(const Id& from, const Rect& r, const Id& to) {
  Rect g = layerRectToGlobal(layerOf(from).get(), r);
  return layerRectFromGlobal(layerOf(to ? to : nilTarget(from)).get(), g);
}

// For a detached view the null target falls back to the root, so the result is then in the root's
// coordinates.
Rect rectInWindow(const Id& view) { return convertRect(view, boundsOf(view), nullptr); }

// The safe rectangle of the window (the screen's safe area), narrowed by the
// bars and the additional insets of the controllers the view belongs to.
Insets safeAreaInsetsOf(const Id& view) {
  // Without a window there is nothing to measure against, and the insets are zero.
  Id win = windowOf(view);
  if (!win) return {};
  Rect r = rectInWindow(view);
  Id screen = send(win, "screen").asObject();
  auto sc = asPtr<ScreenObj>(screen);
  Rect winScreen = layerRectToGlobal(layerOf(win).get(), boundsOf(win));
  // These four are edges in window coordinates, not insets. They start at the window's own edges,
  // and each step below moves them inwards or leaves them, through max for top and left and min
  // for bottom and right. They become insets in the return statement.
  double top = 0, left = 0, bottom = boundsOf(win).size.height, right = boundsOf(win).size.width;
  if (sc) {
    Rect safe = rectInsetBy(sc->bounds, sc->safeArea);
    if (!rectIsNull(safe)) {
      // The screen's safe edge is shifted by the window's place on the screen. A safe top of 59
      // gives 59 for a window at y 0, but -41 for one at y 100, where max keeps the 0.
      top = std::max(top, rectMinY(safe) - rectMinY(winScreen));
      left = std::max(left, rectMinX(safe) - rectMinX(winScreen));
      bottom = std::min(bottom, rectMaxY(safe) - rectMinY(winScreen));
      right = std::min(right, rectMaxX(safe) - rectMinX(winScreen));
    }
  }
  if (auto sb = asPtr<WindowSceneObj>(send(win, "windowScene").asObject())) {
    if (auto bar = asPtr<StatusBarObj>(sb->statusBar); bar && bar->hidden) {
      // A hidden status bar still leaves the sensor housing unsafe.
    }
  }
  for (Id a = view; a; a = superviewOf(a)) {
    ControllerObj* vc = controllerObj(viewObj(a)->controller.lock());
    if (!vc) continue;
    Rect ar = rectInWindow(a);
    const Insets& extra = vc->additionalSafeArea;
    if (extra != Insets{}) {
      top = std::max(top, rectMinY(ar) + extra.top);
      left = std::max(left, rectMinX(ar) + extra.left);
      bottom = std::min(bottom, rectMaxY(ar) - extra.bottom);
      right = std::min(right, rectMaxX(ar) - extra.right);
    }
    // A navigation bar pushes the top edge down to its own bottom edge. The bar and the views
    // inside it are left out, or the bar would count as an obstacle to itself.
    if (auto nav = dynamic_cast<NavigationObj*>(vc); nav && nav->bar && !isDescendant(view, nav->bar)) {
      if (!nav->barHidden && !send(nav->bar, "isHidden").asBool())
        top = std::max(top, rectMaxY(rectInWindow(nav->bar)));
    }
    if (auto tab = dynamic_cast<TabObj*>(vc); tab && tab->bar && !isDescendant(view, tab->bar)) {
      if (!send(tab->bar, "isHidden").asBool()) bottom = std::min(bottom, rectMinY(rectInWindow(tab->bar)));
    }
  }
  // Keeps an inset between zero and the view's own extent, so a view clear of an edge gets 0 and
  // one wholly behind a bar gets no more than its height or width.
  auto clamp = [](double v, double most) { return std::max(0.0, std::min(v, most)); };
  double h = r.size.height, w = r.size.width;
  // Each inset is how far the view reaches past a safe edge. A view from y 40 to 840 with edges at
  // 59 and 818 gets 19 at the top and 22 at the bottom.
  return Insets{clamp(top - rectMinY(r), h), clamp(left - rectMinX(r), w), clamp(rectMaxY(r) - bottom, h),
                clamp(rectMaxX(r) - right, w)};
}

// The nearest setting wins: at each step up the tree the view's own override comes first, then its
// controller's, then, for a window, the scene's style. Zero means unset and lets the search go on,
// ending with the process's style.
int64_t styleOf(const Id& view) {
  for (Id v = view; v; v = superviewOf(v)) {
    ViewObj* o = viewObj(v);
    if (o->overrideStyle) return o->overrideStyle;
    if (ControllerObj* vc = controllerObj(o->controller.lock()); vc && vc->overrideStyle) return vc->overrideStyle;
    if (auto w = dynamic_cast<WindowObj*>(o))
      if (auto s = asPtr<WindowSceneObj>(w->scene.lock()); s && s->style) return s->style;
  }
  return processStyle();
}

// --- layout -------------------------------------------------------------------------------

namespace {

// The views waiting for the layout pass. They are held weakly, so queuing a view doesn't keep it
// alive, and one that has died is skipped when the queue is read. An observer of 0 means that the
// pass has not been hooked to the run loop yet.
struct LayoutQueue {
  std::vector<WeakId> dirty;
  Token observer = 0;
};

LayoutQueue& layoutQueue() {
  static LayoutQueue* q = new LayoutQueue();  // main thread only, lives for the process
  return *q;
}

void layoutOne(const Id& view) {
  ViewObj* v = viewObj(view);
  if (!v || !v->needsLayout) return;
  // Cleared before the methods run, so a setNeedsLayout sent from within layoutSubviews marks the
  // view again instead of being wiped out afterwards.
  v->needsLayout = false;
  v->laidOutOnce = true;
  Id vc = v->controller.lock();
  if (vc) maybeSend(vc, "viewWillLayoutSubviews");
  send(view, "layoutSubviews");
  if (vc) maybeSend(vc, "viewDidLayoutSubviews");
}

// Parents come before children: a parent's layoutSubviews may resize a child, which is then marked
// in time for its own turn. The subviews are read after the parent's layout, so those it adds are
// included. The depth limit bounds the recursion.
void layoutTree(const Id& view, int depth) {
  if (depth > 200) return;
  layoutOne(view);
  for (const Id& s : subviewsOf(view)) layoutTree(s, depth + 1);
}

}  // namespace

// Marks the view and queues it without looking for duplicates; layoutNow reduces the queue to
// distinct roots, and layoutOne skips a view whose flag is already cleared.
void setNeedsLayout(const Id& view) {
  ViewObj* v = viewObj(view);
  if (!v) return;
  v->needsLayout = true;
  LayoutQueue& q = layoutQueue();
  q.dirty.push_back(view);
  if (!q.observer) q.observer = addBeforeWaitingObserver([] { layoutNow(); });
}

// Lays out from this view down at once, where layoutNow starts at the roots. The queue is left
// alone; entries handled here have their flag cleared and cost the later pass only a visit.
void layoutIfNeeded(const Id& view) { layoutTree(view, 0); }

void layoutNow() {
  LayoutQueue& q = layoutQueue();
  // Layout may mark more views, so the queue is worked off in rounds. Eight is the limit, so views
  // that keep marking each other can't hold the loop forever; what is left stays queued for the
  // next call.
  for (int round = 0; round < 8 && !q.dirty.empty(); round++) {
    std::vector<WeakId> dirty;
    // The swap leaves an empty queue for views marked during this round and keeps the list being
    // walked from changing.
    dirty.swap(q.dirty);
    std::vector<Id> roots;
    for (const WeakId& w : dirty)
      if (Id v = w.lock()) {
        // Two marked siblings share a root, and the tree is then walked once for both.
        Id r = rootOf(v);
        if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
      }
    for (const Id& r : roots) layoutTree(r, 0);
  }
}

// --- responders -------------------------------------------------------------------------------

namespace {
// Held weakly: having the focus doesn't keep an object alive, and a responder that has died reads
// as none.
WeakId gFirstResponder;
}

Id firstResponder() { return gFirstResponder.lock(); }
// Only records the focus and lets the keyboard follow. It asks no permission and sends the
// responders no messages; the callers do both, as becomeFirstResponder and resignFirstResponder
// show.
void setFirstResponder(const Id& responder) {
  gFirstResponder = responder;
  keyboardFollowFocus();
}

// A controller's own view passes events to the controller and other views pass them to their
// superview. A window goes on to its scene, or to the application when it has none.
static Value viewNextResponder(const Id& self) {
  ViewObj& v = as<ViewObj>(self);
  if (Id vc = v.controller.lock()) return vc;
  if (auto w = dynamic_cast<WindowObj*>(&v)) {
    if (Id s = w->scene.lock()) return s;
    return application();
  }
  return v.superview.lock();
}

// Builds the four coordinate space methods from two flags: rect picks a rectangle over a point,
// and to picks the direction by swapping source and target. A space that is not a view, such as a
// screen, is passed on as a null layer.
Fn spaceConversion(bool rect, bool to) {
  return [rect, to](const Id& self, const Args& a) -> Value {
    Id other = arg(a, 1).asObject();
    // The raw pointer outlives the temporary it comes from because the view keeps its layer in
    // layerPtr.
    const LayerObj* mine = layerOf(self).get();
    const LayerObj* theirs = viewObj(other) ? layerOf(other).get() : nullptr;
    return to ? convertBetween(mine, theirs, arg(a, 0), rect) : convertBetween(theirs, mine, arg(a, 0), rect);
  };
}

// --- registration ---------------------------------------------------------------------------------

void registerViewClasses() {
  Class* responder = cls("UIResponder");
  def(responder, "nextResponder", "@@:", [](const Id&, const Args&) -> Value { return {}; });
  def(responder, "canBecomeFirstResponder", "B@:", [](const Id&, const Args&) -> Value { return false; });
  def(responder, "canResignFirstResponder", "B@:", [](const Id&, const Args&) -> Value { return true; });
  def(responder, "isFirstResponder", "B@:", [](const Id& self, const Args&) -> Value { return firstResponder() == self; });
  // The new responder is checked before the old one is asked to resign, so a refusal on its side
  // leaves the old focus in place. If the old one refuses, nothing changes either. A view must be
  // in a window; responders that are not views skip that check.
  def(responder, "becomeFirstResponder", "B@:", [](const Id& self, const Args&) -> Value {
    if (firstResponder() == self) return true;
    if (!send(self, "canBecomeFirstResponder").asBool()) return false;
    if (viewObj(self) && !windowOf(self)) return false;
    if (Id old = firstResponder())
      if (!send(old, "resignFirstResponder").asBool()) return false;
    setFirstResponder(self);
    maybeSend(self, "_didBecomeFirstResponder");
    return true;
  });
  // An object without the focus has nothing to give up and answers true. Otherwise the focus is
  // cleared before the hook runs, so code in the hook sees it gone.
  def(responder, "resignFirstResponder", "B@:", [](const Id& self, const Args&) -> Value {
    if (firstResponder() != self) return true;
    if (!send(self, "canResignFirstResponder").asBool()) return false;
    setFirstResponder(nullptr);
    maybeSend(self, "_didResignFirstResponder");
    return true;
  });

  Class* view = registerClass("UIView", "UIResponder");
  view->setFactory([](Class* c) { return std::make_shared<ViewObj>(c); });
  view->addProtocol("UICoordinateSpace");
  view->addProtocol("UITraitEnvironment");
  addIdentification(view);
  defClass(view, "layerClass", "#@:", [](const Id&, const Args&) -> Value { return classObject(cls("CALayer")); });
  defClass(view, "areAnimationsEnabled", "B@:", [](const Id&, const Args&) -> Value { return animationsEnabled(); });
  defClass(view, "setAnimationsEnabled:", "v@:B", [](const Id&, const Args& a) -> Value {
    setAnimationsEnabled(arg(a, 0).asBool());
    return {};
  });
  defClass(view, "performWithoutAnimation:", "v@:@?", [](const Id&, const Args& a) -> Value {
    // The earlier setting is restored rather than switched on, so nested calls don't enable
    // animations too early. An exception from the block restores it as well before passing on.
    bool was = animationsEnabled();
    setAnimationsEnabled(false);
    try {
      callBlock(arg(a, 0));
    } catch (...) {
      setAnimationsEnabled(was);
      throw;
    }
    setAnimationsEnabled(was);
    return {};
  });
  // Changes are applied at once, each animated property leaving a layer
  // animation of the duration; the completion runs on the next turn.
  auto animate = [](size_t animationsArg, size_t completionArg) {
    // The two captured numbers say where the blocks stand among the method's arguments, so one
    // body serves the three methods below.
    return [animationsArg, completionArg](const Id&, const Args& a) -> Value {
      {
        AnimationScope scope(arg(a, 0).asDouble());
        callBlock(arg(a, animationsArg));
      }
      Value completion = arg(a, completionArg);
      if (completion.asBlock()) post([completion] { callBlock(completion, {true}); });
      return {};
    };
  };
  // This form has no completion, so it names index 99, which none of its arguments has.
  defClass(view, "animateWithDuration:animations:", "v@:d@?", animate(1, 99));
  defClass(view, "animateWithDuration:animations:completion:", "v@:d@?@?", animate(1, 2));
  // The blocks are at 3 and 4 here because delay and options come before them.
  defClass(view, "animateWithDuration:delay:options:animations:completion:", "v@:ddQ@?@?", animate(3, 4));

  // Sent as a message rather than called directly, so a subclass that overrides initWithFrame: is
  // set up through init too.
  def(view, "init", "@@:", [](const Id& self, const Args&) -> Value { return send(self, "initWithFrame:", {Rect{}}); });
  def(view, "initWithFrame:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    layerOf(self);
    setFrameOf(self, arg(a, 0).asRect());
    return self;
  });
  def(view, "layer", "@@:", [](const Id& self, const Args&) -> Value { return Id(layerOf(self)); });
  def(view, "frame", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value { return frameOf(self); });
  def(view, "setFrame:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    // The frame is kept from before the change so that viewChanged gets both the old and the new
    // one. setFrameOf makes no such call itself, so a setter has to.
    Rect before = frameOf(self);
    setFrameOf(self, arg(a, 0).asRect());
    viewChanged(self, before, frameOf(self));
    return {};
  });
  def(view, "bounds", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value { return boundsOf(self); });
  def(view, "setBounds:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    Rect before = frameOf(self);
    setBoundsOf(self, arg(a, 0).asRect());
    viewChanged(self, before, frameOf(self));
    return {};
  });
  def(view, "center", "{CGPoint=dd}@:", [](const Id& self, const Args&) -> Value { return rectMid(frameOf(self)); });
  def(view, "setCenter:", "v@:{CGPoint=dd}", [](const Id& self, const Args& a) -> Value {
    Rect f = frameOf(self);
    Point c = arg(a, 0).asPoint();
    // The centre is set by way of the frame, keeping the size: a centre of (100, 50) for a 40 by
    // 20 view gives the origin (80, 40).
    setFrameOf(self, Rect{{c.x - f.size.width / 2, c.y - f.size.height / 2}, f.size});
    viewChanged(self, f, frameOf(self));
    return {};
  });
  def(view, "superview", "@@:", [](const Id& self, const Args&) -> Value { return superviewOf(self); });
  def(view, "subviews", "@@:", [](const Id& self, const Args&) -> Value { return listOf(subviewsOf(self)); });
  def(view, "window", "@@:", [](const Id& self, const Args&) -> Value { return windowOf(self); });
  def(view, "addSubview:", "v@:@", [](const Id& self, const Args& a) -> Value {
    addSubview(self, arg(a, 0).asObject());
    return {};
  });
  def(view, "insertSubview:atIndex:", "v@:@q", [](const Id& self, const Args& a) -> Value {
    int64_t i = arg(a, 1).asInt();
    Id child = arg(a, 0).asObject();
    // A child that is already here is taken out first, so the index counts among the others: in A,
    // B, C, inserting A at 1 gives B, A, C.
    if (superviewOf(child) == self) removeFromSuperview(child);
    addSubview(self, child, size_t(std::max<int64_t>(0, i)));
    return {};
  });
  auto relative = [](bool above) {
    return [above](const Id& self, const Args& a) -> Value {
      Id child = arg(a, 0).asObject(), sibling = arg(a, 1).asObject();
      if (!child || child == sibling) return {};
      // The child must be out of the list before the sibling is looked up, or its own entry would
      // shift the result. In A, B, C, putting A above B leaves B, C, finds B at 0 and inserts at
      // 1, giving B, A, C.
      if (superviewOf(child) == self) {
        auto& subs = viewObj(self)->subviews;
        subs.erase(std::remove(subs.begin(), subs.end(), child), subs.end());
        viewObj(child)->superview.reset();
        removeSublayer(layerOf(child));
      }
      auto subs = subviewsOf(self);
      auto it = std::find(subs.begin(), subs.end(), sibling);
      // An unknown sibling puts the child in front of the others when inserting above, and behind
      // them when inserting below.
      size_t at = it == subs.end() ? (above ? subs.size() : 0) : size_t(it - subs.begin()) + (above ? 1 : 0);
      addSubview(self, child, at);
      return {};
    };
  };
  def(view, "insertSubview:aboveSubview:", "v@:@@", relative(true));
  def(view, "insertSubview:belowSubview:", "v@:@@", relative(false));
  def(view, "bringSubviewToFront:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id child = arg(a, 0).asObject();
    if (superviewOf(child) != self) return {};
    auto& subs = viewObj(self)->subviews;
    subs.erase(std::remove(subs.begin(), subs.end(), child), subs.end());
    subs.push_back(child);
    auto pl = layerOf(self), cl = layerOf(child);
    // Subviews and sublayers are reordered alike, since hit testing reads the one and the layer
    // tree the other. The layer is removed first so that the size read next is the end position
    // without it. The parent stays the same, so no hooks are sent.
    removeSublayer(cl);
    insertSublayer(pl, cl, pl->sublayers.size());
    return {};
  });
  def(view, "sendSubviewToBack:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id child = arg(a, 0).asObject();
    if (superviewOf(child) != self) return {};
    auto& subs = viewObj(self)->subviews;
    subs.erase(std::remove(subs.begin(), subs.end(), child), subs.end());
    subs.insert(subs.begin(), child);
    auto pl = layerOf(self), cl = layerOf(child);
    removeSublayer(cl);
    insertSublayer(pl, cl, 0);
    return {};
  });
  def(view, "removeFromSuperview", "v@:", [](const Id& self, const Args&) -> Value {
    removeFromSuperview(self);
    return {};
  });
  def(view, "isDescendantOfView:", "B@:@", [](const Id& self, const Args& a) -> Value {
    return isDescendant(self, arg(a, 0).asObject());
  });
  def(view, "viewWithTag:", "@@:q", [](const Id& self, const Args& a) -> Value {
    int64_t tag = arg(a, 0).asInt();
    Id found;
    // The view itself is tested first, then each subtree in turn, back to front. With duplicate
    // tags the first one in that order is the answer, and no match gives null.
    std::function<void(const Id&)> search = [&](const Id& v) {
      if (found) return;
      if (viewObj(v)->tag == tag) {
        found = v;
        return;
      }
      for (const Id& s : subviewsOf(v)) search(s);
    };
    search(self);
    return found;
  });
  def(view, "tag", "q@:", [](const Id& self, const Args&) -> Value { return as<ViewObj>(self).tag; });
  def(view, "setTag:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<ViewObj>(self).tag = arg(a, 0).asInt();
    return {};
  });
  def(view, "isHidden", "B@:", [](const Id& self, const Args&) -> Value { return layerOf(self)->hidden; });
  def(view, "setHidden:", "v@:B", [](const Id& self, const Args& a) -> Value {
    layerOf(self)->hidden = arg(a, 0).asBool();
    return {};
  });
  def(view, "alpha", "d@:", [](const Id& self, const Args&) -> Value { return layerOf(self)->opacity; });
  def(view, "setAlpha:", "v@:d", [](const Id& self, const Args& a) -> Value {
    double before = layerOf(self)->opacity;
    layerOf(self)->opacity = arg(a, 0).asDouble();
    // The value is read back from the layer and compared, so setting the same opacity again
    // reports nothing.
    if (before != layerOf(self)->opacity) viewFaded(self);
    return {};
  });
  def(view, "isOpaque", "B@:", [](const Id&, const Args&) -> Value { return true; });
  def(view, "isUserInteractionEnabled", "B@:", [](const Id& self, const Args&) -> Value {
    return as<ViewObj>(self).userInteraction;
  });
  def(view, "setUserInteractionEnabled:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<ViewObj>(self).userInteraction = arg(a, 0).asBool();
    return {};
  });
  def(view, "clipsToBounds", "B@:", [](const Id& self, const Args&) -> Value { return layerOf(self)->masksToBounds; });
  def(view, "setClipsToBounds:", "v@:B", [](const Id& self, const Args& a) -> Value {
    layerOf(self)->masksToBounds = arg(a, 0).asBool();
    return {};
  });
  def(view, "backgroundColor", "@@:", [](const Id& self, const Args&) -> Value { return as<ViewObj>(self).backgroundColor; });
  def(view, "setBackgroundColor:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id c = arg(a, 0).asObject();
    as<ViewObj>(self).backgroundColor = c;
    // The view keeps the colour object as given, while the layer gets the CGColor taken at this
    // moment. Null clears both.
    layerOf(self)->backgroundColor = c ? send(c, "CGColor").asObject() : nullptr;
    return {};
  });
  def(view, "tintColor", "@@:", [](const Id& self, const Args&) -> Value {
    // A view without a tint of its own takes the nearest ancestor's, looked up on each call, so a
    // change higher up shows at once.
    for (Id v = self; v; v = superviewOf(v))
      if (Id c = viewObj(v)->tintColor) return c;
    return send(classObject(cls("UIColor")), "systemBlueColor");
  });
  def(view, "setTintColor:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<ViewObj>(self).tintColor = arg(a, 0).asObject();
    return {};
  });
  def(view, "contentMode", "q@:", [](const Id& self, const Args&) -> Value { return as<ViewObj>(self).contentMode; });
  def(view, "setContentMode:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<ViewObj>(self).contentMode = arg(a, 0).asInt();
    return {};
  });

  // The default hit test: front-most subview first, each asked through its
  // own method so that overrides apply. Per visited view it costs what the
  // platform's does: one step of conversion from the superview, one method
  // lookup, no allocation (the arguments are reused for every subview).
  def(view, "hitTest:withEvent:", "@@:{CGPoint=dd}@", [](const Id& self, const Args& a) -> Value {
    static const Sel hitTest = sel("hitTest:withEvent:"), pointInside = sel("pointInside:withEvent:");
    ViewObj& v = as<ViewObj>(self);
    const std::shared_ptr<LayerObj>& l = v.layerPtr ? v.layerPtr : layerOf(self);
    // Being hidden, switched off or almost transparent excludes the whole subtree, not just this
    // view.
    if (l->hidden || !v.userInteraction || l->opacity < 0.01) return {};
    // Through the runtime's method cache; a method found lives for the process.
    auto call = [](const Id& to, Sel s, const Args& args) -> Value {
      const Method* m = to->isa()->find(s);
      return m ? m->imp(to, s, args) : Value();
    };
    // A point outside this view ends the search before the subviews are asked, so a subview at x
    // 120 in a view 100 wide can't be hit there unless pointInside is overridden.
    if (!call(self, pointInside, a).asBool()) return {};
    if (v.subviews.empty()) return self;
    Point p = arg(a, 0).asPoint();
    std::vector<Id> subs = v.subviews;  // an override may change the tree
    Args down{Point{}, arg(a, 1)};
    // The last subview is the front-most, hence the reverse walk; the first one to answer with a
    // view wins. Only the point in the arguments is rewritten for each, and the event stays.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      ViewObj* sv = static_cast<ViewObj*>(it->get());  // only views are ever added as subviews
      const std::shared_ptr<LayerObj>& sl = sv->layerPtr ? sv->layerPtr : layerOf(*it);
      // Same owner as the live l: the superlayer is l (compared without a lock).
      bool direct = !sl->superlayer.owner_before(l) && !l.owner_before(sl->superlayer);
      down[0] = direct ? layerFromSuperlayer(sl.get(), p) : convertPoint(self, p, *it);
      if (Id h = call(*it, hitTest, down).asObject()) return h;
    }
    return self;
  });
  def(view, "pointInside:withEvent:", "B@:{CGPoint=dd}@", [](const Id& self, const Args& a) -> Value {
    return rectContainsPoint(boundsOf(self), arg(a, 0).asPoint());
  });

  auto convert = [](bool rect, bool to) {
    return [rect, to](const Id& self, const Args& a) -> Value {
      Id other = arg(a, 1).asObject();
      // An object that is not a view counts as none here, and none stands for the window or the
      // root, in both directions.
      if (other && !viewObj(other)) other = nullptr;
      if (rect) {
        Rect r = arg(a, 0).asRect();
        return to ? convertRect(self, r, other) : convertRect(other ? other : nilTarget(self), r, self);
      }
      Point p = arg(a, 0).asPoint();
      return to ? convertPoint(self, p, other) : convertPoint(other ? other : nilTarget(self), p, self);
    };
  };
  def(view, "convertPoint:toView:", "{CGPoint=dd}@:{CGPoint=dd}@", convert(false, true));
  def(view, "convertPoint:fromView:", "{CGPoint=dd}@:{CGPoint=dd}@", convert(false, false));
  def(view, "convertRect:toView:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@", convert(true, true));
  def(view, "convertRect:fromView:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@", convert(true, false));
  // Coordinate spaces: another view, or a screen's space (the screen itself).
  auto space = spaceConversion;
  def(view, "convertPoint:toCoordinateSpace:", "{CGPoint=dd}@:{CGPoint=dd}@", space(false, true));
  def(view, "convertPoint:fromCoordinateSpace:", "{CGPoint=dd}@:{CGPoint=dd}@", space(false, false));
  def(view, "convertRect:toCoordinateSpace:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@", space(true, true));
  def(view, "convertRect:fromCoordinateSpace:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@", space(true, false));

  def(view, "nextResponder", "@@:", [](const Id& self, const Args&) -> Value { return viewNextResponder(self); });
  def(view, "gestureRecognizers", "@@:", [](const Id& self, const Args&) -> Value {
    auto& g = as<ViewObj>(self).gestures;
    // A view without recognizers answers null, not an empty list.
    return g.empty() ? Value() : listOf(g);
  });
  def(view, "addGestureRecognizer:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto g = asPtr<GestureObj>(arg(a, 0).asObject());
    if (!g) return {};
    // A recognizer belongs to one view at a time, so it leaves its old view's list before joining
    // this one. Adding it twice to the same view keeps a single entry.
    if (Id old = g->view.lock())
      if (old != self) {
        auto& og = viewObj(old)->gestures;
        og.erase(std::remove(og.begin(), og.end(), Id(g)), og.end());
      }
    auto& list = as<ViewObj>(self).gestures;
    if (std::find(list.begin(), list.end(), Id(g)) == list.end()) list.push_back(g);
    g->view = self;
    return {};
  });
  def(view, "removeGestureRecognizer:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& list = as<ViewObj>(self).gestures;
    Id g = arg(a, 0).asObject();
    list.erase(std::remove(list.begin(), list.end(), g), list.end());
    if (auto go = asPtr<GestureObj>(g)) go->view.reset();
    return {};
  });
  def(view, "interactions", "@@:", [](const Id& self, const Args&) -> Value { return listOf(as<ViewObj>(self).interactions); });
  def(view, "addInteraction:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id i = arg(a, 0).asObject();
    if (!i) return {};
    maybeSend(i, "willMoveToView:", {self});
    as<ViewObj>(self).interactions.push_back(i);
    maybeSend(i, "didMoveToView:", {self});
    return {};
  });
  def(view, "removeInteraction:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& list = as<ViewObj>(self).interactions;
    Id i = arg(a, 0).asObject();
    list.erase(std::remove(list.begin(), list.end(), i), list.end());
    maybeSend(i, "didMoveToView:", {Id()});
    return {};
  });
  def(view, "traitCollection", "@@:", [](const Id& self, const Args&) -> Value {
    // Made anew on each call from the style in force now. The scale comes from the window's
    // screen; a view without a window keeps what makeTraits set.
    Id t = makeTraits(styleOf(self));
    if (Id w = windowOf(self))
      if (auto s = asPtr<ScreenObj>(send(w, "screen").asObject())) as<TraitCollectionObj>(t).scale = s->scale;
    return t;
  });
  def(view, "overrideUserInterfaceStyle", "q@:", [](const Id& self, const Args&) -> Value { return as<ViewObj>(self).overrideStyle; });
  def(view, "setOverrideUserInterfaceStyle:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<ViewObj>(self).overrideStyle = arg(a, 0).asInt();
    return {};
  });
  def(view, "safeAreaInsets", "{UIEdgeInsets=dddd}@:", [](const Id& self, const Args&) -> Value { return safeAreaInsetsOf(self); });
  def(view, "layoutMargins", "{UIEdgeInsets=dddd}@:", [](const Id& self, const Args&) -> Value { return as<ViewObj>(self).layoutMargins; });
  def(view, "setLayoutMargins:", "v@:{UIEdgeInsets=dddd}", [](const Id& self, const Args& a) -> Value {
    as<ViewObj>(self).layoutMargins = arg(a, 0).asInsets();
    return {};
  });
  def(view, "setNeedsLayout", "v@:", [](const Id& self, const Args&) -> Value {
    setNeedsLayout(self);
    return {};
  });
  def(view, "layoutIfNeeded", "v@:", [](const Id& self, const Args&) -> Value {
    layoutIfNeeded(self);
    return {};
  });
  def(view, "layoutSubviews", "v@:", [](const Id&, const Args&) -> Value { return {}; });
  def(view, "setNeedsDisplay", "v@:", [](const Id&, const Args&) -> Value { return {}; });
  def(view, "sizeThatFits:", "{CGSize=dd}@:{CGSize=dd}", [](const Id& self, const Args&) -> Value {
    Size s = send(self, "intrinsicContentSize").asSize();
    // A negative width is the sign of no intrinsic size, as in the default of -1 by -1 below, and
    // the view then keeps its present size.
    return s.width < 0 ? boundsOf(self).size : s;
  });
  def(view, "sizeToFit", "v@:", [](const Id& self, const Args&) -> Value {
    Rect f = frameOf(self);
    // Sent as a message so that a subclass's own sizeThatFits: decides; the origin of the frame
    // stays where it was.
    f.size = send(self, "sizeThatFits:", {f.size}).asSize();
    setFrameOf(self, f);
    return {};
  });
  def(view, "intrinsicContentSize", "{CGSize=dd}@:", [](const Id&, const Args&) -> Value { return Size{-1, -1}; });
  for (const char* hook : {"didMoveToWindow", "didMoveToSuperview"})
    def(view, hook, "v@:", [](const Id&, const Args&) -> Value { return {}; });
  for (const char* hook : {"willMoveToWindow:", "willMoveToSuperview:", "didAddSubview:", "willRemoveSubview:"})
    def(view, hook, "v@:@", [](const Id&, const Args&) -> Value { return {}; });
  def(view, "endEditing:", "B@:B", [](const Id& self, const Args&) -> Value {
    Id r = firstResponder();
    // Only a view with the focus inside this one, or this one itself, is asked to resign, and its
    // answer is passed on. With the focus elsewhere there is nothing to end, which counts as
    // success.
    if (r && viewObj(r) && isDescendant(r, self)) return send(r, "resignFirstResponder");
    return true;
  });
  def(view, "description", "@@:", [](const Id& self, const Args&) -> Value {
    Rect f = frameOf(self);
    char buf[160];
    // A long class name is cut off at the buffer's size. A visible view reads like "<UIView: frame
    // = (0 0; 100 50)>".
    std::snprintf(buf, sizeof buf, "<%s: frame = (%g %g; %g %g)%s>", self->isa()->name().c_str(), f.origin.x, f.origin.y,
                  f.size.width, f.size.height, layerOf(self)->hidden ? "; hidden = YES" : "");
    return std::string(buf);
  });

  // Accessibility defaults of views: the frame is the bounds on the screen.
  def(view, "accessibilityFrame", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    // A frame that was set explicitly wins. Otherwise it is worked out on each call and so follows
    // the view as it moves.
    if (s && s->frame) return *s->frame;
    return layerRectToGlobal(layerOf(self).get(), boundsOf(self));
  });
  def(view, "accessibilityContainer", "@@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    return s && s->container ? Value(s->container->lock()) : Value();
  });
  def(view, "setAccessibilityContainer:", "v@:@", [](const Id& self, const Args& a) -> Value {
    // Stored weakly, so the entry doesn't keep the container alive; once the container is gone,
    // the getter answers null.
    axStore(self).container = WeakId(arg(a, 0).asObject());
    return {};
  });

  // Private containers the toolkit builds its own views with.
  for (const char* name : {"UITransitionView", "UIDimmingView", "UIDropShadowView", "UILayoutContainerView",
                           "UINavigationTransitionView", "UIViewControllerWrapperView", "_UIBarBackground"})
    registerClass(name, "UIView");
}

}  // namespace sim::ui
