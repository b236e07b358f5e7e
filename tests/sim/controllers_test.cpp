// Controllers of the stand-in toolkit: lazy views, presentation chains with
// their transition flags, navigation stacks and tab bars.
#include <gtest/gtest.h>

#include "sim/app.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using qbtest::dumpScenes;
using sim::Id;
using sim::send;
using sim::Value;

Id cls(const char* name) { return sim::classObject(sim::classNamed(name)); }

// Its address is the key under which the count is stored on a controller; the value is never used.
const char kLoads = 0;

// A controller class that counts how often its view is loaded.
Id countingController() {
  // The class is registered again under the same name on each call, and one test calls this three
  // times. The count lives on the instance, not on the class, so controllers made here do not
  // share it.
  sim::Class* c = sim::registerClass("Fixture.CountingController", "UIViewController", "Fixtures");
  // The encoding "v@:" describes a method returning void that takes just self and the selector.
  // The first load finds no stored count, which reads as 0, and stores 1.
  c->addMethod("viewDidLoad", "v@:", [](const Id& self, sim::Sel, const sim::Args&) -> Value {
    self->setAssociated(&kLoads, self->associated(&kLoads).asInt() + 1);
    return {};
  });
  return sim::ui::create("Fixture.CountingController");
}

// Gives 0 for a controller whose view has not loaded, since nothing has been stored on it yet.
int64_t loads(const Id& vc) { return vc->associated(&kLoads).asInt(); }

TEST(Controllers, ViewIfLoadedNeverLoads) {
  qbtest::Scene s;
  Id vc = countingController();
  // These two queries come before the first request for the view, and the count of 0 after them
  // shows that neither caused a load.
  EXPECT_FALSE(send(vc, "viewIfLoaded").asObject());
  EXPECT_FALSE(send(vc, "isViewLoaded").asBool());
  EXPECT_EQ(loads(vc), 0);
  // Asking for the view is what loads it. The second request further down must return without
  // running viewDidLoad again.
  Id view = send(vc, "view").asObject();
  ASSERT_TRUE(view);
  EXPECT_EQ(send(vc, "viewIfLoaded").asObject(), view);
  send(vc, "view");
  EXPECT_EQ(loads(vc), 1) << "the view loads once";

  // A tab bar loads only the tab it shows.
  Id first = countingController(), second = countingController();
  Id tabs = sim::ui::create("UITabBarController");
  // The list is wrapped in a Value so that the call receives one list argument.
  send(tabs, "setViewControllers:", {Value(sim::List{first, second})});
  EXPECT_FALSE(send(first, "viewIfLoaded").asObject()) << "nothing loads before the tab bar's own view";
  Id window = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {s.scene}).asObject();
  send(window, "setRootViewController:", {tabs});
  // Showing the window brings in the tab bar's view, which in turn loads the selected first tab.
  send(window, "makeKeyAndVisible");
  EXPECT_TRUE(send(first, "viewIfLoaded").asObject());
  EXPECT_FALSE(send(second, "viewIfLoaded").asObject()) << dumpScenes();
  send(tabs, "setSelectedIndex:", {int64_t(1)});
  EXPECT_TRUE(send(second, "viewIfLoaded").asObject());
  EXPECT_EQ(send(tabs, "selectedViewController").asObject(), second);
  // Switching tabs takes the first view out of the window but the controller keeps it.
  EXPECT_FALSE(send(send(first, "view").asObject(), "window").asObject()) << "the hidden tab's view left the window";
}

