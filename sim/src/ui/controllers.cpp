// View controllers: lazy views, containment, appearance, presentation with
// transition coordinators, navigation, tab bar, split, page and alert
// controllers, and the bars and bar items they show.
#include <algorithm>

#include "internal.h"
#include "sim/app.h"
#include "sim/loop.h"

namespace sim::ui {

// Runs view controllers from loading their views to showing, nesting, presenting and dismissing
// them, and draws the bars around them. The free functions do the work on ControllerObj and its
// subclasses, and registerControllerClasses exposes them as runtime methods that mostly unwrap
// arguments and forward. Ownership points downwards: children and presented controllers are held
// strongly, parent and presenter weakly. A presentation, dismissal or navigation change sends its
// "will" callbacks and places views at once, then leaves the "did" callbacks and clean-up to a
// closure run by runTransition. Bars are derived from the controllers' items during layout and
// rebuilt when their signature string changes.
ControllerObj* controllerObj(const Id& o) { return dynamic_cast<ControllerObj*>(o.get()); }

namespace {

constexpr int kTransitionFrames = 10;  // about a sixth of a second at 60 Hz
constexpr double kTabTitleSize = 10, kTabTitleWeight = 0.23;  // a tab title: 10 pt, medium
// The address of this constant is the key for setAssociated and associated. Its value is not read,
// so what matters is that the same object is used on both sides.
const char kActionKey = 0;              // the alert action an action view performs

// For ids already known to be controllers. Where an id may be null or something else,
// controllerObj is the one to use, since it answers null for both.
ControllerObj& vcOf(const Id& self) { return as<ControllerObj>(self); }

// Answers null for a null id, for an object that is not a controller, for a controller without a
// parent, and for one whose parent has been destroyed, because the link is weak.
Id parentOf(const Id& vc) {
  ControllerObj* c = controllerObj(vc);
  return c ? c->parent.lock() : nullptr;
}

// The navigation item's title wins when it is a non-empty string, otherwise the controller's own
// title is used. Asking for the item has a side effect: the navigationItem getter creates one,
// seeded with the controller's title, if there was none.
std::string titleOf(const Id& vc) {
  if (!vc) return {};
  Id item = send(vc, "navigationItem").asObject();
  Value t = item ? send(item, "title") : Value();
  if (t.isString() && !t.asString().empty()) return t.asString();
  return plainText(send(vc, "title"));
}

}  // namespace

// Loads the view on first use and returns the stored one afterwards. It runs app code (loadView,
// viewDidLoad), so a caller should have its own links set up before calling. If loadView throws,
// the flag is cleared and a later call tries again; if viewDidLoad throws, the view stays and
// viewDidLoad is not sent a second time.
Id loadedView(const Id& controller) {
  ControllerObj* c = controllerObj(controller);
  if (!c) return nullptr;
  // The loading flag stops recursion: a loadView that asks for its own view gets the current
  // value, possibly null, instead of starting another load.
  if (!c->view && !c->loading) {
    c->loading = true;
    try {
      send(controller, "loadView");
      // An overridden loadView may leave no view behind. The fallback goes through setView: rather
      // than the field so that the view also gets its link back to the controller.
      if (!c->view) send(controller, "setView:", {createView("UIView", send(mainScreen(), "bounds").asRect())});
      // Cleared before viewDidLoad because loading proper is over. The view is set by now, so a
      // viewDidLoad that reads it gets it without loading again.
      c->loading = false;
      send(controller, "viewDidLoad");
    } catch (...) {
      c->loading = false;
      throw;
    }
  }
  return c->view;
}

// Follows parent links to the top: for a page inside a navigation controller inside a tab
// controller it returns the tab controller. Presentation is not parenthood, so the climb stops at
// a presented controller and does not go on to its presenter.
Id outermostController(const Id& controller) {
  Id c = controller;
  for (Id p = parentOf(c); p; p = parentOf(p)) c = p;
  return c;
}

// Links the child and sends the "will move" callback, but not "did move": the caller sends that,
// at once or, for a push, when navTransition ends. A null id, a non-controller or the parent
// itself is ignored. Adding an existing child again changes nothing, so the list gets no
// duplicate, and a child of another parent leaves that one first.
void addChildController(const Id& parent, const Id& child) {
  ControllerObj* p = controllerObj(parent);
  ControllerObj* c = controllerObj(child);
  if (!p || !c || parent == child) return;
  if (Id old = c->parent.lock()) {
    if (old == parent) return;
    removeChildController(child);
  }
  send(child, "willMoveToParentViewController:", {parent});
  p->children.push_back(child);
  c->parent = parent;
}

// Undoes the link on both sides and then sends "did move" with nil. It neither sends "will move"
// nor touches the view, so callers that show the child's view take it off themselves. It edits the
// parent's children list, so a loop over that list has to walk a copy.
void removeChildController(const Id& child) {
  ControllerObj* c = controllerObj(child);
  Id parent = c ? c->parent.lock() : nullptr;
  if (!parent) return;
  auto& kids = controllerObj(parent)->children;
  kids.erase(std::remove(kids.begin(), kids.end(), child), kids.end());
  c->parent.reset();
  send(child, "didMoveToParentViewController:", {Id()});
}

// Appearance callbacks, each sent once per change, and passed on to the
// children whose views are shown inside the controller's view.
void appearance(const Id& controller, bool appearing, bool did, bool animated) {
  // The appearance field is a small state machine: 0 is gone, 1 means "will appear" was sent, 2
  // means "did appear" was sent, 3 means "will disappear" was sent. The state is stored before the
  // callback goes out, so a nested call made from the callback sees the new state and does not
  // repeat it.
  ControllerObj* c = controllerObj(controller);
  if (!c) return;
  // Passes the same step to children whose views are loaded and lie inside this controller's view,
  // so a tab controller reaches its shown tab and not the detached ones. The list is copied
  // because a callback may add or remove children. The parent hears each step before its children
  // do.
  auto forward = [&] {
    if (!c->view) return;
    for (const Id& kid : std::vector<Id>(c->children)) {
      ControllerObj* k = controllerObj(kid);
      if (k && k->view && isDescendant(k->view, c->view)) appearance(kid, appearing, did, animated);
    }
  };
  if (appearing) {
    // Appearing can start from gone or from a disappearance that was under way. In states 1 and 2
    // the callback has already been sent, so a repeat is dropped.
    if (!did && (c->appearance == 0 || c->appearance == 3)) {
      c->appearance = 1;
      send(controller, "viewWillAppear:", {animated});
      forward();
    } else if (did && c->appearance != 2) {
      // A "did" that arrives without its "will" gets the missing one first, which keeps the
      // callbacks paired. From state 0, a direct "did appear" sends viewWillAppear: and then
      // viewDidAppear:, and ends in state 2.
      if (c->appearance != 1) send(controller, "viewWillAppear:", {animated});
      c->appearance = 2;
      send(controller, "viewDidAppear:", {animated});
      forward();
    }
  } else {
    // A controller can start to disappear while still appearing, so state 1 counts here as well as
    // state 2.
    if (!did && (c->appearance == 2 || c->appearance == 1)) {
      c->appearance = 3;
      send(controller, "viewWillDisappear:", {animated});
      forward();
    } else if (did && c->appearance != 0) {
      // The same pairing on the way out. dismissController relies on it for controllers higher in
      // the chain, which get no "will disappear" of their own when the dismissal starts.
      if (c->appearance != 3) send(controller, "viewWillDisappear:", {animated});
      c->appearance = 0;
      send(controller, "viewDidDisappear:", {animated});
      forward();
    }
  }
}

// Runs done when the transition is over. Without animation, done is posted to the loop instead of
// being called here, so callers can treat it as something that comes after their own remaining
// work. With animation, a coordinator is attached to the controllers for kTransitionFrames
// display-link ticks. The first two entries of the list become the coordinator's from and to.
void runTransition(bool animated, const std::vector<Id>& controllers, std::function<void()> done) {
  if (!animated || !animationsEnabled()) {
    post(std::move(done));
    return;
  }
  auto coordinator = std::static_pointer_cast<CoordinatorObj>(cls("_UIViewControllerTransitionCoordinator")->alloc());
  // The reported duration comes from the same constant that ends the transition: 10 frames at 60
  // per second is about 0.167 seconds.
  coordinator->duration = kTransitionFrames / 60.0;
  if (controllers.size() > 0) coordinator->from = controllers[0];
  if (controllers.size() > 1) coordinator->to = controllers[1];
  // Held weakly, so the display link does not by itself keep these controllers alive. What must
  // survive until the end is captured by the caller's done closure.
  std::vector<WeakId> involved(controllers.begin(), controllers.end());
  for (const Id& c : controllers)
    if (ControllerObj* o = controllerObj(c)) o->coordinator = coordinator;
  auto frames = std::make_shared<int>(0);
  // The callback must remove its own display link, but the token is known only after
  // addDisplayLink returns. The lambda therefore captures a shared box that the assignment below
  // fills in.
  auto token = std::make_shared<Token>(0);
  *token = addDisplayLink([coordinator, involved, frames, token, done](double) {
    // Ticks 1 to 9 return here and tick 10 goes on. The token is zeroed once the link is removed,
    // so a further call would stop here too and done cannot run twice.
    if (++*frames < kTransitionFrames || !*token) return;
    removeDisplayLink(*token);
    *token = 0;
    // The coordinator is taken off a controller only if it is still this one. A newer transition
    // may have put its own there, and that must stay.
    for (const WeakId& w : involved)
      if (ControllerObj* o = controllerObj(w.lock()); o && o->coordinator == coordinator) o->coordinator = nullptr;
    // By now the coordinator is detached, so a transitionCoordinator query from done does not find
    // this finished transition. The completion blocks run after done, when the "did" callbacks
    // have been sent.
    done();
    std::vector<Value> completions;
    // The list is moved out before the blocks run, so a block that registers another completion
    // does not change the vector being walked.
    completions.swap(coordinator->completions);
    for (const Value& b : completions) callBlock(b, {Id(coordinator)});
  });
}

// --- presentation ------------------------------------------------------------------------

namespace {

// The style a presentation takes on a phone.
int64_t effectiveStyle(const Id& vc) {
  int64_t s = vcOf(vc).modalStyle;
  // The stored modalStyle is left alone. A popover is laid out as a page sheet, yet
  // modalPresentationStyle still reports a popover and presentationClassFor still picks the
  // popover class.
  if (s == kModalAutomatic || s == kModalPopover) return kModalPageSheet;
  return s;
}

// An alert is decided by its alert style before the modal style is looked at. Others go by the raw
// modalStyle, not effectiveStyle, and a style without a case of its own gets the base class.
const char* presentationClassFor(const Id& vc) {
  if (auto a = asPtr<AlertObj>(vc))
    return a->style == kAlertStyleAlert ? "_UIAlertControllerAlertPresentationController"
                                        : "_UIAlertControllerActionSheetCompactPresentationController";
  switch (vcOf(vc).modalStyle) {
    case kModalAutomatic:
    case kModalPageSheet:
    case kModalFormSheet:
      return "UISheetPresentationController";
    case kModalPopover:
      return "UIPopoverPresentationController";
    case kModalFullScreen:
      return "_UIFullscreenPresentationController";
    case kModalOverFullScreen:
      return "_UIOverFullscreenPresentationController";
    case kModalCurrentContext:
    case kModalOverCurrentContext:
      return "_UICurrentContextPresentationController";
    default:
      return "UIPresentationController";
  }
}

// Returns the controller's cached presentation object, creating it on first use. While the
// controller is not presented, a changed modal style makes the cached class name differ and a new
// object replaces the old, along with any settings made on it. Once presented, the object is kept
// whatever the style becomes, because it holds the container and the dimming view.
Id presentationOf(const Id& vc) {
  ControllerObj& c = vcOf(vc);
  const char* want = presentationClassFor(vc);
  bool presented = !c.presenting.expired();
  if (!c.presentation || (!presented && c.presentation->isa()->name() != want)) {
    c.presentation = cls(want)->alloc();
    // The back link is weak, so the controller and its presentation object do not keep each other
    // alive.
    as<PresentationObj>(c.presentation).presented = vc;
    if (std::string(want) == "UISheetPresentationController")
      as<PresentationObj>(c.presentation).detents = List{Value("com.apple.UIKit.large")};
  }
  return c.presentation;
}

// The frame in window coordinates, which are also the container's, since that covers the window.
// An alert gets the full bounds because buildAlertView positions its boxes inside them. A sheet
// starts 10 points below the top safe area: in a window 844 high with a top inset of 47 it begins
// at 57 and is 787 high.
Rect presentedFrame(const Id& vc, const Id& window) {
  Rect b = boundsOf(window);
  if (asPtr<AlertObj>(vc)) return b;
  int64_t style = effectiveStyle(vc);
  if (style == kModalPageSheet || style == kModalFormSheet) {
    double top = safeAreaInsetsOf(window).top + 10;
    auto& p = as<PresentationObj>(presentationOf(vc));
    // The explicitly selected detent comes first, then the first in the list, then large when the
    // list is empty. Only the medium identifier changes the frame: it starts the sheet at half the
    // window height, so at 422 of 844.
    std::string detent = p.selectedDetent.isString() ? p.selectedDetent.asString()
                         : p.detents.empty()         ? std::string("com.apple.UIKit.large")
                                                     : p.detents.front().asString();
    if (detent == "com.apple.UIKit.medium") top = b.size.height / 2;
    return rectMake(0, top, b.size.width, b.size.height - top);
  }
  return b;
}

bool isPresentedChainMember(const Id& vc) { return controllerObj(vc) && !vcOf(vc).presenting.expired(); }

// Presents from the outermost container of the caller, so a child deep in a navigation stack
// presents over the whole container. The steps are ordered: link the controllers, build the
// container, load the view, send the "will" callbacks, attach and lay out, then leave the rest to
// runTransition. A request that is ignored returns without calling the completion.
void presentController(const Id& caller, const Id& presented, bool animated, const Value& completion) {
  if (!presented || !controllerObj(presented)) return;
  Id presenter = outermostController(caller);
  ControllerObj& from = vcOf(presenter);
  ControllerObj& p = vcOf(presented);
  // As on the platform: a controller presents one at a time, and only from
  // a view in a window; anything else is ignored.
  if (from.presented || isPresentedChainMember(presented) || parentOf(presented)) return;
  Id window = from.view ? windowOf(from.view) : nullptr;
  if (!window) return;
  // Fetched before p.presenting is set. Up to that point presentationOf still swaps the object for
  // one that matches the current modal style; afterwards it is frozen.
  Id pc = presentationOf(presented);
  auto& pres = as<PresentationObj>(pc);
  pres.presented = presented;
  pres.presenting = presenter;
  // Only a full-screen presentation takes the presenter's view out of the window. The flag is
  // stored because both the end of this transition and the later dismissal depend on it.
  pres.removesPresenter = !asPtr<AlertObj>(presented) && effectiveStyle(presented) == kModalFullScreen;
  // The presenter owns the presented controller, and the link back is weak. Both are set before
  // the view is loaded, so viewDidLoad can already see who presents it.
  from.presented = presented;
  p.presenting = presenter;
  p.beingPresented = true;

  // A window-sized view that holds everything belonging to this presentation, back to front: the
  // dimming view if there is one, then the presented view. Dismissal removes it as a whole.
  Id container = createView("UITransitionView", boundsOf(window));
  pres.container = container;
  // Goes by effectiveStyle, so automatic and popover presentations are dimmed too, as they end up
  // as page sheets.
  bool dims = asPtr<AlertObj>(presented) || effectiveStyle(presented) == kModalPageSheet ||
              effectiveStyle(presented) == kModalFormSheet;
  if (dims) {
    pres.dimming = createView("UIDimmingView", boundsOf(window));
    send(pres.dimming, "setBackgroundColor:", {makeColor({0, 0, 0, 0.2})});
    addSubview(container, pres.dimming);
  }
  Id view = loadedView(presented);
  if (isKindOf(pc, "UISheetPresentationController")) installSheetSwipe(presented, container);
  if (auto a = asPtr<AlertObj>(presented); a && a->style == kAlertStyleActionSheet) installOutsideTap(presented, view);
  setFrameOf(view, presentedFrame(presented, window));
  // "Will appear" goes out after the frame is set but before the view joins the window. When the
  // presenter is to be removed, its "will disappear" follows.
  appearance(presented, true, false, animated);
  if (pres.removesPresenter) appearance(presenter, false, false, animated);
  addSubview(container, view);
  addSubview(window, container);
  // Laid out at once, so the presented views have their final frames when the transition starts
  // and not only on a later loop pass.
  layoutIfNeeded(window);
  notify("UIPresentationControllerPresentationTransitionWillBeginNotification", pc);

  // The transition holds the controllers it moves until it ends.
  runTransition(animated, {presenter, presented}, [pv = presented, fv = presenter, animated, completion] {
    if (!pv) return;
    vcOf(pv).beingPresented = false;
    auto& pr = as<PresentationObj>(presentationOf(pv));
    // The presenter's view comes off at the end, not at the start, so it stays behind the new view
    // while the transition runs. Its "did disappear" is sent before the presented controller's
    // "did appear".
    if (pr.removesPresenter && fv) {
      if (Id v = vcOf(fv).view) removeFromSuperview(v);
      appearance(fv, false, true, animated);
    }
    appearance(pv, true, true, animated);
    notify("UIPresentationControllerPresentationTransitionDidEndNotification", presentationOf(pv));
    // Last of all, so the completion sees both controllers in their final appearance state, with
    // beingPresented already cleared.
    callBlock(completion);
  });
}

// Decides what to dismiss from the receiver's outermost container. If that container presents
// something, the presented controller goes; if not, but it is itself presented, it goes; if
// neither holds, only the completion is called. The same call therefore works on the presenter and
// on the presented controller.
void dismissController(const Id& receiver, bool animated, const Value& completion) {
  Id top = outermostController(receiver);
  Id presented, presenter;
  if (vcOf(top).presented) {
    presenter = top;
    presented = vcOf(top).presented;
  } else if (Id by = vcOf(top).presenting.lock()) {
    presenter = by;
    presented = top;
  } else {
    callBlock(completion);
    return;
  }
  ControllerObj& p = vcOf(presented);
  // A second request while the dismissal is running is dropped, together with its completion, so
  // the callbacks and the unlinking happen once.
  if (p.beingDismissed) return;
  // Everything presented above goes with it.
  std::vector<Id> chain;
  // Collects the dismissed controller and what is stacked on it, bottom first. If A presents B and
  // B presents C, dismissing from A gives B, C; the closure walks it backwards, so C is taken down
  // before B.
  for (Id c = presented; c; c = vcOf(c).presented) chain.push_back(c);
  for (const Id& c : chain) vcOf(c).beingDismissed = true;
  auto& pres = as<PresentationObj>(presentationOf(presented));
  appearance(presented, false, false, animated);
  // The presenter's view was removed when the full-screen transition ended, so it has to be put
  // back before it can appear again. Other styles left it in place and need nothing here.
  if (pres.removesPresenter) {
    Id pv = loadedView(presenter);
    Id host;
    // A presenter that is itself presented belongs in the container of its own presentation;
    // otherwise its view goes directly into the window.
    if (Id by = vcOf(presenter).presenting.lock())
      host = as<PresentationObj>(presentationOf(presenter)).container;
    else if (Id w = pres.container ? windowOf(pres.container) : nullptr)
      host = w;
    if (host && superviewOf(pv) != host) {
      setFrameOf(pv, boundsOf(host));
      // In a window the view goes in at index 0, beneath the transition container that is still on
      // top. In a container it goes in last, above that container's dimming view.
      addSubview(host, pv, asPtr<WindowObj>(host) ? 0 : subviewsOf(host).size());
    }
    appearance(presenter, true, false, animated);
  }
  runTransition(animated, {presented, presenter}, [chain, presenterNow = presenter, animated, completion] {
    // The captured chain holds strong references, which keep the controllers alive while their
    // presenters' links to them are cleared in this loop.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Id& c = *it;
      ControllerObj& o = vcOf(c);
      auto& pr = as<PresentationObj>(presentationOf(c));
      if (pr.container) removeFromSuperview(pr.container);
      if (o.view) removeFromSuperview(o.view);
      // Both directions are cleared. From here on the controller counts as not presented, so it
      // can be presented again and may get a new presentation object.
      if (Id by = o.presenting.lock()) vcOf(by).presented = nullptr;
      o.presenting.reset();
      o.beingDismissed = false;
      pr.container = nullptr;
      pr.dimming = nullptr;
      appearance(c, false, true, animated);
    }
    // For a presenter that stayed visible this does nothing, because its state is already 2. One
    // whose view was put back gets its "did appear" here.
    if (presenterNow) appearance(presenterNow, true, true, animated);
    callBlock(completion);
  });
}

// --- bars ---------------------------------------------------------------------------------------

const char* systemItemTitle(int64_t item) {
  switch (item) {
    case 0: return "Done";
    case 1: return "Cancel";
    case 2: return "Edit";
    case 3: return "Save";
    case 4: return "Add";
    case 6: return "Compose";
    case 9: return "Action";
    case 13: return "Search";
    case 14: return "Refresh";
    case 24: return "Close";
    default: return "";
  }
}

// An explicit title wins, even an empty one. Without it, a systemItem of 0 or more is looked up in
// the table above, and a negative one means the item is not a system item and has no title.
std::string itemTitle(const Id& item) {
  auto& b = as<BarItemObj>(item);
  if (b.title.isString()) return b.title.asString();
  if (b.systemItem >= 0) return systemItemTitle(b.systemItem);
  return {};
}

// The title is set twice: on the label inside and as the button's accessibility label, so the
// control can be identified without looking into its subviews.
Id barButton(const std::string& title, const Rect& frame) {
  Id b = createView("_UIButtonBarButton", frame);
  Id l = createView("UILabel", rectMake(0, 0, frame.size.width, frame.size.height));
  send(l, "setText:", {title});
  send(l, "setTextAlignment:", {int64_t(1)});
  addSubview(b, l);
  send(b, "setAccessibilityLabel:", {title});
  return b;
}

// An estimate, not a measurement: 9.35 points for each UTF-16 unit plus 16 of padding, and at
// least 44. "Done" gives 4 × 9.35 + 16 = 53.4, while "OK" would give 34.7 and is raised to 44.
double textWidth(const std::string& t) { return std::max(44.0, double(utf16Length(t)) * 17 * 0.55 + 16); }

// Safe top of the window at the container's position, without the bars.
double windowSafeTop(const Id& view) {
  Id w = windowOf(view);
  if (!w) return 0;
  double top = safeAreaInsetsOf(w).top;
  // With a top inset of 47, a view at the top of the window gets 47, one that starts at 20 gets
  // 27, and one that starts at 57 is already clear of it and gets 0.
  return std::max(0.0, top - rectMinY(rectInWindow(view)));
}

// The same idea at the bottom: the inset less the gap between the view's lower edge and the
// window's. With an inset of 34, a view that ends 20 points above the window's bottom gets 14. A
// view outside a window gets 0.
double windowSafeBottom(const Id& view) {
  Id w = windowOf(view);
  if (!w) return 0;
  double bottom = safeAreaInsetsOf(w).bottom;
  Rect r = rectInWindow(view);
  return std::max(0.0, bottom - (rectMaxY(boundsOf(w)) - rectMaxY(r)));
}

// Draws the bar for the controller on top of the stack. It runs on each layout of the container,
// so it first builds a signature of what would be shown and returns early when that matches the
// last one. Otherwise the old subviews go and the bar is built again from nothing.
void rebuildNavigationBar(const Id& nav) {
  auto& n = as<NavigationObj>(nav);
  auto& bar = as<BarObj>(n.bar);
  Rect b = frameOf(n.bar);
  Id top = n.children.empty() ? nullptr : n.children.back();
  Id prev = n.children.size() > 1 ? n.children[n.children.size() - 2] : nullptr;
  Id item = top ? send(top, "navigationItem").asObject() : nullptr;
  auto* ni = item ? &as<NavItemObj>(item) : nullptr;
  std::string title = titleOf(top);
  std::string back;
  // A back button needs a controller below the top one and an item that does not hide it. Left
  // items replace the button unless the item says they supplement it.
  if (prev && ni && !ni->hidesBack && (ni->left.empty() || ni->leftSupplements)) {
    Id pitem = send(prev, "navigationItem").asObject();
    Value bt = pitem ? as<NavItemObj>(pitem).backTitle : Value();
    back = bt.isString() ? bt.asString() : titleOf(prev);
    // An empty back title, or one longer than 12 UTF-16 units, becomes "Back". "Settings" has 8
    // and is kept; "Notifications" has 13 and is replaced.
    if (back.empty() || utf16Length(back) > 12) back = "Back";
  }
  // Joins the title, the back text, the bar's width and position and the item titles, with control
  // characters between them so that neighbouring texts cannot run together. Something new that the
  // bar draws has to be added here for a change in it to cause a rebuild.
  std::string signature = title + "\x1f" + back + "\x1f" + std::to_string(b.size.width) + "," + std::to_string(rectMinY(b));
  if (ni) {
    for (const Id& i : ni->left) signature += "\x1eL" + itemTitle(i);
    for (const Id& i : ni->right) signature += "\x1eR" + itemTitle(i);
  }
  // The last signature is kept as the accessibility hint of the title label, so it is replaced
  // together with the label.
  if (bar.titleLabel && send(bar.titleLabel, "accessibilityHint").asString() == signature) return;
  for (const Id& v : subviewsOf(n.bar)) removeFromSuperview(v);
  bar.buttons.clear();
  bar.back = nullptr;
  double h = b.size.height;
  // The background reaches up from the bar to the top edge of the container, behind the status
  // area. With the bar at y 47 and 44 high, it starts at -47 in bar coordinates and is 91 high.
  Id bg = createView("_UIBarBackground", rectMake(0, -rectMinY(b), b.size.width, h + rectMinY(b)));
  // The background covers the whole bar, so it is kept out of touch handling.
  send(bg, "setUserInteractionEnabled:", {false});
  addSubview(n.bar, bg);
  double left = 8;
  if (!back.empty()) {
    bar.back = barButton(back, rectMake(left, 0, textWidth(back) + 12, h));
    send(bar.back, "setAccessibilityIdentifier:", {"BackButton"});
    // The navigation controller owns the bar and the bar owns this button. A strong capture would
    // close the circle and keep them all alive.
    WeakId weakNav = nav;
    send(bar.back, "addAction:forControlEvents:",
         {send(classObject(cls("UIAction")), "actionWithHandler:", {Block([weakNav](const Args&) -> Value {
                // Sent as a message and not called as a function, so a subclass that overrides the
                // pop is respected.
                if (Id nv = weakNav.lock()) send(nv, "popViewControllerAnimated:", {true});
                return {};
              })}),
          kEventTouchUpInside});
    addSubview(n.bar, bar.back);
    left += frameOf(bar.back).size.width + 8;
  }
  // Places one item at x and returns the width it took. A custom view keeps its own size and is
  // centred vertically; other items get a button as high as the bar.
  auto addItem = [&](const Id& it, double x) {
    auto& bi = as<BarItemObj>(it);
    std::string t = itemTitle(it);
    Id button = bi.customView;
    if (button) {
      Rect f = frameOf(button);
      setFrameOf(button, rectMake(x, (h - f.size.height) / 2, f.size.width, f.size.height));
    } else {
      button = barButton(t, rectMake(x, 0, textWidth(t), h));
      WeakId weakItem = it;
      send(button, "addAction:forControlEvents:",
           {send(classObject(cls("UIAction")), "actionWithHandler:", {Block([weakItem](const Args&) -> Value {
                  Id i = weakItem.lock();
                  if (!i) return {};
                  auto& o = as<BarItemObj>(i);
                  // An item with a primary action runs that action's handler with the action as
                  // argument. Otherwise its selector goes through the application, with the target
                  // if it is still alive, as the item holds it weakly.
                  if (o.primaryAction) callBlock(send(o.primaryAction, "handler"), {o.primaryAction});
                  else send(application(), "sendAction:to:from:forEvent:", {o.action, o.target.lock(), i, Id()});
                  return {};
                })}),
            kEventTouchUpInside});
      if (Value ident = send(it, "accessibilityIdentifier"); ident.isString())
        send(button, "setAccessibilityIdentifier:", {ident});
      if (!bi.enabled) send(button, "setEnabled:", {false});
    }
    addSubview(n.bar, button);
    bar.buttons.push_back(button);
    return frameOf(button).size.width;
  };
  if (ni) {
    // Left items continue from the back button, or from 8 when there is none, with 8 points
    // between neighbours.
    for (const Id& it : ni->left) left += addItem(it, left) + 8;
    double right = b.size.width - 8;
    for (const Id& it : ni->right) {
      // Right items are placed from the right edge inwards, so the width is needed before the item
      // exists and has to agree with what addItem will use. In a bar 390 wide, a first item "Done"
      // takes 53.4 from 382 and sits at 328.6; the next one ends at 320.6.
      double w = it && as<BarItemObj>(it).customView ? frameOf(as<BarItemObj>(it).customView).size.width : textWidth(itemTitle(it));
      right -= w;
      addItem(it, right);
      right -= 8;
    }
  }
  if (ni && ni->titleView) {
    Rect f = frameOf(ni->titleView);
    setFrameOf(ni->titleView, rectMake((b.size.width - f.size.width) / 2, (h - f.size.height) / 2, f.size.width, f.size.height));
    addSubview(n.bar, ni->titleView);
  }
  // The label takes the middle half of the bar. It is created even when a title view takes its
  // place, because it carries the signature that the next call compares against.
  bar.titleLabel = createView("UILabel", rectMake(b.size.width / 4, 0, b.size.width / 2, h));
  send(bar.titleLabel, "setText:", {title.empty() ? Value() : Value(title)});
  send(bar.titleLabel, "setTextAlignment:", {int64_t(1)});
  send(bar.titleLabel, "setAccessibilityTraits:", {kTraitStaticText | kTraitHeader});
  send(bar.titleLabel, "setAccessibilityHint:", {signature});
  if (!ni || !ni->titleView) addSubview(n.bar, bar.titleLabel);
}

}  // namespace

