// "action", "drag" and "longpress" on a small stage: the argument checks,
// the lookup's fallbacks, named actions as the app's handlers see them, and
// presses whose finger the stand-in's log records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include "actions/drag.h"
#include "sim/loop.h"
#include "sim/swift.h"
#include "sim/ui/events.h"
#include "sim/ui/open_url.h"
#include "support/child_process.h"
#include "support/dispatch.h"
#include "support/agent_process.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

// Names of the custom actions whose handlers ran, in order. It is shared by the tests of this
// process, so each check clears it first.
std::vector<std::string>& ran() {
  static std::vector<std::string> r;
  return r;
}

// The handler records the name exactly as given, trailing blank included, and returns answer;
// false means that the app declined the action.
Id customAction(const std::string& name, bool answer) {
  sim::Value handler = sim::Block([name, answer](const sim::Args&) -> sim::Value {
    ran().push_back(name);
    return answer;
  });
  return send(sim::makeObject("UIAccessibilityCustomAction"), "initWithName:actionHandler:", {name, handler}).asObject();
}

// A row "Ada" with actions "Call " (a trailing blank), "Call" again and
// "Delete" (which declines); a plain "Note" label twice; a "Bare" button.
struct ActionStage : Stage {
  Id row;
  ActionStage() {
    row = label(root, "Ada", rectMake(20, 100, 200, 44));
    send(row, "setAccessibilityIdentifier:", {"row.ada"});
    // "Call " stands before "Call", so the recorded name shows which of the two ran.
    send(row, "setAccessibilityCustomActions:", {sim::List{customAction("Call ", true), customAction("Call", true), customAction("Delete", false)}});
    label(root, "Note", rectMake(20, 200, 100, 30));
    label(root, "Note", rectMake(20, 240, 100, 30));
    button(root, "Bare", rectMake(20, 300, 100, 44));
    sim::ui::layoutNow();
    ran().clear();
  }
};

