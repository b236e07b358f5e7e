// The visible part of an element, the lists that hold it, the grid probe, and
// the SwiftUI side of the coverage test (gesture targets, activation points,
// drawing order on systems before 17.0).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui_seam.h"
#include "target/coverage.h"
#include "target/reach.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

std::string rectText(const QBRect& r) {
  if (QBRectIsNull(r)) return "null";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%g,%g %gx%g", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return buf;
}

Id scrollView(Stage& st, const Id& parent, const sim::Rect& frame, double contentHeight) {
  Id s = st.view(parent, frame, "UIScrollView");
  send(s, "setContentSize:", {sim::Size{frame.size.width, contentHeight}});
  return s;
}

const std::string kOffScreen =
    "has no visible part on the screen (it is inside something closed, such as a menu or a drawer, or off the "
    "screen); nothing was done; open the menu or drawer it is in first, as a person would, then read the screen again";

TEST(Reach, VisibleParts) {
  Stage st;
  // Under the status bar (47 points): clipped to start below it, or gone.
  auto partly = element(st.button(st.root, "Partly", rectMake(20, 20, 100, 60)), "partly");
  auto under = element(st.button(st.root, "Under", rectMake(140, 0, 100, 47)), "under");
  // A list on screen with one button scrolled out of it, and a list below the screen.
  Id list = scrollView(st, st.root, rectMake(0, 100, 390, 500), 2000);
  auto inView = element(st.button(list, "In view", rectMake(20, 20, 200, 40)), "inView");
  auto outOfView = element(st.button(list, "Out of view", rectMake(20, 900, 200, 40)), "outOfView");
  auto thin = element(st.button(list, "Thin", rectMake(20, 499.5, 200, 40)), "thin");
  Id below = scrollView(st, st.root, rectMake(0, 900, 390, 500), 2000);
  auto inBelow = element(st.button(below, "Below", rectMake(20, 20, 200, 40)), "inBelow");
  auto listEl = scroller(list, "feed"), belowEl = scroller(below, "");
  auto s = screenOf(st.root, {partly, under, inView, outOfView, thin, inBelow}, {listEl, belowEl});

  EXPECT_EQ(rectText(visibleRect(*s, partly)), "20,47 100x33");
  EXPECT_EQ(QBReach(*s, under).value_or(""), "not on screen: 'under' " + kOffScreen);
  EXPECT_EQ(rectText(visibleRect(*s, inView)), "20,120 200x40");
  EXPECT_FALSE(QBReach(*s, inView));
  EXPECT_EQ(holderOf(*s, outOfView), listEl);
  EXPECT_EQ(QBReach(*s, outOfView).value_or(""),
            "not on screen: 'outOfView' is scrolled out of view; nothing was done; scroll the list 'feed' to it, then "
            "read the screen again");
  EXPECT_EQ(rectText(visibleRect(*s, thin)), "20,599.5 200x0.5");
  EXPECT_EQ(QBReach(*s, thin).value_or("").rfind("not on screen: 'thin' is scrolled out of view", 0), 0u);
  EXPECT_EQ(QBReach(*s, inBelow).value_or(""), "not on screen: 'inBelow' " + kOffScreen);
  EXPECT_EQ(listNamed(*belowEl), "its list");
}

