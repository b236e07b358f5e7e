// The measure reply over stage scenes: the reply's keys, which views become
// nodes, naming and test tags, fills and borders, clips, visibility, numbers
// that are not finite, the keyboard section, and the command through the
// dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <limits>

#include "measure_support.h"
#include "core/env.h"
#include "health/activity.h"
#include "measure/command.h"
#include "sim/loop.h"
#include "support/dispatch.h"
#include "support/scenes.h"

namespace {

using namespace qbmeasure;
using qbstage::cls;
using sim::Id;
using sim::rectMake;
using sim::send;

// The comparison is with the whole object, so a reply without a window may hold nothing beyond the
// failure flag and its reason. resetForTesting comes first because another test may have left a
// window in the simulated UI.
TEST(MeasureWalk, NoWindow) {
  sim::ui::resetForTesting();
  EXPECT_EQ(QBMeasureReply(), QBJson::parse(R"({"ok": false, "error": "the app has no window"})"));
}

// The expected list is not alphabetical, so this pins the order in which the reply is built as
// well as the set of keys. A key that is added, dropped or moved fails here, even when it sits
// after the nodes.
TEST(MeasureWalk, ReplyKeys) {
  qbstage::Stage st;
  QBJson r = measure();
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  const std::vector<std::string> expected = {"ok",     "protocol", "version", "platform", "screen",   "density",
                                             "contentSize", "locale", "os", "canvas", "insets", "channels",
                                             "nodes",  "keyboard", "swiftui"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(r["version"], "0.177.0");
  EXPECT_EQ(r["density"], 3.0);
  // The canvas is in pixels, not points: at density 3 it stands for a window of 390 by 844 points,
  // since 390 * 3 = 1170 and 844 * 3 = 2532.
  EXPECT_EQ(r["canvas"], QBJson::parse(R"({"left": 0.0, "top": 0.0, "right": 1170.0, "bottom": 2532.0})"));
  // Insets are scaled in the same way: 47 points at the top give 141, and 34 points at the bottom
  // give 102.
  EXPECT_EQ(r["insets"]["statusBars"]["top"], 141.0);
  EXPECT_EQ(r["insets"]["navigationBars"]["bottom"], 102.0);
  EXPECT_EQ(r["keyboard"], QBJson::parse(R"({"up": false})"));
  EXPECT_TRUE(r["swiftui"].contains("paint_order_ms"));
  EXPECT_TRUE(r["swiftui"].contains("read_ms"));
  // The index of the window and the two drawing keys must be on each node of a plain stage.
  // CompositedLayersAndTextViews below has the case where opacity and paintOrder are left out.
  for (const QBJson& n : r["nodes"]) {
    EXPECT_EQ(n["window"], 0);
    EXPECT_TRUE(n.contains("paintOrder") && n.contains("opacity"));
  }
}

// A view that draws nothing, does not clip and has the same frame as its parent adds nothing to
// the reply, so its children attach to the nearest ancestor that was kept. The three views inside
// and including the card share one frame, and the clipping sibling shares it too, so what tells
// them apart is what they do and not where they are.
TEST(MeasureWalk, WrappersOfTheSameFrameFold) {
  qbstage::Stage st;
  Id card = st.view(st.root, rectMake(20, 100, 200, 100));
  send(card, "setBackgroundColor:", {rgb(1, 1, 1)});
  send(card, "setAccessibilityIdentifier:", {"card"});
  Id wrapper = st.view(card, rectMake(0, 0, 200, 100));
  Id inner = st.view(wrapper, rectMake(0, 0, 200, 100));
  Id clip = st.view(card, rectMake(0, 0, 200, 100));
  // Clipping alone is enough to keep a view: this one has no fill, tag or text, and its frame
  // repeats the card's, yet it must still count as a node.
  send(clip, "setClipsToBounds:", {true});
  Id label = st.label(inner, "Inside", rectMake(10, 10, 100, 30));
  (void)label;
  QBJson r = measure();
  QBJson cardNode = nodeWith(r, "testTag", "card");
  ASSERT_FALSE(cardNode.is_null());
  QBJson text = nodeWith(r, "text", "Inside");
  ASSERT_FALSE(text.is_null());
  EXPECT_EQ(text["parent"], cardNode["n"]) << "the two plain wrappers stand for the card";
  // Four views are made here and two are counted: wrapper and inner fold into the card, while the
  // card stays for its fill and tag and clip stays for its clipping.
  EXPECT_EQ(countWith(r, "view", "UIView"), 2u) << "the card and the clipping view (the root repeats the window): "
                                                << r["nodes"].dump();
  EXPECT_EQ(text["drawnInside"], cardNode["n"]);
}

// Two labels with equal text count as one when they lie almost on top of each other. An offset of
// 1 point (10 and 11) folds and an offset of 3 points (10 and 13) does not. The exact limit
// between the two is not pinned here.
TEST(MeasureWalk, RepeatedTextsFold) {
  qbstage::Stage st;
  st.label(st.root, "Twice", rectMake(10, 100, 100, 30));
  st.label(st.root, "Twice", rectMake(11, 100, 100, 30));
  st.label(st.root, "Apart", rectMake(10, 200, 100, 30));
  st.label(st.root, "Apart", rectMake(13, 200, 100, 30));
  QBJson r = measure();
  EXPECT_EQ(countWith(r, "text", "Twice"), 1u);
  EXPECT_EQ(countWith(r, "text", "Apart"), 2u);
}

// A node's id comes from its identifier when that is still free, and otherwise from its class name
// and a number. The testTag follows the identifier alone, so two views may share a tag while their
// ids still differ.
TEST(MeasureWalk, NamesAndTags) {
  qbstage::Stage st;
  for (int i = 0; i < 3; i++) st.label(st.root, "L" + std::to_string(i), rectMake(10, 100 + 40.0 * i, 100, 30));
  Id a = st.view(st.root, rectMake(10, 300, 50, 50));
  Id b = st.view(st.root, rectMake(70, 300, 50, 50));
  for (const Id& v : {a, b}) {
    send(v, "setAccessibilityIdentifier:", {"tile"});
    send(v, "setBackgroundColor:", {rgb(0, 1, 0)});
  }
  QBJson r = measure();
  EXPECT_EQ(nodeWith(r, "text", "L0")["id"], "UILabel#0");
  EXPECT_EQ(nodeWith(r, "text", "L1")["id"], "UILabel#1");
  EXPECT_EQ(nodeWith(r, "text", "L2")["id"], "UILabel#2");
  EXPECT_EQ(countWith(r, "testTag", "tile"), 2u) << "a view's own identifier is always its tag";
  std::set<std::string> ids;
  // insert gives false in its second member when the id is already in the set, so a single
  // repeated id in the reply fails the test and is printed.
  for (const QBJson& n : r["nodes"]) EXPECT_TRUE(ids.insert(n["id"].get<std::string>()).second) << n["id"];
  EXPECT_TRUE(ids.count("tile") && ids.count("UIView#1")) << "the repeated identifier gets a generated name";
}

// The label is added before the button, so at its turn no earlier view has taken UILabel#0. It
// must still move on to UILabel#1, which means that identifiers of controls further on count as
// taken before names are generated.
TEST(MeasureWalk, GeneratedNamesSkipActionableIds) {
  qbstage::Stage st;
  st.label(st.root, "First", rectMake(10, 100, 100, 30));
  Id button = st.button(st.root, "Go", rectMake(10, 400, 100, 40));
  send(button, "setAccessibilityIdentifier:", {"UILabel#0"});
  QBJson r = measure();
  EXPECT_EQ(nodeWith(r, "text", "First")["id"], "UILabel#1");
}

// Hiding works on the whole subtree: the labels under the hidden and the faint view are visible in
// themselves and must still be left out. An alpha of 0.005 already counts as invisible, although
// it is not zero.
TEST(MeasureWalk, HiddenAndFaintViewsGiveNoNodes) {
  qbstage::Stage st;
  Id hidden = st.view(st.root, rectMake(0, 100, 100, 100));
  send(hidden, "setHidden:", {true});
  st.label(hidden, "under hidden", rectMake(0, 0, 100, 30));
  Id faint = st.view(st.root, rectMake(0, 300, 100, 100));
  send(faint, "setAlpha:", {0.005});
  st.label(faint, "under faint", rectMake(0, 0, 100, 30));
  Id half = st.view(st.root, rectMake(0, 500, 100, 100));
  send(half, "setAlpha:", {0.5});
  Id inner = st.label(half, "half", rectMake(0, 0, 100, 30));
  // The label's own fading is set on its layer and its parent's on the view, so the result has to
  // multiply both down the tree: 0.5 * 0.5 = 0.25. These values are exact in binary, which is why
  // plain equality is enough below.
  send(send(inner, "layer").asObject(), "setOpacity:", {0.5});
  QBJson r = measure();
  EXPECT_TRUE(nodeWith(r, "text", "under hidden").is_null());
  EXPECT_TRUE(nodeWith(r, "text", "under faint").is_null());
  ASSERT_FALSE(nodeWith(r, "text", "half").is_null());
  EXPECT_EQ(nodeWith(r, "text", "half")["opacity"], 0.25);
}

TEST(MeasureWalk, FillsBordersAndClips) {
  qbstage::Stage st;
  Id card = st.view(st.root, rectMake(20, 100, 300, 200));
  send(card, "setAccessibilityIdentifier:", {"card"});
  // This is a dynamic colour, whose value depends on the traits it is resolved with. The dark
  // style is set after the background, so the right fill is found only if the colour is resolved
  // when the measure runs and with the card's own traits.
  Id dyn = send(cls("UIColor"), "secondarySystemBackgroundColor").asObject();
  send(card, "setBackgroundColor:", {dyn});
  send(card, "setOverrideUserInterfaceStyle:", {sim::kStyleDark});
  Id layer = send(card, "layer").asObject();
  send(layer, "setBorderWidth:", {1.5});
  // Full green in Display P3 lies outside sRGB. The reply still gives a hex colour, the clamped
  // #00ff00, and names the channel in outsideSrgb so that a reader knows that the hex is not
  // exact.
  Id p3 = send(cls("UIColor"), "colorWithDisplayP3Red:green:blue:alpha:", {0.0, 1.0, 0.0, 1.0}).asObject();
  send(layer, "setBorderColor:", {send(p3, "CGColor")});
  send(card, "setClipsToBounds:", {true});
  Id odd = st.view(st.root, rectMake(20, 400, 100, 100));
  send(odd, "setAccessibilityIdentifier:", {"odd"});
  send(send(odd, "layer").asObject(), "setBorderWidth:", {2.0});
  // A string where a colour belongs must not stop the measure. The node is still reported, with
  // the reason under unmeasured for that one channel.
  send(send(odd, "layer").asObject(), "setBorderColor:", {"not a colour"});
  // In the window the label runs from 20 + 250 = 270 to 370 points, while the card ends at 20 +
  // 300 = 320. The bounds are therefore cut at 320 * 3 = 960 pixels, and the unclipped bounds keep
  // 370 * 3 = 1110.
  st.label(card, "Overflowing", rectMake(250, 10, 100, 30));
  QBJson r = measure();
  QBJson c = nodeWith(r, "testTag", "card");
  ASSERT_FALSE(c.is_null());
  EXPECT_EQ(c["fillColor"], "#1c1c1e") << "the background resolved for the view's dark traits";
  EXPECT_EQ(c["borderColor"], "#00ff00");
  EXPECT_EQ(c["borderWidth"], 1.5);
  EXPECT_EQ(c["outsideSrgb"], QBJson::array({"borderColor"}));
  EXPECT_EQ(c["clipsChildren"], true);
  QBJson o = nodeWith(r, "testTag", "odd");
  EXPECT_EQ(o["unmeasured"]["border"], "the border's colour could not be read");
  QBJson text = nodeWith(r, "text", "Overflowing");
  EXPECT_EQ(text["bounds"]["right"], 320 * 3.0) << "clipped by the card";
  EXPECT_EQ(text["unclippedBounds"]["right"], 370 * 3.0);
}

// Layout bugs in an app can leave NaN or infinity in a frame, an opacity or a border. Depending on
// the place, the walk skips the subtree, treats the view as invisible or writes 0, so that no such
// number reaches the reply.
TEST(MeasureWalk, NumbersThatAreNotFiniteAreZero) {
  qbstage::Stage st;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  Id broken = st.view(st.root, rectMake(nan, 10, 100, 100));
  st.label(broken, "under broken", rectMake(0, 0, 100, 30));
  Id faded = st.label(st.root, "nan opacity", rectMake(10, 200, 200, 30));
  send(send(faded, "layer").asObject(), "setOpacity:", {nan});
  Id wide = st.view(st.root, rectMake(10, 300, 100, 100));
  send(wide, "setAccessibilityIdentifier:", {"wide"});
  send(send(wide, "layer").asObject(), "setBorderWidth:", {inf});
  send(send(wide, "layer").asObject(), "setBorderColor:", {send(rgb(0, 0, 0), "CGColor")});
  QBJson r = measure();
  std::string text = r.dump();
  // The search covers the whole reply, texts included. The label named "nan opacity" would also
  // trip it if it were reported, so this line depends on that label being left out, which is
  // checked again below.
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
  EXPECT_TRUE(nodeWith(r, "text", "under broken").is_null()) << "a view whose frame is not finite is not walked";
  EXPECT_TRUE(nodeWith(r, "text", "nan opacity").is_null()) << "an alpha that is not a number shows nothing";
  // The border's colour is readable and the view is tagged, so the node is present and just the
  // infinite width is replaced.
  EXPECT_EQ(nodeWith(r, "testTag", "wide")["borderWidth"], 0);
}

// The keyboard counts as up when its frame is finite, has a height and reaches the bottom of the
// window, which is 844 points high. The frame at 544 ends at 844 and counts. The one at 400 ends
// at 700 and floats, and the one at 844 starts where the window ends.
TEST(MeasureWalk, KeyboardSection) {
  qbstage::Stage st;
  struct Case {
    const char* name;
    std::optional<QBRect> frame;
    bool up;
  };
  const Case cases[] = {
      {"hidden", std::nullopt, false},
      {"empty", QBRect{{0, 844}, {390, 0}}, false},
      {"at the bottom", QBRect{{0, 544}, {390, 300}}, true},
      {"off the bottom", QBRect{{0, 844}, {390, 300}}, false},
      {"floating above the bottom", QBRect{{0, 400}, {390, 300}}, false},
      {"not finite", QBRect{{0, std::numeric_limits<double>::infinity()}, {390, 300}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QBJson k = QBMeasureKeyboard(c.frame, st.window, 3);
    EXPECT_EQ(k["up"], c.up);
    if (c.up) {
      // The box is the frame in pixels: 544 * 3 = 1632 for the top and 844 * 3 = 2532 for the
      // bottom.
      EXPECT_EQ(k["box"], QBJson::parse(R"({"left": 0.0, "top": 1632.0, "right": 1170.0, "bottom": 2532.0})"));
    }
  }
}

// Screens of extreme size must still give a reply: first very many views, then very deep nesting
// together with a huge text.
TEST(MeasureWalk, HostileScreens) {
  qbstage::Stage st;
  // More views than the measure reports: it stops adding nodes past 4000.
  for (int i = 0; i < 4500; i++) {
    // The views go in rows of 390, a point apart, with 10 points between rows. The last one, i =
    // 4499, lands at x = 209 and y = 170, so they all lie inside the window and no two share a
    // frame, and neither clipping nor folding can lower the count.
    Id v = st.view(st.root, rectMake(i % 390, 60 + (i / 390) * 10, 1, 1));
    send(v, "setBackgroundColor:", {rgb(0, 0, 0)});
  }
  QBJson r = measure();
  EXPECT_GT(r["nodes"].size(), 4000u);
  // The cap may be overshot by up to two nodes, so the test allows 4001 or 4002 and not an exact
  // number.
  EXPECT_LE(r["nodes"].size(), 4002u);
  // The stage is emptied first, since with 4500 views still on it the cap could be reached before
  // the deep label is.
  for (const Id& v : send(st.root, "subviews").asObjects()) send(v, "removeFromSuperview");
  // Deep nesting, and a label as wide as it is long holding 200000 characters.
  Id parent = st.root;
  for (int i = 0; i < 300; i++) {
    parent = st.view(parent, rectMake(0, 0, 390, 800));
    // Every second level clips, so half of the 300 views cannot fold away as plain wrappers and
    // the reply itself is deeply nested too.
    send(parent, "setClipsToBounds:", {i % 2 == 0});
  }
  st.label(parent, "deepest", rectMake(10, 100, 100, 30));
  Id longLabel = st.label(st.root, std::string(200000, 'w'), rectMake(0, 0, 1e6, 30));
  (void)longLabel;
  r = measure();
  EXPECT_FALSE(nodeWith(r, "text", "deepest").is_null());
  EXPECT_FALSE(nodeWith(r, "text", std::string(200000, 'w')).is_null());
}

// SwiftUI draws its texts without a view for each one. Here the hosting view holds nothing but an
// accessibility element, so the text and its box can be read from accessibility and the channels
// of its look cannot.
TEST(MeasureWalk, AccessibilityOnlySwiftUITextsAndTheOpacityNote) {
  qbstage::Stage st;
  sim::registerClass("MeasureTests.FakeHostingView", "UIView", "MeasureTests");
  Id host = st.view(st.root, rectMake(0, 100, 390, 300), "MeasureTests.FakeHostingView");
  Id text = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {host}).asObject();
  send(text, "setAccessibilityLabel:", {"Drawn by SwiftUI"});
  send(text, "setAccessibilityTraits:", {sim::kTraitStaticText});
  send(text, "setAccessibilityFrameInContainerSpace:", {rectMake(10, 10, 200, 30)});
  // The element reaches the walk through the host's list of accessibility elements. It is not a
  // view, so walking the subviews would not find it.
  send(host, "setAccessibilityElements:", {sim::List{text}});
  QBJson r = measure();
  QBJson n = nodeWith(r, "text", "Drawn by SwiftUI");
  ASSERT_FALSE(n.is_null()) << r["nodes"].dump();
  const std::string note = "the app was not launched with SwiftUI's debug export: only the text and its box are read";
  EXPECT_EQ(n["kind"], "swiftui");
  EXPECT_TRUE(n["parent"].is_null());
  // The element's frame is relative to its container: (10, 10) inside a host at y = 100 gives (10,
  // 110) in the window, so the box runs from 30 to 630 across and from 330 to 420 down in pixels.
  EXPECT_EQ(n["unclippedBounds"], QBJson::parse(R"({"left": 30.0, "top": 330.0, "right": 630.0, "bottom": 420.0})"));
  for (const char* channel : {"textColor", "typeface", "typeMetrics", "lines", "spans"}) EXPECT_EQ(n["unmeasured"][channel], note);
  EXPECT_EQ(r["swiftui"]["swiftui_text"], note);
  // The count at the start and the singular wording are part of the text. The plural form is
  // checked in the next test.
  EXPECT_EQ(r["unmeasured"]["opacity"],
            "1 node with no layer placed in the window's drawing (a SwiftUI text read from accessibility alone, what a "
            "layer composited by a filter holds): how faded it is drawn is not read");
}

// A layer under a compositing filter does not draw in the plain order of the window, so for the
// view and what it holds the paint order and opacity are left out and a note counts those nodes.
TEST(MeasureWalk, CompositedLayersAndTextViews) {
  qbstage::Stage st;
  Id blended = st.view(st.root, rectMake(0, 100, 390, 100));
  send(send(blended, "layer").asObject(), "setCompositingFilter:", {"multiplyBlendMode"});
  st.label(blended, "one", rectMake(10, 10, 100, 30));
  st.label(blended, "two", rectMake(10, 50, 100, 30));
  Id notes = st.view(st.root, rectMake(20, 300, 300, 200), "UITextView");
  send(notes, "setText:", {"Notes that run on"});
  send(notes, "setFont:", {systemFont(15)});
  QBJson r = measure();
  EXPECT_FALSE(nodeWith(r, "text", "one").contains("opacity"));
  EXPECT_FALSE(nodeWith(r, "text", "one").contains("paintOrder"));
  // rfind with position 0 can match at the very start alone, so this tests that the note begins
  // with the count.
  EXPECT_EQ(r["unmeasured"]["opacity"].get<std::string>().rfind("3 nodes with no layer", 0), 0u) << "the blended view and its two labels";
  EXPECT_NE(r["unmeasured"]["opacity"].get<std::string>().find("they are drawn"), std::string::npos);
  QBJson t = nodeWith(r, "text", "Notes that run on");
  ASSERT_FALSE(t.is_null());
  // Inset by the container inset (8 above and below) and the padding (5 a side).
  EXPECT_EQ(t["textBounds"], QBJson::parse(R"({"left": 75.0, "top": 924.0, "right": 945.0, "bottom": 1476.0})"));
  EXPECT_EQ(t["resolvedTypeface"]["family"], "SF Pro");
  EXPECT_EQ(t["typeMetrics"]["fontSize"], 15.0);
  EXPECT_EQ(t["scroll"], nullptr) << "a text view has no scroll keys";
}

// With a hardware keyboard the system still shows the field's accessory bar at the bottom. The
// bar's height is therefore compared with the frame's, and the frame must exceed it by more than a
// point to count as a keyboard.
TEST(MeasureWalk, KeyboardWithAnAccessoryBar) {
  qbstage::Stage st;
  Id field = st.view(st.root, rectMake(20, 100, 300, 40), "UITextField");
  Id bar = st.view(st.root, rectMake(0, 800, 390, 44));
  send(field, "setInputAccessoryView:", {bar});
  // The bar belongs to whichever field is first responder, so without this step there would be no
  // bar to compare with and the test would prove nothing.
  ASSERT_TRUE(send(field, "becomeFirstResponder").asBool());
  // Only the accessory bar shows (a hardware keyboard): not up.
  EXPECT_EQ(QBMeasureKeyboard(QBRect{{0, 800}, {390, 44}}, st.window, 3), QBJson::parse(R"({"up": false})"));
  // The frame is 54 points high and the bar 44, so 10 points of keyboard are left, well over the
  // tolerance of one.
  EXPECT_EQ(QBMeasureKeyboard(QBRect{{0, 790}, {390, 54}}, st.window, 3)["up"], true) << "taller than the bar and a point";
  send(field, "resignFirstResponder");
}

// The command is sent straight after the field takes focus, while the keyboard is still sliding
// in. A measure taken at once would give a box on its way up and not the final one, whose top is
// 508 points, or 1524 pixels.
TEST(MeasureCommand, WaitsForTheKeyboardAndReportsIt) {
  auto scene = qbtest::navigationScene();
  ASSERT_TRUE(send((*scene)["email"], "becomeFirstResponder").asBool());
  QBJson r = qbtest::dispatch("measure");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["keyboard"], QBJson::parse(R"({"up": true, "box": {"left": 0.0, "top": 1524.0, "right": 1170.0, "bottom": 2532.0}})"))
      << "the measure waited for the slide to end";
  send((*scene)["email"], "resignFirstResponder");
  // Closing slides as well, so here too the command has to wait before it can report that the
  // keyboard is gone.
  r = qbtest::dispatch("measure");
  EXPECT_EQ(r["keyboard"], QBJson::parse(R"({"up": false})"));
}

// State belongs to controls, but what a reader sees is often a child such as a button's title, so
// the child takes the state of the nearest control above it. A switch gives toggle in place of
// selected, and a label outside any control gets no state key.
TEST(MeasureWalk, StateFromTheViewAndItsAncestors) {
  qbstage::Stage st;
  Id go = st.button(st.root, "Go", rectMake(20, 100, 120, 44));
  send(go, "setEnabled:", {false});
  send(go, "setAccessibilityIdentifier:", {"go"});
  Id toggle = st.view(st.root, rectMake(20, 200, 60, 30), "UISwitch");
  send(toggle, "setOn:", {true});
  send(toggle, "setAccessibilityIdentifier:", {"wifi"});
  st.label(st.root, "Plain", rectMake(20, 300, 100, 30));
  QBJson r = measure();
  EXPECT_EQ(nodeWith(r, "testTag", "go")["state"], QBJson::parse(R"({"enabled": false, "selected": false})"));
  EXPECT_EQ(nodeWith(r, "text", "Go")["state"], QBJson::parse(R"({"enabled": false, "selected": false})"))
      << "the title takes its button's state";
  EXPECT_EQ(nodeWith(r, "testTag", "wifi")["state"], QBJson::parse(R"({"enabled": true, "toggle": "on"})"));
  EXPECT_FALSE(nodeWith(r, "text", "Plain").contains("state"));
}

// During a push both screens can be in the window. The command is sent while the animation runs,
// and the reply must name the new screen and hold nothing of the old one, such as its table.
TEST(MeasureCommand, WaitsForATransitionToEnd) {
  auto scene = qbtest::navigationScene(40, false);
  Id form = sim::ui::create("Fixture.FormController");
  send((*scene)["nav"], "pushViewController:animated:", {form, true});
  QBJson r = qbtest::dispatch("measure");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["screen"]["key"], "Fixture.FormController");
  EXPECT_TRUE(nodeWith(r, "testTag", "list.table").is_null()) << "measured once the push had ended: " << r["nodes"].dump();
}

TEST(MeasureCommand, ThroughTheDispatcher) {
  qbstage::Stage st;
  st.label(st.root, "Hello", rectMake(10, 100, 100, 30));
  QBJson r = qbtest::dispatch("measure");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["ok"], true);
  EXPECT_FALSE(nodeWith(r, "text", "Hello").is_null());
  EXPECT_FALSE(QBAgentIsBusy()) << "the busy flag is cleared after the measure";
  // An extra word must make the command fail and not be dropped silently, or a mistyped command
  // would look like a plain measure.
  QBJson other = qbtest::dispatch("measure now");
  EXPECT_NE(other["ok"], true) << "measure takes no argument";
}

