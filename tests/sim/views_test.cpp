// Windows, views and layers of the stand-in toolkit, reached as other code
// reaches them: through the method tables.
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
using sim::Point;
using sim::Rect;
using sim::rectMake;
using sim::send;
using sim::Value;

// Class messages such as mainScreen need an object to be sent to, so the class is looked up by
// name and wrapped as one.
Id cls(const char* name) { return sim::classObject(sim::classNamed(name)); }
Id hitAt(const Id& view, Point p) { return send(view, "hitTest:withEvent:", {p, Id()}).asObject(); }
// Gives "none" for an empty result, so a failed hit prints the same word that the expectation
// table uses.
std::string nameOf(const Id& o) { return o ? o->isa()->name() : "none"; }

TEST(Toolkit, FreshProcessHasNoSceneAndTheMainScreen) {
  // Scenes, windows and the main screen are shared by the whole process, so whatever ran earlier
  // must be dropped before the emptiness checks mean anything.
  sim::ui::resetForTesting();
  EXPECT_TRUE(send(sim::application(), "connectedScenes").asList().empty());
  EXPECT_FALSE(send(sim::application(), "keyWindow").asObject());
  EXPECT_TRUE(send(sim::application(), "windows").asList().empty());
  Id screen = send(cls("UIScreen"), "mainScreen").asObject();
  EXPECT_EQ(send(screen, "bounds").asRect(), rectMake(0, 0, 390, 844));
  EXPECT_EQ(send(screen, "scale").asDouble(), 3);
  // The change is read back through a second mainScreen call, which shows that the setting belongs
  // to the shared screen and that zero is stored as given.
  send(screen, "setScale:", {0.0});
  EXPECT_EQ(send(send(cls("UIScreen"), "mainScreen").asObject(), "scale").asDouble(), 0);
  // Puts the scale back to 3; without this the zero would stay for tests that run later in the
  // same process.
  sim::ui::resetForTesting();
  EXPECT_EQ(send(send(cls("UIScreen"), "mainScreen").asObject(), "scale").asDouble(), 3);
}

TEST(Toolkit, ScenesInConnectionOrderAndOneKeyWindow) {
  qbtest::Scene s;
  Id second = sim::ui::connectWindowScene();
  auto scenes = send(sim::application(), "connectedScenes").asObjects();
  ASSERT_EQ(scenes.size(), 2u);
  // The fixture connects its scene when it is constructed, before the second one, so it must come
  // first in the list.
  EXPECT_EQ(scenes[0], s.scene);
  EXPECT_EQ(scenes[1], second);

  Id a = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {s.scene}).asObject();
  Id b = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {second}).asObject();
  EXPECT_TRUE(send(a, "isHidden").asBool()) << "windows start hidden";
  send(a, "makeKeyAndVisible");
  send(b, "makeKeyAndVisible");
  // The two windows belong to different scenes, yet making b key takes the key status from a:
  // there is one key window per application, not one per scene.
  EXPECT_FALSE(send(a, "isKeyWindow").asBool());
  EXPECT_TRUE(send(b, "isKeyWindow").asBool());
  EXPECT_EQ(send(sim::application(), "keyWindow").asObject(), b);
  EXPECT_EQ(send(second, "windows").asObjects(), std::vector<Id>{b});
  // Hiding the key window of a scene with no other shown window leaves no key window.
  send(b, "setHidden:", {true});
  // Window a is still shown in the first scene, but the key status does not jump across scenes to
  // it.
  EXPECT_FALSE(send(sim::application(), "keyWindow").asObject()) << dumpScenes();
  // A scene holds its windows weakly.
  Id gone = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {s.scene}).asObject();
  // Two are expected, a and the new window, although the new one was never shown: a scene lists
  // its hidden windows as well.
  EXPECT_EQ(send(s.scene, "windows").asList().size(), 2u);
  // This was the last strong reference, so the window dies here and drops out of the scene's list,
  // leaving a alone.
  gone = nullptr;
  EXPECT_EQ(send(s.scene, "windows").asObjects(), std::vector<Id>{a});
  Id status = send(s.scene, "statusBarManager").asObject();
  EXPECT_EQ(send(status, "statusBarFrame").asRect(), rectMake(0, 0, 390, 47));
  EXPECT_FALSE(send(status, "isStatusBarHidden").asBool());
}