TEST(Reach, ClosedOverlayWindowAndNestedLists) {
  Stage st;
  Id outer = scrollView(st, st.root, rectMake(0, 100, 390, 600), 3000);
  Id inner = scrollView(st, outer, rectMake(0, 50, 390, 200), 800);
  auto b = element(st.button(inner, "Deep", rectMake(10, 10, 100, 40)), "deep");
  auto outerEl = scroller(outer, "outer"), innerEl = scroller(inner, "inner");
  // The inner list first in the list of scroll containers, and last.
  for (auto order : {std::vector<QBElementRef>{innerEl, outerEl}, std::vector<QBElementRef>{outerEl, innerEl}}) {
    auto s = screenOf(st.root, {b}, order);
    EXPECT_EQ(holderOf(*s, b), innerEl);
    EXPECT_EQ(holderOf(*s, innerEl), outerEl);
    EXPECT_EQ(holderOf(*s, outerEl), nullptr);
  }

  QBElementRef toastButton;
  auto s = screenOf(st.root, {});
  {
    Id toast = st.addWindow(sim::kWindowLevelStatusBar + 1);
    toastButton = element(st.button(toast, "Undo", rectMake(20, 700, 100, 44)), "undo");
    fromOverlay({toastButton}, toast, {{"kind", "overlay"}});
    s = screenOf(st.root, {toastButton});
    EXPECT_EQ(rectText(visibleRect(*s, toastButton)), "20,700 100x44");
    send(toast, "setHidden:", {true});
    st.windows.clear();
  }
  EXPECT_EQ(rectText(visibleRect(*s, toastButton)), "null");
  EXPECT_EQ(QBReach(*s, toastButton).value_or(""), "not on screen: 'undo' " + kOffScreen);
}

TEST(Reach, CoveredMiddleWithAnUncoveredSide) {
  Stage st;
  auto wide = element(st.button(st.root, "Wide", rectMake(20, 400, 350, 50)), "wide");
  st.view(st.root, rectMake(100, 380, 200, 100));
  auto s = screenOf(st.root, {wide});
  EXPECT_FALSE(QBReach(*s, wide));
  QBRect r = visibleRect(*s, wide);
  QBPoint p{195, 425};
  EXPECT_TRUE(coveredAt(*s, wide, p));
  EXPECT_FALSE(uncoveredPoint(*s, wide, p, r));
  // The nearest uncovered point of the 7 by 5 grid over the rectangle inset by 2.
  EXPECT_DOUBLE_EQ(p.x, 22 + 346 * 1.5 / 7);
  EXPECT_DOUBLE_EQ(p.y, 425);

  // Covered everywhere: the sentence for the middle, and the point stays.
  st.view(st.root, rectMake(0, 380, 390, 100));
  QBPoint q{195, 425};
  EXPECT_EQ(uncoveredPoint(*s, wide, q, r).value_or(""),
            "covered: 'wide' is under 'UIView'; nothing was done; close or dismiss it first, as a person would, then "
            "read the screen again");
  EXPECT_DOUBLE_EQ(q.x, 195);
}

TEST(Reach, HitViewsOfTheElementItself) {
  Stage st;
  // A card that speaks as one element and holds a button of its own; a label
  // whose view leaves touches to its superview; a root that takes none.
  Id card = st.view(st.root, rectMake(20, 200, 350, 100));
  send(card, "setIsAccessibilityElement:", {true});
  send(card, "setAccessibilityLabel:", {"Card"});
  st.button(card, "Inner", rectMake(0, 0, 350, 100));
  Id label = st.label(st.root, "Caption", rectMake(20, 400, 350, 30));
  auto cardEl = element(card, "card"), labelEl = element(label, "caption");
  auto s = screenOf(st.root, {cardEl, labelEl});
  EXPECT_FALSE(QBReach(*s, cardEl));
  EXPECT_FALSE(QBReach(*s, labelEl));
  st.view(st.root, rectMake(0, 0, 390, 844));
  EXPECT_TRUE(QBReach(*s, cardEl));
  send(st.root, "setUserInteractionEnabled:", {false});
  EXPECT_FALSE(QBReach(*s, cardEl));
}

TEST(Reach, AccessibilityContainers) {
  Stage st;
  Id view = st.view(st.root, rectMake(0, 0, 100, 100));
  Id top = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {view}).asObject();
  std::vector<Id> chain{top};
  for (int i = 0; i < 70; i++)
    chain.push_back(
        send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {chain.back()}).asObject());
  EXPECT_TRUE(axInside(chain[5], top));
  EXPECT_FALSE(axInside(top, chain[5]));
  EXPECT_FALSE(axInside(chain[5], st.root));  // the climb stops at the first view
  EXPECT_TRUE(axInside(chain[64], top));
  EXPECT_FALSE(axInside(chain[65], top));  // 64 containers at most
}

