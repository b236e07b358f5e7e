// Actions in motion on the sample app, judged by the app's state afterwards:
// each acting command during a push, during a dismissal, at once with itself
// on another target, at once with a scroll of its list, and with the main
// thread frozen past its limit. An "ok" must mean the app did it; anything
// else must leave the app as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;
using qbtest::AgentProcess;

const std::string kContacts = "SampleApp.ContactsViewController";
const std::string kDetail = "SampleApp.ContactDetailViewController";

bool ok(const json& r) { return r.is_object() && r.value("ok", false) == true; }

void settle(const AgentProcess& app) { app.send("settle 120 8000"); }

std::string screenKey(const AgentProcess& app) {
  json s = app.send("screen");
  return s.value("key", std::string("?"));
}

// Back to the contact list's top, as a person would go, before a reading.
void home(const AgentProcess& app) {
  settle(app);
  for (int i = 0; i < 3 && screenKey(app) != kContacts; i++) {
    app.send("back");
    settle(app);
  }
  app.send("scroll contacts.list 0 -99999");
  settle(app);
}

const json* entry(const json& reading, const std::string& id) { return qbtest::affordance(reading, id); }

// The contact rows the list shows.
std::vector<std::string> rows(const json& reading) {
  std::vector<std::string> out;
  for (const json& e : reading.value("affordances", json::array()))
    if (e.value("tier", 0) == 3 && e.value("label", json()).is_string() && e.value("id", "") == e.value("label", ""))
      out.push_back(e["id"]);
  return out;
}

// One acting command of the table: where it starts, what it is, the same on
// another target, the state it changes (read on its screen, without moving
// it), and how each disturbance is made around it.
struct Act {
  const char* name = "";
  std::vector<std::string> setup;  // from launch to the command's screen, each followed by a settle
  std::string command, other;
  // The part of the app's state the command (0) or the other (1) changes.
  std::function<std::string(const AgentProcess&, int)> state;
  // When both ran at once: how many of the two may have done their part
  // (one of two long presses opens its menu, the other then finds it covered).
  int bothAtMost = 2;
  // A push: from the command's screen, leave to where the push starts, then
  // the command that starts it; the command is sent as it animates.
  std::vector<std::string> leave;
  std::string push = "deeplink sample://contact/12";
  // Back to the command's screen after a disturbance moved away (a refused
  // "back" where there is nothing to go back to changes nothing).
  std::vector<std::string> toScreen = {"back"};
  // Presents something over the command's screen; "back" then dismisses it
  // and the command is sent as it animates. None: no dismissal case.
  std::string present = "tap contacts.add";
};

std::string heart(const AgentProcess& app, int which) {
  home(app);
  json reading = app.send("affordances");
  const json* e = entry(reading, which == 0 ? "contacts.favourite.2" : "contacts.favourite.3");
  return e ? (e->value("selected", false) ? "selected" : "plain") : "missing";
}

std::string contactShown(const AgentProcess& app, int which) {
  home(app);
  std::vector<std::string> shown = rows(app.send("affordances"));
  std::string name = which == 0 ? "Ben Berg" : "Clara Berg";
  return std::find(shown.begin(), shown.end(), name) != shown.end() ? "listed" : "gone";
}

std::string topRow(const AgentProcess& app, int) {
  settle(app);
  std::vector<std::string> shown = rows(app.send("affordances"));
  return shown.empty() ? "" : shown.front();
}

// A whole-list reading changes nothing: the list is put back where it was.
std::string listed(const AgentProcess& app, int which) { return topRow(app, which); }

std::string menuUp(const AgentProcess& app, int) {
  settle(app);
  json r = app.send("affordances");
  bool up = r.contains("front") && r["front"].is_object() && r["front"].value("kind", "") == "sheet";
  if (up) {
    app.send("back");  // closes it through its Cancel, for the next reading
    settle(app);
  }
  return up ? "menu" : "none";
}