TEST(Action, ArgumentsLookupAndNamedActions) {
  ActionStage st;
  struct Case {
    std::string text;
    QBJson want;  // the keys the reply must hold
    std::vector<std::string> ran;
  };
  // The first case asks for "Call" and expects the handler of "Call " alone: the trailing blank
  // does not count, and the first match wins. Refusals therefore list "Call" once. Case does
  // count, so "call" is refused. A declined "Delete" did run its handler, unlike the refusals
  // after it. The last inputs, 100000 nested brackets and bytes that are not UTF-8, must give the
  // ordinary argument error.
  std::vector<Case> cases = {
      {R"({"id": "row.ada", "action": "Call"})", {{"ok", true}, {"matched", "id"}, {"via", "accessibility"}}, {"Call "}},
      {R"({"id": "Ada", "action": "Delete"})",
       {{"ok", false}, {"matched", "text"}, {"error", "the element did not take the action 'Delete': 'Ada'"}}, {"Delete"}},
      {R"({"id": "row.ada", "action": "call"})",
       {{"ok", false}, {"actions", {"Call", "Delete"}}, {"error", "no action 'call' on 'row.ada'; nothing was done; its actions: Call, Delete"}}, {}},
      {R"({"id": "Bare", "action": "Call"})",
       {{"ok", false}, {"actions", QBJson::array()}, {"error", "no action 'Call' on 'Bare'; nothing was done; it has no named actions"}}, {}},
      {R"({"id": "Note", "action": "Call"})",
       {{"ok", false}, {"matched", "text"}, {"ambiguous", 2}, {"error", "'Note' matches 2 elements; the id is not resolved and nothing was done"}}, {}},
      {R"({"id": "row.ada"})", {{"ok", false}, {"error", "action needs `id` and `action`"}}, {}},
      {R"({"id": "", "action": "Call"})", {{"ok", false}, {"error", "action needs `id` and `action`"}}, {}},
      {R"(["row.ada", "Call"])", {{"ok", false}, {"error", "action needs `id` and `action`"}}, {}},
      {std::string(100000, '[') + std::string(100000, ']'), {{"ok", false}, {"error", "action needs `id` and `action`"}}, {}},
      {"\xff\xfe{", {{"ok", false}, {"error", "action needs `id` and `action`"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    ran().clear();
    QBJson r = qbtest::dispatch("action " + c.text);
    // A key missing from the reply reads as null here and so fails the comparison. Keys of the
    // reply that the case does not list are not checked.
    for (auto& [k, v] : c.want.items()) EXPECT_EQ(r[k], v) << k << " in " << r.dump();
    // Compares the whole list, so a second handler that ran, or one that ran during a refusal,
    // fails the case.
    EXPECT_EQ(ran(), c.ran);
  }
}

// The driver's text that a refusal quotes back (a link, an action's name, a
// destination id) is cut to its first 256 units, as an unknown id is: a
// request of 8 MiB gets a short reply.
TEST(Echoes, RefusalsQuoteAtMost256Units) {
  ActionStage st;
  // 300 letters are past the limit, so a quote keeps 256 of them and adds an ellipsis. The two
  // labels use another letter, so that looking up the long button does not match them too.
  const std::string longer(300, 'x'), cut = std::string(256, 'x') + "\u2026";
  const std::string shared(300, 'n'), sharedCut = std::string(256, 'n') + "\u2026";
  st.label(st.root, shared, rectMake(20, 400, 300, 30));
  st.label(st.root, shared, rectMake(20, 440, 300, 30));
  // Lies at y 2000 so that the last drag finds its destination but cannot use it; the reply must
  // then cut to_id as well.
  st.button(st.root, longer, rectMake(20, 2000, 300, 44));  // off screen
  sim::ui::layoutNow();
  // The ids looked up end in "!", which makes them match nothing. The mark is character 301, so
  // the quoted text is the same as for the button's own name.
  const std::string noMatch = "no element matches '" + cut + "' (ids are this agent's own, 0.177.0)";
  auto json = [](const QBJson& args) { return args.dump(); };
  const struct {
    std::string command;
    QBJson want;  // the keys the reply must hold
  } cases[] = {
      {"deeplink " + longer, {{"error", "deeplink: '" + cut + "' is not a URL"}}},
      {"deeplink " + longer + ":/path", {{"error", "deeplink: the app has no URL scheme '" + cut + "' (its schemes: none)"}}},
      {"deeplink " + std::string(8u << 20, 'x') + ":", {{"error", "deeplink: the app has no URL scheme '" + cut + "' (its schemes: none)"}}},
      {"action " + json({{"id", "row.ada"}, {"action", longer}}),
       {{"error", "no action '" + cut + "' on 'row.ada'; nothing was done; its actions: Call, Delete"}}},
      {"action " + json({{"id", "row.ada"}, {"action", std::string(8u << 20, 'x')}}),
       {{"error", "no action '" + cut + "' on 'row.ada'; nothing was done; its actions: Call, Delete"}}},
      {"action " + json({{"id", longer + "!"}, {"action", "Call"}}), {{"error", noMatch}}},
      {"action " + json({{"id", shared}, {"action", "Call"}}),
       {{"ambiguous", 2}, {"error", "'" + sharedCut + "' matches 2 elements; the id is not resolved and nothing was done"}}},
      {"longpress " + json({{"id", longer + "!"}}), {{"error", noMatch}}},
      {"drag " + json({{"id", "row.ada"}, {"to", longer + "!"}}), {{"error", noMatch}, {"to_id", cut}}},
      {"drag " + json({{"id", "row.ada"}, {"to", longer}}), {{"matched", "text"}, {"to_id", cut}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 60));
    sim::ui::clearEventLog();
    ran().clear();
    QBJson r = qbtest::dispatch(c.command);
    EXPECT_EQ(r["ok"], false);
    for (auto& [k, v] : c.want.items()) EXPECT_EQ(r[k], v) << k << " in " << r.dump().substr(0, 600);
    // Bounds the whole reply and not just the error, so a long argument copied into some other key
    // fails as well, even for the commands of 8 MiB.
    EXPECT_LT(r.dump().size(), 2000u);
    EXPECT_TRUE(ran().empty());
    EXPECT_TRUE(sim::ui::eventLog().empty()) << "a refusal touched the app";
  }
}

// A view with a long-press and a pan recognizer that count what they saw.
std::vector<int64_t>& states() {
  // States of the recognizer at each call of its action, in order.
  static std::vector<int64_t> s;
  return s;
}

TEST(Press, ChecksRefuseAndLongPressHoldsItsTime) {
  Stage st;
  // The type string describes a method that returns nothing and takes one object after the
  // receiver and selector; a[0] is that object, the recognizer.
  method("PressProbe", "NSObject", "pressed:", "v@:@", [](const Id&, const sim::Args& a) -> sim::Value {
    states().push_back(send(a[0].asObject(), "state").asInt());
    return {};
  });
  // Static, so the target outlives the stage and the recognizer that calls it.
  static Id target = sim::makeObject("PressProbe");
  Id pad = st.button(st.root, "Pad", rectMake(40, 200, 200, 100));
  Id lp = send(sim::makeObject("UILongPressGestureRecognizer"), "initWithTarget:action:", {target, "pressed:"}).asObject();
  send(pad, "addGestureRecognizer:", {lp});
  sim::ui::layoutNow();
  const std::string hold = "longpress needs `hold_ms` from 0 to 10000", dest = "drag needs `id` and either `to` or `dx` and `dy`";
  struct Case {
    std::string text, error;
  };
  // hold_ms must be a whole number within its range: 10001 and -1 lie just outside, and a
  // fraction, a boolean and a string are refused too. A drag takes either a destination or both
  // distances, not a mix and not one alone. 1e999 is too large for a double and fails while the
  // JSON is read, whereas 1e300 further down is a valid number and fails as a distance.
  std::vector<Case> cases = {
      {"longpress {\"id\": \"Pad\", \"hold_ms\": 10001}", hold},
      {"longpress {\"id\": \"Pad\", \"hold_ms\": -1}", hold},
      {"longpress {\"id\": \"Pad\", \"hold_ms\": 2.5}", hold},
      {"longpress {\"id\": \"Pad\", \"hold_ms\": true}", hold},
      {"longpress {\"id\": \"Pad\", \"hold_ms\": \"5\"}", hold},
      {"longpress {\"hold_ms\": 5}", "longpress needs `id`"},
      {"longpress Pad", "longpress needs its arguments as one JSON object"},
      {"drag {\"id\": \"Pad\", \"to\": \"Pad\", \"dx\": 1, \"dy\": 2}", dest},
      {"drag {\"id\": \"Pad\", \"dx\": 1}", dest},
      {"drag {\"id\": \"Pad\", \"dx\": true, \"dy\": 2}", dest},
      {"drag {\"id\": \"Pad\", \"dx\": 1e999, \"dy\": 2}", "drag needs its arguments as one JSON object"},
      {"drag {\"id\": \"Pad\", \"dx\": \"1\", \"dy\": 2}", dest},
      {"drag {\"id\": \"Pad\"}", dest},
      {"drag {\"id\": \"Pad\", \"to\": \"Nowhere\"}", "no element matches 'Nowhere' (ids are this agent's own, 0.177.0)"},
      {"drag " + std::string(5000, '{'), "drag needs its arguments as one JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    sim::ui::clearEventLog();
    QBJson r = qbtest::dispatch(c.text);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], c.error);
    EXPECT_TRUE(sim::ui::eventLog().empty()) << "a refusal touched the app";
  }
  // A finger stays on the screen: a drag that would leave it is refused,
  // naming the screen's bounds, however far; and a disabled control takes
  // no press or drag, as it takes no tap.
  Id off = st.button(st.root, "Off", rectMake(40, 400, 100, 44));
  send(off, "setEnabled:", {false});
  sim::ui::layoutNow();
  // The tap's refusal is kept as the text that the press and the drag of the same control must
  // give.
  const std::string disabled = qbtest::dispatch("tap Off").value("error", "");
  // An empty text would pass each prefix check below, so its content is checked here first.
  EXPECT_NE(disabled.find("disabled"), std::string::npos) << disabled;
  // The errors are prefixes, since the text goes on with the screen's bounds. Distances are in
  // pixels, three to a point: from Pad's middle at x 140 points, or 420 pixels, a dx of 1170 would
  // end at 1590.
  const struct {
    std::string text, error;
  } refused[] = {
      {"drag {\"id\": \"Pad\", \"dx\": 1e300, \"dy\": 0}", "off screen: the drag would take the finger off the screen [0,0]["},
      {"drag {\"id\": \"Pad\", \"dx\": 0, \"dy\": -99999999}", "off screen: the drag would take the finger off the screen [0,0]["},
      {"drag {\"id\": \"Pad\", \"dx\": 1170, \"dy\": 0}", "off screen: the drag would take the finger off the screen [0,0]["},
      {"longpress {\"id\": \"Off\"}", disabled},
      {"drag {\"id\": \"Off\", \"dx\": 0, \"dy\": 30}", disabled},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    sim::ui::clearEventLog();
    QBJson r = qbtest::dispatch(c.text);
    EXPECT_EQ(r["ok"], false) << r.dump();
    // rfind from position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(r.value("error", "").rfind(c.error, 0), 0u) << r.dump();
    EXPECT_TRUE(sim::ui::eventLog().empty()) << "a refusal touched the app";
  }
  // A destination that is not found, or not on screen, names the "to" id it was given.
  st.button(st.root, "Far", rectMake(40, 2000, 100, 44));
  sim::ui::layoutNow();
  sim::ui::clearEventLog();
  QBJson lost = qbtest::dispatch("drag {\"id\": \"Pad\", \"to\": \"Nowhere\"}");
  EXPECT_EQ(lost["to_id"], "Nowhere") << lost.dump();
  QBJson far = qbtest::dispatch("drag {\"id\": \"Pad\", \"to\": \"Far\"}");
  EXPECT_EQ(far["to_id"], "Far") << far.dump();
  EXPECT_EQ(far["matched"], "text");  // found by its label among all elements
  EXPECT_EQ(far["error"].get<std::string>().rfind("not on screen:", 0), 0u) << far.dump();
  EXPECT_TRUE(sim::ui::eventLog().empty());
  // Cleared so that the states and finger events read below belong to this one press.
  sim::ui::clearEventLog();
  states().clear();
  QBJson r = qbtest::dispatch("longpress {\"id\": \"Pad\"}");
  EXPECT_EQ(r["ok"], true) << r.dump();
  // The default when the request names no hold_ms. UIKit's long press needs 0.5 s by default, so
  // 700 ms is enough for it to begin.
  EXPECT_EQ(r["hold_ms"], 700);
  EXPECT_EQ(r["move_ms"], 0);
  EXPECT_EQ(r["from"], r["to"]);
  EXPECT_FALSE(r.contains("fp"));
  ASSERT_FALSE(states().empty());
  EXPECT_EQ(states().front(), 1);  // began while held
  EXPECT_EQ(states().back(), 3);   // ended when lifted
  // Times in seconds of the finger's events, the first being the touch and the last the lift.
  std::vector<double> at;
  for (const auto& e : sim::ui::eventLog())
    if (e.kind == sim::ui::EventRecord::Kind::hid) at.push_back(e.at);
  ASSERT_GE(at.size(), 2u);
  // 10 ms less than the 700 ms hold, to allow for small differences in timing.
  EXPECT_GE(at.back() - at.front(), 0.69);
  EXPECT_EQ(sim::ui::touchesDown(), 0);
}

TEST(Press, DragByDistanceMovesInPixels) {
  Stage st;
  Id pad = st.view(st.root, rectMake(40, 200, 200, 100));
  send(pad, "setIsAccessibilityElement:", {true});
  send(pad, "setAccessibilityIdentifier:", {"pad"});
  send(pad, "addGestureRecognizer:", {sim::makeObject("UIPanGestureRecognizer")});
  sim::ui::layoutNow();
  // hold_ms 0 drags without first resting on the view. The 300 pixels asked for are 100 points on
  // this stage, and the reply must give the distance in pixels.
  QBJson r = qbtest::dispatch("drag {\"id\": \"pad\", \"dx\": 0, \"dy\": 300, \"hold_ms\": 0}");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["from"][0], r["to"][0]);
  EXPECT_EQ(r["to"][1].get<long>() - r["from"][1].get<long>(), 300);
  EXPECT_TRUE(r["fp"].is_string());
  EXPECT_FALSE(r.contains("changed"));
  EXPECT_EQ(sim::ui::touchesDown(), 0);
}

// A row read as one element that holds drag handles inside its frame.
struct HandleStage : Stage {
  Id row;
  std::vector<Id> handles;
  explicit HandleStage(int count) {
    row = view(root, rectMake(0, 200, 390, 60));
    // The element that a lookup of "row.family" finds. It covers the full row, and the handles are
    // its siblings in the container's list, tied to it by position alone.
    Id whole = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {row}).asObject();
    send(whole, "setAccessibilityLabel:", {"Family"});
    send(whole, "setAccessibilityIdentifier:", {"row.family"});
    send(whole, "setAccessibilityTraits:", {sim::kTraitButton});
    send(whole, "setAccessibilityFrameInContainerSpace:", {rectMake(0, 0, 390, 60)});
    sim::List elements{whole};
    for (int i = 0; i < count; i++) {
      // Each handle is 40 wide with a gap of 4: the first spans 300 to 340 and the second 344 to
      // 384, inside the row's 390. A third would end at 428, outside the row.
      Id h = view(row, rectMake(300 + 44 * i, 8, 40, 44));
      send(h, "setIsAccessibilityElement:", {true});
      send(h, "setAccessibilityIdentifier:", {"grip." + std::to_string(i)});
      send(h, "addGestureRecognizer:", {sim::makeObject("UIPanGestureRecognizer")});
      handles.push_back(h);
      elements.push_back(h);
    }
    // The explicit list decides what accessibility reads from the row and in which order: the
    // whole first, then the handles.
    send(row, "setAccessibilityElements:", {elements});
    sim::ui::layoutNow();
  }
};

