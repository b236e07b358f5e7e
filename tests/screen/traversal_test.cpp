// Windows, front controllers, the visible-view walk, pixels and names, read
// through the seam on the fixture scenes.
#include "screen/traversal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/agent_process.h"
#include "support/scenes.h"

namespace {

using qbtest::dumpScenes;
using sim::Id;
using sim::send;
using sim::Value;

// Turns the simulator's handle into the seam's type, so expected and returned objects compare by
// identity, also inside vectors.
QBObj q(const Id& o) { return o; }
// Gives the receiver for class methods, such as the alert controller's factory further down.
Id cls(const char* name) { return sim::classObject(sim::classNamed(name)); }
// Joins class names with single spaces, so a whole descent compares as one string: a navigation
// controller holding a form gives "UINavigationController Fixture.FormController".
std::string names(const std::vector<QBObj>& list) {
  std::string out;
  for (const QBObj& o : list) out += (out.empty() ? "" : " ") + QBClassName(o);
  return out;
}

TEST(Traversal, SceneWindowsFollowTheKeyWindow) {
  // The simulated UI is shared by the whole process, so windows left by earlier tests must go
  // before the empty state can be checked.
  sim::ui::resetForTesting();
  EXPECT_TRUE(QBSceneWindows().empty()) << "a fresh process has no window scene";
  EXPECT_FALSE(QBKeyWindow());

  qbtest::Scene s;
  Id other = sim::ui::connectWindowScene();
  // Window a belongs to the first scene, b and c to the second. This uneven split lets the result
  // show which scene was chosen.
  Id a = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {s.scene}).asObject();
  Id b = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {other}).asObject();
  Id c = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {other}).asObject();
  // No key window at all: the first window scene and its first window.
  EXPECT_EQ(QBSceneWindows(), std::vector<QBObj>{q(a)});
  EXPECT_EQ(QBKeyWindow(), q(a));
  // The key window lives in the second scene: that scene wins.
  send(c, "makeKeyAndVisible");
  // The windows come in the order they were made, b before c, although c is the key window.
  // Callers must not take the first entry for the key window.
  EXPECT_EQ(QBSceneWindows(), (std::vector<QBObj>{q(b), q(c)})) << dumpScenes();
  EXPECT_EQ(QBKeyWindow(), q(c));
  // Moving the key window back switches the scene again, so the choice follows the current key
  // window and not the last answer.
  send(a, "makeKeyWindow");
  EXPECT_EQ(QBSceneWindows(), std::vector<QBObj>{q(a)});
}

// One descent: build the named scene, let prepare alter it if it is set, then compare the
// controller reached and the path to it. The front name is looked up after prepare has run.
struct FrontCase {
  const char* scene;
  std::function<void(qbtest::Scene&)> prepare;
  const char* front;  // the named controller expected
  const char* trail;  // class names along the descent
};