// Positions the bar and the shown views, then lets rebuildNavigationBar decide whether the
// contents changed. Before the view is loaded there is nothing to do. The bar sits below the safe
// area and is 44 high, while the content views fill the whole container and run underneath it.
void relayoutNavigation(const Id& nav) {
  auto& n = as<NavigationObj>(nav);
  if (!n.view) return;
  Rect b = boundsOf(n.view);
  double top = windowSafeTop(n.view);
  setFrameOf(n.bar, rectMake(0, top, b.size.width, 44));
  layerOf(n.bar)->hidden = n.barHidden;
  for (const Id& c : n.children) {
    ControllerObj* o = controllerObj(c);
    // Controllers lower in the stack normally have their views detached, and those are left as
    // they are until they are shown again.
    if (o && o->view && superviewOf(o->view) == n.view) setFrameOf(o->view, b);
  }
  // A view added during a push or a reload could cover the bar, so it is brought back to the front
  // on each pass.
  if (superviewOf(n.bar) == n.view) send(n.view, "bringSubviewToFront:", {n.bar});
  rebuildNavigationBar(nav);
}

// Places the tab bar at the bottom and rebuilds its buttons when the titles, the selection or the
// width changed. The bar is 49 points plus the bottom safe area, so 83 with an inset of 34, and
// the buttons use the upper 49.
void relayoutTabs(const Id& tab) {
  auto& t = as<TabObj>(tab);
  if (!t.view) return;
  Rect b = boundsOf(t.view);
  double bottom = windowSafeBottom(t.view);
  double h = 49 + bottom;
  setFrameOf(t.bar, rectMake(0, b.size.height - h, b.size.width, h));
  auto& bar = as<BarObj>(t.bar);
  size_t n = t.children.size();
  std::string signature;
  for (size_t i = 0; i < n; i++) {
    Id item = send(t.children[i], "tabBarItem").asObject();
    // The star marks the selected tab, so choosing another tab changes the signature and the
    // buttons are made again with the new selected state.
    signature += itemTitle(item) + (int64_t(i) == t.selectedIndex ? "*" : "") + "\x1f";
  }
  signature += std::to_string(b.size.width);
  if (send(t.bar, "accessibilityHint").asString() != signature) {
    for (const Id& v : bar.buttons) removeFromSuperview(v);
    bar.buttons.clear();
    bar.items.clear();
    // The tabs share the width equally: three tabs in 390 points get 130 each. The check for zero
    // tabs avoids dividing by it.
    double w = n ? b.size.width / double(n) : 0;
    for (size_t i = 0; i < n; i++) {
      Id item = send(t.children[i], "tabBarItem").asObject();
      bar.items.push_back(item);
      std::string title = itemTitle(item);
      Id button = createView("UITabBarButton", rectMake(w * double(i), 0, w, 49));
      // The title sits under the icon in the small medium-weight system font,
      // its label sized to its text.
      Id font = send(classObject(cls("UIFont")), "systemFontOfSize:weight:", {kTabTitleSize, kTabTitleWeight}).asObject();
      Id label = createView("UILabel", Rect{});
      send(label, "setFont:", {font});
      send(label, "setText:", {title});
      double h = send(label, "intrinsicContentSize").asSize().height;
      // Places the label by its bottom edge, at y 47 of the 49-point button. A label 12 points
      // high therefore starts at 35.
      setFrameOf(label, rectMake(0, 47 - h, w, h));
      send(label, "setTextAlignment:", {int64_t(1)});
      addSubview(button, label);
      send(button, "setAccessibilityLabel:", {title});
      if (Value ident = send(item, "accessibilityIdentifier"); ident.isString())
        send(button, "setAccessibilityIdentifier:", {ident});
      send(button, "setSelected:", {int64_t(i) == t.selectedIndex});
      WeakId weakTab = tab;
      int64_t index = int64_t(i);
      send(button, "addAction:forControlEvents:",
           {send(classObject(cls("UIAction")), "actionWithHandler:", {Block([weakTab, index](const Args&) -> Value {
                  // Goes through the path for a person's choice, not setSelectedIndex:, so the
                  // delegate is asked and a tap on the current tab pops its stack. The weak
                  // capture avoids a circle of tab controller, bar and button.
                  if (Id tb = weakTab.lock()) send(tb, "_userSelectedIndex:", {index});
                  return {};
                })}),
            kEventTouchUpInside});
      addSubview(t.bar, button);
      bar.buttons.push_back(button);
    }
    if (t.selectedIndex >= 0 && size_t(t.selectedIndex) < bar.items.size()) bar.selectedItem = bar.items[size_t(t.selectedIndex)];
    send(t.bar, "setAccessibilityHint:", {signature});
  }
  for (const Id& c : t.children) {
    ControllerObj* o = controllerObj(c);
    if (o && o->view && superviewOf(o->view) == t.view) setFrameOf(o->view, b);
  }
  if (superviewOf(t.bar) == t.view) send(t.view, "bringSubviewToFront:", {t.bar});
}

