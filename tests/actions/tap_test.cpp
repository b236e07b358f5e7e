// "tap" against a stage of targets a person could or could not tap: every
// refusal leaves the app untouched and every success is exactly one action
// the app observed, by the way the ladder names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "actions/tap.h"
#include "front/settle.h"
#include "screen/reader.h"
#include "sim/ui/events.h"
#include "support/child.h"
#include "support/dispatch.h"
#include "support/scenes.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

const int kHeart = 0;

std::map<std::string, int>& counts() {
  static std::map<std::string, int> c;
  return c;
}
int total() {
  int n = 0;
  for (auto& [k, v] : counts()) n += v;
  return n;
}

// A target whose every action selector counts under its own name.
Id probe() {
  static bool made = false;
  if (!made) {
    made = true;
    for (const char* s : {"hit:", "flip:", "tapped:", "hearted:", "gone:", "covered:", "far:", "twin:", "inner:"})
      method("TapProbe.Target", "NSObject", s, "v@:@", [s](const Id&, const sim::Args&) -> sim::Value {
        counts()[s]++;
        return {};
      });
    method("TapProbe.Activating", "UIView", "accessibilityActivate", "B@:", [](const Id&, const sim::Args&) -> sim::Value {
      counts()["activate"]++;
      return true;
    });
    method("TapProbe.Rows", "NSObject", "tableView:numberOfRowsInSection:", "q@:@q",
           [](const Id&, const sim::Args&) -> sim::Value { return int64_t(3); });
    method("TapProbe.Rows", "NSObject", "tableView:cellForRowAtIndexPath:", "@@:@@", [](const Id&, const sim::Args& a) -> sim::Value {
      Id cell = send(a[0].asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"row", a[1]}).asObject();
      int64_t row = send(a[1].asObject(), "row").asInt();
      send(send(cell, "textLabel").asObject(), "setText:", {"Person " + std::to_string(row)});
      if (!cell->associated(&kHeart).asObject()) {
        Id heart = sim::ui::createView("UIImageView", rectMake(330, 7, 30, 30));
        send(heart, "setUserInteractionEnabled:", {true});
        send(heart, "setIsAccessibilityElement:", {true});
        send(heart, "setAccessibilityLabel:", {"Favourite"});
        send(heart, "setAccessibilityTraits:", {sim::kTraitButton});
        Id tap = send(sim::makeObject("UITapGestureRecognizer"), "initWithTarget:action:", {probe(), "hearted:"}).asObject();
        send(heart, "addGestureRecognizer:", {tap});
        sim::ui::add(send(cell, "contentView").asObject(), heart);
        cell->setAssociated(&kHeart, heart);
        // The row's texts and its heart are elements of their own.
        send(cell, "setIsAccessibilityElement:", {false});
      }
      send(cell->associated(&kHeart).asObject(), "setAccessibilityIdentifier:", {"heart." + std::to_string(row)});
      return cell;
    });
    method("TapProbe.Rows", "NSObject", "tableView:didSelectRowAtIndexPath:", "v@:@@", [](const Id&, const sim::Args&) -> sim::Value {
      counts()["didSelect"]++;
      return {};
    });
  }
  static Id target = sim::makeObject("TapProbe.Target");
  return target;
}

Id tagged(Stage& st, const Id& parent, const char* title, const char* tag, const sim::Rect& r, const char* action) {
  Id b = st.button(parent, title, r);
  send(b, "setAccessibilityIdentifier:", {tag});
  send(b, "addTarget:action:forControlEvents:", {probe(), action, sim::kEventTouchUpInside});
  return b;
}