TEST(Traversal, FrontControllerDescent) {
  const FrontCase cases[] = {
      {"navigation", nullptr, "form", "UINavigationController Fixture.FormController"},
      {"sheet", nullptr, "sheetContent", "UINavigationController UINavigationController Fixture.SheetController"},
      {"alert", nullptr, "alert", "UIViewController UIAlertController"},
      // A presented controller on its way out is not descended into.
      {"sheet",
       [](qbtest::Scene& s) { send(s["sheet"], "dismissViewControllerAnimated:completion:", {true, Value()}); },
       "list", "UINavigationController Fixture.ListController"},
      // A container of another kind leads into its first navigation child.
      {"navigation",
       [](qbtest::Scene& s) {
         // The container gets a plain child first and the navigation controller second, so taking
         // simply the first child would end at the wrong controller.
         Id container = sim::ui::create("UIViewController");
         Id side = sim::ui::create("UIViewController");
         send(container, "addChildViewController:", {side});
         Id nav = s["nav"];
         // The container becomes the root before it adopts the navigation controller, so that
         // controller is no longer the window's root when it gains a parent.
         send(s["window"], "setRootViewController:", {container});
         send(container, "addChildViewController:", {nav});
         s.name("container", container);
       },
       "form", "UIViewController UINavigationController Fixture.FormController"},
      // A tab bar leads into its selected tab.
      {"navigation",
       [](qbtest::Scene& s) {
         Id tabs = sim::ui::create("UITabBarController");
         Id first = sim::ui::create("UIViewController");
         // Clears the root first, for the same reason: the navigation controller must leave the
         // window before the tab bar takes it as a child.
         send(s["window"], "setRootViewController:", {Id()});
         send(tabs, "setViewControllers:", {Value(sim::List{first, s["nav"]})});
         // Index 1 is the navigation controller. The plain controller sits at index 0, so a
         // descent that ignored the selection would stop there.
         send(tabs, "setSelectedIndex:", {int64_t(1)});
         send(s["window"], "setRootViewController:", {tabs});
       },
       "form", "UITabBarController UINavigationController Fixture.FormController"},
  };
  for (const FrontCase& c : cases) {
    SCOPED_TRACE(std::string(c.scene) + " -> " + c.front);
    auto s = qbtest::buildScene(c.scene);
    if (c.prepare) c.prepare(*s);
    std::vector<QBObj> trail;
    QBObj front = QBFrontVC(&trail);
    EXPECT_EQ(front, q((*s)[c.front])) << QBClassName(front) << "\n" << dumpScenes();
    EXPECT_EQ(names(trail), c.trail);
    // Starting from the key window's root by hand must reach the same controller, and a null trail
    // is accepted when the path is not wanted.
    EXPECT_EQ(QBFrontVCFrom(QBRootViewController(QBKeyWindow()), nullptr), front);
    // The dismissal case leaves a transition running. It is finished here, before the scene goes
    // away and the next case builds its own.
    qbtest::settleTransitions();
  }
}

// Covers the question of what lies beneath a presented controller: the descent runs as usual but
// ends before the given one.
TEST(Traversal, FrontUnderAPresentedController) {
  auto s = qbtest::sheetScene();
  std::vector<QBObj> trail;
  // The sheet is presented over the list, so leaving the sheet out gives the list, with a trail
  // that does not mention the sheet.
  EXPECT_EQ(QBFrontVCUnder(q((*s)["sheet"]), &trail), q((*s)["list"]));
  EXPECT_EQ(names(trail), "UINavigationController Fixture.ListController");
  // From a controller inside the sheet: the chain climbs to the sheet's presenter.
  Id alert = send(cls("UIAlertController"), "alertControllerWithTitle:message:preferredStyle:", {"?", Value(), int64_t(1)})
                 .asObject();
  send((*s)["sheetContent"], "presentViewController:animated:completion:", {alert, false, Value()});
  // The presentation has to be complete before the new front controller is read.
  qbtest::settleTransitions();
  EXPECT_EQ(QBFrontVC(nullptr), q(alert));
  trail.clear();
  // The alert is presented from inside the sheet, so only the alert is left out. The trail still
  // runs from the root through the sheet's navigation controller to its content.
  EXPECT_EQ(QBFrontVCUnder(q(alert), &trail), q((*s)["sheetContent"])) << names(trail);
  EXPECT_EQ(names(trail), "UINavigationController UINavigationController Fixture.SheetController");
  EXPECT_FALSE(QBFrontVCUnder(nullptr, nullptr));
}