// --- SwiftUI material: hosting views, accessibility nodes, gesture views ---

Id hosting(Stage& st, const Id& parent, const sim::Rect& frame) {
  sim::registerClass("Stage._UIHostingView", "UIView", "StageTests");
  return st.view(parent, frame, "Stage._UIHostingView");
}

Id node(const Id& container, const std::string& label, const sim::Rect& inContainer) {
  sim::registerClass("SwiftUI.AccessibilityNode", "UIAccessibilityElement", "SwiftUI");
  Id n = send(sim::makeObject("SwiftUI.AccessibilityNode"), "initWithAccessibilityContainer:", {container}).asObject();
  send(n, "setAccessibilityLabel:", {label});
  send(n, "setAccessibilityFrameInContainerSpace:", {inContainer});
  send(n, "setAccessibilityRespondsToUserInteraction:", {true});
  send(n, "setAccessibilityTraits:", {sim::kTraitButton});
  return n;
}

// A view that starts a tap gesture where it is.
Id gestureView(Stage& st, const Id& parent, const sim::Rect& frame) {
  Id v = st.view(parent, frame);
  send(v, "addGestureRecognizer:", {sim::ui::create("UITapGestureRecognizer")});
  return v;
}

TEST(Coverage, SwiftUIGestureTargets) {
  Stage st;
  Id list = scrollView(st, st.root, rectMake(0, 100, 390, 600), 1200);
  Id host = hosting(st, list, rectMake(0, 0, 390, 1200));
  gestureView(st, host, rectMake(20, 100, 350, 100));
  gestureView(st, host, rectMake(20, 160, 350, 100));  // drawn over the lower part of the first
  auto first = element(node(host, "First", rectMake(20, 100, 350, 100)), "first", "swiftui");
  auto second = element(node(host, "Second", rectMake(20, 160, 350, 100)), "second", "swiftui");
  // A caption drawn inside the first element: smaller, but not what takes the touch.
  auto caption = element(node(host, "Caption", rectMake(20, 170, 100, 20)), "caption", "swiftui");
  auto s = screenOf(st.root, {first, second, caption}, {scroller(list, "feed")});

  EXPECT_EQ(coveredAt(*s, first, {195, 220}), std::nullopt) << "the element's own gesture";
  EXPECT_EQ(coveredAt(*s, first, {30, 280}).value_or(""),
            "covered: 'first' is under 'second'; nothing was done; scroll the list 'feed' to bring it out from under "
            "it, then read the screen again");
  EXPECT_FALSE(QBReach(*s, first));
  EXPECT_FALSE(QBReach(*s, second));
  // A point by the element's own activation point is never taken by another element.
  send(std::static_pointer_cast<sim::Object>(first->ax()), "setAccessibilityActivationPoint:", {sim::Point{195, 259.8}});
  EXPECT_EQ(coveredAt(*s, first, {195, 260.1}), std::nullopt);
  EXPECT_TRUE(coveredAt(*s, first, {195, 261}));
}

TEST(Coverage, SwiftUIHitByAnotherHostingView) {
  Stage st;
  Id host = hosting(st, st.root, rectMake(0, 100, 390, 600));
  auto row = element(node(host, "Row", rectMake(20, 100, 350, 60)), "row", "swiftui");
  Id banner = hosting(st, st.root, rectMake(0, 180, 390, 100));
  auto s = screenOf(st.root, {row});
  EXPECT_EQ(coveredAt(*s, row, {195, 230}).value_or(""),
            "covered: 'row' is under what is drawn over it; nothing was done; close or dismiss it first, as a person "
            "would, then read the screen again");
  send(banner, "setAccessibilityLabel:", {"Offer"});
  EXPECT_EQ(coveredAt(*s, row, {195, 230}).value_or(""),
            "covered: 'row' is under 'Offer'; nothing was done; close or dismiss it first, as a person would, then "
            "read the screen again");
}