struct TapStage : Stage {
  Id sw, table, rows;
  TapStage() {
    probe();
    counts().clear();
    tagged(*this, root, "Save", "save", rectMake(20, 60, 120, 44), "hit:");
    sw = view(root, rectMake(200, 60, 51, 31), "UISwitch");
    send(sw, "setAccessibilityIdentifier:", {"remember"});
    send(sw, "addTarget:action:forControlEvents:", {probe(), "flip:", sim::kEventValueChanged});
    Id gone = tagged(*this, root, "Gone", "gone", rectMake(20, 110, 120, 44), "gone:");
    send(gone, "setEnabled:", {false});
    tagged(*this, root, "Covered", "covered", rectMake(200, 110, 120, 44), "covered:");
    Id lid = view(root, rectMake(190, 100, 150, 70));
    send(lid, "setBackgroundColor:", {send(cls("UIColor"), "redColor")});
    send(lid, "setIsAccessibilityElement:", {true});
    send(lid, "setAccessibilityLabel:", {"Banner"});
    tagged(*this, root, "Far", "far", rectMake(20, 2000, 120, 44), "far:");
    tagged(*this, root, "Twin", "twin", rectMake(20, 160, 80, 44), "twin:");
    tagged(*this, root, "Twin", "twin", rectMake(110, 160, 80, 44), "twin:");
    Id scroll = view(root, rectMake(200, 170, 180, 60), "UIScrollView");
    send(scroll, "setAccessibilityIdentifier:", {"scroller"});
    send(scroll, "setContentSize:", {sim::Size{180, 600}});
    tagged(*this, scroll, "Inner", "inner", rectMake(10, 10, 100, 40), "inner:");
    Id activating = view(root, rectMake(20, 220, 120, 44), "TapProbe.Activating");
    send(activating, "setIsAccessibilityElement:", {true});
    send(activating, "setAccessibilityLabel:", {"Activating"});
    send(activating, "setAccessibilityTraits:", {sim::kTraitButton});
    Id tile = view(root, rectMake(20, 270, 120, 44));
    send(tile, "setIsAccessibilityElement:", {true});
    send(tile, "setAccessibilityLabel:", {"Tile"});
    send(tile, "setAccessibilityTraits:", {sim::kTraitButton});
    send(tile, "addGestureRecognizer:",
         {send(sim::makeObject("UITapGestureRecognizer"), "initWithTarget:action:", {probe(), "tapped:"}).asObject()});
    Id card = view(root, rectMake(200, 270, 150, 44));
    send(card, "setIsAccessibilityElement:", {true});
    send(card, "setAccessibilityLabel:", {"Card"});
    Id call = send(sim::makeObject("UIAccessibilityCustomAction"), "initWithName:actionHandler:",
                   {"Call", sim::Block([](const sim::Args&) -> sim::Value {
                      counts()["call"]++;
                      return true;
                    })})
                  .asObject();
    Id refuse = send(sim::makeObject("UIAccessibilityCustomAction"), "initWithName:actionHandler:",
                     {"Refuse", sim::Block([](const sim::Args&) -> sim::Value { return false; })})
                    .asObject();
    send(card, "setAccessibilityCustomActions:", {sim::List{call, refuse}});
    table = send(sim::makeObject("UITableView"), "initWithFrame:style:", {rectMake(0, 330, 390, 300), int64_t(0)}).asObject();
    send(table, "registerClass:forCellReuseIdentifier:", {cls("UITableViewCell"), "row"});
    rows = sim::makeObject("TapProbe.Rows");
    send(table, "setDataSource:", {rows});
    send(table, "setDelegate:", {rows});
    add(root, table);
    sim::ui::layoutNow();
    runUntilSettled();
  }
  // The id of the element the reader names with this label (first match).
  std::string idOf(const std::string& label) {
    QBScreenRef screen = QBRead();
    for (const QBElementRef& e : screen->affordances())
      if (e->label() == label) return e->eid();
    return "";
  }
};