// Walks through the sources of the scale in turn: the window's screen, then the screen of its
// scene, then the fixed value 3.
TEST(Traversal, ScaleFallsBackToTheScenesScreenThenThree) {
  auto s = qbtest::navigationScene(3, false);
  Id window = (*s)["window"];
  EXPECT_EQ(QBScale(), 3);
  Id sceneScreen = sim::ui::create("UIScreen");
  send(sceneScreen, "setScale:", {2.0});
  send(s->scene, "_setScreen:", {sceneScreen});
  // With its screen taken away, the window itself has no scale to offer. The 2 set on the scene's
  // screen differs from both the earlier 3 and the default, so its origin is clear.
  send(window, "setScreen:", {Id()});
  EXPECT_EQ(QBScale(), 2) << "a window without a screen uses its scene's";
  // A scale of 0 would turn all pixel coordinates into 0, so it counts as unknown and the default
  // applies.
  send(sceneScreen, "setScale:", {0.0});
  EXPECT_EQ(QBScale(), 3);
  send(window, "setScreen:", {sceneScreen});
  send(sceneScreen, "setScale:", {2.0});
  EXPECT_EQ(QBScale(), 2);
  sim::ui::resetForTesting();
  EXPECT_EQ(QBScale(), 3) << "no key window";
}

// The pixels are left, top, right and bottom edges, not an origin and a size. A null bounds leaves
// the text form unchecked.
struct PixelCase {
  const char* what;
  double scale;
  QBRect rect;
  std::array<int64_t, 4> pixels;
  const char* bounds;
};

TEST(Traversal, PixelsRoundHalvesAwayFromZeroAndMendNonFiniteValues) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr int64_t big = std::numeric_limits<int64_t>::max();
  // Edges are scaled and rounded separately, not the size. At 3x an origin of 1/6 gives 0.5,
  // rounded to 1, and its right edge (1/6 + 1) * 3 = 3.5 gives 4. A negative size is turned round
  // first: 10 with width -4 spans 6 to 10, which at 2x is 12 to 20. An edge that is not finite
  // becomes 0 on its own, so a right edge may lie left of the left one. Values too large for 64
  // bits stop at the maximum.
  const PixelCase cases[] = {
      {"plain", 3, {{10, 20}, {100, 50}}, {30, 60, 330, 210}, "[30,60][330,210]"},
      {"half pixels", 1, {{0.5, -0.5}, {1.5, 2.5}}, {1, -1, 2, 2}, "[1,-1][2,2]"},
      {"half pixels at 3x", 3, {{1.0 / 6, -1.0 / 6}, {1, 1}}, {1, -1, 4, 3}, "[1,-1][4,3]"},
      {"negative size", 2, {{10, 10}, {-4, -6}}, {12, 8, 20, 20}, "[12,8][20,20]"},
      {"null rectangle", 3, {{inf, inf}, {0, 0}}, {0, 0, 0, 0}, "[0,0][0,0]"},
      {"NaN origin", 3, {{nan, 1}, {10, 10}}, {0, 3, 0, 33}, "[0,3][0,33]"},
      {"infinite width", 3, {{1, 1}, {inf, 10}}, {3, 3, 0, 33}, "[3,3][0,33]"},
      {"NaN size", 3, {{1, 1}, {nan, nan}}, {3, 3, 0, 0}, "[3,3][0,0]"},
      {"beyond 64 bits", 3, {{0, 0}, {1e300, 1}}, {0, 0, big, 3}, nullptr},
  };
  // The conversion takes no scale argument and reads it from the key window's screen, so a scene
  // must exist and each case sets its scale there.
  auto s = qbtest::navigationScene(1, false);
  Id screen = send((*s)["window"], "screen").asObject();
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.what);
    send(screen, "setScale:", {c.scale});
    EXPECT_EQ(QBPixels(c.rect), c.pixels);
    if (c.bounds) {
      EXPECT_EQ(QBBounds(c.rect), c.bounds);
    }
  }
}