namespace {

// Swaps the shown tab in one go, without runTransition; animated is only handed on to the
// callbacks. An index out of range is ignored. Before the container's view is loaded the index is
// merely recorded, and loadView shows that tab later.
void showTab(const Id& tab, int64_t index, bool animated) {
  auto& t = as<TabObj>(tab);
  if (index < 0 || size_t(index) >= t.children.size()) return;
  int64_t old = t.selectedIndex;
  if (old == index && t.view) {
    Id v = loadedView(t.children[size_t(index)]);
    // The same index is a no-op only if its view is really in place. After a load the index can be
    // set while nothing is attached yet, and then the work still has to be done.
    if (superviewOf(v) == t.view) return;
  }
  t.selectedIndex = index;
  if (!t.view) return;
  Id oldVc = old >= 0 && size_t(old) < t.children.size() ? t.children[size_t(old)] : nullptr;
  Id newVc = t.children[size_t(index)];
  // Outside a window no appearance callbacks are sent. The tab gets them when the container itself
  // appears and forwards them.
  bool shown = windowOf(t.view) != nullptr;
  if (oldVc && oldVc != newVc) {
    if (shown) appearance(oldVc, false, false, animated);
    if (Id v = vcOf(oldVc).view) removeFromSuperview(v);
    if (shown) appearance(oldVc, false, true, animated);
  }
  Id v = loadedView(newVc);
  setFrameOf(v, boundsOf(t.view));
  if (shown) appearance(newVc, true, false, animated);
  // Index 0 puts the content beneath the tab bar.
  addSubview(t.view, v, 0);
  relayoutTabs(tab);
  layoutIfNeeded(t.view);
  if (shown) appearance(newVc, true, true, animated);
}

// The push, pop and replace of a navigation stack.
void navTransition(const Id& nav, const Id& from, const Id& to, bool push, bool animated, std::vector<Id> removed) {
  // The caller has already changed the children list; from and to are the top controllers before
  // and after, and removed lists those that left. The "will" half happens here and the closure
  // does the "did" half. The closure's strong captures keep popped controllers alive until they
  // have had their last callbacks.
  auto& n = as<NavigationObj>(nav);
  Id delegate = n.delegate.lock();
  if (to) maybeSend(delegate, "navigationController:willShowViewController:animated:", {nav, to, animated});
  bool shown = n.view && windowOf(n.view);
  if (to && n.view) {
    Id v = loadedView(to);
    setFrameOf(v, boundsOf(n.view));
    if (shown) appearance(to, true, false, animated);
    // Inserted beneath the bar so that the bar stays visible over the incoming view.
    if (superviewOf(v) != n.view) send(n.view, "insertSubview:belowSubview:", {v, n.bar});
  }
  if (from && from != to && shown) appearance(from, false, false, animated);
  // These flags answer isMovingToParentViewController and isMovingFromParentViewController. They
  // are set before layout and stay set until the closure clears them, so a disappearing controller
  // can tell a pop from being covered.
  if (push && to) vcOf(to).movingTo = true;
  for (const Id& r : removed) vcOf(r).movingFrom = true;
  if (n.view) {
    // The children list is already the new one, so the bar shows the new top's title and buttons
    // from the start of the transition.
    relayoutNavigation(nav);
    layoutIfNeeded(n.view);
  }
  std::vector<Id> involved{nav};
  if (from) involved.push_back(from);
  if (to) involved.push_back(to);
  runTransition(animated, involved, [nv = nav, fv = from, tv = to, removed, push, animated, shown] {
    if (fv && fv != tv) {
      // Removed only if it is still inside this container. A view that has been moved elsewhere in
      // the meantime is left there.
      if (Id v = vcOf(fv).view; v && superviewOf(v) == vcOf(nv).view) removeFromSuperview(v);
      if (shown) appearance(fv, false, true, animated);
    }
    // Completes the "will move" with nil that the pop methods sent earlier. A pop across several
    // levels also lists controllers that were covered, so their views are checked here too.
    for (const Id& r : removed) {
        vcOf(r).movingFrom = false;
        if (Id v = vcOf(r).view; v && superviewOf(v) == vcOf(nv).view) removeFromSuperview(v);
        send(r, "didMoveToParentViewController:", {Id()});
      }
    if (tv) {
      vcOf(tv).movingTo = false;
      // The second half of addChildController's "will move" for a push, held back until the pushed
      // controller is in place.
      if (push) send(tv, "didMoveToParentViewController:", {nv});
      if (shown) appearance(tv, true, true, animated);
      maybeSend(as<NavigationObj>(nv).delegate.lock(), "navigationController:didShowViewController:animated:", {nv, tv, animated});
    }
  });
}

// Takes controllers off the stack without the callbacks that come later.
void detachFromStack(const Id& nav, const Id& child) {
  // Unlike removeChildController it sends no "did move"; navTransition does that at the end for
  // the controllers in removed. The child has to be passed as a copy and not as a reference into
  // the children list, because std::remove shifts the elements before the parent link is cleared.
  auto& kids = vcOf(nav).children;
  kids.erase(std::remove(kids.begin(), kids.end(), child), kids.end());
  vcOf(child).parent.reset();
}

// --- alerts ----------------------------------------------------------------------------------------

void buildAlertView(const Id& alert) {
  // Builds the alert's contents from its title, message, fields and actions each time its view has
  // been laid out. Labels and buttons are made anew, but the text fields belong to the controller
  // and are only moved into the new box, so what was typed in them survives.
  auto& a = as<AlertObj>(alert);
  Id root = a.view;
  for (const Id& v : subviewsOf(root)) removeFromSuperview(v);
  Rect b = boundsOf(root);
  bool sheet = a.style == kAlertStyleActionSheet;
  std::vector<Id> actions = a.actions, cancels;
  // In an action sheet, cancel actions are split off into a box of their own at the bottom. The
  // stable partition keeps the order in which the other actions were added.
  if (sheet) {
    auto it = std::stable_partition(actions.begin(), actions.end(), [](const Id& x) { return as<AlertActionObj>(x).style != kActionCancel; });
    cancels.assign(it, actions.end());
    actions.erase(it, actions.end());
  } else if (actions.size() == 2) {
    // With exactly two actions in an alert, cancel goes first and so ends up on the left. With
    // another number the order of adding is kept.
    std::stable_sort(actions.begin(), actions.end(), [](const Id& x, const Id& y) {
      return as<AlertActionObj>(x).style == kActionCancel && as<AlertActionObj>(y).style != kActionCancel;
    });
  }
  double width = sheet ? b.size.width - 16 : 270;
  double y = 16;
  Id box = createView("_UIAlertControllerInterfaceActionGroupView", Rect{});
  send(box, "setBackgroundColor:", {send(classObject(cls("UIColor")), "secondarySystemBackgroundColor")});
  // Adds a label at the running height y and moves y on by 24. A missing or empty text adds
  // nothing and takes no space.
  auto addLabel = [&](const Value& text, bool bold) {
    if (!text.isString() || text.asString().empty()) return;
    Id l = createView("UILabel", rectMake(16, y, width - 32, 20));
    send(l, "setText:", {text});
    send(l, "setTextAlignment:", {int64_t(1)});
    send(l, "setNumberOfLines:", {int64_t(0)});
    if (bold) send(l, "setAccessibilityTraits:", {kTraitStaticText | kTraitHeader});
    addSubview(box, l);
    y += 24;
  };
  addLabel(a.alertTitle, true);
  addLabel(a.message, false);
  for (const Id& f : a.textFields) {
    setFrameOf(f, rectMake(16, y, width - 32, 28));
    addSubview(box, f);
    y += 36;
  }
  y += 8;
  auto actionView = [&](const Id& action, const Rect& frame, const Id& parent) {
    Id v = createView("_UIAlertControllerActionView", frame);
    auto& ao = as<AlertActionObj>(action);
    Id l = createView("UILabel", rectMake(0, 0, frame.size.width, frame.size.height));
    send(l, "setText:", {ao.title});
    send(l, "setTextAlignment:", {int64_t(1)});
    addSubview(v, l);
    // Ties the button view to its action. The tap handler and the accessibility methods of the
    // view find the action again through this key.
    v->setAssociated(&kActionKey, action);
    Id tap = create("UITapGestureRecognizer");
    send(tap, "addTarget:action:", {v, "_performAction:"});
    send(v, "addGestureRecognizer:", {tap});
    addSubview(parent, v);
  };
  // Two actions in an alert share one row, 135 points each. Anything else is stacked, 44 points a
  // row in an alert and 57 in a sheet. A title, a message and two actions give a box of 16 + 24 +
  // 24 + 8 + 44 = 116 points.
  if (!sheet && actions.size() == 2) {
    actionView(actions[0], rectMake(0, y, width / 2, 44), box);
    actionView(actions[1], rectMake(width / 2, y, width / 2, 44), box);
    y += 44;
  } else {
    for (const Id& act : actions) {
      actionView(act, rectMake(0, y, width, sheet ? 57 : 44), box);
      y += sheet ? 57 : 44;
    }
  }
  double boxH = y;
  // Includes the gap of 8 between the two boxes, so one cancel action takes 65. The box itself is
  // later made cancelH - 8 high.
  double cancelH = cancels.empty() ? 0 : 57.0 * double(cancels.size()) + 8;
  Insets safe = safeAreaInsetsOf(root);
  if (sheet) {
    // The lower edge of the main box. With a view 844 high, a bottom inset of 34 and one cancel
    // action it is 844 - 34 - 65 = 745. The cancel box then starts at 753 and ends at 810, exactly
    // at the safe area.
    double bottom = b.size.height - std::max(8.0, safe.bottom) - cancelH;
    setFrameOf(box, rectMake(8, bottom - boxH, width, boxH));
    if (!cancels.empty()) {
      Id cbox = createView("_UIAlertControllerInterfaceActionGroupView", rectMake(8, bottom + 8, width, cancelH - 8));
      send(cbox, "setBackgroundColor:", {send(classObject(cls("UIColor")), "systemBackgroundColor")});
      double cy = 0;
      for (const Id& c : cancels) {
        actionView(c, rectMake(0, cy, width, 57), cbox);
        cy += 57;
      }
      addSubview(root, box);
      addSubview(root, cbox);
      return;
    }
  } else {
    setFrameOf(box, rectMake((b.size.width - width) / 2, (b.size.height - boxH) / 2, width, boxH));
  }
  addSubview(root, box);
}

// The common end of a tap and an accessibility activation. It climbs from the button to the
// nearest view owned by an alert controller and dismisses that alert. A disabled action, or a
// button that is in no alert, does nothing.
void performAlertAction(const Id& actionView) {
  Id action = actionView->associated(&kActionKey).asObject();
  auto ao = asPtr<AlertActionObj>(action);
  if (!ao || !ao->enabled) return;
  Id alert;
  for (Id v = actionView; v && !alert; v = superviewOf(v))
    if (ControllerObj* c = controllerObj(viewObj(v)->controller.lock()); c && dynamic_cast<AlertObj*>(c)) alert = viewObj(v)->controller.lock();
  if (!alert) return;
  Value handler = ao->handler;
  // The action's handler runs as the dismissal's completion, when the alert is already gone, so a
  // handler can present something else at once. The block holds the handler and the action, so
  // they outlive the alert.
  dismissController(alert, true, Block([handler, action](const Args&) -> Value {
                      callBlock(handler, {action});
                      return {};
                    }));
}

}  // namespace