// Every case: the reply's "ok" and "via", and what the app saw. A refusal
// leaves every count at zero; a success adds exactly one action.
TEST(Tap, ZeroFalseSuccesses) {
  TapStage st;
  std::string personId = st.idOf("Person 1");
  std::string callId, refuseId;
  QBScreenRef screen = QBRead();
  for (const QBElementRef& e : screen->affordances())
    if (e->custom()) (e->label() == "Call" ? callId : refuseId) = e->eid();
  ASSERT_FALSE(personId.empty());
  ASSERT_FALSE(callId.empty());
  const struct {
    std::string id;
    bool ok;
    const char* via;         // for a success
    const char* error;       // the refusal's beginning
    const char* counted;     // the app's action for a success
  } cases[] = {
      {"save", true, "sendActions", "", "hit:"},
      {"remember", true, "switch", "", "flip:"},
      {personId, true, "select", "", "didSelect"},
      {"Activating", true, "activate", "", "activate"},
      {callId, true, "custom_action", "", "call"},
      {"Tile", true, "touch", "", "tapped:"},
      {"heart.2", true, "touch", "", "hearted:"},
      {"covered", false, "", "covered: 'covered' is under", ""},
      {"far", false, "", "not on screen: 'far'", ""},
      {"gone", false, "", "the element is disabled: 'gone'; nothing was done", ""},
      {"scroller", false, "", "'scroller' is a scroll container: scroll it, or tap an element in it", ""},
      {"twin", false, "", "'twin' matches 2 elements; the id is not resolved and nothing was done", ""},
      {"nobody", false, "", "no element matches 'nobody' (ids are this agent's own, 0.177.0)", ""},
      {refuseId, false, "", "the element did not take the action: '", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    counts().clear();
    QBJson r = qbtest::dispatch("tap " + c.id);
    sim::runLoopUntil([] { return false; }, 0.05);  // a touch's events have been delivered
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["ok"], c.ok) << r.dump();
    if (c.ok) {
      EXPECT_EQ(r["via"], c.via) << r.dump();
      EXPECT_EQ(total(), 1) << r.dump();
      EXPECT_EQ(counts()[c.counted], 1) << r.dump();
    } else {
      EXPECT_EQ(r.value("error", "").rfind(c.error, 0), 0u) << r.dump();
      // The custom action's handler ran and declined; nothing else did.
      EXPECT_EQ(total(), 0) << r.dump();
    }
  }
  EXPECT_EQ(sim::ui::touchesDown(), 0);
}

// A long id still resolves when an element has it; one longer than every
// name is refused, quoted cut, without touching the app.
TEST(Tap, LongIds) {
  TapStage st;
  const std::string longTag(70000, 't');
  tagged(st, st.root, "Long", longTag.c_str(), rectMake(200, 232, 120, 30), "hit:");
  sim::ui::layoutNow();
  counts().clear();
  QBJson r = qbtest::dispatch("tap " + longTag);
  EXPECT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  EXPECT_EQ(r["matched"], "id");  // the tag is its id
  EXPECT_EQ(counts()["hit:"], 1);

  for (const std::string& id : {longTag + "t", std::string(70000, 'u'), std::string(8u << 20, 'v')}) {
    SCOPED_TRACE(id.size());
    counts().clear();
    r = qbtest::dispatch("tap " + id);
    EXPECT_EQ(r, (QBJson{{"ok", false},
                         {"error", "no element matches '" + id.substr(0, 256) + "\u2026' (ids are this agent's own, 0.177.0)"}}));
    EXPECT_EQ(total(), 0);
  }
}

// The heart on a row fires its own recognizer by touch and leaves the row
// unselected; a switch tapped twice is back where it started.
TEST(Tap, HeartLeavesRowAndSwitchReturns) {
  TapStage st;
  QBJson r = qbtest::dispatch("tap heart.0");
  sim::runLoopUntil([] { return false; }, 0.05);
  EXPECT_EQ(r["via"], "touch") << r.dump();
  EXPECT_EQ(counts()["hearted:"], 1);
  EXPECT_EQ(counts()["didSelect"], 0);
  EXPECT_TRUE(send(st.table, "indexPathsForSelectedRows").isNil());

  bool before = send(st.sw, "isOn").asBool();
  EXPECT_EQ(qbtest::dispatch("tap remember")["via"], "switch");
  EXPECT_NE(send(st.sw, "isOn").asBool(), before);
  EXPECT_EQ(qbtest::dispatch("tap remember")["matched"], "id");
  EXPECT_EQ(send(st.sw, "isOn").asBool(), before);
  EXPECT_EQ(counts()["flip:"], 2);
}