// The walk visits a view before its subviews, and a view that is hidden or has alpha below 0.01 is
// dropped with all that lies under it.
TEST(Traversal, ViewWalkSkipsHiddenAndFaintSubtrees) {
  auto s = qbtest::hiddenScene();
  std::vector<QBObj> seen;
  QBViewWalk(q((*s)["window"]), [&](const QBObj& v) { seen.push_back(v); });
  // Looks for the view by identity, so another view of the same class cannot satisfy the check.
  auto has = [&](const char* name) { return std::find(seen.begin(), seen.end(), q((*s)[name])) != seen.end(); };
  EXPECT_TRUE(has("justVisible")) << "alpha 0.01 is shown";
  EXPECT_TRUE(has("shown"));
  EXPECT_FALSE(has("faint")) << "alpha 0.009 is not";
  EXPECT_FALSE(has("underFaint"));
  EXPECT_FALSE(has("hiddenView"));
  EXPECT_FALSE(has("underHidden"));
  ASSERT_GE(seen.size(), 4u) << dumpScenes();
  EXPECT_EQ(seen[0], q((*s)["window"])) << "parents come before children";
  EXPECT_EQ(QBClassName(seen[1]), "UIView");
  // Gives the position in the visit order. A view that was not visited would get the size of the
  // list, so the comparison relies on the presence checks above.
  auto pos = [&](const char* name) { return std::find(seen.begin(), seen.end(), q((*s)[name])) - seen.begin(); };
  EXPECT_LT(pos("justVisible"), pos("shown")) << "subviews in order";
  seen.clear();
  // Here the starting view itself is hidden. The visibility test applies to it too, so the
  // callback does not run at all.
  QBViewWalk(q((*s)["hiddenWindow"]), [&](const QBObj& v) { seen.push_back(v); });
  EXPECT_TRUE(seen.empty());
  // A null start is allowed and visits nothing, so callers can pass on a missing key window.
  QBViewWalk(nullptr, [&](const QBObj& v) { seen.push_back(v); });
  EXPECT_TRUE(seen.empty());
}

// A hosting view is recognised in two ways, by its class name or by answering makeViewDebugData.
// One fixture class stands for each way.
TEST(Traversal, HostingViews) {
  qbtest::Scene s;
  sim::registerClass("Fixture._UIHostingView", "UIView", "Fixtures");
  sim::Class* exporter = sim::registerClass("Fixture.ExportingView", "UIView", "Fixtures");
  // The method returns nil, and the view still counts as hosting: having the method is what
  // matters, not getting data from it.
  exporter->addMethod("makeViewDebugData", "@@:", [](const Id&, sim::Sel, const sim::Args&) -> Value { return {}; });
  Id hosting = sim::ui::createView("Fixture._UIHostingView", sim::Rect{});
  Id exporting = sim::ui::createView("Fixture.ExportingView", sim::Rect{});
  Id inner = sim::ui::createView("UIView", sim::Rect{});
  Id deeper = sim::ui::createView("UILabel", sim::Rect{});
  // Builds hosting, inner, deeper as a chain. The label is two levels down, so a check of the
  // direct superview alone would miss the hosting view.
  sim::ui::add(hosting, inner);
  sim::ui::add(inner, deeper);
  Id plain = sim::ui::createView("UIView", sim::Rect{});
  EXPECT_TRUE(QBIsHostingView(q(hosting)));
  EXPECT_TRUE(QBIsHostingView(q(exporting)));
  // Being inside a hosting view does not make a view one itself, so the two questions have to stay
  // separate.
  EXPECT_FALSE(QBIsHostingView(q(inner)));
  EXPECT_TRUE(QBInsideHosting(q(deeper)));
  EXPECT_FALSE(QBInsideHosting(q(plain)));
  EXPECT_FALSE(QBInsideHosting(nullptr));
}