std::string searched(const AgentProcess& app, int) {
  home(app);
  std::vector<std::string> shown = rows(app.send("affordances"));
  std::string out;
  for (const std::string& r : shown) out += r + ";";
  return out;
}

std::string where(const AgentProcess& app, int) {
  settle(app);
  std::string key = screenKey(app);
  // The list screen must show its rows: a screen left empty is no screen.
  if (key == kContacts && rows(app.send("affordances")).empty()) return key + " (empty)";
  return key;
}

std::string page(const AgentProcess& app, int) {
  settle(app);
  json reading = app.send("affordances");
  const json* e = entry(reading, "detail.photos");
  return e ? std::to_string(e->value("page", -1)) : "missing";
}

std::string groupOrder(const AgentProcess& app, int) {
  settle(app);
  std::string out;
  for (const json& e : app.send("affordances").value("affordances", json::array()))
    if (e.value("id", "").rfind("Reorder ", 0) == 0) out += e["id"].get<std::string>() + ";";
  return out;
}

void PrintTo(const Act& a, std::ostream* os) { *os << a.name; }

Act row(const char* name, std::vector<std::string> setup, std::string command, std::string other,
        std::string (*state)(const AgentProcess&, int), int bothAtMost = 2) {
  Act a;
  a.name = name;
  a.setup = std::move(setup);
  a.command = std::move(command);
  a.other = std::move(other);
  a.state = state;
  a.bothAtMost = bothAtMost;
  return a;
}

const std::vector<Act>& acts() {
  static const std::vector<Act> table = [] {
    std::vector<Act> t = {
        row("tap", {}, "tap contacts.favourite.2", "tap contacts.favourite.3", heart),
        row("longpress", {}, "longpress {\"id\": \"Ben Berg\"}", "longpress {\"id\": \"Clara Berg\"}", menuUp, 1),
        row("type", {}, "type id=contacts.search Greta", "type id=contacts.search Hugo", searched),
        row("scroll", {}, "scroll contacts.list 0 900", "scroll contacts.list 0 450", topRow),
        row("action",
         {},
         "action {\"id\": \"Ben Berg\", \"action\": \"Delete\"}",
         "action {\"id\": \"Clara Berg\", \"action\": \"Delete\"}",
         contactShown),
        row("list", {}, "list contacts.list", "list contacts.list", listed),
        row("deeplink", {}, "deeplink sample://contact/42", "deeplink sample://contact/7", where),
        row("back", {"tap Ben Berg"}, "back", "back", where, 1),
        row("page", {"tap Ben Berg"}, "scroll detail.photos 300 0", "scroll detail.photos 300 0", page),
        row("drag",
         {"tap tab.settings", "tap settings.groups"},
         "drag {\"id\": \"Reorder Family\", \"to\": \"Work\", \"hold_ms\": 100}",
         "drag {\"id\": \"Reorder Book club\", \"to\": \"Neighbours\", \"hold_ms\": 100}",
         groupOrder),
    };
    for (Act& a : t) {
      if (std::string(a.name) == "back" || std::string(a.name) == "page") {
        a.leave = {"back"};
        a.push = "tap Ben Berg";
        a.toScreen = {};
        a.present = "tap detail.share";
      } else if (std::string(a.name) == "drag") {
        a.leave = {"back"};
        a.push = "tap settings.groups";
        a.toScreen = {};
        a.present = "";
      }
    }
    return t;
  }();
  return table;
}

std::unique_ptr<AgentProcess> start(const Act& act) {
  auto app = std::make_unique<AgentProcess>(
      std::map<std::string, std::string>{{"SAMPLE_DEBUG", "1"}, {"QUOBEL_SOFT_KEYBOARD", "off"}});
  if (!app->ready()) return app;
  settle(*app);
  for (const std::string& step : act.setup) {
    app->send(step);
    settle(*app);
  }
  return app;
}

