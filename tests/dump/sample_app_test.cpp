// "callsites all" on the sample app through its socket, for a screen of each
// kind: every affordance's id and every element's name in the dump appear.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

// A node that lacks either key is not visited, but its children are still searched, so elements
// below an unnamed container are not lost.
void eachElement(const json& node, const std::function<void(const json&)>& visit) {
  if (node.contains("id") && node.contains("callSite")) visit(node);
  if (node.contains("children"))
    for (const json& k : node["children"]) eachElement(k, visit);
}

TEST(SampleAppCallsites, EveryElementIsNamedOnEachKindOfScreen) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    // A part of the route's screen key, not the whole of it, that tells when the wanted screen is
    // showing.
    const char* key;
    std::function<bool(const json&)> ofKind;  // an entry drawn by the screen's own kind of UI
  } cases[] = {
      {"UIKit contact list", {}, "ContactsViewController", [](const json& e) { return e["kind"] == "uikit"; }},
      {"SwiftUI favourites", {{"SAMPLE_FAVOURITES", "tab"}}, "FavouritesList",
       [](const json& e) { return e["kind"] == "swiftui"; }},
      {"Compose discover", {{"SAMPLE_OPEN", "discover"}}, "discover",
       [](const json& e) { return e["class"] == "CMPAccessibilityElement"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment selects the opening screen, so each case needs a process of its own.
    qbtest::AgentProcess app(c.env);
    ASSERT_TRUE(app.ready()) << app.log();
    // A ready socket does not mean the screen is up yet, so the route is polled until it names the
    // screen.
    ASSERT_TRUE(qbtest::waitFor(
        [&] { return app.send("route")["screen"].value("key", "").find(c.key) != std::string::npos; }, 10));
    json list = app.send("callsites all");
    ASSERT_TRUE(list.is_array()) << list.dump();
    // Ids of affordances and of unnamed elements go into one set, and both checks below look names
    // up in it.
    std::set<std::string> names;
    bool ofKind = false;
    for (const json& e : list) {
      names.insert(e["id"].get<std::string>());
      ofKind = ofKind || c.ofKind(e);
    }
    EXPECT_TRUE(ofKind) << list.dump();
    // The reply is kept in a variable because the loop refers into it.
    const json affordances = app.send("affordances");
    for (const json& a : affordances["affordances"]) EXPECT_TRUE(names.count(a["id"])) << a.dump();
    size_t elements = 0;
    eachElement(app.send("dump")["tree"], [&](const json& n) {
      // Elements with neither text nor test tag are not required to be in the list. The count
      // keeps the check from passing on an almost empty tree.
      if (n.contains("text") || n.contains("testTag")) {
        elements++;
        EXPECT_TRUE(names.count(n["callSite"])) << n.dump();
      }
    });
    EXPECT_GT(elements, 3u);
  }
}

}  // namespace

namespace {

// The Favourites card SwiftUI draws itself: the paint dump reads each text's
// ink from the measure's text alpha times the layers it is drawn in.
TEST(SampleAppPaint, SwiftUITextsCarryTheirInksAlpha) {
  qbtest::AgentProcess app(std::map<std::string, std::string>{{"SAMPLE_FAVOURITES", "tab"}, {"SWIFTUI_VIEW_DEBUG", "1"}});
  ASSERT_TRUE(app.ready()) << app.log();
  ASSERT_TRUE(qbtest::waitFor(
      [&] { return app.send("route")["screen"].value("key", "").find("FavouritesList") != std::string::npos; }, 10));
  json dump = app.send("dump paint");
  std::map<std::string, json> paints;
  eachElement(dump["tree"], [&](const json& n) {
    if (n.contains("testTag") && n.contains("paint")) paints[n["testTag"]] = n["paint"]["alpha"];
  });
  const std::pair<const char*, double> expected[] = {{"favourites.card.caption", 0.3},  // 0.6 ink in a layer at 0.5
                                                     {"favourites.card.draft", 0.0},    // in a layer at opacity 0
                                                     {"favourites.card.motto", 1.0},
                                                     {"favourites.card.title", 1.0}};
  for (const auto& [tag, alpha] : expected) {
    SCOPED_TRACE(tag);
    ASSERT_TRUE(paints.count(tag)) << dump.dump();
    ASSERT_TRUE(paints[tag].is_number()) << paints[tag].dump();
    EXPECT_DOUBLE_EQ(paints[tag].get<double>(), alpha);
  }
  // The measure places every text the export lists but the star's badge,
  // which an offset draws away from where it is laid out.
  json m = app.send("measure");
  EXPECT_EQ(m["swiftui"].value("never_drawn_texts", -1), 0) << m["swiftui"].dump();
  EXPECT_EQ(m["swiftui"].value("lost_texts", -1), 1);
  EXPECT_EQ(m["swiftui"].value("unplaced_texts", -1), 1);
}

}  // namespace
