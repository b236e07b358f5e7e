// "action", "drag" and "longpress" on a small stage: the argument checks,
// the lookup's fallbacks, named actions as the app's handlers see them, and
// presses whose finger the stand-in's log records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/ui/events.h"
#include "support/dispatch.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

std::vector<std::string>& ran() {
  static std::vector<std::string> r;
  return r;
}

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
    for (auto& [k, v] : c.want.items()) EXPECT_EQ(r[k], v) << k << " in " << r.dump();
    EXPECT_EQ(ran(), c.ran);
  }
}

// A view with a long-press and a pan recognizer that count what they saw.
std::vector<int64_t>& states() {
  static std::vector<int64_t> s;
  return s;
}

TEST(Press, ChecksRefuseAndLongPressHoldsItsTime) {
  Stage st;
  method("PressProbe", "NSObject", "pressed:", "v@:@", [](const Id&, const sim::Args& a) -> sim::Value {
    states().push_back(send(a[0].asObject(), "state").asInt());
    return {};
  });
  static Id target = sim::makeObject("PressProbe");
  Id pad = st.button(st.root, "Pad", rectMake(40, 200, 200, 100));
  Id lp = send(sim::makeObject("UILongPressGestureRecognizer"), "initWithTarget:action:", {target, "pressed:"}).asObject();
  send(pad, "addGestureRecognizer:", {lp});
  sim::ui::layoutNow();
  const std::string hold = "longpress needs `hold_ms` from 0 to 10000", dest = "drag needs `id` and either `to` or `dx` and `dy`";
  struct Case {
    std::string text, error;
  };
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
  sim::ui::clearEventLog();
  states().clear();
  QBJson r = qbtest::dispatch("longpress {\"id\": \"Pad\"}");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["hold_ms"], 700);
  EXPECT_EQ(r["move_ms"], 0);
  EXPECT_EQ(r["from"], r["to"]);
  EXPECT_FALSE(r.contains("fp"));
  ASSERT_FALSE(states().empty());
  EXPECT_EQ(states().front(), 1);  // began while held
  EXPECT_EQ(states().back(), 3);   // ended when lifted
  std::vector<double> at;
  for (const auto& e : sim::ui::eventLog())
    if (e.kind == sim::ui::EventRecord::Kind::hid) at.push_back(e.at);
  ASSERT_GE(at.size(), 2u);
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
  QBJson r = qbtest::dispatch("drag {\"id\": \"pad\", \"dx\": 0, \"dy\": 300, \"hold_ms\": 0}");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["from"][0], r["to"][0]);
  EXPECT_EQ(r["to"][1].get<long>() - r["from"][1].get<long>(), 300);
  EXPECT_TRUE(r["fp"].is_string());
  EXPECT_FALSE(r.contains("changed"));
  EXPECT_EQ(sim::ui::touchesDown(), 0);
}

}  // namespace