TEST(Press, DragHandlesInsideTheTarget) {
  {
    // Each stage has a block of its own, so the first is gone before the second adds a row with
    // the same ids.
    HandleStage st(1);
    QBJson r = qbtest::dispatch("drag {\"id\": \"row.family\", \"dx\": 0, \"dy\": 150, \"hold_ms\": 0}");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["handle"], "grip.0");
    // The handle's middle is at 320, 230 points, times three pixels per point. The row's middle
    // would be 585, 690, so x alone tells the two apart.
    EXPECT_EQ(r["from"], (QBJson{960, 690})) << "the handle's middle, not the row's";
  }
  {
    HandleStage st(2);
    sim::ui::clearEventLog();
    QBJson r = qbtest::dispatch("drag {\"id\": \"row.family\", \"dx\": 0, \"dy\": 150}");
    // Compares the entire reply, so an extra key fails as well. With two handles the drag must not
    // choose one; it names both and leaves the screen alone.
    EXPECT_EQ(r, (QBJson{{"ok", false}, {"matched", "id"}, {"ambiguous", 2}, {"ids", {"grip.0", "grip.1"}},
                         {"error", "'row.family' holds 2 drag handles; nothing was done; name one by its id: grip.0, grip.1"}}));
    EXPECT_TRUE(sim::ui::eventLog().empty());
  }
}

