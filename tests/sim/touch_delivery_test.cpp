// What a finger meets in the stand-in: digitizer events built with the
// functions found by name, queued and delivered in a later turn of the main
// loop, hit tested at touch-down, fed to recognizers and then to the view,
// control tracking with its events, and the log a test reads.
#include <gtest/gtest.h>

#include <map>

#include "sim/app.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/events.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/fingers.h"
#include "target/stage.h"

namespace {

using namespace qbstage;
using sim::ui::EventRecord;

std::map<std::string, int> gSeen;

using qbtest::finger;
using qbtest::fingerIn;

void turn() { sim::runLoopUntil([] { return false; }, 0.005); }

struct TouchScene : Stage {
  Id target;
  TouchScene() {
    gSeen.clear();
    for (const char* s : {"tap:", "press:", "pan:", "edge:", "down:", "upIn:", "upOut:", "changed:", "hit:"})
      method("Delivery.Target", "NSObject", s, "v@:@", [s](const Id& self, const sim::Args& a) -> sim::Value {
        std::string key = s;
        if (!a.empty())
          if (Id g = a[0].asObject(); g && sim::isKindOf(g, "UIGestureRecognizer"))
            key += std::to_string(send(g, "state").asInt());
        gSeen[key]++;
        return {};
      });
    target = sim::makeObject("Delivery.Target");
    sim::ui::clearEventLog();
  }
  Id recognizer(const char* cls, const char* action, const Id& view) {
    Id g = send(sim::makeObject(cls), "initWithTarget:action:", {target, action}).asObject();
    send(view, "addGestureRecognizer:", {g});
    return g;
  }
  Id control(const char* cls, const sim::Rect& r) {
    Id c = view(root, r, cls);
    send(c, "addTarget:action:forControlEvents:", {target, "down:", sim::kEventTouchDown});
    send(c, "addTarget:action:forControlEvents:", {target, "upIn:", sim::kEventTouchUpInside});
    send(c, "addTarget:action:forControlEvents:", {target, "upOut:", sim::kEventTouchUpOutside});
    send(c, "addTarget:action:forControlEvents:", {target, "changed:", sim::kEventValueChanged});
    return c;
  }
};

TEST(TouchDelivery, QueuedEventsArriveInALaterTurn) {
  TouchScene sc;
  Id pad = sc.view(sc.root, rectMake(0, 100, 390, 300));
  sc.recognizer("UITapGestureRecognizer", "tap:", pad);
  finger(sc.window, true, 50, 150);
  EXPECT_TRUE(sim::ui::eventLog().empty());  // not inside the call that queued it
  EXPECT_EQ(sim::ui::touchesDown(), 0);
  turn();
  EXPECT_EQ(sim::ui::touchesDown(), 1);
  finger(sc.window, false, 52, 151);
  turn();
  EXPECT_EQ(sim::ui::touchesDown(), 0);
  EXPECT_EQ(gSeen["tap:3"], 1);
  std::vector<EventRecord> log = sim::ui::eventLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].kind, EventRecord::Kind::hid);
  EXPECT_EQ(log[2].kind, EventRecord::Kind::gesture);
  EXPECT_EQ(log[2].className, "UITapGestureRecognizer");
  EXPECT_LE(log[0].at, log[1].at);
}

