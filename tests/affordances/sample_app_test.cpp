// "affordances" on the sample app through its socket: the contact list with
// its floating button and the rows under the tab bar, and the "new contact"
// sheet that half covers the list with the keypad over its save button.
#include <gtest/gtest.h>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

using qbtest::affordance;

TEST(SampleApp, ContactList) {
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  json reply = app.send("affordances");
  ASSERT_TRUE(reply["affordances"].is_array()) << reply.dump();
  EXPECT_FALSE(reply.contains("ok"));
  EXPECT_EQ(reply["front"], nullptr);
  const json* add = affordance(reply, "contacts.add");
  ASSERT_TRUE(add) << reply.dump();
  EXPECT_EQ((*add)["label"], "New contact");
  EXPECT_FALSE(add->contains("covered"));
  // The list runs on under the tab bar: its last rows there take no touch.
  size_t rows = 0, covered = 0;
  for (const json& e : reply["affordances"]) {
    if (e["id"].get<std::string>().rfind("#0.", 0) != 0) continue;
    rows++;
    covered += e.contains("covered");
  }
  EXPECT_GE(rows, 10u);
  EXPECT_GE(covered, 1u);
  EXPECT_LT(covered, rows);
}

TEST(SampleApp, NewContactSheetWithItsKeypad) {
  qbtest::AgentProcess app(std::map<std::string, std::string>{{"SAMPLE_OPEN", "new-contact"}});
  ASSERT_TRUE(app.ready()) << app.log();
  json reply;
  ASSERT_TRUE(qbtest::waitFor(
      [&] {
        reply = app.send("affordances");
        return reply["front"].is_object() && !reply["front"].contains("settled");
      },
      10))
      << reply.dump();
  EXPECT_EQ(reply["front"],
            json({{"kind", "sheet"}, {"name", "NewContactViewController"}}));
  const json* phone = affordance(reply, "new.phone");
  const json* save = affordance(reply, "new.save");
  const json* done = affordance(reply, "keypad.done");
  ASSERT_TRUE(phone && save && done) << reply.dump();
  EXPECT_EQ((*phone)["actions"], json({"tap", "type"}));
  EXPECT_EQ((*phone)["label"], "Phone number");
  EXPECT_FALSE(phone->contains("covered"));
  EXPECT_EQ((*save)["covered"], true) << "the keypad lies over the form's save button";
  EXPECT_FALSE(done->contains("covered"));
  EXPECT_EQ(affordance(reply, "contacts.add"), nullptr) << "the list under the sheet is not read";
}

}  // namespace
