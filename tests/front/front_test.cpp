/*
 * Checks how the front of the app is found: the window or presented controller that the user
 * faces, and whether it counts as a dialog, sheet or popup. Some tests call the decision functions
 * with plain values; the others build a simulated scene with Stage, present controllers or add
 * windows, and then ask QBFrontNow and its relatives. The simulated toolkit is shared state, so
 * Stage resets it on construction and destruction, and looped cases build a fresh Stage each.
 */
#include "front/front.h"

#include <gtest/gtest.h>

#include "platform/front_seam.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/toolkit.h"

namespace {

using sim::Id;
using sim::send;

// One window scene with a key window whose root controller is given.
struct Stage {
  Id scene, window, root;
  explicit Stage(Id rootController = sim::ui::create("UIViewController")) {
    // The controller argument, default or not, is evaluated before this body runs, so it already
    // exists when the reset happens.
    sim::ui::resetForTesting();
    scene = sim::ui::connectWindowScene();
    window = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {scene}).asObject();
    root = rootController;
    send(window, "setRootViewController:", {root});
    send(window, "makeKeyAndVisible");
  }
  ~Stage() { sim::ui::resetForTesting(); }
  // A further shown window of the scene at the level, covering the frame.
  Id addWindow(double level, const sim::Rect& frame, const char* cls = "UIWindow") {
    Id w = send(sim::makeObject(cls), "initWithWindowScene:", {scene}).asObject();
    send(w, "setFrame:", {frame});
    send(w, "setWindowLevel:", {level});
    // Shown but not made key, so the stage's own window stays the key window that the levels are
    // measured against.
    send(w, "setHidden:", {false});
    return w;
  }
};

void present(const Id& on, const Id& vc, bool animated = false) {
  send(on, "presentViewController:animated:completion:", {vc, animated, sim::Value()});
  // Runs the loop for up to 5 s until the presentation has ended. A fatal failure here leaves only
  // this helper; the calling test goes on.
  ASSERT_TRUE(sim::runLoopUntil([&] { return !send(vc, "isBeingPresented").asBool(); }, 5));
}

// Takes UIKit's style numbers, 0 for an action sheet and 1 for an alert. The alert column in the
// Kind test counts differently.
Id alert(int64_t style) {
  return send(sim::classObject(sim::classNamed("UIAlertController")),
              "alertControllerWithTitle:message:preferredStyle:", {"Delete?", "", style})
      .asObject();
}

// A window that lets touches through where it shows nothing of its own.
void registerPassThroughWindow() {
  sim::Class* c = sim::registerClass("FrontTest.PassThroughWindow", "UIWindow");
  c->addMethod("hitTest:withEvent:", "@@:{CGPoint=dd}@", [c](const Id& self, sim::Sel, const sim::Args& a) {
    // The super call starts above c, so the ordinary hit test runs first; only a hit on the window
    // itself becomes nil, and its subviews still take touches.
    sim::Value hit = sim::sendSuper(self, c, "hitTest:withEvent:", a);
    return hit.asObject() == self ? sim::Value() : hit;
  });
}

QBObj obj(const Id& o) { return o; }