// One row of the hit test table: a named scene is built, one of its windows is asked about a
// point, and the result is compared with the expectation.
struct HitCase {
  const char* scene;
  const char* window;  // the window asked
  Point point;         // in that window
  const char* expect;  // the named view hit, a class name prefixed by '=', or "none"
};

TEST(Toolkit, HitTestingPerWindow) {
  // The overlay rows come in contrasting pairs: the same window must refuse a touch on its empty
  // area in one scene and take it in the other, while its buttons answer in both.
  const HitCase cases[] = {
      {"passThrough", "main", {195, 422}, "under"},
      {"passThrough", "overlay", {195, 422}, "none"},  // lets the touch through
      {"passThrough", "overlay", {335, 662}, "undo"},
      {"passThrough", "overlay", {100, 724}, "none"},  // the toast label takes no touches
      {"passThrough", "overlay", {-5, 10}, "none"},    // outside the window
      {"covering", "overlay", {195, 422}, "overlayRoot"},
      {"covering", "overlay", {195, 625}, "dismiss"},
      {"hidden", "window", {100, 150}, "=UIView"},       // the root view, not the hidden view
      {"hidden", "window", {100, 270}, "=UIView"},       // nor the faint one
      {"hidden", "hiddenWindow", {50, 25}, "none"},
      {"hidden", "clearWindow", {50, 25}, "none"},
  };
  for (const HitCase& c : cases) {
    SCOPED_TRACE(std::string(c.scene) + " " + c.window + " " + std::to_string(c.point.x) + "," + std::to_string(c.point.y));
    // Each row builds its own scene, so nothing carries over from the row before. The handle has
    // to stay alive until the checks are done, as scenes hold their windows weakly.
    auto s = qbtest::buildScene(c.scene);
    Id hit = hitAt((*s)[c.window], c.point);
    std::string want = c.expect;
    if (want == "none")
      EXPECT_FALSE(hit) << nameOf(hit) << "\n" << dumpScenes();
    else if (want[0] == '=')
      EXPECT_EQ(nameOf(hit), want.substr(1));
    else
      EXPECT_EQ(hit, (*s)[want]) << nameOf(hit) << "\n" << dumpScenes();
    // Asked separately from the hit test because the two may differ: the hidden window at (50,25)
    // contains the point but returns no hit.
    bool inside = send((*s)[c.window], "pointInside:withEvent:", {c.point, Id()}).asBool();
    // The sign of x is enough to tell inside from outside for these rows, since (-5,10) is the
    // single point beyond its window. A row that misses on another side would need a fuller
    // condition here.
    EXPECT_EQ(inside, c.point.x >= 0) << "pointInside is the bounds test, whatever the hit test says";
  }
}