TEST(TouchDelivery, Recognizers) {
  TouchScene sc;
  Id pad = sc.view(sc.root, rectMake(0, 100, 390, 600));
  Id tap = sc.recognizer("UITapGestureRecognizer", "tap:", pad);
  Id press = sc.recognizer("UILongPressGestureRecognizer", "press:", pad);
  Id pan = sc.recognizer("UIPanGestureRecognizer", "pan:", pad);
  Id edge = sc.recognizer("UIScreenEdgePanGestureRecognizer", "edge:", pad);
  send(edge, "setEdges:", {int64_t(2)});  // left

  // Moved more than 10 points: no tap, the pan begins, changes and ends.
  finger(sc.window, true, 100, 200);
  turn();
  finger(sc.window, true, 105, 200);
  turn();
  EXPECT_EQ(gSeen["pan:1"], 0);
  finger(sc.window, true, 130, 200);
  turn();
  EXPECT_EQ(gSeen["pan:1"], 1);
  EXPECT_EQ(send(pan, "translationInView:", {pad}).asPoint(), (sim::Point{30, 0}));
  finger(sc.window, false, 140, 200);
  turn();
  EXPECT_EQ(gSeen["pan:3"], 1);
  EXPECT_EQ(gSeen["tap:3"] + gSeen["press:1"] + gSeen["edge:1"], 0);

  // Held 0.5 s in place: a long press, and no tap when it lifts late.
  gSeen.clear();
  finger(sc.window, true, 100, 200);
  EXPECT_TRUE(sim::runLoopUntil([&] { return gSeen["press:1"] == 1; }, 2));
  finger(sc.window, false, 100, 200);
  turn();
  EXPECT_EQ(gSeen["press:3"], 1);
  EXPECT_EQ(gSeen["tap:3"], 0);

  // From the left edge the edge pan begins too.
  gSeen.clear();
  finger(sc.window, true, 5, 300);
  turn();
  finger(sc.window, true, 60, 300);
  turn();
  finger(sc.window, false, 60, 300);
  turn();
  EXPECT_EQ(gSeen["edge:1"], 1);
  EXPECT_EQ(gSeen["edge:3"], 1);
  (void)tap;
  (void)press;
}

TEST(TouchDelivery, DelegateMayRefuseAndRecognizerCancelsTheView) {
  TouchScene sc;
  method("Delivery.No", "NSObject", "gestureRecognizerShouldBegin:", "B@:@",
         [](const Id&, const sim::Args&) -> sim::Value { return false; });
  Id cell = sc.control("UIButton", rectMake(20, 100, 200, 60));
  Id tap = sc.recognizer("UITapGestureRecognizer", "tap:", cell);
  Id no = sim::makeObject("Delivery.No");
  send(tap, "setDelegate:", {no});
  finger(sc.window, true, 50, 120);
  turn();
  finger(sc.window, false, 50, 120);
  turn();
  // Refused: the button gets its touch.
  EXPECT_EQ(gSeen["tap:3"], 0);
  EXPECT_EQ(gSeen["upIn:"], 1);
  // Allowed: the recognizer fires and the button's touch is cancelled.
  send(tap, "setDelegate:", {sim::Value()});
  gSeen.clear();
  finger(sc.window, true, 50, 120);
  turn();
  finger(sc.window, false, 50, 120);
  turn();
  EXPECT_EQ(gSeen["tap:3"], 1);
  EXPECT_EQ(gSeen["down:"], 1);
  EXPECT_EQ(gSeen["upIn:"], 0);
}