TEST(Front, Kind) {
  // With alert 0 the class chain outranks the modal number: a UISheetPresentationController with
  // modal 7 is a sheet, although 7 with alert 2 and an empty chain is a popup.
  const struct {
    int64_t alert;
    std::vector<std::string> chain;
    int64_t modal;
    const char* kind;
  } cases[] = {
      {1, {}, 0, "dialog"},
      {2, {"UIPopoverPresentationController"}, 0, "popup"},
      {2, {}, 7, "popup"},
      {2, {"_UIAlertControllerActionSheetPresentationController"}, 0, "sheet"},
      {0, {"UISheetPresentationController", "UIPresentationController"}, 7, "sheet"},
      {0, {"UIPopoverPresentationController"}, 0, "popup"},
      {0, {}, 1, "sheet"},
      {0, {}, 2, "sheet"},
      {0, {}, 0, "dialog"},
      {0, {}, 5, "dialog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.alert) + "/" + std::to_string(c.modal));
    EXPECT_EQ(QBFrontKind(c.alert, c.chain, c.modal), c.kind);
  }
}

TEST(Front, OverlayShareAndSystemWindows) {
  // Half of 45 is 22.5, so 22 hits fall short and 23 are enough. No samples at all must not count
  // as a covered screen.
  EXPECT_FALSE(QBOverlayTakesScreen(22, 45));
  EXPECT_TRUE(QBOverlayTakesScreen(23, 45));
  EXPECT_FALSE(QBOverlayTakesScreen(0, 0));
  EXPECT_TRUE(QBSystemWindowClass("UIRemoteKeyboardWindow"));
  // A longer name that begins with the system class name matches; one that merely ends with it
  // does not.
  EXPECT_TRUE(QBSystemWindowClass("UITextEffectsWindowHosted"));
  EXPECT_FALSE(QBSystemWindowClass("MyUITextEffectsWindow"));
}

TEST(Front, KeepsScreen) {
  EXPECT_FALSE(QBPresentedKeepsScreen({"UIAlertController", "UIViewController"}, false, true, false));
  EXPECT_TRUE(QBPresentedKeepsScreen({"UIActivityViewController"}, true, false, true));
  // The plain controller keeps the screen with these flags, and each of the next three lines flips
  // one of them to lose it. The alert above is refused with the very same flags.
  EXPECT_TRUE(QBPresentedKeepsScreen({"UIViewController"}, false, true, false));
  EXPECT_FALSE(QBPresentedKeepsScreen({"UIViewController"}, true, true, false));
  EXPECT_FALSE(QBPresentedKeepsScreen({"UIViewController"}, false, false, false));
  EXPECT_FALSE(QBPresentedKeepsScreen({"UIViewController"}, false, true, true));
}

TEST(Front, OrdinaryCase) {
  Stage s;
  QBFront f = QBFrontNow();
  EXPECT_FALSE(f.kind);
  EXPECT_FALSE(f.controller.lock());
  EXPECT_EQ(f.root.lock(), obj(s.window));
  EXPECT_EQ(f.window.lock(), obj(s.window));
  EXPECT_FALSE(f.overlay);
}

TEST(Front, Presentations) {
  const struct {
    const char* name;
    // A factory, not an object, so that the controller is made after Stage has reset the toolkit.
    std::function<Id()> make;
    const char* kind;
  } cases[] = {
      {"alert", [] { return alert(1); }, "dialog"},
      {"action sheet on a phone", [] { return alert(0); }, "sheet"},
      {"automatic style", [] { return sim::ui::create("UIViewController"); }, "sheet"},
      {"full screen",
       [] {
         Id vc = sim::ui::create("UIViewController");
         send(vc, "setModalPresentationStyle:", {int64_t(0)});
         return vc;
       },
       "dialog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s;
    Id vc = c.make();
    present(s.root, vc);
    QBFront f = QBFrontNow();
    EXPECT_EQ(f.kind.value_or("none"), c.kind);
    EXPECT_EQ(f.controller.lock(), obj(vc));
    EXPECT_EQ(f.root.lock(), obj(send(vc, "view").asObject()));
    EXPECT_FALSE(f.overlay);
  }
}

TEST(Front, DismissingFrontAndHold) {
  Stage s;
  Id vc = sim::ui::create("UIViewController");
  present(s.root, vc);
  send(vc, "dismissViewControllerAnimated:completion:", {true, sim::Value()});
  // The animated dismissal has to be still under way, or the checks below would look at a finished
  // one.
  ASSERT_TRUE(send(vc, "isBeingDismissed").asBool());
  // On its way out it no longer counts; held, it stays the front.
  EXPECT_EQ(QBFrontNow().root.lock(), obj(s.window));
  EXPECT_EQ(QBTopPresented(s.root), obj(s.root));
  QBFrontHoldDismissing(true);
  QBFront held = QBFrontNow();
  // The hold outlasts the call, so it is released before the checks and cannot reach a later test.
  QBFrontHoldDismissing(false);
  EXPECT_EQ(held.controller.lock(), obj(vc));
  EXPECT_EQ(held.root.lock(), obj(send(vc, "view").asObject()));
  // Lets the dismissal finish before Stage resets the toolkit.
  ASSERT_TRUE(sim::runLoopUntil([&] { return send(s.root, "presentedViewController").isNil(); }, 5));
}

TEST(Front, OverlayWindows) {
  registerPassThroughWindow();
  const double h = 844;
  const struct {
    const char* name;
    double level;
    double rows;  // how many of the 9 sample rows the window covers
    const char* cls;
    bool overlay;
  } cases[] = {
      {"covers 5 of 9 rows: 25 hits", 1, 5, "UIWindow", true},
      {"covers 4 of 9 rows: 20 hits", 1, 4, "UIWindow", false},
      {"below the key window", -1, 9, "UIWindow", false},
      {"lets touches through", 1, 9, "FrontTest.PassThroughWindow", false},
      {"keyboard window", 1, 9, "UIRemoteKeyboardWindow", false},
  };
  if (!sim::classNamed("UIRemoteKeyboardWindow")) sim::registerClass("UIRemoteKeyboardWindow", "UIWindow");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s;
    // Five rows make the window 844 * 5 / 9, about 469 points high, and give 25 of 45 hits, enough
    // to take the screen; four rows make about 375 points and 20 hits, too few.
    Id w = s.addWindow(c.level, sim::Rect{{0, 0}, {390, h * c.rows / 9}}, c.cls);
    QBFront f = QBFrontNow();
    EXPECT_EQ(f.overlay, c.overlay);
    EXPECT_EQ(QBOverlayWindow() == obj(w), c.overlay);
    if (c.overlay) {
      EXPECT_EQ(f.kind.value_or("none"), "dialog");
      EXPECT_EQ(f.window.lock(), obj(w));
      EXPECT_EQ(f.root.lock(), obj(w));
    }
  }
}

TEST(Front, OverlaysOfOneLevel) {
  Stage s;
  Id first = s.addWindow(1, sim::Rect{{0, 0}, {390, 844}});
  Id second = s.addWindow(1, sim::Rect{{0, 0}, {390, 844}});
  // Level and frame are equal, so the window added later wins.
  EXPECT_EQ(QBOverlayWindow(), obj(second));
  (void)first;
}

TEST(Front, PassThroughWindows) {
  registerPassThroughWindow();
  Stage s;
  Id high = s.addWindow(5, sim::Rect{{0, 0}, {390, 100}}, "FrontTest.PassThroughWindow");
  Id low = s.addWindow(1, sim::Rect{{0, 0}, {390, 100}}, "FrontTest.PassThroughWindow");
  Id hidden = s.addWindow(2, sim::Rect{{0, 0}, {390, 100}});
  send(hidden, "setHidden:", {true});
  Id below = s.addWindow(-1, sim::Rect{{0, 0}, {390, 100}});
  // Ordered by rising level, not by creation: high was added first but comes last. The hidden
  // window and the one below the key window are left out.
  std::vector<QBObj> expected = {obj(low), obj(high)};
  EXPECT_EQ(QBPassThroughWindows(obj(s.window)), expected);
  // A plain view in place of a window yields an empty list.
  EXPECT_TRUE(QBPassThroughWindows(obj(sim::ui::createView("UIView", {}))).empty());
  (void)below;
}

}  // namespace
