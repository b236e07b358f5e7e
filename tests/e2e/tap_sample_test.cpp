// The sample app driven through its socket as a driver would: a row opens
// the detail screen, the heart takes its own tap, the Settings switch
// toggles, and the refusals leave the screen where it was.
#include <gtest/gtest.h>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

using qbtest::affordance;

TEST(TapSample, RowHeartAndSwitch) {
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  // The heart: a touch, the contact marked, the list still in front.
  json heart = app.send("tap contacts.favourite.2");
  EXPECT_EQ(heart["via"], "touch") << heart.dump();
  EXPECT_EQ(app.send("settle")["ok"], true);
  json list = app.send("affordances");
  ASSERT_TRUE(affordance(list, "contacts.favourite.2")) << list.dump();
  EXPECT_EQ((*affordance(list, "contacts.favourite.2"))["selected"], true);
  EXPECT_EQ(app.send("screen")["key"], "SampleApp.ContactsViewController");

  // A row's name opens its detail screen.
  json row = app.send("tap Ben Berg");
  EXPECT_EQ(row["via"], "select") << row.dump();
  json route = app.send("waitroute ContactDetail 3000");
  EXPECT_EQ(route["destination"], "SampleApp.ContactDetailViewController") << route.dump();
  EXPECT_EQ(app.send("settle")["ok"], true);
  json edit = app.send("tap detail.edit");
  EXPECT_EQ(edit["error"], "the element is disabled: 'detail.edit'; nothing was done");
  EXPECT_EQ(app.send("screen")["key"], "SampleApp.ContactDetailViewController");

  // Settings: the switch twice is back where it was.
  EXPECT_EQ(app.send("tap tab.settings")["ok"], true);
  EXPECT_EQ(app.send("settle")["ok"], true);
  auto value = [&] {
    json r = app.send("affordances");
    const json* e = affordance(r, "settings.notifications");
    return e ? (*e).value("toggle", std::string("?")) : std::string("missing");
  };
  std::string before = value();
  EXPECT_EQ(app.send("tap settings.notifications")["via"], "switch");
  EXPECT_NE(value(), before);
  EXPECT_EQ(app.send("tap settings.notifications")["via"], "switch");
  EXPECT_EQ(value(), before);
  EXPECT_EQ(app.send("tap settings.save")["via"], "sendActions");
}

}  // namespace