// Registers the classes and their methods with the runtime. A superclass is registered before its
// subclasses, and the string after each selector is its Objective-C type encoding, return type
// first. A class without its own factory uses the one it inherits: UITabBarItem and
// UIBarButtonItem also make BarItemObj objects, which their methods count on.
void registerControllerClasses() {
  // --- bar items ---
  Class* barItem = registerClass("UIBarItem", "NSObject");
  barItem->setFactory([](Class* c) { return std::make_shared<BarItemObj>(c); });
  addIdentification(barItem);
  def(barItem, "title", "@@:", [](const Id& self, const Args&) -> Value { return as<BarItemObj>(self).title; });
  def(barItem, "setTitle:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<BarItemObj>(self).title = arg(a, 0);
    return {};
  });
  def(barItem, "image", "@@:", [](const Id& self, const Args&) -> Value { return as<BarItemObj>(self).image; });
  def(barItem, "setImage:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<BarItemObj>(self).image = arg(a, 0).asObject();
    return {};
  });
  def(barItem, "tag", "q@:", [](const Id& self, const Args&) -> Value { return as<BarItemObj>(self).tag; });
  def(barItem, "setTag:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<BarItemObj>(self).tag = arg(a, 0).asInt();
    return {};
  });
  def(barItem, "isEnabled", "B@:", [](const Id& self, const Args&) -> Value { return as<BarItemObj>(self).enabled; });
  def(barItem, "setEnabled:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<BarItemObj>(self).enabled = arg(a, 0).asBool();
    return {};
  });
  Class* tabItem = registerClass("UITabBarItem", "UIBarItem");
  def(tabItem, "initWithTitle:image:tag:", "@@:@@q", [](const Id& self, const Args& a) -> Value {
    auto& b = as<BarItemObj>(self);
    b.title = arg(a, 0);
    b.image = arg(a, 1).asObject();
    b.tag = arg(a, 2).asInt();
    return self;
  });
  def(tabItem, "badgeValue", "@@:", [](const Id& self, const Args&) -> Value { return as<BarItemObj>(self).badge; });
  def(tabItem, "setBadgeValue:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<BarItemObj>(self).badge = arg(a, 0);
    return {};
  });
  Class* buttonItem = registerClass("UIBarButtonItem", "UIBarItem");
  def(buttonItem, "initWithTitle:style:target:action:", "@@:@q@:", [](const Id& self, const Args& a) -> Value {
    auto& b = as<BarItemObj>(self);
    b.title = arg(a, 0);
    b.style = arg(a, 1).asInt();
    // The target is stored weakly: an item does not keep its target alive, and the getter answers
    // nil once the target is gone.
    b.target = arg(a, 2).asObject();
    b.action = arg(a, 3).asString();
    return self;
  });
  // Stores only the number. The visible title is worked out by itemTitle when the bar is drawn,
  // unless a title has been set.
  def(buttonItem, "initWithBarButtonSystemItem:target:action:", "@@:q@:", [](const Id& self, const Args& a) -> Value {
    auto& b = as<BarItemObj>(self);
    b.systemItem = arg(a, 0).asInt();
    b.target = arg(a, 1).asObject();
    b.action = arg(a, 2).asString();
    return self;
  });
  def(buttonItem, "initWithImage:style:target:action:", "@@:@q@:", [](const Id& self, const Args& a) -> Value {
    auto& b = as<BarItemObj>(self);
    b.image = arg(a, 0).asObject();
    b.style = arg(a, 1).asInt();
    b.target = arg(a, 2).asObject();
    b.action = arg(a, 3).asString();
    return self;
  });
  def(buttonItem, "initWithCustomView:", "@@:@", [](const Id& self, const Args& a) -> Value {
    as<BarItemObj>(self).customView = arg(a, 0).asObject();
    return self;
  });
  def(buttonItem, "initWithPrimaryAction:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto& b = as<BarItemObj>(self);
    b.primaryAction = arg(a, 0).asObject();
    // The title is taken from the action once, here. Changing the action's title later does not
    // change the item.
    if (b.primaryAction) b.title = send(b.primaryAction, "title");
    return self;
  });
  def(buttonItem, "target", "@@:", [](const Id& self, const Args&) -> Value { return as<BarItemObj>(self).target.lock(); });
  def(buttonItem, "action", ":@:", [](const Id& self, const Args&) -> Value {
    const std::string& s = as<BarItemObj>(self).action;
    return s.empty() ? Value() : Value(s);
  });
  def(buttonItem, "customView", "@@:", [](const Id& self, const Args&) -> Value { return as<BarItemObj>(self).customView; });
  def(buttonItem, "style", "q@:", [](const Id& self, const Args&) -> Value { return as<BarItemObj>(self).style; });

  Class* navItem = registerClass("UINavigationItem", "NSObject");
  navItem->setFactory([](Class* c) { return std::make_shared<NavItemObj>(c); });
  def(navItem, "initWithTitle:", "@@:@", [](const Id& self, const Args& a) -> Value {
    as<NavItemObj>(self).title = arg(a, 0);
    return self;
  });
  def(navItem, "title", "@@:", [](const Id& self, const Args&) -> Value { return as<NavItemObj>(self).title; });
  def(navItem, "setTitle:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<NavItemObj>(self).title = arg(a, 0);
    return {};
  });
  def(navItem, "backButtonTitle", "@@:", [](const Id& self, const Args&) -> Value { return as<NavItemObj>(self).backTitle; });
  def(navItem, "setBackButtonTitle:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<NavItemObj>(self).backTitle = arg(a, 0);
    return {};
  });
  def(navItem, "titleView", "@@:", [](const Id& self, const Args&) -> Value { return as<NavItemObj>(self).titleView; });
  def(navItem, "setTitleView:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<NavItemObj>(self).titleView = arg(a, 0).asObject();
    return {};
  });
  def(navItem, "hidesBackButton", "B@:", [](const Id& self, const Args&) -> Value { return as<NavItemObj>(self).hidesBack; });
  def(navItem, "setHidesBackButton:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<NavItemObj>(self).hidesBack = arg(a, 0).asBool();
    return {};
  });
  def(navItem, "leftItemsSupplementBackButton", "B@:", [](const Id& self, const Args&) -> Value {
    return as<NavItemObj>(self).leftSupplements;
  });
  def(navItem, "setLeftItemsSupplementBackButton:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<NavItemObj>(self).leftSupplements = arg(a, 0).asBool();
    return {};
  });
  def(navItem, "largeTitleDisplayMode", "q@:", [](const Id& self, const Args&) -> Value { return as<NavItemObj>(self).largeTitle; });
  def(navItem, "setLargeTitleDisplayMode:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<NavItemObj>(self).largeTitle = arg(a, 0).asInt();
    return {};
  });
  // Makes the four getters over two lists. The singular form answers the first item of the list
  // and the plural form the whole list; both answer nil when it is empty.
  auto items = [](bool left, bool many) {
    return [left, many](const Id& self, const Args&) -> Value {
      auto& v = left ? as<NavItemObj>(self).left : as<NavItemObj>(self).right;
      if (many) return v.empty() ? Value() : listOf(v);
      return v.empty() ? Value() : Value(v.front());
    };
  };
  // The singular setter replaces the whole list with one item, or empties it when given nil. It
  // does not just change the first entry.
  auto setItems = [](bool left, bool many) {
    return [left, many](const Id& self, const Args& a) -> Value {
      auto& v = left ? as<NavItemObj>(self).left : as<NavItemObj>(self).right;
      v = many ? arg(a, 0).asObjects() : (arg(a, 0).asObject() ? std::vector<Id>{arg(a, 0).asObject()} : std::vector<Id>{});
      return {};
    };
  };
  def(navItem, "leftBarButtonItem", "@@:", items(true, false));
  def(navItem, "setLeftBarButtonItem:", "v@:@", setItems(true, false));
  def(navItem, "leftBarButtonItems", "@@:", items(true, true));
  def(navItem, "setLeftBarButtonItems:", "v@:@", setItems(true, true));
  def(navItem, "rightBarButtonItem", "@@:", items(false, false));
  def(navItem, "setRightBarButtonItem:", "v@:@", setItems(false, false));
  def(navItem, "rightBarButtonItems", "@@:", items(false, true));
  def(navItem, "setRightBarButtonItems:", "v@:@", setItems(false, true));

  // --- bars ---
  Class* bar = registerClass("UINavigationBar", "UIView");
  bar->setFactory([](Class* c) { return std::make_shared<BarObj>(c); });
  // The bar stores no items. It asks its owner's children, so the answers follow the stack at
  // once, even before the bar has been laid out. Without a living owner the answer is nil.
  def(bar, "topItem", "@@:", [](const Id& self, const Args&) -> Value {
    Id nav = as<BarObj>(self).owner.lock();
    auto n = asPtr<NavigationObj>(nav);
    return n && !n->children.empty() ? send(n->children.back(), "navigationItem") : Value();
  });
  def(bar, "backItem", "@@:", [](const Id& self, const Args&) -> Value {
    auto n = asPtr<NavigationObj>(as<BarObj>(self).owner.lock());
    return n && n->children.size() > 1 ? send(n->children[n->children.size() - 2], "navigationItem") : Value();
  });
  def(bar, "items", "@@:", [](const Id& self, const Args&) -> Value {
    auto n = asPtr<NavigationObj>(as<BarObj>(self).owner.lock());
    List out;
    if (n)
      for (const Id& c : n->children) out.push_back(send(c, "navigationItem"));
    return out;
  });
  def(bar, "_backButton", "@@:", [](const Id& self, const Args&) -> Value { return as<BarObj>(self).back; });
  Class* tabBar = registerClass("UITabBar", "UIView");
  tabBar->setFactory([](Class* c) { return std::make_shared<BarObj>(c); });
  // Filled by relayoutTabs, so the list reflects the last layout.
  def(tabBar, "items", "@@:", [](const Id& self, const Args&) -> Value { return listOf(as<BarObj>(self).items); });
  def(tabBar, "selectedItem", "@@:", [](const Id& self, const Args&) -> Value { return as<BarObj>(self).selectedItem.lock(); });
  // The pattern of the bar and button classes below: a value set explicitly through the
  // accessibility store wins, and the default applies only when none was set.
  def(tabBar, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    return uint64_t(s && s->traits ? *s->traits : kTraitTabBar);
  });
  registerClass("UIToolbar", "UIView");
  // The buttons the bars are made of.
  Class* barButtonView = registerClass("_UIButtonBarButton", "UIControl");
  def(barButtonView, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    return s && s->isElement ? *s->isElement : true;
  });
  def(barButtonView, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    if (s && s->traits) return uint64_t(*s->traits);
    // Derived from the control's state at the time of the call, so disabling the button shows in
    // its traits without further work.
    return uint64_t(kTraitButton | (as<ControlObj>(self).enabled ? 0 : kTraitNotEnabled));
  });
  Class* tabButton = registerClass("UITabBarButton", "UIControl");
  def(tabButton, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    return s && s->isElement ? *s->isElement : true;
  });
  def(tabButton, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    if (s && s->traits) return uint64_t(*s->traits);
    return uint64_t(kTraitButton | (as<ControlObj>(self).selected ? kTraitSelected : 0));
  });

  // --- transition coordinators and presentation controllers ---
  Class* coord = registerClass("_UIViewControllerTransitionCoordinator", "NSObject");
  coord->addProtocol("UIViewControllerTransitionCoordinator");
  coord->setFactory([](Class* c) { return std::make_shared<CoordinatorObj>(c); });
  def(coord, "isAnimated", "B@:", [](const Id& self, const Args&) -> Value { return as<CoordinatorObj>(self).animated; });
  def(coord, "isInteractive", "B@:", [](const Id& self, const Args&) -> Value { return as<CoordinatorObj>(self).interactive; });
  def(coord, "isCancelled", "B@:", [](const Id& self, const Args&) -> Value { return as<CoordinatorObj>(self).cancelled; });
  def(coord, "transitionDuration", "d@:", [](const Id& self, const Args&) -> Value { return as<CoordinatorObj>(self).duration; });
  def(coord, "presentationStyle", "q@:", [](const Id& self, const Args&) -> Value {
    Id to = as<CoordinatorObj>(self).to.lock();
    return to ? vcOf(to).modalStyle : int64_t(kModalNone);
  });
  def(coord, "viewControllerForKey:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto& c = as<CoordinatorObj>(self);
    // Only the exact "from" key gives the from controller; any other key gives the to controller.
    // Both are weak and may come back as nil.
    return arg(a, 0).asString() == "UITransitionContextFromViewControllerKey" ? c.from.lock() : c.to.lock();
  });
  def(coord, "containerView", "@@:", [](const Id& self, const Args&) -> Value { return as<CoordinatorObj>(self).container.lock(); });
  def(coord, "animateAlongsideTransition:completion:", "B@:@?@?", [](const Id& self, const Args& a) -> Value {
    // The animation block runs immediately, in the call itself. The completion is stored and
    // called by runTransition after the transition's own closure, so it sees the "did" callbacks
    // as already sent.
    callBlock(arg(a, 0), {self});
    if (arg(a, 1).asBlock()) as<CoordinatorObj>(self).completions.push_back(arg(a, 1));
    return true;
  });
  def(coord, "notifyWhenInteractionChangesUsingBlock:", "v@:@?", [](const Id&, const Args&) -> Value { return {}; });

  Class* pres = registerClass("UIPresentationController", "NSObject");
  pres->setFactory([](Class* c) { return std::make_shared<PresentationObj>(c); });
  def(pres, "presentedViewController", "@@:", [](const Id& self, const Args&) -> Value { return as<PresentationObj>(self).presented.lock(); });
  def(pres, "presentingViewController", "@@:", [](const Id& self, const Args&) -> Value { return as<PresentationObj>(self).presenting.lock(); });
  def(pres, "containerView", "@@:", [](const Id& self, const Args&) -> Value { return as<PresentationObj>(self).container; });
  // Reads the stored view and does not load it, so the answer is nil before the presentation has
  // needed it.
  def(pres, "presentedView", "@@:", [](const Id& self, const Args&) -> Value {
    Id p = as<PresentationObj>(self).presented.lock();
    return p ? vcOf(p).view : Id();
  });
  def(pres, "shouldRemovePresentersView", "B@:", [](const Id& self, const Args&) -> Value { return as<PresentationObj>(self).removesPresenter; });
  def(pres, "presentationStyle", "q@:", [](const Id& self, const Args&) -> Value {
    Id p = as<PresentationObj>(self).presented.lock();
    // An alert reports the custom style. Others report effectiveStyle, so a popover on this
    // phone-sized platform answers page sheet. With no presented controller the answer is full
    // screen.
    return p ? (asPtr<AlertObj>(p) ? int64_t(kModalCustom) : effectiveStyle(p)) : int64_t(kModalFullScreen);
  });
  def(pres, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<PresentationObj>(self).delegate.lock(); });
  def(pres, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<PresentationObj>(self).delegate = arg(a, 0).asObject();
    return {};
  });
  Class* sheet = registerClass("UISheetPresentationController", "UIPresentationController");
  def(sheet, "detents", "@@:", [](const Id& self, const Args&) -> Value { return as<PresentationObj>(self).detents; });
  // presentedFrame uses the first entry when no detent is selected, so the order of the list
  // decides the initial height.
  def(sheet, "setDetents:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<PresentationObj>(self).detents = arg(a, 0).asList();
    return {};
  });
  def(sheet, "selectedDetentIdentifier", "@@:", [](const Id& self, const Args&) -> Value { return as<PresentationObj>(self).selectedDetent; });
  def(sheet, "setSelectedDetentIdentifier:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<PresentationObj>(self).selectedDetent = arg(a, 0);
    return {};
  });
  def(sheet, "prefersGrabberVisible", "B@:", [](const Id& self, const Args&) -> Value { return as<PresentationObj>(self).grabber; });
  def(sheet, "setPrefersGrabberVisible:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<PresentationObj>(self).grabber = arg(a, 0).asBool();
    return {};
  });
  defClass(sheet, "_mediumDetentIdentifier", "@@:", [](const Id&, const Args&) -> Value { return "com.apple.UIKit.medium"; });
  defClass(sheet, "_largeDetentIdentifier", "@@:", [](const Id&, const Args&) -> Value { return "com.apple.UIKit.large"; });
  Class* popover = registerClass("UIPopoverPresentationController", "UIPresentationController");
  def(popover, "sourceView", "@@:", [](const Id& self, const Args&) -> Value { return as<PresentationObj>(self).sourceView.lock(); });
  def(popover, "setSourceView:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<PresentationObj>(self).sourceView = arg(a, 0).asObject();
    return {};
  });
  // These classes add no behaviour of their own. They exist so that the names chosen by
  // presentationClassFor can be looked up and reported.
  for (const char* name : {"_UIFullscreenPresentationController", "_UIOverFullscreenPresentationController",
                           "_UICurrentContextPresentationController", "_UIAlertControllerAlertPresentationController",
                           "_UIAlertControllerActionSheetCompactPresentationController"})
    registerClass(name, "UIPresentationController");

  // --- view controllers ---
  Class* vc = registerClass("UIViewController", "UIResponder");
  vc->setFactory([](Class* c) { return std::make_shared<ControllerObj>(c); });
  vc->addProtocol("UITraitEnvironment");
  def(vc, "initWithNibName:bundle:", "@@:@@", [](const Id& self, const Args&) -> Value { return self; });
  def(vc, "view", "@@:", [](const Id& self, const Args&) -> Value { return loadedView(self); });
  // Keeps the two-way link straight: the old view forgets this controller before the new one
  // learns it. The view's link back is what layoutSubviews and performAlertAction use to find the
  // controller. Setting the same view again changes nothing.
  def(vc, "setView:", "v@:@", [](const Id& self, const Args& a) -> Value {
    ControllerObj& c = vcOf(self);
    Id v = arg(a, 0).asObject();
    if (c.view == v) return {};
    if (c.view) viewObj(c.view)->controller.reset();
    c.view = v;
    if (ViewObj* o = viewObj(v)) o->controller = self;
    return {};
  });
  // Unlike view, this and isViewLoaded do not trigger loading, so they suit code that must not
  // bring the view into being.
  def(vc, "viewIfLoaded", "@@:", [](const Id& self, const Args&) -> Value { return vcOf(self).view; });
  def(vc, "isViewLoaded", "B@:", [](const Id& self, const Args&) -> Value { return bool(vcOf(self).view); });
  def(vc, "loadViewIfNeeded", "v@:", [](const Id& self, const Args&) -> Value {
    loadedView(self);
    return {};
  });
  def(vc, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    send(self, "setView:", {createView("UIView", send(mainScreen(), "bounds").asRect())});
    return {};
  });
  // Empty defaults, so the hooks can be sent to any controller and a subclass can call its
  // superclass's version.
  for (const char* hook : {"viewDidLoad", "viewWillLayoutSubviews", "viewDidLayoutSubviews"})
    def(vc, hook, "v@:", [](const Id&, const Args&) -> Value { return {}; });
  for (const char* hook : {"viewWillAppear:", "viewDidAppear:", "viewWillDisappear:", "viewDidDisappear:"})
    def(vc, hook, "v@:B", [](const Id&, const Args&) -> Value { return {}; });
  def(vc, "title", "@@:", [](const Id& self, const Args&) -> Value { return vcOf(self).title; });
  // A new title overwrites the navigation item's title, but reaches the tab bar item only if that
  // one has none, so a tab title set separately is kept. Items not yet created pick up the title
  // when they are.
  def(vc, "setTitle:", "v@:@", [](const Id& self, const Args& a) -> Value {
    ControllerObj& c = vcOf(self);
    c.title = arg(a, 0);
    if (c.navigationItem) as<NavItemObj>(c.navigationItem).title = arg(a, 0);
    if (c.tabBarItem && as<BarItemObj>(c.tabBarItem).title.isNil()) as<BarItemObj>(c.tabBarItem).title = arg(a, 0);
    // Marks the loaded views of the containers above for layout. That is how a changed title
    // reaches the bars: their next layout finds a different signature.
    for (Id p = parentOf(self); p; p = parentOf(p))
      if (ControllerObj* po = controllerObj(p); po && po->view) setNeedsLayout(po->view);
    return {};
  });
  // Created on first use and seeded with the current title, so the order of setting the title and
  // asking for the item does not matter.
  def(vc, "navigationItem", "@@:", [](const Id& self, const Args&) -> Value {
    ControllerObj& c = vcOf(self);
    if (!c.navigationItem) {
      c.navigationItem = create("UINavigationItem");
      as<NavItemObj>(c.navigationItem).title = c.title;
    }
    return c.navigationItem;
  });
  def(vc, "tabBarItem", "@@:", [](const Id& self, const Args&) -> Value {
    ControllerObj& c = vcOf(self);
    if (!c.tabBarItem) {
      c.tabBarItem = create("UITabBarItem");
      as<BarItemObj>(c.tabBarItem).title = c.title;
    }
    return c.tabBarItem;
  });
  def(vc, "setTabBarItem:", "v@:@", [](const Id& self, const Args& a) -> Value {
    vcOf(self).tabBarItem = arg(a, 0).asObject();
    return {};
  });
  def(vc, "parentViewController", "@@:", [](const Id& self, const Args&) -> Value { return parentOf(self); });
  def(vc, "childViewControllers", "@@:", [](const Id& self, const Args&) -> Value { return listOf(vcOf(self).children); });
  def(vc, "children", "@@:", [](const Id& self, const Args&) -> Value { return listOf(vcOf(self).children); });
  // Sends only the "will move" half. A caller that adds a child directly sends
  // didMoveToParentViewController: itself when it is done.
  def(vc, "addChildViewController:", "v@:@", [](const Id& self, const Args& a) -> Value {
    addChildController(self, arg(a, 0).asObject());
    return {};
  });
  def(vc, "removeFromParentViewController", "v@:", [](const Id& self, const Args&) -> Value {
    removeChildController(self);
    return {};
  });
  def(vc, "willMoveToParentViewController:", "v@:@", [](const Id&, const Args&) -> Value { return {}; });
  def(vc, "didMoveToParentViewController:", "v@:@", [](const Id&, const Args&) -> Value { return {}; });
  // Makes a getter for the nearest enclosing container of a class; the controller itself is not
  // considered. The lambda keeps just the pointer to the name, which is fine for the string
  // literals passed below.
  auto ancestor = [](const char* className) {
    return [className](const Id& self, const Args&) -> Value {
      for (Id p = parentOf(self); p; p = parentOf(p))
        if (isKindOf(p, className)) return p;
      return {};
    };
  };
  def(vc, "navigationController", "@@:", ancestor("UINavigationController"));
  def(vc, "tabBarController", "@@:", ancestor("UITabBarController"));
  def(vc, "splitViewController", "@@:", ancestor("UISplitViewController"));
  // A child answers with what its container presents, or was presented by.
  def(vc, "presentedViewController", "@@:", [](const Id& self, const Args&) -> Value {
    for (Id c = self; c; c = parentOf(c))
      if (Id p = vcOf(c).presented) return p;
    return {};
  });
  def(vc, "presentingViewController", "@@:", [](const Id& self, const Args&) -> Value {
    for (Id c = self; c; c = parentOf(c))
      if (Id p = vcOf(c).presenting.lock()) return p;
    return {};
  });
  def(vc, "presentationController", "@@:", [](const Id& self, const Args&) -> Value { return presentationOf(self); });
  // Creates the presentation object if needed, so detents can be set before presenting. It answers
  // nil when the modal style calls for another class, for example with a popover or an alert.
  def(vc, "sheetPresentationController", "@@:", [](const Id& self, const Args&) -> Value {
    Id p = presentationOf(self);
    return isKindOf(p, "UISheetPresentationController") ? p : Id();
  });
  def(vc, "popoverPresentationController", "@@:", [](const Id& self, const Args&) -> Value {
    // Checked first, so asking for the popover of another kind of controller does not create a
    // presentation object.
    if (vcOf(self).modalStyle != kModalPopover) return {};
    return presentationOf(self);
  });
  def(vc, "modalPresentationStyle", "q@:", [](const Id& self, const Args&) -> Value { return vcOf(self).modalStyle; });
  def(vc, "setModalPresentationStyle:", "v@:q", [](const Id& self, const Args& a) -> Value {
    vcOf(self).modalStyle = arg(a, 0).asInt();
    return {};
  });
  def(vc, "modalTransitionStyle", "q@:", [](const Id& self, const Args&) -> Value { return vcOf(self).transitionStyle; });
  def(vc, "setModalTransitionStyle:", "v@:q", [](const Id& self, const Args& a) -> Value {
    vcOf(self).transitionStyle = arg(a, 0).asInt();
    return {};
  });
  def(vc, "presentViewController:animated:completion:", "v@:@B@?", [](const Id& self, const Args& a) -> Value {
    presentController(self, arg(a, 0).asObject(), arg(a, 1).asBool(), arg(a, 2));
    return {};
  });
  def(vc, "dismissViewControllerAnimated:completion:", "v@:B@?", [](const Id& self, const Args& a) -> Value {
    dismissController(self, arg(a, 0).asBool(), arg(a, 1));
    return {};
  });
  def(vc, "isBeingPresented", "B@:", [](const Id& self, const Args&) -> Value { return vcOf(self).beingPresented; });
  def(vc, "isBeingDismissed", "B@:", [](const Id& self, const Args&) -> Value { return vcOf(self).beingDismissed; });
  def(vc, "isMovingToParentViewController", "B@:", [](const Id& self, const Args&) -> Value { return vcOf(self).movingTo; });
  def(vc, "isMovingFromParentViewController", "B@:", [](const Id& self, const Args&) -> Value { return vcOf(self).movingFrom; });
  def(vc, "transitionCoordinator", "@@:", [](const Id& self, const Args&) -> Value {
    // A child finds the coordinator of the container that is in transition. Outside an animated
    // transition nothing is attached and the answer is nil.
    for (Id c = self; c; c = parentOf(c))
      if (Id t = vcOf(c).coordinator) return t;
    return {};
  });
  def(vc, "definesPresentationContext", "B@:", [](const Id& self, const Args&) -> Value { return vcOf(self).definesContext; });
  def(vc, "setDefinesPresentationContext:", "v@:B", [](const Id& self, const Args& a) -> Value {
    vcOf(self).definesContext = arg(a, 0).asBool();
    return {};
  });
  def(vc, "isModalInPresentation", "B@:", [](const Id& self, const Args&) -> Value { return vcOf(self).modalInPresentation; });
  def(vc, "setModalInPresentation:", "v@:B", [](const Id& self, const Args& a) -> Value {
    vcOf(self).modalInPresentation = arg(a, 0).asBool();
    return {};
  });
  def(vc, "additionalSafeAreaInsets", "{UIEdgeInsets=dddd}@:", [](const Id& self, const Args&) -> Value { return vcOf(self).additionalSafeArea; });
  def(vc, "setAdditionalSafeAreaInsets:", "v@:{UIEdgeInsets=dddd}", [](const Id& self, const Args& a) -> Value {
    vcOf(self).additionalSafeArea = arg(a, 0).asInsets();
    if (Id v = vcOf(self).view) setNeedsLayout(v);
    return {};
  });
  def(vc, "overrideUserInterfaceStyle", "q@:", [](const Id& self, const Args&) -> Value { return vcOf(self).overrideStyle; });
  def(vc, "setOverrideUserInterfaceStyle:", "v@:q", [](const Id& self, const Args& a) -> Value {
    vcOf(self).overrideStyle = arg(a, 0).asInt();
    return {};
  });
  def(vc, "traitCollection", "@@:", [](const Id& self, const Args&) -> Value {
    Id v = vcOf(self).view;
    // A loaded view answers for itself. Before that the traits are made from the override style,
    // so asking for them does not load the view.
    if (v) return send(v, "traitCollection");
    return makeTraits(vcOf(self).overrideStyle);
  });
  def(vc, "preferredContentSize", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value { return vcOf(self).preferredContentSize; });
  def(vc, "setPreferredContentSize:", "v@:{CGSize=dd}", [](const Id& self, const Args& a) -> Value {
    vcOf(self).preferredContentSize = arg(a, 0).asSize();
    return {};
  });
  // Continues the responder chain from the controller: the view its own view sits in, then the
  // parent, then the presenter. A controller without an attached view still has a next responder
  // this way.
  def(vc, "nextResponder", "@@:", [](const Id& self, const Args&) -> Value {
    ControllerObj& c = vcOf(self);
    if (c.view)
      if (Id s = superviewOf(c.view)) return s;
    if (Id p = parentOf(self)) return p;
    return c.presenting.lock();
  });
  def(vc, "showViewController:sender:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    // Inside a navigation controller the new controller is pushed, otherwise it is presented. Both
    // go out as messages, so overrides take part.
    if (Id nav = send(self, "navigationController").asObject())
      send(nav, "pushViewController:animated:", {arg(a, 0), true});
    else
      send(self, "presentViewController:animated:completion:", {arg(a, 0), true, Value()});
    return {};
  });

  // --- navigation controllers ---
  Class* nav = registerClass("UINavigationController", "UIViewController");
  nav->setFactory([](Class* c) { return std::make_shared<NavigationObj>(c); });
  // Can run more than once: the bar serves as the mark that setup is done. loadView, navigationBar
  // and the gesture getter call it when it has not run yet.
  def(nav, "init", "@@:", [](const Id& self, const Args&) -> Value {
    auto& n = as<NavigationObj>(self);
    if (!n.bar) {
      n.bar = createView("UINavigationBar", Rect{});
      as<BarObj>(n.bar).owner = self;
      n.popGesture = create("UIScreenEdgePanGestureRecognizer");
      send(n.popGesture, "setEdges:", {int64_t(2)});
      installInteractivePop(self, n.popGesture);
    }
    return self;
  });
  def(nav, "initWithRootViewController:", "@@:@", [](const Id& self, const Args& a) -> Value {
    send(self, "init");
    if (Id root = arg(a, 0).asObject()) {
      addChildController(self, root);
      // No transition runs for the root, so its "did move" follows its "will move" directly.
      send(root, "didMoveToParentViewController:", {self});
    }
    return self;
  });
  def(nav, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    auto& n = as<NavigationObj>(self);
    if (!n.bar) send(self, "init");
    Id v = createView("UILayoutContainerView", send(mainScreen(), "bounds").asRect());
    // The view is set first, because relayoutNavigation finds the controller through it. The bar
    // is added next, and the top controller's view goes in at index 0 beneath it. Controllers
    // lower in the stack are not loaded here.
    send(self, "setView:", {v});
    addSubview(v, n.bar);
    send(v, "addGestureRecognizer:", {n.popGesture});
    if (!n.children.empty()) {
      Id top = loadedView(n.children.back());
      setFrameOf(top, boundsOf(v));
      addSubview(v, top, 0);
    }
    return {};
  });
  def(nav, "viewControllers", "@@:", [](const Id& self, const Args&) -> Value { return listOf(vcOf(self).children); });
  def(nav, "setViewControllers:animated:", "v@:@B", [](const Id& self, const Args& a) -> Value {
    auto& n = as<NavigationObj>(self);
    std::vector<Id> next = arg(a, 0).asObjects();
    Id oldTop = n.children.empty() ? nullptr : n.children.back();
    std::vector<Id> removed;
    // Walks a copy, because detachFromStack edits the list. Controllers that are not in the new
    // list get "will move" with nil now and "did move" from navTransition.
    for (const Id& c : std::vector<Id>(n.children))
      if (std::find(next.begin(), next.end(), c) == next.end()) {
        removed.push_back(c);
        send(c, "willMoveToParentViewController:", {Id()});
        detachFromStack(self, c);
      }
    // The list is rebuilt in the new order. A controller that was already here still has this
    // parent and gets no "will move"; one that comes from another container leaves that first.
    n.children.clear();
    for (const Id& c : next) {
      if (Id p = parentOf(c); p && p != self) removeChildController(c);
      if (!parentOf(c)) send(c, "willMoveToParentViewController:", {self});
      vcOf(c).parent = self;
      n.children.push_back(c);
    }
    Id top = n.children.empty() ? nullptr : n.children.back();
    navTransition(self, oldTop, top, top && top != oldTop && std::find(removed.begin(), removed.end(), top) == removed.end(),
                  arg(a, 1).asBool(), removed);
    return {};
  });
  def(nav, "setViewControllers:", "v@:@", [](const Id& self, const Args& a) -> Value {
    send(self, "setViewControllers:animated:", {arg(a, 0), false});
    return {};
  });
  def(nav, "pushViewController:animated:", "v@:@B", [](const Id& self, const Args& a) -> Value {
    Id next = arg(a, 0).asObject();
    if (!next || !controllerObj(next)) return {};
    auto& n = as<NavigationObj>(self);
    // The two checks raise before anything has changed, so a rejected push leaves the stack as it
    // was. A nil argument or a non-controller is ignored without an exception.
    if (std::find(n.children.begin(), n.children.end(), next) != n.children.end())
      raise("NSInvalidArgumentException", "Pushing the same view controller instance more than once is not supported");
    if (asPtr<NavigationObj>(next)) raise("NSInvalidArgumentException", "Pushing a navigation controller is not supported");
    // Read before addChildController, which makes the new controller the last in the list.
    Id from = n.children.empty() ? nullptr : n.children.back();
    addChildController(self, next);
    navTransition(self, from, next, true, arg(a, 1).asBool(), {});
    return {};
  });
  def(nav, "popViewControllerAnimated:", "@@:B", [](const Id& self, const Args& a) -> Value {
    auto& n = as<NavigationObj>(self);
    // The root stays: with fewer than two controllers nothing happens and the answer is nil.
    if (n.children.size() < 2) return {};
    Id top = n.children.back();
    send(top, "willMoveToParentViewController:", {Id()});
    // After this the last child is the controller to be revealed, which the next line relies on.
    // The local copy in top keeps the popped one valid for the transition and the return value.
    detachFromStack(self, top);
    navTransition(self, top, n.children.back(), false, arg(a, 0).asBool(), {top});
    return top;
  });
  def(nav, "popToViewController:animated:", "@@:@B", [](const Id& self, const Args& a) -> Value {
    auto& n = as<NavigationObj>(self);
    Id target = arg(a, 0).asObject();
    auto it = std::find(n.children.begin(), n.children.end(), target);
    // A target that is not in the stack, or that is already on top, leaves nothing to pop and
    // gives nil.
    if (it == n.children.end() || it + 1 == n.children.end()) return {};
    // Copied before anything is detached, since detaching invalidates the iterator. In a stack A,
    // B, C, D, popping to B gives C, D, which is also the returned list.
    std::vector<Id> removed(it + 1, n.children.end());
    Id top = n.children.back();
    for (const Id& r : removed) {
      send(r, "willMoveToParentViewController:", {Id()});
      detachFromStack(self, r);
    }
    navTransition(self, top, target, false, arg(a, 1).asBool(), removed);
    return listOf(removed);
  });
  def(nav, "popToRootViewControllerAnimated:", "@@:B", [](const Id& self, const Args& a) -> Value {
    auto& n = as<NavigationObj>(self);
    if (n.children.empty()) return {};
    return send(self, "popToViewController:animated:", {n.children.front(), arg(a, 0)});
  });
  def(nav, "topViewController", "@@:", [](const Id& self, const Args&) -> Value {
    auto& n = as<NavigationObj>(self);
    return n.children.empty() ? Id() : n.children.back();
  });
  def(nav, "visibleViewController", "@@:", [](const Id& self, const Args&) -> Value {
    if (Id p = vcOf(self).presented) return p;
    auto& n = as<NavigationObj>(self);
    return n.children.empty() ? Id() : n.children.back();
  });
  def(nav, "navigationBar", "@@:", [](const Id& self, const Args&) -> Value {
    auto& n = as<NavigationObj>(self);
    if (!n.bar) send(self, "init");
    return n.bar;
  });
  def(nav, "isNavigationBarHidden", "B@:", [](const Id& self, const Args&) -> Value { return as<NavigationObj>(self).barHidden; });
  // Serves both selectors; the animated argument of the second is not read. The children's loaded
  // views are marked for layout so that they can adjust to the bar coming or going.
  auto hideBar = [](const Id& self, const Args& a) -> Value {
    auto& n = as<NavigationObj>(self);
    n.barHidden = arg(a, 0).asBool();
    if (n.view) {
      relayoutNavigation(self);
      for (const Id& c : n.children)
        if (Id v = vcOf(c).view) setNeedsLayout(v);
    }
    return {};
  };
  def(nav, "setNavigationBarHidden:", "v@:B", hideBar);
  def(nav, "setNavigationBarHidden:animated:", "v@:BB", hideBar);
  def(nav, "interactivePopGestureRecognizer", "@@:", [](const Id& self, const Args&) -> Value {
    auto& n = as<NavigationObj>(self);
    if (!n.bar) send(self, "init");
    return n.popGesture;
  });
  def(nav, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<NavigationObj>(self).delegate.lock(); });
  def(nav, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<NavigationObj>(self).delegate = arg(a, 0).asObject();
    return {};
  });
  Class* container = cls("UILayoutContainerView");
  // Navigation and tab controllers share this container class, so the owner decides which layout
  // runs. Any layout pass of the container, whether from a new size or a changed title, updates
  // the bars here.
  def(container, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    Id owner = as<ViewObj>(self).controller.lock();
    if (asPtr<NavigationObj>(owner)) relayoutNavigation(owner);
    else if (asPtr<TabObj>(owner)) relayoutTabs(owner);
    return {};
  });

  // --- tab bar controllers ---
  Class* tab = registerClass("UITabBarController", "UIViewController");
  tab->setFactory([](Class* c) { return std::make_shared<TabObj>(c); });
  def(tab, "init", "@@:", [](const Id& self, const Args&) -> Value {
    auto& t = as<TabObj>(self);
    if (!t.bar) {
      t.bar = createView("UITabBar", Rect{});
      as<BarObj>(t.bar).owner = self;
    }
    return self;
  });
  def(tab, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    auto& t = as<TabObj>(self);
    if (!t.bar) send(self, "init");
    Id v = createView("UILayoutContainerView", send(mainScreen(), "bounds").asRect());
    send(self, "setView:", {v});
    addSubview(v, t.bar);
    // A tab may have been chosen before the view existed. The index is reset to -1 first, so
    // showTab treats this as a first showing with no earlier tab to take down.
    if (t.selectedIndex >= 0) {
      int64_t i = t.selectedIndex;
      t.selectedIndex = -1;
      showTab(self, i, false);
    }
    return {};
  });
  def(tab, "viewControllers", "@@:", [](const Id& self, const Args&) -> Value {
    auto& k = vcOf(self).children;
    return k.empty() ? Value() : listOf(k);
  });
  def(tab, "setViewControllers:animated:", "v@:@B", [](const Id& self, const Args& a) -> Value {
    auto& t = as<TabObj>(self);
    // Walks a copy, because removeChildController edits the list. The view comes off first, as
    // removeChildController leaves views alone.
    for (const Id& c : std::vector<Id>(t.children)) {
      if (Id v = vcOf(c).view; v && t.view && superviewOf(v) == t.view) removeFromSuperview(v);
      removeChildController(c);
    }
    for (const Id& c : arg(a, 0).asObjects()) {
      addChildController(self, c);
      send(c, "didMoveToParentViewController:", {self});
    }
    // Starts over with the first tab, whichever was selected before. Without a loaded view the
    // index is only recorded. An empty list leaves it at -1, and the relayout below then clears
    // the old buttons.
    t.selectedIndex = -1;
    if (!t.children.empty()) {
      if (t.view)
        showTab(self, 0, false);
      else
        t.selectedIndex = 0;
    }
    if (t.view) relayoutTabs(self);
    return {};
  });
  def(tab, "setViewControllers:", "v@:@", [](const Id& self, const Args& a) -> Value {
    send(self, "setViewControllers:animated:", {arg(a, 0), false});
    return {};
  });
  // Having no selection is -1 inside and kNotFound to the caller, since the method's type is
  // unsigned.
  def(tab, "selectedIndex", "Q@:", [](const Id& self, const Args&) -> Value {
    int64_t i = as<TabObj>(self).selectedIndex;
    return i < 0 ? kNotFound : i;
  });
  // A change made by code: the delegate is neither asked nor told. An index outside the tabs is
  // ignored.
  def(tab, "setSelectedIndex:", "v@:Q", [](const Id& self, const Args& a) -> Value {
    auto& t = as<TabObj>(self);
    int64_t i = arg(a, 0).asInt();
    if (i < 0 || size_t(i) >= t.children.size()) return {};
    if (t.view)
      showTab(self, i, false);
    else
      t.selectedIndex = i;
    return {};
  });
  def(tab, "selectedViewController", "@@:", [](const Id& self, const Args&) -> Value {
    auto& t = as<TabObj>(self);
    return t.selectedIndex >= 0 && size_t(t.selectedIndex) < t.children.size() ? t.children[size_t(t.selectedIndex)] : Id();
  });
  def(tab, "setSelectedViewController:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& k = as<TabObj>(self).children;
    auto it = std::find(k.begin(), k.end(), arg(a, 0).asObject());
    if (it != k.end()) send(self, "setSelectedIndex:", {int64_t(it - k.begin())});
    return {};
  });
  def(tab, "tabBar", "@@:", [](const Id& self, const Args&) -> Value {
    auto& t = as<TabObj>(self);
    if (!t.bar) send(self, "init");
    return t.bar;
  });
  def(tab, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<TabObj>(self).delegate.lock(); });
  def(tab, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TabObj>(self).delegate = arg(a, 0).asObject();
    return {};
  });
  // A person's choice of tab: the delegate may refuse it; choosing the tab
  // that is shown again takes its navigation stack back to the root.
  def(tab, "_userSelectedIndex:", "v@:q", [](const Id& self, const Args& a) -> Value {
    auto& t = as<TabObj>(self);
    int64_t i = arg(a, 0).asInt();
    if (i < 0 || size_t(i) >= t.children.size()) return {};
    Id target = t.children[size_t(i)];
    Id d = t.delegate.lock();
    // A delegate that does not implement the question counts as agreeing. A refusal ends here,
    // before the selection or the stack is touched.
    if (d && respondsTo(d, "tabBarController:shouldSelectViewController:") &&
        !send(d, "tabBarController:shouldSelectViewController:", {self, target}).asBool())
      return {};
    if (i == t.selectedIndex) {
      if (asPtr<NavigationObj>(target)) send(target, "popToRootViewControllerAnimated:", {true});
    } else {
      showTab(self, i, false);
    }
    // Also sent when the current tab is chosen again, after its stack has been told to pop.
    maybeSend(d, "tabBarController:didSelectViewController:", {self, target});
    return {};
  });

  // --- split view controllers (collapsed on a phone) ---
  Class* split = registerClass("UISplitViewController", "UIViewController");
  split->setFactory([](Class* c) { return std::make_shared<SplitObj>(c); });
  def(split, "initWithStyle:", "@@:q", [](const Id& self, const Args& a) -> Value {
    as<SplitObj>(self).style = arg(a, 0).asInt();
    return self;
  });
  def(split, "style", "q@:", [](const Id& self, const Args&) -> Value { return as<SplitObj>(self).style; });
  def(split, "viewControllers", "@@:", [](const Id& self, const Args&) -> Value { return listOf(vcOf(self).children); });
  // Only the links change here. Which view is shown is settled in viewWillLayoutSubviews, and the
  // view is marked so that this happens on the next layout.
  def(split, "setViewControllers:", "v@:@", [](const Id& self, const Args& a) -> Value {
    for (const Id& c : std::vector<Id>(vcOf(self).children)) removeChildController(c);
    for (const Id& c : arg(a, 0).asObjects()) {
      addChildController(self, c);
      send(c, "didMoveToParentViewController:", {self});
    }
    if (Id v = vcOf(self).view) setNeedsLayout(v);
    return {};
  });
  def(split, "isCollapsed", "B@:", [](const Id&, const Args&) -> Value { return true; });
  def(split, "displayMode", "q@:", [](const Id& self, const Args&) -> Value { return as<SplitObj>(self).displayMode; });
  def(split, "preferredDisplayMode", "q@:", [](const Id& self, const Args&) -> Value { return as<SplitObj>(self).displayMode; });
  def(split, "setPreferredDisplayMode:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<SplitObj>(self).displayMode = arg(a, 0).asInt();
    return {};
  });
  def(split, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<SplitObj>(self).delegate.lock(); });
  def(split, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<SplitObj>(self).delegate = arg(a, 0).asObject();
    return {};
  });
  def(split, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    send(self, "setView:", {createView("UILayoutContainerView", send(mainScreen(), "bounds").asRect())});
    return {};
  });
  // Collapsed: the last controller (the detail when there is one) fills the view.
  def(split, "viewWillLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<SplitObj>(self);
    if (s.children.empty() || !s.view) return {};
    Id shown = s.children.back();
    // Detaches just those views that sit directly in this container, so a controller whose view
    // was never loaded is not loaded for this.
    for (const Id& c : s.children)
      if (c != shown)
        if (Id v = vcOf(c).view; v && superviewOf(v) == s.view) removeFromSuperview(v);
    Id v = loadedView(shown);
    setFrameOf(v, boundsOf(s.view));
    if (superviewOf(v) != s.view) addSubview(s.view, v);
    return {};
  });

  // --- page view controllers ---
  Class* page = registerClass("UIPageViewController", "UIViewController");
  page->setFactory([](Class* c) { return std::make_shared<PageObj>(c); });
  registerClass("_UIQueuingScrollView", "UIScrollView");
  def(page, "initWithTransitionStyle:navigationOrientation:options:", "@@:qq@", [](const Id& self, const Args& a) -> Value {
    auto& p = as<PageObj>(self);
    p.transition = arg(a, 0).asInt();
    p.orientation = arg(a, 1).asInt();
    return self;
  });
  def(page, "transitionStyle", "q@:", [](const Id& self, const Args&) -> Value { return as<PageObj>(self).transition; });
  def(page, "navigationOrientation", "q@:", [](const Id& self, const Args&) -> Value { return as<PageObj>(self).orientation; });
  def(page, "dataSource", "@@:", [](const Id& self, const Args&) -> Value { return as<PageObj>(self).dataSource.lock(); });
  def(page, "setDataSource:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<PageObj>(self).dataSource = arg(a, 0).asObject();
    return {};
  });
  def(page, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<PageObj>(self).delegate.lock(); });
  def(page, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<PageObj>(self).delegate = arg(a, 0).asObject();
    return {};
  });
  def(page, "viewControllers", "@@:", [](const Id& self, const Args&) -> Value { return listOf(vcOf(self).children); });
  def(page, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<PageObj>(self);
    Rect b = send(mainScreen(), "bounds").asRect();
    Id v = createView("UIView", b);
    send(self, "setView:", {v});
    // Only this transition style gets a paging scroll view. In the other case p.scroll stays null,
    // and the layout below puts pages directly into the controller's view.
    if (p.transition == 1) {
      p.scroll = createView("_UIQueuingScrollView", b);
      send(p.scroll, "setPagingEnabled:", {true});
      send(p.scroll, "setContentInsetAdjustmentBehavior:", {int64_t(2)});
      addSubview(v, p.scroll);
    }
    return {};
  });
  // The shown page sits in the middle of a three-page scroll view.
  def(page, "viewWillLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<PageObj>(self);
    if (!p.view) return {};
    Rect b = boundsOf(p.view);
    // With bounds of 390 by 844 and horizontal paging, the content is 1170 wide, the offset is 390
    // and the page sits at x 390, leaving one empty page width on either side. Vertical paging
    // does the same with the height.
    Id host = p.scroll ? p.scroll : p.view;
    bool horizontal = p.orientation == 0;
    if (p.scroll) {
      setFrameOf(p.scroll, b);
      send(p.scroll, "setContentSize:", {horizontal ? Size{b.size.width * 3, b.size.height} : Size{b.size.width, b.size.height * 3}});
      setContentOffset(p.scroll, horizontal ? Point{b.size.width, 0} : Point{0, b.size.height}, false);
    }
    for (const Id& c : p.children) {
      Id v = loadedView(c);
      Rect f = p.scroll ? (horizontal ? rectMake(b.size.width, 0, b.size.width, b.size.height)
                                      : rectMake(0, b.size.height, b.size.width, b.size.height))
                        : b;
      setFrameOf(v, f);
      if (superviewOf(v) != host) addSubview(host, v);
    }
    return {};
  });
  // Replaces the pages: the old views and links go first, then the new controllers are linked. A
  // loaded view is laid out at once, which is when viewWillLayoutSubviews loads and places the new
  // page. The completion runs through runTransition and is told the change finished.
  def(page, "setViewControllers:direction:animated:completion:", "v@:@qB@?", [](const Id& self, const Args& a) -> Value {
    auto& p = as<PageObj>(self);
    std::vector<Id> old = p.children;
    std::vector<Id> next = arg(a, 0).asObjects();
    for (const Id& c : old) {
      if (Id v = vcOf(c).view) removeFromSuperview(v);
      removeChildController(c);
    }
    for (const Id& c : next) {
      addChildController(self, c);
      send(c, "didMoveToParentViewController:", {self});
    }
    if (p.view) {
      setNeedsLayout(p.view);
      layoutIfNeeded(p.view);
    }
    Value done = arg(a, 3);
    bool animated = arg(a, 2).asBool();
    runTransition(animated, {self}, [done] { callBlock(done, {true}); });
    return {};
  });
  def(page, "_scrollView", "@@:", [](const Id& self, const Args&) -> Value { return as<PageObj>(self).scroll; });

  // --- alert controllers ---
  Class* alertAction = registerClass("UIAlertAction", "NSObject");
  alertAction->setFactory([](Class* c) { return std::make_shared<AlertActionObj>(c); });
  defClass(alertAction, "actionWithTitle:style:handler:", "@@:@q@?", [](const Id&, const Args& a) -> Value {
    auto x = std::static_pointer_cast<AlertActionObj>(cls("UIAlertAction")->alloc());
    x->title = arg(a, 0);
    x->style = arg(a, 1).asInt();
    x->handler = arg(a, 2);
    return Id(x);
  });
  def(alertAction, "title", "@@:", [](const Id& self, const Args&) -> Value { return as<AlertActionObj>(self).title; });
  def(alertAction, "handler", "@?@:", [](const Id& self, const Args&) -> Value { return as<AlertActionObj>(self).handler; });
  def(alertAction, "style", "q@:", [](const Id& self, const Args&) -> Value { return as<AlertActionObj>(self).style; });
  def(alertAction, "isEnabled", "B@:", [](const Id& self, const Args&) -> Value { return as<AlertActionObj>(self).enabled; });
  def(alertAction, "setEnabled:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<AlertActionObj>(self).enabled = arg(a, 0).asBool();
    return {};
  });

  Class* alert = registerClass("UIAlertController", "UIViewController");
  alert->setFactory([](Class* c) {
    auto a = std::make_shared<AlertObj>(c);
    // Alerts carry the custom style, so the style switch has no case for them;
    // presentationClassFor recognises them by type instead.
    a->modalStyle = kModalCustom;
    return a;
  });
  // Creates an instance of the class that received the message, so a subclass of the alert
  // controller gets its own kind. The title is stored in the alert's field, which this class's
  // getter reads, and in the general controller title as well.
  defClass(alert, "alertControllerWithTitle:message:preferredStyle:", "@@:@@q", [](const Id& self, const Args& a) -> Value {
    auto c = std::dynamic_pointer_cast<ClassObject>(self);
    Id x = create(c ? c->cls->name() : "UIAlertController");
    auto& o = as<AlertObj>(x);
    o.alertTitle = arg(a, 0);
    o.message = arg(a, 1);
    o.style = arg(a, 2).asInt();
    o.title = arg(a, 0);
    return x;
  });
  def(alert, "preferredStyle", "q@:", [](const Id& self, const Args&) -> Value { return as<AlertObj>(self).style; });
  def(alert, "title", "@@:", [](const Id& self, const Args&) -> Value { return as<AlertObj>(self).alertTitle; });
  def(alert, "setTitle:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<AlertObj>(self).alertTitle = arg(a, 0);
    // Marking the view for layout is enough: viewDidLayoutSubviews then builds the contents again
    // with the new text.
    if (Id v = as<AlertObj>(self).view) setNeedsLayout(v);
    return {};
  });
  def(alert, "message", "@@:", [](const Id& self, const Args&) -> Value { return as<AlertObj>(self).message; });
  def(alert, "setMessage:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<AlertObj>(self).message = arg(a, 0);
    if (Id v = as<AlertObj>(self).view) setNeedsLayout(v);
    return {};
  });
  def(alert, "actions", "@@:", [](const Id& self, const Args&) -> Value { return listOf(as<AlertObj>(self).actions); });
  def(alert, "addAction:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id act = arg(a, 0).asObject();
    auto& o = as<AlertObj>(self);
    if (!asPtr<AlertActionObj>(act)) return {};
    // A second cancel action raises before it is added, so the list holds at most one. An object
    // that is not an alert action is ignored.
    if (as<AlertActionObj>(act).style == kActionCancel)
      for (const Id& x : o.actions)
        if (as<AlertActionObj>(x).style == kActionCancel)
          raise("NSInternalInconsistencyException",
                "UIAlertController can only have one action with a style of UIAlertActionStyleCancel");
    o.actions.push_back(act);
    if (o.view) setNeedsLayout(o.view);
    return {};
  });
  def(alert, "addTextFieldWithConfigurationHandler:", "v@:@?", [](const Id& self, const Args& a) -> Value {
    auto& o = as<AlertObj>(self);
    // Fields are limited to the alert style. The new field is given to the configuration block
    // straight away, but it gets its place in the view only when buildAlertView runs.
    if (o.style != kAlertStyleAlert)
      raise("NSInternalInconsistencyException", "Text fields can only be added to an alert controller of style UIAlertControllerStyleAlert");
    Id f = createView("UITextField", Rect{});
    o.textFields.push_back(f);
    callBlock(arg(a, 0), {f});
    return {};
  });
  def(alert, "textFields", "@@:", [](const Id& self, const Args&) -> Value {
    auto& t = as<AlertObj>(self).textFields;
    return t.empty() ? Value() : listOf(t);
  });
  def(alert, "preferredAction", "@@:", [](const Id& self, const Args&) -> Value { return as<AlertObj>(self).preferred.lock(); });
  def(alert, "setPreferredAction:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<AlertObj>(self).preferred = arg(a, 0).asObject();
    return {};
  });
  def(alert, "modalPresentationStyle", "q@:", [](const Id&, const Args&) -> Value { return int64_t(kModalCustom); });
  def(alert, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    send(self, "setView:", {createView("_UIAlertControllerView", send(mainScreen(), "bounds").asRect())});
    return {};
  });
  // Built after layout because buildAlertView needs the final bounds and safe area to place the
  // boxes.
  def(alert, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    buildAlertView(self);
    return {};
  });
  registerClass("_UIAlertControllerView", "UIView");
  registerClass("_UIAlertControllerInterfaceActionGroupView", "UIView");
  Class* actionView = registerClass("_UIAlertControllerActionView", "UIView");
  def(actionView, "_performAction:", "v@:@", [](const Id& self, const Args&) -> Value {
    performAlertAction(self);
    return {};
  });
  def(actionView, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    return s && s->isElement ? *s->isElement : true;
  });
  // An explicit label wins; otherwise the action's title is read at the time of the call.
  def(actionView, "accessibilityLabel", "@@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    if (s && s->label) return *s->label;
    Id action = self->associated(&kActionKey).asObject();
    return action ? send(action, "title") : Value();
  });
  def(actionView, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    if (s && s->traits) return uint64_t(*s->traits);
    auto action = asPtr<AlertActionObj>(self->associated(&kActionKey).asObject());
    return uint64_t(kTraitButton | (action && !action->enabled ? kTraitNotEnabled : 0));
  });
  // Activation through accessibility takes the same path as a tap. It reports false for a disabled
  // or missing action, so the caller learns that nothing was done.
  def(actionView, "accessibilityActivate", "B@:", [](const Id& self, const Args&) -> Value {
    auto action = asPtr<AlertActionObj>(self->associated(&kActionKey).asObject());
    if (!action || !action->enabled) return false;
    performAlertAction(self);
    return true;
  });
  def(actionView, "accessibilityRespondsToUserInteraction", "B@:", [](const Id&, const Args&) -> Value { return true; });
  registerGoingBack();
}

}  // namespace sim::ui