// The two replies of two commands sent at the same moment by two clients.
std::pair<json, json> atOnce(const AgentProcess& app, const std::string& a, const std::string& b) {
  json ra, rb;
  std::thread other([&] { rb = app.send(b); });
  ra = app.send(a);
  other.join();
  return {ra, rb};
}

// The one judgement: a reply that says ok changed the command's part of the
// state; any other reply left it as it was.
void judge(const json& reply, const std::string& before, const std::string& after) {
  if (ok(reply)) {
    EXPECT_NE(after, before) << "ok, yet nothing changed: " << reply.dump();
  } else {
    EXPECT_EQ(after, before) << "refused, yet the app changed: " << reply.dump();
  }
}

// A reading that scrolls (a whole list) is judged by what it gives and by
// the list being back where it was.
void judgeReading(const json& reply, const std::string& before, const std::string& after) {
  EXPECT_EQ(after, before) << reply.dump();
  if (ok(reply)) {
    EXPECT_EQ(reply["list"]["count"], 200) << reply.dump();
  }
}

// Whether the act's state is read by this reader.
bool readBy(const Act& act, std::string (*reader)(const AgentProcess&, int)) {
  auto* f = act.state.target<std::string (*)(const AgentProcess&, int)>();
  return f && *f == reader;
}

class Motion : public ::testing::TestWithParam<Act> {};

// During a push (a link pushes a contact as the command arrives) and during
// a dismissal (the new-contact sheet swiped down as it arrives): the command
// waits for the interface to be still, then acts on what is there.
TEST_P(Motion, DuringAPushAndADismissal) {
  const Act& act = GetParam();
  auto steps = [](const AgentProcess& app, const std::vector<std::string>& list) {
    for (const std::string& step : list) {
      app.send(step);
      settle(app);
    }
  };
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      SCOPED_TRACE("during a push");
      auto app = start(act);
      ASSERT_TRUE(app->ready()) << app->log();
      std::string before = act.state(*app, 0);
      steps(*app, act.leave);
      ASSERT_TRUE(ok(app->send(act.push)));
      json reply = app->send(act.command);
      steps(*app, act.toScreen);
      if (readBy(act, where)) {
        // The screen a back or a link leaves is a whole screen.
        EXPECT_NE(where(*app, 0), kContacts + " (empty)") << reply.dump();
      } else if (readBy(act, listed)) {
        judgeReading(reply, before, act.state(*app, 0));
      } else {
        judge(reply, before, act.state(*app, 0));
      }
    }
    if (!act.present.empty()) {
      SCOPED_TRACE("during a dismissal");
      auto app = start(act);
      ASSERT_TRUE(app->ready()) << app->log();
      std::string before = act.state(*app, 0);
      ASSERT_TRUE(ok(app->send(act.present)));
      settle(*app);
      ASSERT_TRUE(ok(app->send("back")));  // swiped down, or closed as a tap outside closes it
      json reply = app->send(act.command);
      EXPECT_TRUE(ok(reply)) << "the dismissal ended and the command had its screen: " << reply.dump();
      if (readBy(act, listed)) {
        judgeReading(reply, before, act.state(*app, 0));
      } else {
        judge(reply, before, act.state(*app, 0));
      }
    }
  }
}

