// The sample app through its socket: back from a detail screen, the unsaved
// new-contact sheet's refusal with its own Cancel, the row menu closed by
// "back" through its Cancel handler, a row's "Call" action, a group
// reordered by drag, and deep links (own scheme, unknown scheme, web links
// with and without mock-all, late and never-completing opens).
#include <gtest/gtest.h>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

bool holds(const json& reply, const std::string& text) { return reply.dump().find(text) != std::string::npos; }

// The reply without the server's "ms".
json bare(json reply) {
  reply.erase("ms");
  return reply;
}

std::vector<std::string> ids(const qbtest::AgentProcess& app) {
  std::vector<std::string> out;
  json reply = app.send("affordances");
  for (const json& e : reply["affordances"]) out.push_back(e.value("id", ""));
  return out;
}

TEST(BackSample, DetailSheetMenuActionAndReorder) {
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  // Back from a pushed detail screen, by its bar's button.
  EXPECT_EQ(app.send("tap Ben Berg")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_EQ(app.send("screen")["key"], "SampleApp.ContactDetailViewController");
  EXPECT_EQ(bare(app.send("back")), (json{{"ok", true}, {"via", "pop"}, {"by", "button"}}));
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_EQ(app.send("screen")["key"], "SampleApp.ContactsViewController");

  // The new contact sheet: empty, it is swiped down; filled in (by a link
  // from another app), the app refuses, and "back" names its own Cancel.
  EXPECT_EQ(app.send("tap contacts.add")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_EQ(bare(app.send("back")), (json{{"ok", true}, {"via", "dismiss"}}));
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_EQ(app.send("deeplink sample://new-contact?name=Ada+Lovelace")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  json refused = app.send("back");
  EXPECT_EQ(refused["own"], json{"new.cancel"}) << refused.dump();
  EXPECT_TRUE(holds(refused, "the app refuses its swipe-down")) << refused.dump();
  EXPECT_EQ(app.send("tap new.cancel")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_EQ(app.send("screen")["key"], "SampleApp.ContactsViewController");

  // A long press opens the row's menu; "back" closes it through Cancel, whose
  // handler shows its toast.
  json press = app.send("longpress {\"id\": \"Ben Berg\"}");
  EXPECT_EQ(press["ok"], true) << press.dump();
  EXPECT_EQ(app.send("settle")["ok"], true);
  json front = app.send("affordances");
  EXPECT_TRUE(holds(front, "Cancel")) << front.dump();
  EXPECT_EQ(bare(app.send("back")), (json{{"ok", true}, {"via", "dismiss"}}));
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_TRUE(holds(app.send("affordances content"), "Menu closed"));

  // The row's named action.
  EXPECT_EQ(app.send("action {\"id\": \"Ben Berg\", \"action\": \"Call\"}")["via"], "accessibility");
  EXPECT_TRUE(holds(app.send("affordances content"), "Calling Ben Berg"));
  json missing = app.send("action {\"id\": \"Ben Berg\", \"action\": \"Text\"}");
  EXPECT_EQ(missing["actions"], (json{"Call", "Delete"})) << missing.dump();

  // Groups: drag Family's reorder control onto Work; the list's order moved.
  EXPECT_EQ(app.send("tap tab.settings")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_EQ(app.send("tap settings.groups")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  json drag = app.send("drag {\"id\": \"Reorder Family\", \"to\": \"Work\", \"hold_ms\": 100}");
  EXPECT_EQ(drag["ok"], true) << drag.dump();
  EXPECT_EQ(drag["changed"], true) << drag.dump();
  EXPECT_TRUE(drag["fp"].is_string());
  EXPECT_EQ(drag["to_matched"], "id");
  std::vector<std::string> order;
  for (const std::string& l : ids(app))
    if (l == "Family" || l == "Friends" || l == "Work") order.push_back(l);
  EXPECT_EQ(order, (std::vector<std::string>{"Friends", "Work", "Family"}));
}

TEST(DeeplinkSample, OwnUnknownAndWebLinks) {
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  EXPECT_EQ(bare(app.send("deeplink SAMPLE://contact/42")), (json{{"ok", true}, {"uri", "SAMPLE://contact/42"}, {"via", "openURL"}}));
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_EQ(app.send("screen")["key"], "SampleApp.ContactDetailViewController");
  EXPECT_EQ(bare(app.send("deeplink sample://contact/100000")), (json{{"ok", false}, {"error", "deeplink: nothing opened 'sample://contact/100000'"}}));
  // A link of 1 MiB that nothing opens is quoted by its first 256 characters.
  const std::string longLink = "sample://contact/" + std::string(1 << 20, '7');
  json lost = app.send("deeplink " + longLink);
  EXPECT_EQ(lost["error"], "deeplink: nothing opened '" + longLink.substr(0, 256) + "\u2026'");
  EXPECT_LT(lost.dump().size(), 1024u);
  EXPECT_EQ(app.send("deeplink mailto:ada@example.org")["error"],
            "deeplink: the app has no URL scheme 'mailto' (its schemes: quobel-sample, sample)");
  EXPECT_EQ(app.send("deeplink contact/42")["error"], "deeplink: 'contact/42' is not a URL");
  EXPECT_EQ(app.send("deeplink https://example.org/")["ok"], true);
}

TEST(DeeplinkSample, MockAllLateAndNeverCompletingOpens) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    const char* link;
    const char* error;
  } cases[] = {
      {"web link with every request answered locally", {{"QUOBEL_MOCK_ALL", "1"}}, "https://example.org/",
       "deeplink: a web link is opened by another app, outside the capture; with every request answered locally only the app's own URL schemes are opened"},
      {"a completion later than 5 s", {{"SIM_OPEN_URL_DELAY", "7"}}, "sample://contact/3", "deeplink: the system did not answer in 5 s"},
      {"a completion that never comes", {{"SIM_OPEN_URL_DELAY", "never"}}, "https://example.org/", "deeplink: the system did not answer in 5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qbtest::AgentProcess app(c.env);
    ASSERT_TRUE(app.ready()) << app.log();
    json r = app.send(std::string("deeplink ") + c.link);
    EXPECT_EQ(r["error"], c.error) << r.dump();
    EXPECT_GE(r.value("ms", 0.0), c.error[10] == 't' ? 4900.0 : 0.0);
    EXPECT_EQ(app.send("ping")["ok"], true);  // the agent still answers
  }
}

}  // namespace