// A SwiftUI element drawn by the hosting view itself, around a plain scroll
// view: the scroll view holds it by where it lies, unless the scroll view has
// views of its own that elements are read from.
TEST(Reach, HostingViewAroundAPlainScrollView) {
  Stage st;
  Id host = hosting(st, st.root, rectMake(0, 0, 390, 844));
  Id list = scrollView(st, host, rectMake(0, 100, 390, 600), 1200);
  auto inList = element(node(host, "In list", rectMake(20, 150, 350, 40)), "inList", "swiftui");
  auto above = element(node(host, "Above", rectMake(20, 40, 350, 40)), "above", "swiftui");
  auto listEl = scroller(list, "feed");
  auto s = screenOf(st.root, {inList, above}, {listEl});
  EXPECT_EQ(holderOf(*s, inList), listEl);
  EXPECT_EQ(holderOf(*s, above), nullptr) << "its middle lies above the list's content";

  auto row = element(st.label(list, "Row", rectMake(0, 300, 390, 40)), "row");
  auto structured = screenOf(st.root, {inList, above, row}, {listEl});
  EXPECT_EQ(holderOf(*structured, inList), nullptr);
  EXPECT_EQ(holderOf(*structured, row), listEl);
  ASSERT_TRUE(structured->structured());
  EXPECT_EQ(structured->structured()->size(), 1u);
}

// Scrolled SwiftUI content that takes touches itself: covered where a layer
// of something else is drawn over it, asked once for the element at the
// point and once over its whole visible part, and remembered for the element.
TEST(Coverage, SwiftUIScrolledContentDrawnOver) {
  Stage st;
  Id host = hosting(st, st.root, rectMake(0, 100, 390, 600));
  Id list = scrollView(st, host, rectMake(0, 0, 390, 600), 1200);
  Id content = gestureView(st, list, rectMake(0, 0, 390, 1200));
  Id band = sim::ui::create("CALayer");
  send(band, "setFrame:", {rectMake(0, 140, 390, 40)});
  send(send(content, "layer").asObject(), "addSublayer:", {band});
  auto e = element(node(content, "Item", rectMake(20, 100, 350, 60)), "item", "swiftui");
  auto s = screenOf(st.root, {e}, {scroller(list, "feed")});
  ASSERT_TRUE(scrollContentView(content));
  ASSERT_TRUE(takesTouch(*e));
  EXPECT_TRUE(drawnPastAt(content, e->frame(), {195, 250}));
  EXPECT_FALSE(drawnPastAt(content, e->frame(), {195, 210}));
  EXPECT_TRUE(coveredAt(*s, e, {195, 210})) << "the band is drawn over its lower part";
  send(band, "removeFromSuperlayer");
  EXPECT_TRUE(coveredAt(*s, e, {195, 210})) << "remembered for the element";
  auto again = element(std::static_pointer_cast<sim::Object>(e->ax()), "item", "swiftui");
  auto next = screenOf(st.root, {again}, {scroller(list, "feed")});
  EXPECT_FALSE(coveredAt(*next, again, {195, 210})) << "a new reading asks again";
}