TEST(TouchDelivery, ControlsTrackTheFinger) {
  TouchScene sc;
  Id button = sc.control("UIButton", rectMake(20, 100, 100, 44));
  Id off = sc.control("UIButton", rectMake(20, 200, 100, 44));
  send(off, "setEnabled:", {false});
  Id sw = sc.control("UISwitch", rectMake(20, 300, 51, 31));
  Id slider = sc.control("UISlider", rectMake(20, 400, 200, 30));
  Id under = sc.view(sc.root, rectMake(0, 190, 390, 70));
  sc.recognizer("UITapGestureRecognizer", "tap:", under);
  send(sc.root, "bringSubviewToFront:", {off});

  auto tapAt = [&](double x, double y, double upX, double upY) {
    finger(sc.window, true, x, y);
    turn();
    finger(sc.window, true, upX, upY);
    turn();
    finger(sc.window, false, upX, upY);
    turn();
  };
  tapAt(50, 120, 60, 125);
  EXPECT_EQ(gSeen["down:"], 1);
  EXPECT_EQ(gSeen["upIn:"], 1);
  // Dragged beyond the margin of 70 points: up outside.
  gSeen.clear();
  tapAt(50, 120, 50, 300);
  EXPECT_EQ(gSeen["upOut:"], 1);
  EXPECT_EQ(gSeen["upIn:"], 0);
  // A disabled control takes the touch and sends nothing.
  gSeen.clear();
  tapAt(50, 220, 50, 220);
  EXPECT_TRUE(gSeen.empty());
  // A switch toggles once per tap and says so.
  tapAt(40, 315, 40, 315);
  EXPECT_TRUE(send(sw, "isOn").asBool());
  EXPECT_EQ(gSeen["changed:"], 1);
  tapAt(40, 315, 40, 315);
  EXPECT_FALSE(send(sw, "isOn").asBool());
  // A slider follows the finger.
  finger(sc.window, true, 70, 415);
  turn();
  EXPECT_DOUBLE_EQ(send(slider, "value").asDouble(), 0.25);
  finger(sc.window, true, 170, 415);
  turn();
  EXPECT_DOUBLE_EQ(send(slider, "value").asDouble(), 0.75);
  finger(sc.window, false, 170, 415);
  turn();
  bool sentSwitch = false;
  for (const EventRecord& r : sim::ui::eventLog())
    if (r.kind == EventRecord::Kind::control && r.className == "UISwitch" && (r.events & sim::kEventValueChanged))
      sentSwitch = true;
  EXPECT_TRUE(sentSwitch);
  (void)button;
}

// A finger on a row selects it and tells the delegate; selecting it in code
// does not.
TEST(TouchDelivery, RowSelectionByFingerTellsTheDelegate) {
  TouchScene sc;
  method("Delivery.Rows", "NSObject", "tableView:numberOfRowsInSection:", "q@:@q",
         [](const Id&, const sim::Args&) -> sim::Value { return int64_t(5); });
  method("Delivery.Rows", "NSObject", "tableView:cellForRowAtIndexPath:", "@@:@@", [](const Id&, const sim::Args& a) -> sim::Value {
    return send(a[0].asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"row", a[1]});
  });
  method("Delivery.Rows", "NSObject", "tableView:didSelectRowAtIndexPath:", "v@:@@", [](const Id&, const sim::Args& a) -> sim::Value {
    gSeen["didSelect" + std::to_string(send(a[1].asObject(), "row").asInt())]++;
    return {};
  });
  Id table = send(sim::makeObject("UITableView"), "initWithFrame:style:", {rectMake(0, 100, 390, 400), int64_t(0)}).asObject();
  send(table, "registerClass:forCellReuseIdentifier:", {cls("UITableViewCell"), "row"});
  Id rows = sim::makeObject("Delivery.Rows");
  send(table, "setDataSource:", {rows});
  send(table, "setDelegate:", {rows});
  sc.add(sc.root, table);
  sim::ui::layoutNow();
  Id path = send(cls("NSIndexPath"), "indexPathForRow:inSection:", {int64_t(3), int64_t(0)}).asObject();
  send(table, "selectRowAtIndexPath:animated:scrollPosition:", {path, false, int64_t(0)});
  turn();
  EXPECT_TRUE(gSeen.empty());
  finger(sc.window, true, 100, 100 + 44 + 20);  // row 1
  turn();
  finger(sc.window, false, 100, 100 + 44 + 20);
  turn();
  EXPECT_EQ(gSeen["didSelect1"], 1);
  EXPECT_EQ(gSeen.size(), 1u);
  sim::List selected = send(table, "indexPathsForSelectedRows").asList();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(send(selected[0].asObject(), "row").asInt(), 1);
}