// A row whose delegate has no did-select falls through to the touch, and
// the touch selects the row and calls the delegate as a finger would.
TEST(Tap, CellWithoutCallbackIsTouched) {
  TapStage st;
  // A delegate without the callback: selectCell declines.
  Id mute = sim::makeObject("NSObject");
  send(st.table, "setDelegate:", {mute});
  sim::ui::layoutNow();
  QBJson r = qbtest::dispatch("tap " + st.idOf("Person 0"));
  sim::runLoopUntil([] { return false; }, 0.05);
  EXPECT_EQ(r["via"], "touch") << r.dump();
  EXPECT_FALSE(send(st.table, "indexPathsForSelectedRows").isNil());
  // With the delegate back, the ladder's selection selects and tells it.
  send(st.table, "setDelegate:", {st.rows});
  sim::ui::clearEventLog();
  Id cell = send(st.table, "cellForRowAtIndexPath:", {send(cls("NSIndexPath"), "indexPathForRow:inSection:", {int64_t(1), int64_t(0)})}).asObject();
  ASSERT_TRUE(cell);
  EXPECT_TRUE(selectCell(cell));
  EXPECT_EQ(counts()["didSelect"], 1);
}

// The main thread freezes until the tap has given up waiting for it; when it
// thaws, the late part does nothing, so "did not answer" stays true.
TEST(TapChild, Frozen) {
  if (!qbtest::inChild()) GTEST_SKIP();
  TapStage st;
  QBJson reply = qbtest::whileMainFrozen([] { return QBTap("save"); }, 20);
  EXPECT_EQ(reply, (QBJson{{"ok", false}, {"error", "the main thread did not answer in 10 s"}}));
  sim::runLoopUntil([] { return false; }, 0.3);
  EXPECT_EQ(total(), 0);
}

TEST(Tap, FrozenMainThreadDoesNothingLate) {
  qbtest::ChildRun run = qbtest::runChild("TapChild.Frozen", "");
  EXPECT_TRUE(run.passed) << run.output;
}

// The app's own handler runs a nested loop for 12 s: the tap answers within
// its one limit that the main thread did not finish (it began, and may still
// take effect), and a driver is told not to take it for a plain refusal.
TEST(TapChild, HandlerPastTheLimit) {
  if (!qbtest::inChild()) GTEST_SKIP();
  Stage st;
  static bool ended = false;
  method("TapProbe.Slow", "NSObject", "slow:", "v@:@", [](const Id&, const sim::Args&) -> sim::Value {
    sim::runLoopUntil([] { return false; }, 12);
    ended = true;
    return {};
  });
  static Id target = sim::makeObject("TapProbe.Slow");
  Id b = st.button(st.root, "Slow", rectMake(20, 100, 200, 44));
  send(b, "addTarget:action:forControlEvents:", {target, "slow:", uint64_t(sim::kEventTouchUpInside)});
  sim::ui::layoutNow();
  // The reply is timed where it is made: this (main) thread stays inside the
  // handler's loop until it ends.
  double took = 0;
  QBJson r = qbtest::dispatch("tap Slow", &took);
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(r["running"], true) << r.dump();
  EXPECT_EQ(r.value("error", "").rfind("the main thread did not finish in 10 s:", 0), 0u) << r.dump();
  EXPECT_LT(took, 11.5);
  EXPECT_TRUE(sim::runLoopUntil([] { return ended; }, 5));
}

TEST(Tap, HandlerPastTheLimitAnswersWithinIt) {
  qbtest::ChildRun run = qbtest::runChild("TapChild.HandlerPastTheLimit", "");
  EXPECT_TRUE(run.passed) << run.output;
}

}  // namespace
