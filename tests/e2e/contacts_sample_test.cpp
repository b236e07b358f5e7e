// The sample app's contact list through its socket: a contact saved from the
// "new contact" sheet, opened by the list's button or by a link from another
// app, joins the list where its name belongs, is found by the search, shows
// among the recently added, and the list's count follows; deleting it takes
// it out again. The fields are named by the placeholders "affordances" shows
// as their labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

using qbtest::affordance;

bool holds(const json& reply, const std::string& text) { return reply.dump().find(text) != std::string::npos; }

// Every row's name, read by scrolling the whole list.
std::vector<std::string> listed(const qbtest::AgentProcess& app) {
  json r = app.send("list contacts.list", 120);
  EXPECT_EQ(r["ok"], true) << r.dump().substr(0, 500);
  std::vector<std::string> names;
  for (const json& row : r["list"]["rows"]) {
    const json& content = row["content"];
    names.push_back(content.empty() ? "" : content[0]["text"][0].get<std::string>());
  }
  return names;
}

// The list's order: last name, then the names before it, ignoring case.
std::pair<std::string, std::string> orderOf(std::string name) {
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  size_t last = name.find_last_of(' ');
  if (last == std::string::npos) return {name, ""};
  return {name.substr(last + 1), name.substr(0, last)};
}

// The contact rows shown: one favourite heart per row.
size_t rowsShown(const json& affordances) {
  size_t n = 0;
  for (const json& e : affordances["affordances"])
    if (e.value("id", "").rfind("contacts.favourite.", 0) == 0) n++;
  return n;
}

// The open sheet: the name typed into the field its placeholder names, the
// keypad put away (it covers the save button), saved.
void saveAs(const qbtest::AgentProcess& app, const std::string& name) {
  json typed = app.send("type id=Full name " + name);
  EXPECT_EQ(typed["ok"], true) << typed.dump();
  EXPECT_EQ(typed["matched"], "text");
  EXPECT_EQ(app.send("tap keypad.done")["ok"], true);
  json saved = app.send("tap new.save");
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_EQ(app.send("screen")["key"], "SampleApp.ContactsViewController");
}

// The search field, named by its placeholder, finds exactly that contact.
void searchFinds(const qbtest::AgentProcess& app, const std::string& query, const std::string& name) {
  json typed = app.send("type id=Search contacts " + query);
  EXPECT_EQ(typed["matched"], "text") << typed.dump();
  EXPECT_EQ(app.send("settle")["ok"], true);
  json found = app.send("affordances");
  EXPECT_EQ(rowsShown(found), 1u) << found.dump();
  EXPECT_TRUE(affordance(found, name)) << found.dump();
}

void searchCleared(const qbtest::AgentProcess& app) {
  EXPECT_EQ(app.send("type id=contacts.search")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
}

TEST(ContactsSample, SavedContactsJoinTheListInOrderAndAreFound) {
  qbtest::AgentProcess app(std::map<std::string, std::string>{{"QUOBEL_SOFT_KEYBOARD", "off"}});
  ASSERT_TRUE(app.ready()) << app.log();
  auto ordered = [](const std::vector<std::string>& names) {
    return std::is_sorted(names.begin(), names.end(),
                          [](const std::string& a, const std::string& b) { return orderOf(a) < orderOf(b); });
  };
  std::vector<std::string> before = listed(app);
  ASSERT_EQ(before.size(), 200u);
  ASSERT_TRUE(ordered(before));

  // By the list's own button.
  EXPECT_EQ(app.send("tap contacts.add")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  saveAs(app, "Zed Tester");
  std::vector<std::string> names = listed(app);
  ASSERT_EQ(names.size(), 201u);
  EXPECT_TRUE(ordered(names));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Zed Tester"), 1);
  EXPECT_EQ(names[180], "Zed Tester");  // after the Schulzes, before the Vogels
  EXPECT_EQ(names[179], "Uwe Schulz");
  EXPECT_TRUE(holds(app.send("affordances content"), "\"201 contacts\""));
  searchFinds(app, "zed", "Zed Tester");
  searchCleared(app);

  // By a link from another app, the name filled in.
  EXPECT_EQ(app.send("deeplink sample://new-contact?name=Ada+Lovelace")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  saveAs(app, "Ada Lovelace");
  names = listed(app);
  ASSERT_EQ(names.size(), 202u);
  EXPECT_TRUE(ordered(names));
  EXPECT_EQ(names[100], "Ada Lovelace");  // after the Langs, before the Meyers
  EXPECT_EQ(names[181], "Zed Tester");
  EXPECT_TRUE(holds(app.send("affordances content"), "\"202 contacts\""));
  searchFinds(app, "LOVELACE", "Ada Lovelace");
  searchCleared(app);

  // Found and deleted through the row's action: out of the list, and the
  // count follows.
  searchFinds(app, "tester", "Zed Tester");
  json deleted = app.send("action {\"id\": \"Zed Tester\", \"action\": \"Delete\"}");
  EXPECT_EQ(deleted["ok"], true) << deleted.dump();
  EXPECT_EQ(app.send("settle")["ok"], true);
  searchCleared(app);
  names = listed(app);
  EXPECT_EQ(names.size(), 201u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Zed Tester"), 0);
  EXPECT_TRUE(holds(app.send("affordances content"), "\"201 contacts\""));

  // The Favourites tab's recently added, the latest first.
  EXPECT_EQ(app.send("tap tab.favourites")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  EXPECT_EQ(app.send("tap Recently added")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  json recent = app.send("affordances");
  const json* latest = affordance(recent, "favourites.recent.0");
  ASSERT_TRUE(latest) << recent.dump();
  EXPECT_EQ((*latest)["label"], "Ada Lovelace");
}

}  // namespace