TEST(Controllers, PresentedChainLinksBothWaysAndEndsWithNone) {
  auto s = qbtest::sheetScene();
  // The scene starts with the sheet already presented over the navigation controller; list sits
  // inside nav and sheetContent inside the sheet.
  Id nav = (*s)["nav"], list = (*s)["list"], sheet = (*s)["sheet"], content = (*s)["sheetContent"];
  // The outermost controller presents; its children answer for it.
  EXPECT_EQ(send(nav, "presentedViewController").asObject(), sheet);
  EXPECT_EQ(send(list, "presentedViewController").asObject(), sheet);
  EXPECT_EQ(send(sheet, "presentingViewController").asObject(), nav);
  EXPECT_EQ(send(content, "presentingViewController").asObject(), nav);
  EXPECT_FALSE(send(sheet, "presentedViewController").asObject());
  EXPECT_FALSE(send(nav, "presentingViewController").asObject());

  // The presented view is in the window, above the presenter's.
  Id window = (*s)["window"];
  Id sheetView = send(sheet, "view").asObject();
  EXPECT_EQ(send(sheetView, "window").asObject(), window);
  auto top = send(window, "subviews").asObjects();
  ASSERT_EQ(top.size(), 2u) << dumpScenes();
  EXPECT_EQ(top[0], send(nav, "view").asObject());
  // Checked as a descendant because the window's second subview may be a container around the
  // sheet's view and not that view itself.
  EXPECT_TRUE(send(sheetView, "isDescendantOfView:", {top[1]}).asBool());
  Id pc = send(sheet, "presentationController").asObject();
  EXPECT_EQ(pc->isa()->name(), "UISheetPresentationController");
  // The presentation controller repeats both ends of the link, and they must agree with what the
  // view controllers report.
  EXPECT_EQ(send(pc, "presentedViewController").asObject(), sheet);
  EXPECT_EQ(send(pc, "presentingViewController").asObject(), nav);
  EXPECT_FALSE(send(pc, "shouldRemovePresentersView").asBool());
  EXPECT_GT(send(sheetView, "frame").asRect().origin.y, 0) << "a page sheet leaves the top of the screen";

  // An alert presented from inside the sheet continues the chain.
  Id alert = send(cls("UIAlertController"), "alertControllerWithTitle:message:preferredStyle:",
                  {"Sure?", Value(), sim::kAlertStyleAlert})
                 .asObject();
  send(alert, "addAction:", {send(cls("UIAlertAction"), "actionWithTitle:style:handler:", {"OK", int64_t(0), Value()})});
  // The request goes to the content, but the sheet is the outermost controller around it and so
  // becomes the presenter, as the checks below show.
  send(content, "presentViewController:animated:completion:", {alert, false, Value()});
  EXPECT_TRUE(qbtest::settleTransitions());
  EXPECT_EQ(send(sheet, "presentedViewController").asObject(), alert);
  EXPECT_EQ(send(alert, "presentingViewController").asObject(), sheet);
  EXPECT_EQ(send(nav, "presentedViewController").asObject(), sheet);
  EXPECT_FALSE(send(alert, "presentedViewController").asObject());
  // A controller that presents already presents nothing more.
  Id other = sim::ui::create("UIViewController");
  // nav is still presenting the sheet, so this request has no effect: it does not raise, and the
  // new controller ends up with no presenter.
  send(nav, "presentViewController:animated:completion:", {other, false, Value()});
  EXPECT_FALSE(send(other, "presentingViewController").asObject());

  // Dismissing the sheet takes the alert with it.
  send(nav, "dismissViewControllerAnimated:completion:", {false, Value()});
  EXPECT_TRUE(send(sheet, "isBeingDismissed").asBool());
  EXPECT_TRUE(send(alert, "isBeingDismissed").asBool());
  EXPECT_TRUE(qbtest::settleTransitions());
  EXPECT_FALSE(send(nav, "presentedViewController").asObject());
  EXPECT_FALSE(send(sheet, "presentingViewController").asObject());
  EXPECT_FALSE(send(alert, "presentingViewController").asObject());
  EXPECT_FALSE(send(sheetView, "window").asObject());
  // Only the navigation controller's view is left, so the container added for the presentation is
  // gone as well.
  EXPECT_EQ(send(window, "subviews").asList().size(), 1u) << dumpScenes();
}