// The hit test keeps what it looked up per class; a method added afterwards
// still takes effect, and bounds origins and nested frames convert.
TEST(Toolkit, HitTestSeesMethodsChangedLater) {
  qbtest::Scene s;
  Id root = sim::ui::createView("UIView", rectMake(0, 0, 390, 844));
  Id list = sim::ui::createView("UIScrollView", rectMake(0, 100, 390, 400));
  send(list, "setContentSize:", {sim::Size{390, 2000}});
  // Scrolling by 300 makes the list's bounds start at y 300, so the hit test has to add that
  // origin when it goes down into the list's subviews.
  send(list, "setContentOffset:", {Point{0, 300}});
  sim::ui::add(root, list);
  // A subclass of its own keeps the methods added below away from plain UIButton instances.
  sim::Class* wide = sim::registerClass("Tests.WideButton", "UIButton", "Tests");
  Id a = sim::ui::createView("Tests.WideButton", rectMake(20, 320, 100, 40));
  Id b = sim::ui::createView("Tests.WideButton", rectMake(200, 320, 100, 40));
  sim::ui::add(list, a);
  sim::ui::add(list, b);
  EXPECT_EQ(hitAt(root, {70, 140}), a);  // 320 - 300 + 100 + 20
  // x 160 lies in the gap between the buttons, which span 20 to 120 and 200 to 300, so the list
  // itself is hit. These first calls also run the lookups for the class before its methods change.
  EXPECT_EQ(hitAt(root, {160, 140}), list);
  EXPECT_FALSE(hitAt(b, {-20, 10}));
  // Each button now takes touches 50 points beyond its sides.
  wide->addMethod("pointInside:withEvent:", "B@:{CGPoint=dd}@", [](const Id& self, sim::Sel, const sim::Args& a) {
    // The point is in the button's own coordinates. With a width of 100, fifty extra points on
    // each side give the range -50 to 150.
    Point p = a[0].asPoint();
    return Value(p.x >= -50 && p.x <= 150 && p.y >= 0 && p.y <= 40);
  });
  EXPECT_EQ(hitAt(b, {-20, 10}), b);
  // Both buttons now accept the point: it is x 140 in a and x -40 in b. b was added last, so it is
  // in front and wins.
  EXPECT_EQ(hitAt(root, {160, 140}), b);  // the front-most of the two
  // An override that returns nothing takes the buttons out of hit testing altogether, whatever
  // pointInside:withEvent: says, and the search falls back to the list behind them.
  wide->addMethod("hitTest:withEvent:", "@@:{CGPoint=dd}@", [](const Id&, sim::Sel, const sim::Args&) { return Value(); });
  EXPECT_EQ(hitAt(root, {160, 140}), list);
}

TEST(Toolkit, ConversionBetweenWindowsGoesThroughTheScreen) {
  auto s = qbtest::passThroughScene();
  Id main = (*s)["main"], overlay = (*s)["overlay"], under = (*s)["under"], undo = (*s)["undo"];
  // The overlay window sits 100 points lower on the screen.
  send(overlay, "setFrame:", {rectMake(0, 100, 390, 744)});
  Rect underInUndo = send(under, "convertRect:toView:", {send(under, "bounds"), undo}).asRect();
  // under: screen (95,397); undo: window (300,640) + window origin (0,100).
  EXPECT_EQ(underInUndo, rectMake(95 - 300, 397 - 740, 200, 50));
  // The result of the first conversion is fed back the other way, so an origin added in one
  // direction and not removed in the other would show.
  Rect back = send(under, "convertRect:fromView:", {underInUndo, undo}).asRect();
  EXPECT_EQ(back, send(under, "bounds").asRect()) << "fromView: undoes toView:";
  // The window's own offset of 100 must not appear here: y stays 640, where the screen conversions
  // below give 740.
  EXPECT_EQ(send(undo, "convertRect:toView:", {send(undo, "bounds"), Id()}).asRect(), rectMake(300, 640, 70, 44))
      << "none is the view's own window";
  EXPECT_EQ(send(overlay, "convertRect:toWindow:", {rectMake(10, 10, 5, 5), Id()}).asRect(), rectMake(10, 110, 5, 5))
      << "none is the screen";
  EXPECT_EQ(send(overlay, "convertPoint:fromWindow:", {Point{10, 110}, Id()}).asPoint(), (Point{10, 10}));
  // The main window starts at the screen's origin, so converting from it gives the same point as
  // converting from the screen.
  EXPECT_EQ(send(overlay, "convertPoint:fromWindow:", {Point{10, 110}, main}).asPoint(), (Point{10, 10}));
  Id screen = send(cls("UIScreen"), "mainScreen").asObject();
  EXPECT_EQ(send(undo, "convertRect:toCoordinateSpace:", {send(undo, "bounds"), send(screen, "coordinateSpace")}).asRect(),
            rectMake(300, 740, 70, 44));
  EXPECT_EQ(send(undo, "accessibilityFrame").asRect(), rectMake(300, 740, 70, 44)) << "screen coordinates";
  // The null rectangle stays null through a conversion.
  EXPECT_TRUE(sim::rectIsNull(send(under, "convertRect:toView:", {sim::rectNull(), undo}).asRect()));
}