// Systems before 17.0 also look at the drawing order: a SwiftUI drawing view
// inside a scrolled content view, painted over the element's own layers,
// where the debug export shows a scrolled node that is not a control.
TEST(Coverage, DrawingOrderBefore17) {
  sim::loadImage("SwiftUI", "", [] { sim::registerClass("Stage.CGDrawingView", "UIView"); });
  Stage st;
  Id host = hosting(st, st.root, rectMake(0, 100, 390, 600));
  Id list = scrollView(st, host, rectMake(0, 0, 390, 600), 1200);
  Id content = st.view(list, rectMake(0, 0, 390, 1200));
  Id text = sim::ui::create("CALayer");
  send(text, "setFrame:", {rectMake(30, 110, 200, 40)});
  send(send(content, "layer").asObject(), "addSublayer:", {text});
  Id drawing = st.view(content, rectMake(0, 90, 390, 30), "Stage.CGDrawingView");
  auto e = element(node(content, "Item", rectMake(20, 100, 350, 60)), "item", "swiftui");
  auto s = screenOf(st.root, {e}, {scroller(list, "feed")});
  auto exported = std::make_shared<QBExportTable>();
  (*exported)[QBWeakObj(host)] = QBJson::array({{{"box", {0, 90, 390, 30}}, {"inScroll", true}, {"control", false}}});
  s->setExported(exported);
  setenv("SWIFTUI_VIEW_DEBUG", "1", 1);  // without it the export is never read
  ASSERT_TRUE(swiftUIDrawingView(drawing));
  ASSERT_TRUE(scrollContentView(content));

  QBPoint p{195, 205};
  const char* version = std::getenv("SIM_OS_VERSION");
  std::string saved = version ? version : "";
  setenv("SIM_OS_VERSION", "16.4", 1);
  EXPECT_EQ(coveredAt(*s, e, p).value_or(""),
            "covered: 'item' is under what is drawn over it; nothing was done; scroll the list 'feed' to bring it out "
            "from under it, then read the screen again");
  (*exported)[QBWeakObj(host)][0]["control"] = true;
  EXPECT_FALSE(coveredAt(*s, e, p)) << "a control drawn there is the element's own";
  (*exported)[QBWeakObj(host)][0]["control"] = false;
  setenv("SIM_OS_VERSION", "17.0", 1);
  EXPECT_FALSE(coveredAt(*s, e, p)) << "17.0 and later do not look at the drawing order";
  if (version)
    setenv("SIM_OS_VERSION", saved.c_str(), 1);
  else
    unsetenv("SIM_OS_VERSION");
  unsetenv("SWIFTUI_VIEW_DEBUG");
}

TEST(Coverage, LayerHelpers) {
  QBRect f{{100, 100}, {200, 50}};
  EXPECT_TRUE(ownLayer({{100.5, 99.5}, {200, 51}}, f));
  EXPECT_FALSE(ownLayer({{100, 100}, {150, 50}}, f)) << "a right edge 50 points short";
  EXPECT_FALSE(ownLayer({{100, 130}, {200, 20}}, f)) << "not over the middle";

  Stage st;
  Id v = st.view(st.root, rectMake(100, 100, 200, 50));
  for (int i = 0; i < 3; i++) {
    Id l = sim::ui::create("CALayer");
    send(l, "setFrame:", {rectMake(10 + 60 * i, 5, 50, 40)});
    send(send(v, "layer").asObject(), "addSublayer:", {l});
  }
  Id big = sim::ui::create("CALayer");
  send(big, "setFrame:", {rectMake(-50, 0, 300, 50)});
  Id small = sim::ui::create("CALayer");
  send(small, "setFrame:", {rectMake(60, 10, 20, 20)});
  send(big, "addSublayer:", {small});
  send(send(v, "layer").asObject(), "addSublayer:", {big});
  std::vector<QBObj> out;
  layersInside(send(v, "layer").asObject(), send(st.window, "layer").asObject(), out, 0, {{100, 100}, {200, 50}});
  EXPECT_EQ(out.size(), 4u) << "three layers inside, and one found inside a layer that sticks out";
  EXPECT_TRUE(drawnPastAt(v, {{150, 100}, {100, 50}}, {130, 120})) << "the layer big sticks out of the frame";
  EXPECT_FALSE(drawnPastAt(v, {{100, 100}, {200, 50}}, {115, 115})) << "small lies inside the frame";
}

}  // namespace
