// The sample app's software keyboard driven through its socket: the notes
// field is typed into twice (the second time under the keyboard the first
// brought up), the keyboard is read, a tab-bar tap is refused under it, and
// `keyboard hide` puts it away so that the tap goes through.
#include <gtest/gtest.h>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

// What the notes show: the second text of their content entry.
std::string notesText(const qbtest::AgentProcess& app) {
  json r = app.send("affordances content");
  for (const json& c : r.value("content", json::array()))
    if (c.value("at", "") == "detail.notes")
      return c["text"].size() > 1 ? c["text"][1].get<std::string>() : std::string();
  return "missing";
}

// Ben Berg's detail screen open, its notes typed into: the keyboard is up over them.
void typeIntoBensNotes(const qbtest::AgentProcess& app) {
  EXPECT_EQ(app.send("tap Ben Berg")["ok"], true);
  EXPECT_EQ(app.send("waitroute ContactDetail 3000")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  json r = app.send("type id=detail.notes Call back on Monday");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(app.send("settle")["ok"], true);
}

TEST(KeyboardSample, TypeTwiceThenHideTheKeyboardAndTapTheTabBar) {
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  typeIntoBensNotes(app);
  EXPECT_EQ(notesText(app), "Call back on Monday");
  // The keyboard now covers the notes; they have the focus, so no touch is needed.
  json r = app.send("type id=detail.notes Call back on Tuesday");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(notesText(app), "Call back on Tuesday");

  json k = app.send("keyboard");
  EXPECT_EQ(k["ok"], true) << k.dump();
  EXPECT_EQ(k["up"], true) << k.dump();
  EXPECT_TRUE(k["frame"].is_string()) << k.dump();
  EXPECT_EQ(k["focus"], "detail.notes") << k.dump();

  r = app.send("tap tab.settings");
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(r["error"], "covered: 'tab.settings' is under the software keyboard; nothing was done; put it away with "
                        "`keyboard hide`, as a person would tap Done, then read the screen again")
      << r.dump();
  EXPECT_EQ(app.send("screen")["key"], "SampleApp.ContactDetailViewController");

  r = app.send("keyboard hide");
  EXPECT_EQ(r, (json{{"ok", true}, {"via", "resign"}, {"ms", r["ms"]}})) << r.dump();
  k = app.send("keyboard");
  EXPECT_EQ(k, (json{{"ok", true}, {"up", false}, {"frame", nullptr}, {"focus", nullptr}, {"ms", k["ms"]}})) << k.dump();
  EXPECT_EQ(notesText(app), "Call back on Tuesday");

  r = app.send("tap tab.settings");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_NE(app.send("screen")["key"], "SampleApp.ContactDetailViewController");
}

// Typed into, then left: the notes go with their screen, the keyboard goes
// down with them, and settling waits until its keys are out.
TEST(KeyboardSample, LeavingTheScreenTakesTheKeyboardDown) {
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  typeIntoBensNotes(app);
  EXPECT_EQ(app.send("keyboard")["up"], true);

  json r = app.send("back");
  EXPECT_EQ(r["ok"], true) << r.dump();
  r = app.send("settle");
  EXPECT_EQ(r["ok"], true) << r.dump();
  json k = app.send("keyboard");
  EXPECT_EQ(k["up"], false) << k.dump();
  EXPECT_EQ(k["focus"], nullptr) << k.dump();
  r = app.send("tap tab.settings");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_FALSE(r.contains("waited_ms")) << "nothing moved any more: " << r.dump();
}

}  // namespace