TEST(Toolkit, ScrollViewBoundsOriginIsTheContentOffset) {
  qbtest::Scene s;
  Id window = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {s.scene}).asObject();
  s.windows.push_back(window);
  Id scroll = sim::ui::createView("UIScrollView", rectMake(0, 100, 390, 400));
  send(scroll, "setContentInsetAdjustmentBehavior:", {int64_t(2)});
  sim::ui::add(window, scroll);
  Id child = sim::ui::createView("UIView", rectMake(0, 600, 100, 50));
  sim::ui::add(scroll, child);
  send(scroll, "setContentSize:", {sim::Size{390, 2000}});
  send(scroll, "setContentOffset:", {Point{0, 500}});
  EXPECT_EQ(send(scroll, "bounds").asRect(), rectMake(0, 500, 390, 400));
  // The child's y of 600, less the offset of 500, plus the scroll view's own y of 100, gives 200
  // in the window.
  EXPECT_EQ(send(child, "convertRect:toView:", {send(child, "bounds"), Id()}).asRect(), rectMake(0, 200, 100, 50));
  // Neither setter keeps the offset within the content.
  send(scroll, "setContentOffset:animated:", {Point{0, 5000}, false});
  // With 2000 points of content in a view 400 high, the last offset that still fills the view is
  // 1600, so 5000 is well past the end and is kept as given.
  EXPECT_EQ(send(scroll, "contentOffset").asPoint(), (Point{0, 5000}));
  send(scroll, "setContentOffset:", {Point{0, -50}});
  EXPECT_EQ(send(scroll, "contentOffset").asPoint(), (Point{0, -50}));
  send(scroll, "setContentOffset:animated:", {Point{0, 800}, true});
  EXPECT_NE(send(scroll, "contentOffset").asPoint(), (Point{0, 800})) << "an animated change takes display frames";
  // The animation moves on only while the main loop runs, so the test has to drive the loop until
  // the target is reached, for at most two seconds.
  EXPECT_TRUE(sim::runLoopUntil([&] { return send(scroll, "contentOffset").asPoint() == Point{0, 800}; }, 2));
}