TEST(Controllers, AnimatedPresentationRunsOverFramesWithACoordinator) {
  auto s = qbtest::navigationScene(5, false);
  Id nav = (*s)["nav"];
  Id modal = sim::ui::create("UIViewController");
  send(modal, "setModalPresentationStyle:", {sim::kModalFullScreen});
  bool completed = false;
  // Taken before the presentation starts, so the difference below covers the whole transition.
  uint64_t frames = sim::displayFrameCount();
  send(nav, "presentViewController:animated:completion:",
       {modal, true, sim::Block([&](const sim::Args&) -> Value {
          // The block writes to a local by reference, so the test has to wait for it before
          // leaving this scope.
          completed = true;
          return {};
        })});
  EXPECT_TRUE(send(modal, "isBeingPresented").asBool());
  // While the transition runs, both the incoming controller and its presenter give a coordinator;
  // once the completion has run, the modal has none.
  EXPECT_TRUE(send(modal, "transitionCoordinator").asObject());
  EXPECT_TRUE(send(nav, "transitionCoordinator").asObject());
  EXPECT_TRUE(send(send(modal, "view").asObject(), "window").asObject()) << "the view is in the window while it comes in";
  EXPECT_TRUE(sim::runLoopUntil([&] { return completed; }, 3));
  // Guards against an animation that jumps straight to its end: from a count of 100, it must have
  // reached at least 105.
  EXPECT_GE(sim::displayFrameCount() - frames, 5u) << "the transition took display frames";
  EXPECT_FALSE(send(modal, "isBeingPresented").asBool());
  EXPECT_FALSE(send(modal, "transitionCoordinator").asObject());
  // A full-screen presentation takes the presenter's view out of the window.
  EXPECT_TRUE(send(send(modal, "presentationController").asObject(), "shouldRemovePresentersView").asBool());
  EXPECT_FALSE(send(send(nav, "view").asObject(), "window").asObject());
  // Sent to the presented controller itself. It presents nothing, so it is the one that goes.
  send(modal, "dismissViewControllerAnimated:completion:", {true, Value()});
  EXPECT_TRUE(send(modal, "isBeingDismissed").asBool());
  EXPECT_TRUE(send(send(nav, "view").asObject(), "window").asObject()) << "the presenter's view comes back as it starts";
  EXPECT_TRUE(qbtest::settleTransitions());
  EXPECT_FALSE(send(modal, "isBeingDismissed").asBool());
  EXPECT_FALSE(send(nav, "presentedViewController").asObject());
}

TEST(Controllers, PresentationControllerPerStyle) {
  // One row per modal style: the class expected to manage it and whether the presenter's view
  // leaves the window.
  struct Case {
    int64_t style;
    const char* presentation;
    bool removesPresenter;
  };
  // The automatic style resolves to the same sheet as the page and form styles. Full screen and
  // over full screen differ in the presenter: only the former removes its view.
  const Case cases[] = {
      {sim::kModalAutomatic, "UISheetPresentationController", false},
      {sim::kModalPageSheet, "UISheetPresentationController", false},
      {sim::kModalFormSheet, "UISheetPresentationController", false},
      {sim::kModalFullScreen, "_UIFullscreenPresentationController", true},
      {sim::kModalOverFullScreen, "_UIOverFullscreenPresentationController", false},
      {sim::kModalPopover, "UIPopoverPresentationController", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presentation + std::string(" ") + std::to_string(c.style));
    // A fresh scene for each row, since a controller that is already presenting refuses another
    // presentation.
    auto s = qbtest::navigationScene(5, false);
    Id vc = sim::ui::create("UIViewController");
    send(vc, "setModalPresentationStyle:", {c.style});
    send((*s)["nav"], "presentViewController:animated:completion:", {vc, false, Value()});
    EXPECT_TRUE(qbtest::settleTransitions());
    Id pc = send(vc, "presentationController").asObject();
    EXPECT_EQ(pc->isa()->name(), c.presentation);
    EXPECT_EQ(send(pc, "shouldRemovePresentersView").asBool(), c.removesPresenter);
    // Checks the effect as well as the flag. For full screen the presenter's window is nil, so
    // both sides are false; for a sheet the view is still in the window and both are true.
    EXPECT_EQ(!send(send((*s)["nav"], "view").asObject(), "window").isNil(), !c.removesPresenter);
  }
}