// A main thread that is stuck before the measure starts is not the agent's
// own work: the busy mark only covers the measure while it runs.
TEST(MeasureCommand, BusyOnlyWhileTheMeasureRuns) {
  qbstage::Stage st;
  st.label(st.root, "Hello", rectMake(10, 100, 100, 30));
  std::atomic<bool> sawBusy{false}, sawBusyDuringMeasure{false}, done{false};
  std::optional<QBJson> reply;
  // The main thread freezes for 50 ms at a time, each freeze posting the
  // next, so that whatever the command queues waits behind one.
  std::function<void(int)> freeze = [&](int left) {
    // This spins without returning to the loop, so the main thread is really blocked, and it
    // samples the busy flag meanwhile. Work queued on the main thread cannot run during the spin,
    // so a flag seen here was raised while the command was still waiting.
    double until = QBUptimeMs() + 50;
    while (QBUptimeMs() < until)
      if (QBAgentIsBusy()) sawBusy = true;
    // Each freeze queues the next one behind whatever the command has posted by then. Counting 8
    // down to 0 makes nine freezes, about 450 ms in total.
    if (left > 0) sim::post([&freeze, left] { freeze(left - 1); });
  };
  sim::post([&freeze] { freeze(8); });
  // The command runs on its own thread because it waits for the main thread, which has to stay
  // free to run the loop below. The reply is stored before done is set, so whoever sees done may
  // rely on the reply being there.
  std::thread worker([&] {
    reply = QBMeasureCommand();
    done = true;
  });
  std::thread watcher([&] {
    while (!done)
      if (QBAgentIsBusy()) sawBusyDuringMeasure = true;
  });
  EXPECT_TRUE(sim::runLoopUntil([&] { return done.load(); }, 30));
  // Both threads are joined before the reply and the flags are read, so nothing is still writing
  // to them.
  worker.join();
  watcher.join();
  EXPECT_FALSE(sawBusy) << "a frozen main thread was hidden as the agent's own work";
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_FALSE(QBAgentIsBusy());
  (void)sawBusyDuringMeasure;  // may or may not be sampled while the short measure runs
}

}  // namespace