TEST(Toolkit, ViewsOwnLayersWithExtraLayersAndTheirOrder) {
  qbtest::Scene s;
  Id view = sim::ui::createView("UIView", rectMake(10, 20, 100, 100));
  Id a = sim::ui::createView("UIView", rectMake(0, 0, 100, 100));
  Id b = sim::ui::createView("UIView", rectMake(0, 0, 100, 100));
  sim::ui::add(view, a);
  Id layer = send(view, "layer").asObject();
  Id shape = send(cls("CAShapeLayer"), "layer").asObject();
  send(shape, "setFrame:", {rectMake(0, 0, 50, 50)});
  // Added between the two subviews on purpose, so that the order check below can tell whether view
  // layers and extra layers share one list.
  send(layer, "addSublayer:", {shape});
  sim::ui::add(view, b);
  send(b, "setAlpha:", {0.5});
  send(a, "setHidden:", {true});
  EXPECT_EQ(send(send(b, "layer").asObject(), "opacity").asDouble(), 0.5);
  EXPECT_TRUE(send(send(a, "layer").asObject(), "isHidden").asBool());
  std::vector<std::string> order;
  for (const Id& l : send(layer, "sublayers").asObjects()) order.push_back(nameOf(l));
  // Only class names are compared: the first CALayer belongs to a, the last to b, and the shape
  // keeps its place between them.
  EXPECT_EQ(order, (std::vector<std::string>{"CALayer", "CAShapeLayer", "CALayer"}));
  EXPECT_EQ(send(send(b, "layer").asObject(), "delegate").asObject(), b);
  EXPECT_EQ(send(send(b, "layer").asObject(), "superlayer").asObject(), layer);
  // Layer hit testing skips hidden layers and prefers a higher zPosition.
  Id hit = send(layer, "hitTest:", {Point{20, 30}}).asObject();
  // Layer hit testing takes the point in the superlayer's coordinates, so (20,30) is (10,10)
  // inside this layer. All three sublayers cover it; a is hidden, and b lies above the shape.
  EXPECT_EQ(hit, send(b, "layer").asObject());
  send(shape, "setZPosition:", {10.0});
  // The list order has not changed, so it is the zPosition of 10 that puts the shape ahead of b.
  EXPECT_EQ(send(layer, "hitTest:", {Point{20, 30}}).asObject(), shape);
  EXPECT_EQ(send(shape, "convertRect:toLayer:", {send(shape, "bounds"), Id()}).asRect(), rectMake(10, 20, 50, 50));
  // Moving a subview to the front moves its layer above the extra layer too.
  send(view, "bringSubviewToFront:", {a});
  // The end of the sublayer list is the front.
  EXPECT_EQ(send(layer, "sublayers").asObjects().back(), send(a, "layer").asObject());
}

TEST(Toolkit, ResponderChainAndAppearance) {
  auto s = qbtest::navigationScene(5, true);
  Id email = (*s)["email"], form = (*s)["form"], nav = (*s)["nav"], window = (*s)["window"];
  Id formView = send(form, "view").asObject();
  EXPECT_EQ(send(email, "nextResponder").asObject(), formView);
  EXPECT_EQ(send(formView, "nextResponder").asObject(), form);
  // A controller's view passes events to its controller first, and the controller then passes them
  // on to the view that contains its own view, not straight to the navigation controller.
  EXPECT_EQ(send(form, "nextResponder").asObject(), send(formView, "superview").asObject());
  EXPECT_EQ(send(window, "nextResponder").asObject(), s->scene);
  EXPECT_EQ(send(s->scene, "nextResponder").asObject(), sim::application());
  EXPECT_EQ(send(nav, "topViewController").asObject(), form);
  EXPECT_TRUE(send(email, "becomeFirstResponder").asBool());
  EXPECT_TRUE(send(email, "isFirstResponder").asBool());
  EXPECT_TRUE(send(email, "isEditing").asBool());
  // Sent to an ancestor of the field: it must find the first responder somewhere below it and make
  // that resign.
  send(formView, "endEditing:", {true});
  EXPECT_FALSE(send(email, "isFirstResponder").asBool());

  Id item = send(form, "traitCollection").asObject();
  EXPECT_EQ(send(item, "userInterfaceStyle").asInt(), sim::kStyleLight);
  send(form, "setOverrideUserInterfaceStyle:", {sim::kStyleDark});
  // The override was set on the controller but is read from a field inside its view, so traits
  // have to be inherited down the tree.
  EXPECT_EQ(send(send(email, "traitCollection").asObject(), "userInterfaceStyle").asInt(), sim::kStyleDark);
  Id label = send(cls("UIColor"), "labelColor").asObject();
  Id dark = send(label, "resolvedColorWithTraitCollection:", {send(email, "traitCollection")}).asObject();
  // Item 0 is the red component. The label colour is white in the dark style, hence 1.0; the light
  // variant would give 0.
  EXPECT_EQ(send(dark, "getRed:green:blue:alpha:").asList()[0].asDouble(), 1.0) << "dynamic colours resolve per style";
}

}  // namespace