// The main thread answers the lookup and the finger-down, then stops
// answering mid-drag: the drag gives the bridge's reply, and once the main
// thread wakes the finger is lifted.
TEST(PressChild, FrozenMidDrag) {
  if (qbtest::childCase() != "frozen") GTEST_SKIP() << "runs in a child process";
  Stage st;
  Id pad = st.view(st.root, rectMake(40, 200, 200, 100));
  send(pad, "setIsAccessibilityElement:", {true});
  send(pad, "setAccessibilityIdentifier:", {"pad"});
  send(pad, "addGestureRecognizer:", {sim::makeObject("UIPanGestureRecognizer")});
  sim::ui::layoutNow();
  sim::ui::clearEventLog();
  QBJson reply;
  std::atomic<bool> done{false};
  // The drag runs on a second thread because it waits for the main thread, which is the one
  // running this test.
  std::thread t([&] {
    reply = QBDrag("{\"id\": \"pad\", \"dx\": 0, \"dy\": 300, \"hold_ms\": 0}");
    done = true;
  });
  // Running the loop lets the main thread serve the lookup and the touch, and it stops as soon as
  // the finger is down.
  ASSERT_TRUE(sim::runLoopUntil([] { return sim::ui::touchesDown() == 1; }, 5));
  // This wait does not run the loop, so the drag's next step gets no answer. Its 20 seconds leave
  // room for the 10 that the drag waits before it gives up.
  qbtest::waitFor([&] { return done.load(); }, 20);  // the main thread is frozen meanwhile
  // The reply is written on the other thread, so it is read after the join.
  t.join();
  EXPECT_EQ(reply["ok"], false) << reply.dump();
  EXPECT_EQ(reply["matched"], "id") << reply.dump();
  EXPECT_EQ(reply["running"], true) << reply.dump();
  EXPECT_EQ(reply.value("error", "").rfind("the main thread did not answer in 10 s with the finger down:", 0), 0u)
      << reply.dump();
  // The lift needs the main thread and can happen once the loop runs again.
  EXPECT_TRUE(sim::runLoopUntil([] { return sim::ui::touchesDown() == 0; }, 2));
  // Work left over from the drag must not put the finger down again after the lift.
  EXPECT_FALSE(sim::runLoopUntil([] { return sim::ui::touchesDown() != 0; }, 0.3));
}

