// The system ways back: the navigation stack's interactive pop (an edge pan
// that pops once it has crossed half the width, when the stack allows it),
// a sheet's swipe down (unless the controller is modal in presentation or
// the presentation's delegate says no), and a tap outside an action sheet
// with a cancel action (its cancel action runs, as if tapped).
#include "internal.h"

namespace sim::ui {

namespace {

constexpr int64_t kGestureEnded = 3;
constexpr int64_t kCancelStyle = 1;
const char kHelperKey = 0;  // the helper object a navigation controller or presented view holds

// A helper that knows the controller it acts for, held by an object of that
// controller and known to its recognizer weakly, as targets and delegates are.
struct HelperObj : Object {
  using Object::Object;
  WeakId controller;
};

Id helperFor(const char* className, const Id& controller, const Id& holder) {
  Id h = create(className);
  as<HelperObj>(h).controller = controller;
  holder->setAssociated(&kHelperKey, h);
  return h;
}

bool modalIn(const Id& vc) {
  if (send(vc, "isModalInPresentation").asBool()) return true;
  for (const Id& child : send(vc, "childViewControllers").asObjects()) {
    Id v = send(child, "viewIfLoaded").asObject();
    if (v && windowOf(v) && modalIn(child)) return true;
  }
  return false;
}

}  // namespace

bool interactivePopEnabled(const Id& nav) {
  std::vector<Id> stack = send(nav, "viewControllers").asObjects();
  if (stack.size() < 2 || send(nav, "transitionCoordinator").asObject()) return false;
  Id item = send(stack.back(), "navigationItem").asObject();
  if (!item) return true;
  // A hidden back button, or left items in its place, take the swipe too.
  bool replaced = !send(item, "leftBarButtonItems").asObjects().empty() &&
                  !send(item, "leftItemsSupplementBackButton").asBool();
  return !send(item, "hidesBackButton").asBool() && !replaced;
}

void installInteractivePop(const Id& nav, const Id& gesture) {
  Id t = helperFor("_UINavigationInteractiveTransition", nav, nav);
  send(gesture, "setDelegate:", {t});
  send(gesture, "addTarget:action:", {t, "handleNavigationTransition:"});
}

void installSheetSwipe(const Id& presented, const Id& container) {
  Id s = helperFor("_UISheetInteraction", presented, container);
  Id pan = send(create("UIPanGestureRecognizer"), "initWithTarget:action:", {s, "handleSwipe:"}).asObject();
  send(pan, "setCancelsTouchesInView:", {false});
  send(container, "addGestureRecognizer:", {pan});
}

void installOutsideTap(const Id& alert, const Id& alertView) {
  if (alertView->associated(&kHelperKey).asObject()) return;
  Id o = helperFor("_UIAlertOutsideTap", alert, alertView);
  Id tap = send(create("UITapGestureRecognizer"), "initWithTarget:action:", {o, "handleTap:"}).asObject();
  send(tap, "setCancelsTouchesInView:", {false});
  send(alertView, "addGestureRecognizer:", {tap});
}

void registerGoingBack() {
  Class* helper = registerClass("_UIBackHelper", "NSObject");
  helper->setFactory([](Class* c) { return std::make_shared<HelperObj>(c); });

  Class* pop = registerClass("_UINavigationInteractiveTransition", "_UIBackHelper");
  def(pop, "gestureRecognizerShouldBegin:", "B@:@", [](const Id& self, const Args&) -> Value {
    Id nav = as<HelperObj>(self).controller.lock();
    return nav && interactivePopEnabled(nav);
  });
  def(pop, "handleNavigationTransition:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id g = arg(a, 0).asObject();
    Id nav = as<HelperObj>(self).controller.lock();
    Id view = nav ? send(nav, "viewIfLoaded").asObject() : nullptr;
    if (!view || send(g, "state").asInt() != kGestureEnded) return {};
    if (send(g, "translationInView:", {view}).asPoint().x > boundsOf(view).size.width / 2)
      send(nav, "popViewControllerAnimated:", {true});
    return {};
  });
  def(cls("UINavigationController"), "_shouldInteractivePopGestureBeEnabled", "B@:",
      [](const Id& self, const Args&) -> Value { return interactivePopEnabled(self); });

  Class* sheet = registerClass("_UISheetInteraction", "_UIBackHelper");
  def(sheet, "handleSwipe:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id g = arg(a, 0).asObject();
    Id vc = as<HelperObj>(self).controller.lock();
    Id view = vc ? send(vc, "viewIfLoaded").asObject() : nullptr;
    if (!view || send(g, "state").asInt() != kGestureEnded) return {};
    if (send(g, "translationInView:", {view}).asPoint().y < boundsOf(view).size.height / 4) return {};
    Id pc = send(vc, "presentationController").asObject();
    Id delegate = send(pc, "delegate").asObject();
    bool refused = modalIn(vc) || (delegate && respondsTo(delegate, "presentationControllerShouldDismiss:") &&
                                   !send(delegate, "presentationControllerShouldDismiss:", {pc}).asBool());
    if (refused) {
      maybeSend(delegate, "presentationControllerDidAttemptToDismiss:", {pc});
      return {};
    }
    maybeSend(delegate, "presentationControllerWillDismiss:", {pc});
    WeakId weakPc = pc;
    send(send(vc, "presentingViewController").asObject(), "dismissViewControllerAnimated:completion:",
         {true, Block([weakPc](const Args&) -> Value {
            Id p = weakPc.lock();
            if (p) maybeSend(send(p, "delegate").asObject(), "presentationControllerDidDismiss:", {p});
            return {};
          })});
    return {};
  });

  Class* outside = registerClass("_UIAlertOutsideTap", "_UIBackHelper");
  def(outside, "handleTap:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id alert = as<HelperObj>(self).controller.lock();
    Id view = alert ? send(alert, "viewIfLoaded").asObject() : nullptr;
    if (!view || send(alert, "isBeingDismissed").asBool()) return {};
    Point p = send(arg(a, 0).asObject(), "locationInView:", {view}).asPoint();
    for (const Id& box : subviewsOf(view))
      if (rectContainsPoint(frameOf(box), p)) return {};
    Id cancel;
    for (const Id& act : send(alert, "actions").asObjects())
      if (!cancel && send(act, "style").asInt() == kCancelStyle) cancel = act;
    if (!cancel) return {};
    Value handler = send(cancel, "handler");
    send(send(alert, "presentingViewController").asObject(), "dismissViewControllerAnimated:completion:",
         {true, Block([handler, cancel](const Args&) -> Value {
            callBlock(handler, {cancel});
            return {};
          })});
    return {};
  });
}

}  // namespace sim::ui