TEST(Traversal, DemangleTypeNames) {
  // Names are length-prefixed: 9SampleApp11ContactCell reads as 9 characters, then 11, joined by a
  // dot. In the Pair case S_ stands for SampleApp and S0_ for SampleApp.Pair, the two entries
  // spelled so far. A name that cannot be read to its end comes back unchanged, not half
  // translated; this covers a missing part, a length beyond the text, an unclosed argument list
  // and a reference to an entry that does not exist.
  const std::pair<const char*, const char*> cases[] = {
      {"_TtC9SampleApp11ContactCell", "SampleApp.ContactCell"},
      {"_TtCC9SampleApp5Outer5Inner", "SampleApp.Outer.Inner"},
      {"_TtCs12_SwiftObject", "Swift._SwiftObject"},
      {"_TtV7SwiftUI4Text", "SwiftUI.Text"},
      {"_TtP9SampleApp8Loadable_", "SampleApp.Loadable"},
      {"$s9SampleApp4CellC", "SampleApp.Cell"},
      {"UIView", "UIView"},
      {"SampleApp.ContactCell", "SampleApp.ContactCell"},
      {"", ""},
      {"_TtC9SampleApp", "_TtC9SampleApp"},  // the type's name is missing
      {"_TtC99999999999999999999999Ab", "_TtC99999999999999999999999Ab"},
      // Generic classes, as the runtime names them: "S_" is the first module
      // or type spelled, "S0_" the second; "Si", "SS", "Sa" standard types.
      {"_TtGC7SwiftUI19UIHostingControllerVS_7AnyView_", "SwiftUI.UIHostingController<SwiftUI.AnyView>"},
      {"_TtGC7SwiftUI14_UIHostingViewGVS_15ModifiedContentV9SampleApp14FavouritesListVS_14_PaddingLayout__",
       "SwiftUI._UIHostingView<SwiftUI.ModifiedContent<SampleApp.FavouritesList, SwiftUI._PaddingLayout>>"},
      {"_TtGC9SampleApp5CacheSSGSaSi__", "SampleApp.Cache<Swift.String, Swift.Array<Swift.Int>>"},
      {"_TtGC9SampleApp4PairVS_4CellS0__", "SampleApp.Pair<SampleApp.Cell, SampleApp.Pair>"},
      {"_TtGC9SampleApp3BoxTSiSb__", "SampleApp.Box<(Swift.Int, Swift.Bool)>"},
      {"_TtGCC9SampleApp5Outer5InnerVs5Int32_", "SampleApp.Outer.Inner<Swift.Int32>"},
      {"_TtGC9SampleApp4Cell_", "_TtGC9SampleApp4Cell_"},                  // no argument
      {"_TtGC9SampleApp4CellVS3_4Item_", "_TtGC9SampleApp4CellVS3_4Item_"},  // no fifth entry
      {"_TtGC9SampleApp4CellSi", "_TtGC9SampleApp4CellSi"},                // not closed
      {"$s7SwiftUI19UIHostingControllerCyAA7AnyViewVGD", "SwiftUI.UIHostingController<SwiftUI.AnyView>"},
      {"$s9SampleApp5CacheCySSSaySiGGD", "SampleApp.Cache<Swift.String, Swift.Array<Swift.Int>>"},
      {"$s9SampleApp5OuterV5InnerC", "SampleApp.Outer.Inner"},
      {"$s9SampleApp4CellCyAF4ItemVG", "$s9SampleApp4CellCyAF4ItemVG"},  // no sixth entry
      {"$s9SampleApp4CellCyG", "$s9SampleApp4CellCyG"},
  };
  // The mangled input is the trace text, so a failure names the entry that caused it.
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(QBDemangle(in), out);
  }
}

// When null is set, the intersection must be the null rectangle and result is ignored.
struct RectCase {
  const char* what;
  QBRect a, b;
  bool null;
  QBRect result;
};