// A window that goes away under the finger ends the touch as cancelled.
TEST(TouchDelivery, WindowGoneMidTouchCancels) {
  TouchScene sc;
  Id other = sc.addWindow(sim::kWindowLevelNormal + 1);
  Id button = sim::ui::createView("UIButton", rectMake(20, 100, 100, 44));
  send(button, "addTarget:action:forControlEvents:", {sc.target, "upOut:", uint64_t(1) << 8});  // cancel
  sim::ui::add(other, button);
  finger(other, true, 50, 120);
  turn();
  EXPECT_EQ(sim::ui::touchesDown(), 1);
  auto context = uint32_t(send(other, "_contextId").asUInt());
  send(other, "setHidden:", {true});
  sc.windows.clear();
  other.reset();
  fingerIn(context, false, 50, 120);  // the finger lifts; its window is gone
  turn();
  EXPECT_EQ(sim::ui::touchesDown(), 0);
  EXPECT_EQ(gSeen["upOut:"], 1);
}

// A finger on a field focuses it (unless its delegate refuses); a finger
// on a scroll view drags the content one to one, held at the ends, and a
// paging one snaps to the next page once a third of a page was dragged.
TEST(TouchDelivery, FieldsFocusAndScrollViewsFollowTheFinger) {
  TouchScene st;
  Id field = st.view(st.root, rectMake(20, 100, 300, 40), "UITextField");
  Id shy = st.view(st.root, rectMake(20, 150, 300, 40), "UITextField");
  method("Delivery.Shy", "NSObject", "textFieldShouldBeginEditing:", "B@:@", [](const Id&, const sim::Args&) -> sim::Value { return false; });
  static Id shyDelegate = sim::makeObject("Delivery.Shy");
  send(shy, "setDelegate:", {shyDelegate});
  Id scroll = st.view(st.root, rectMake(0, 200, 390, 300), "UIScrollView");
  send(scroll, "setContentInsetAdjustmentBehavior:", {int64_t(2)});
  send(scroll, "setContentSize:", {sim::Size{390, 1000}});
  Id pager = st.view(st.root, rectMake(0, 520, 390, 100), "UIScrollView");
  send(pager, "setContentInsetAdjustmentBehavior:", {int64_t(2)});
  send(pager, "setPagingEnabled:", {true});
  send(pager, "setContentSize:", {sim::Size{390 * 3, 100}});
  sim::ui::layoutNow();
  auto tapAt = [&](double x, double y) {
    finger(st.window, true, x, y);
    turn();
    finger(st.window, false, x, y);
    turn();
  };
  tapAt(50, 120);
  EXPECT_TRUE(send(field, "isFirstResponder").asBool());
  tapAt(50, 170);
  EXPECT_FALSE(send(shy, "isFirstResponder").asBool());
  EXPECT_TRUE(send(field, "isFirstResponder").asBool());

  auto y = [&] { return send(scroll, "contentOffset").asPoint().y; };
  finger(st.window, true, 200, 450);
  turn();
  finger(st.window, true, 200, 400);  // past the slop: the pan begins here
  turn();
  finger(st.window, true, 200, 300);
  turn();
  EXPECT_EQ(y(), 100);
  EXPECT_TRUE(send(scroll, "isDragging").asBool());
  finger(st.window, true, 200, 480);  // further than the content's top
  turn();
  EXPECT_EQ(y(), 0) << "held at the end";
  finger(st.window, false, 200, 480);
  turn();
  EXPECT_FALSE(send(scroll, "isDragging").asBool());
  EXPECT_TRUE(sim::runLoopUntil([&] { return !send(scroll, "isDecelerating").asBool(); }, 3));
  EXPECT_EQ(y(), 0);

  auto x = [&] { return send(pager, "contentOffset").asPoint().x; };
  finger(st.window, true, 300, 570);
  turn();
  finger(st.window, true, 280, 570);
  turn();
  finger(st.window, true, 120, 570);  // 160 of 390 points
  turn();
  finger(st.window, false, 120, 570);
  turn();
  EXPECT_TRUE(send(pager, "isDecelerating").asBool());
  EXPECT_TRUE(sim::runLoopUntil([&] { return !send(pager, "isDecelerating").asBool(); }, 3));
  EXPECT_EQ(x(), 390);
  EXPECT_EQ(sim::ui::touchesDown(), 0);
}

}  // namespace