// At once with itself on another target, and at once with a scroll of the
// contact list: each command does its own part or is refused.
TEST_P(Motion, AtOnceWithAnotherClient) {
  const Act& act = GetParam();
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      SCOPED_TRACE("at once with itself");
      auto app = start(act);
      ASSERT_TRUE(app->ready()) << app->log();
      std::string before0 = act.state(*app, 0), before1 = act.state(*app, 1);
      auto [r0, r1] = atOnce(*app, act.command, act.other);
      int oks = int(ok(r0)) + int(ok(r1));
      EXPECT_LE(oks, act.bothAtMost) << r0.dump() << "\n" << r1.dump();
      if (readBy(act, listed)) {
        judgeReading(r0, before0, act.state(*app, 0));
        judgeReading(r1, before0, act.state(*app, 0));
      } else if (act.bothAtMost == 2) {
        judge(r0, before0, act.state(*app, 0));
        judge(r1, before1, act.state(*app, 1));
      } else {
        EXPECT_GE(oks, 1) << r0.dump() << "\n" << r1.dump();
        EXPECT_NE(act.state(*app, 0), before0) << r0.dump() << "\n" << r1.dump();
      }
    }
    if (!readBy(act, topRow) && act.setup.empty()) {
      SCOPED_TRACE("at once with a scroll of its list");
      auto app = start(act);
      ASSERT_TRUE(app->ready()) << app->log();
      std::string before = act.state(*app, 0);
      auto [reply, scrolled] = atOnce(*app, act.command, "scroll contacts.list 0 300");
      if (readBy(act, listed)) {
        // The reading puts the list back where it found it; the scroll then
        // moved it, or had moved it before.
        if (ok(reply)) {
          EXPECT_EQ(reply["list"]["count"], 200) << reply.dump();
        }
        EXPECT_TRUE(ok(scrolled)) << scrolled.dump();
      } else {
        judge(reply, before, act.state(*app, 0));
      }
    }
  }
}

// The main thread frozen for 12 s as the command arrives: the command
// answers within its one limit that the main thread did not answer, and
// when the app wakes, it does not do the command after all.
TEST_P(Motion, MainThreadFrozenPastItsLimit) {
  const Act& act = GetParam();
  auto app = start(act);
  ASSERT_TRUE(app->ready()) << app->log();
  std::string before = act.state(*app, 0);
  for (const std::string& step : act.setup) {
    app->send(step);
    settle(*app);
  }
  ASSERT_TRUE(ok(app->send("deeplink sample://freeze?s=12")));
  // Frozen once "route", which only the main thread answers, gets no reply.
  ASSERT_TRUE(qbtest::waitFor([&] { return !ok(app->send("route", 0.3)); }, 5));
  auto sent = std::chrono::steady_clock::now();
  json reply = app->send(act.command, 30);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_FALSE(ok(reply)) << reply.dump();
  EXPECT_NE(reply.value("error", "").find("the main thread did not"), std::string::npos) << reply.dump();
  EXPECT_LT(took, 11.5) << reply.dump();  // one limit, not one per step
  ASSERT_TRUE(qbtest::waitFor([&] { return ok(app->send("route", 1)); }, 20));
  EXPECT_EQ(act.state(*app, 0), before) << reply.dump();
}

// A button of the row menu tapped while the menu is being dismissed: the tap
// waits for the dismissal, finds no button there, and the button's handler
// (a "Calling …" toast) never runs. Tapped while the menu is up, it runs.
TEST(MotionMenu, ButtonOfAMenuBeingDismissed) {
  AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  auto toast = [&] {
    settle(app);
    return app.send("affordances content").dump().find("Calling Ben Berg") != std::string::npos;
  };
  ASSERT_TRUE(ok(app.send("longpress {\"id\": \"Ben Berg\"}")));
  settle(app);
  ASSERT_TRUE(ok(app.send("back")));
  json late = app.send("tap main/Localizable:action.call");
  EXPECT_FALSE(ok(late)) << late.dump();
  EXPECT_FALSE(toast()) << late.dump();
  ASSERT_TRUE(ok(app.send("longpress {\"id\": \"Ben Berg\"}")));
  settle(app);
  json inTime = app.send("tap main/Localizable:action.call");
  EXPECT_TRUE(ok(inTime)) << inTime.dump();
  EXPECT_TRUE(toast()) << inTime.dump();
}

INSTANTIATE_TEST_SUITE_P(Sample, Motion, ::testing::ValuesIn(acts()),
                         [](const ::testing::TestParamInfo<Act>& info) { return std::string(info.param.name); });

}  // namespace