TEST(Press, FrozenMainThreadMidDragLeavesNoFingerDown) {
  // The name "frozen" must equal the one that the child test checks. Otherwise the child skips its
  // body, and GoogleTest does not count a skip as a failure. The 60 seconds cover the drag's 10
  // second wait with room to spare.
  qbtest::ChildCaseRun run = qbtest::runChildCase("PressChild.FrozenMidDrag", "frozen", {}, 60);
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.status, 0) << run.output;
}

// Tapping a link of a text (a link rotor's item holding its URL) opens it
// through the system and waits for the answer; a link of no scheme of the
// app's is refused with nothing opened.
TEST(Tap, LinksOpenThroughTheSystem) {
  Stage st;
  Id text = st.label(st.root, "Read the site or write to us", rectMake(20, 300, 350, 40));
  std::vector<Id> links;
  for (auto [label, url] : {std::pair{"site", "https://example.org/site"}, std::pair{"write", "mailto:ada@example.org"}}) {
    Id link = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {text}).asObject();
    send(link, "setAccessibilityLabel:", {label});
    // links.size() is still the index of the link being made, so the first starts at x 20 and the
    // second at 170, side by side within the text.
    send(link, "setAccessibilityFrameInContainerSpace:", {rectMake(20.0 + 150 * double(links.size()), 0, 100, 40)});
    // The URL sits in a field of the element itself; its label holds nothing but the visible word.
    sim::swift::setField(link, "UIAccessibilityElement", "link", sim::swift::url(url));
    links.push_back(link);
  }
  // The rotor steps from the text to each link in turn, then finds none.
  sim::Block search([links](const sim::Args& a) -> sim::Value {
    Id current = send(send(a[0].asObject(), "currentItem").asObject(), "targetElement").asObject();
    // Any item other than the two links, such as the text itself, starts the search at the first
    // link. After the second, next is 2 and the empty value ends the search, without which a
    // caller stepping through the links would not stop.
    size_t next = current == links[0] ? 1 : current == links[1] ? 2 : 0;
    if (next >= links.size()) return sim::Value();
    return send(sim::makeObject("UIAccessibilityCustomRotorItemResult"), "initWithTargetElement:targetRange:", {links[next], sim::Value()});
  });
  Id rotor = send(sim::makeObject("UIAccessibilityCustomRotor"), "initWithSystemType:itemSearchBlock:", {sim::kRotorLink, sim::Value(search)}).asObject();
  send(text, "setAccessibilityCustomRotors:", {sim::Value(sim::List{rotor})});
  sim::ui::layoutNow();
  sim::ui::clearOpenedURLs();
  // A link is addressed by the path of its text followed by its own label.
  QBJson site = qbtest::dispatch("tap UIViewController > UILabel[0] › site");
  EXPECT_EQ(site, (QBJson{{"ok", true}, {"matched", "id"}, {"via", "open_link"}}));
  QBJson mail = qbtest::dispatch("tap UIViewController > UILabel[0] › write");
  // The app declares no schemes, so mailto is refused before the system is asked, while the https
  // link above was handed over.
  EXPECT_EQ(mail, (QBJson{{"ok", false}, {"error", "deeplink: the app has no URL scheme 'mailto' (its schemes: none)"}, {"matched", "id"}}));
  // Counts both taps: the site's URL was opened once and the refused link added nothing.
  ASSERT_EQ(sim::ui::openedURLs().size(), 1u);
  EXPECT_EQ(sim::ui::openedURLs()[0].url, "https://example.org/site");
  // Nothing opens it: the tap is refused, not reported as done.
  sim::ui::setOpenURLCompletionDelay(-1);
  QBJson late = qbtest::dispatch("tap UIViewController > UILabel[0] › site");
  // Reset before the check, so that the delay does not carry over into later tests.
  sim::ui::setOpenURLCompletionDelay(0);
  EXPECT_EQ(late, (QBJson{{"ok", false}, {"error", "the link did not open: the system did not answer in 5 s"}, {"matched", "id"}}));
}

}  // namespace