TEST(Controllers, NavigationStackPushAndPop) {
  auto s = qbtest::navigationScene(5, false);
  Id nav = (*s)["nav"], list = (*s)["list"];
  Id next = sim::ui::create("UIViewController");
  send(next, "setTitle:", {"Next"});
  // Animated so that the moving flag and the coordinator can be seen in mid-transition. The stack
  // itself changes at once: next is already the top controller before anything settles.
  send(nav, "pushViewController:animated:", {next, true});
  EXPECT_TRUE(send(next, "isMovingToParentViewController").asBool());
  EXPECT_TRUE(send(next, "transitionCoordinator").asObject());
  EXPECT_EQ(send(nav, "topViewController").asObject(), next);
  EXPECT_TRUE(qbtest::settleTransitions());
  EXPECT_FALSE(send(next, "isMovingToParentViewController").asBool());
  EXPECT_EQ(send(nav, "viewControllers").asObjects(), (std::vector<Id>{list, next}));
  // The covered screen stays in the stack, but its view is no longer in the window.
  EXPECT_FALSE(send(send(list, "view").asObject(), "window").asObject());
  Id back = send(send(nav, "navigationBar").asObject(), "_backButton").asObject();
  ASSERT_TRUE(back) << dumpScenes();
  EXPECT_EQ(send(back, "accessibilityLabel").asString(), "Items") << "the back button names the screen below";
  // Pushing the same controller twice is refused as on the platform.
  EXPECT_THROW(send(nav, "pushViewController:animated:", {next, false}), sim::Raised);

  // Pops by firing the button's own touch action instead of calling the navigation controller, so
  // the wiring between the two is tested as well.
  send(back, "sendActionsForControlEvents:", {sim::kEventTouchUpInside});
  EXPECT_TRUE(send(next, "isMovingFromParentViewController").asBool());
  EXPECT_TRUE(qbtest::settleTransitions());
  EXPECT_EQ(send(nav, "viewControllers").asObjects(), std::vector<Id>{list});
  // Once the pop settles, next has lost its parent and its place in the window, and list's view is
  // back there.
  EXPECT_FALSE(send(next, "parentViewController").asObject());
  EXPECT_FALSE(send(send(next, "view").asObject(), "window").asObject());
  EXPECT_TRUE(send(send(list, "view").asObject(), "window").asObject());
}