// Rectangles that only touch do not intersect: later "at least one point"
// checks rely on a touching neighbour giving the null rectangle.
TEST(Traversal, TouchingRectanglesDoNotIntersect) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The overlap runs from the larger start to the smaller end: 0 to 10 and 5 to 15 give 5 to 10.
  // At a shared edge both are 10, a width of 0 that neither rectangle had, so the result is null.
  // A rectangle whose own width is 0 keeps it and still intersects, even at the edge x = 100. A
  // negative size is turned round first, so 10 with -10 covers 0 to 10.
  const RectCase cases[] = {
      {"overlap", {{0, 0}, {10, 10}}, {{5, 5}, {10, 10}}, false, {{5, 5}, {5, 5}}},
      {"shared edge", {{0, 0}, {10, 10}}, {{10, 0}, {10, 10}}, true, {}},
      {"shared corner", {{0, 0}, {10, 10}}, {{10, 10}, {5, 5}}, true, {}},
      {"apart", {{0, 0}, {10, 10}}, {{20, 20}, {5, 5}}, true, {}},
      {"contained", {{0, 0}, {100, 100}}, {{10, 10}, {5, 5}}, false, {{10, 10}, {5, 5}}},
      {"zero width inside", {{0, 0}, {100, 100}}, {{10, 10}, {0, 20}}, false, {{10, 10}, {0, 20}}},
      {"zero width on the edge", {{0, 0}, {100, 100}}, {{100, 10}, {0, 20}}, false, {{100, 10}, {0, 20}}},
      {"zero height below", {{0, 0}, {100, 100}}, {{10, 101}, {20, 0}}, true, {}},
      {"the null rectangle", {{inf, inf}, {0, 0}}, {{0, 0}, {10, 10}}, true, {}},
      {"NaN", {{nan, 0}, {10, 10}}, {{0, 0}, {10, 10}}, true, {}},
      {"negative size", {{10, 10}, {-10, -10}}, {{5, 5}, {10, 10}}, false, {{5, 5}, {5, 5}}},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.what);
    QBRect r = QBRectIntersection(c.a, c.b);
    EXPECT_EQ(QBRectIsNull(r), c.null);
    // The yes-or-no function must agree with the computed intersection, or a caller could be told
    // of an overlap and then receive the null rectangle.
    EXPECT_EQ(QBRectIntersectsRect(c.a, c.b), !c.null);
    EXPECT_EQ(QBRectIsNull(QBRectIntersection(c.b, c.a)), c.null) << "symmetric";
    // The fields of a null result are not compared; QBRectIsNull is the way to recognise it.
    if (!c.null) {
      EXPECT_EQ(r.origin.x, c.result.origin.x);
      EXPECT_EQ(r.origin.y, c.result.origin.y);
      EXPECT_EQ(r.size.width, c.result.size.width);
      EXPECT_EQ(r.size.height, c.result.size.height);
    }
  }
  EXPECT_TRUE(QBRectIsNull(QBRectNull()));
  // The near edges belong to the rectangle and the far edges do not, so a point on the border
  // between two neighbours falls in just one of them.
  EXPECT_TRUE(QBRectContainsPoint({{0, 0}, {10, 10}}, {0, 0}));
  EXPECT_FALSE(QBRectContainsPoint({{0, 0}, {10, 10}}, {10, 5})) << "the far edge is outside";
}

// "ping" reads the display of the real key window and screen.
TEST(Traversal, PingReportsTheDisplayOfTheKeyWindow) {
  // Runs the agent in a process of its own and talks to it by command, so the reply does not
  // depend on scenes built by the tests above.
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  // Being ready to answer does not mean that the window is up. The ping is repeated for up to 10
  // seconds until the width is right, and the last reply is printed if it never is.
  ASSERT_TRUE(qbtest::waitFor(
      [&] {
        auto ping = app.send("ping");
        return ping["display"].value("width", 0) == 1170;
      },
      10))
      << app.send("ping").dump();
  auto display = app.send("ping")["display"];
  // Sizes are in pixels, not points: at scale 3 they correspond to a screen of 390 by 844 points.
  EXPECT_EQ(display["width"], 1170);
  EXPECT_EQ(display["height"], 2532);
  EXPECT_EQ(display["scale"], 3.0);
}

}  // namespace