TEST(Controllers, AlertActionsDismissThenRunTheirHandler) {
  auto s = qbtest::alertScene();
  Id alert = (*s)["alert"];
  EXPECT_EQ(send(alert, "preferredStyle").asInt(), sim::kAlertStyleAlert);
  ASSERT_EQ(send(alert, "actions").asList().size(), 2u);
  bool ran = false;
  // The handler only sets a local flag, captured by reference, which lets the test tell when it
  // ran relative to the dismissal.
  Id extra = send(cls("UIAlertAction"), "actionWithTitle:style:handler:",
                  {"Later", int64_t(0), sim::Block([&](const sim::Args&) -> Value {
                     ran = true;
                     return {};
                   })})
                 .asObject();
  // The scene's alert already has a cancel action, so a second one raises.
  EXPECT_THROW(send(alert, "addAction:", {send(cls("UIAlertAction"), "actionWithTitle:style:handler:",
                                                {"Cancel again", sim::kActionCancel, Value()})}),
               sim::Raised)
      << "one cancel action only";
  send(alert, "addAction:", {extra});
  // Lays the alert out before the search, so that a view for the action just added can be found.
  sim::ui::layoutNow();
  // The action's view in the alert activates it.
  Id found;
  // A std::function because the search has to call itself. The class name is checked too, since a
  // label inside the action's view could carry the same accessibility label as the view.
  std::function<void(const Id&)> search = [&](const Id& v) {
    if (send(v, "accessibilityLabel").asString() == "Later" && v->isa()->name() == "_UIAlertControllerActionView") found = v;
    for (const Id& sub : send(v, "subviews").asObjects()) search(sub);
  };
  search(send(alert, "view").asObject());
  ASSERT_TRUE(found) << dumpScenes();
  EXPECT_EQ(send(found, "accessibilityTraits").asUInt(), sim::kTraitButton);
  // Activation reports success and starts the dismissal straight away, but leaves the handler for
  // later.
  EXPECT_TRUE(send(found, "accessibilityActivate").asBool());
  EXPECT_TRUE(send(alert, "isBeingDismissed").asBool());
  EXPECT_FALSE(ran) << "the handler runs once the alert is gone";
  // Runs the loop until the dismissal is over and the handler has been called, after which the
  // root must no longer present anything.
  EXPECT_TRUE(sim::runLoopUntil([&] { return ran; }, 3));
  EXPECT_FALSE(send((*s)["root"], "presentedViewController").asObject());
}

}  // namespace

namespace {

// A tab bar's titles are set in the small system font of tab bars, each in
// a label as tall as its text, inside its button.
TEST(Controllers, TabTitlesFitTheirLabels) {
  qbtest::Scene s;
  Id tabs = sim::ui::create("UITabBarController");
  sim::List children;
  for (const char* title : {"Contacts", "Favourites", "Discover"}) {
    Id vc = sim::ui::create("UIViewController");
    // The titles are set on the controllers, so the tab bar has to carry them over into its
    // buttons.
    send(vc, "setTitle:", {title});
    children.push_back(vc);
  }
  send(tabs, "setViewControllers:", {Value(children)});
  Id window = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {s.scene}).asObject();
  send(window, "setRootViewController:", {tabs});
  send(window, "makeKeyAndVisible");
  // Frames are meaningful only after layout, and the checks below read them directly.
  sim::ui::layoutNow();
  Id bar = send(tabs, "tabBar").asObject();
  std::vector<Id> buttons = send(bar, "subviews").asObjects();
  // Asserts that the bar's subviews are the three buttons and nothing else, because the loop
  // treats each of them as one.
  ASSERT_EQ(buttons.size(), 3u) << dumpScenes();
  for (const Id& button : buttons) {
    std::vector<Id> labels = send(button, "subviews").asObjects();
    // The label is taken by index, so a button without exactly one subview has to stop the test
    // first.
    ASSERT_EQ(labels.size(), 1u);
    const Id& label = labels[0];
    SCOPED_TRACE(send(label, "text").asString());
    Id font = send(label, "font").asObject();
    EXPECT_EQ(send(font, "pointSize").asDouble(), 10);
    sim::Rect frame = send(label, "frame").asRect(), bounds = send(button, "bounds").asRect();
    // The size the text needs, independent of the frame that the layout gave the label.
    sim::Size text = send(label, "intrinsicContentSize").asSize();
    EXPECT_LE(text.height, frame.size.height) << "the text box is no taller than its label";
    // Together with the check above, this bounds the label on both sides: at least the text's
    // height and at most one point over the line height. With a line height of 12, a label of 13
    // passes and one of 14 fails.
    EXPECT_GE(send(font, "lineHeight").asDouble(), frame.size.height - 1) << "nor a point taller than its line";
    EXPECT_LE(text.width, frame.size.width);
    EXPECT_GE(frame.origin.y, 0);
    // The label's frame is in its button's coordinates, so its bottom edge compares directly with
    // the button's height: a label at y 30 and 12 tall needs a button at least 42 tall.
    EXPECT_LE(frame.origin.y + frame.size.height, bounds.size.height);
  }
}

}  // namespace
