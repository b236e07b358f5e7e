// The dump, paint dump and callsites replies: a window node built from a
// hand-made reading (so the placing rules show), and whole replies of the
// reader on fixture scenes through the dispatcher.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "screen/affordances.h"
#include "screen/dump.h"
#include "screen/traversal.h"
#include "support/dispatch.h"
#include "support/scenes.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

using qbtest::dispatch;

// Every node of a dump tree, parents before children.
void eachNode(const QBJson& node, const std::function<void(const QBJson&)>& visit) {
  visit(node);
  // A node without "children" ends the recursion here. The key is checked first because the node
  // is const, so reading a missing key could not add it.
  if (node.contains("children"))
    for (const QBJson& k : node["children"]) eachNode(k, visit);
}

TEST(Dump, ContainersHoldWhatTheyHold) {
  Stage st;
  // The page covers window y 100 to 700, so the controls placed at y 750 and below lie outside it
  // and are not expected among its children.
  Id page = st.view(st.root, rectMake(0, 100, 390, 600), "UIScrollView");
  send(page, "setContentSize:", {sim::Size{390, 2000}});
  Id list = st.view(page, rectMake(0, 50, 390, 300), "UIScrollView");
  send(list, "setContentSize:", {sim::Size{390, 3000}});
  // The row sits at window y 100 + 50 + 10 = 160, inside both the page and the list. It is
  // expected once, under the inner of the two.
  auto row = element(st.button(list, "Row", rectMake(10, 10, 200, 40)), "row");
  auto title = element(st.label(page, "Title", rectMake(10, 0, 200, 30)), "");
  // Without this the title could count as clickable; its node is expected to have no "clickable"
  // key at all, not a false one.
  title->setActionable(false);
  auto save = element(st.button(st.root, "Save", rectMake(10, 750, 100, 40)), "save");
  save->setIdent("save.button");
  auto blank = element(st.view(st.root, rectMake(200, 750, 100, 40)), "");
  blank->setActionable(false);
  auto call = element(st.button(st.root, "Call", rectMake(10, 800, 100, 30)), "save/Call");
  // The order of this list matters: the title stands at position 2, counting from 0, and its node
  // is later expected to be called "#2".
  auto s = screenOf(st.root, {save, row, title, blank, call}, {scroller(page, "page"), scroller(list, "list")});
  // The link, not the geometry, puts Call under Save: Save spans y 750 to 790 while Call spans 800
  // to 830, so their frames do not even touch.
  call->setParent(save);
  // Only the first two are affordances with an index; the child is named.
  s->setAffordances({save, row, call, s->scrolls()[0], s->scrolls()[1]});
  save->setTier(2);

  QBJson node = contentNode(*s, "UIWindow", QBRect{{0, 0}, {390, 844}});
  EXPECT_EQ(node["kind"], "uikit");
  EXPECT_EQ(node["class"], "UIWindow");
  EXPECT_EQ(node["bounds"], QBBounds(QBRect{{0, 0}, {390, 844}}));
  const QBJson& top = node["children"];
  // The counts are asserted rather than expected because the lines below index into these arrays,
  // and a shorter array would be read past its end.
  ASSERT_EQ(top.size(), 4u) << top.dump(1);
  // The page's node first (containers are placed first), the list inside it.
  EXPECT_EQ(top[0]["callSite"], "page");
  EXPECT_EQ(top[0]["class"], "UIScrollView");
  ASSERT_EQ(top[0]["children"].size(), 2u) << top[0].dump(1);
  const QBJson& inner = top[0]["children"][0];
  EXPECT_EQ(inner["callSite"], "list");
  ASSERT_EQ(inner["children"].size(), 1u);
  EXPECT_EQ(inner["children"][0]["callSite"], "row");
  EXPECT_EQ(top[0]["children"][1]["text"], "Title");
  EXPECT_EQ(top[0]["children"][1]["callSite"], "#2") << "no affordance, no identifier";
  EXPECT_FALSE(top[0]["children"][1].contains("clickable"));

  const QBJson& saveNode = top[1];
  EXPECT_EQ(saveNode["callSite"], "save");
  EXPECT_EQ(saveNode["tier"], 2);
  EXPECT_EQ(saveNode["testTag"], "save.button");
  EXPECT_EQ(saveNode["clickable"], true);
  EXPECT_EQ(saveNode["id"], 0);
  ASSERT_TRUE(saveNode.contains("children"));
  // Call comes third in the affordance list, yet its node is expected to carry id 0, the same
  // number as Save's.
  QBJson child = {{"kind", "uikit"}, {"id", 0},           {"callSite", "save/Call"},
                  {"text", "Call"}, {"clickable", true}, {"bounds", QBBounds(call->frame())}};
  // Comparing the serialized text means an extra key, such as a tier or a test tag, fails the
  // check just as a wrong value does.
  EXPECT_EQ(saveNode["children"][0].dump(), child.dump());
  EXPECT_FALSE(top[2].contains("text")) << "a view without a label shows no text";
  EXPECT_FALSE(top[2].contains("tier"));
  // Nothing carries paint outside a paint dump.
  eachNode(node, [](const QBJson& n) { EXPECT_FALSE(n.contains("paint")) << n.dump(); });
}

// What a field holds is in its node: its value, or that it is secure (whose
// value is never read), and that it takes text; a toggle's value is "toggle".
TEST(Dump, FieldsCarryValueSecureAndEditable) {
  Stage st;
  auto name = element(st.view(st.root, rectMake(10, 100, 200, 40)), "name");
  name->setTextEntry(true);
  name->setLabel("Name");
  name->setValue("Ada");
  auto same = element(st.view(st.root, rectMake(10, 150, 200, 40)), "same");
  same->setLabel("Shown");
  same->setValue("Shown");
  auto pin = element(st.view(st.root, rectMake(10, 200, 200, 40)), "pin");
  pin->setTextEntry(true);
  pin->setSecure(true);
  auto s = screenOf(st.root, {name, same, pin}, {});
  QBJson node = contentNode(*s, "UIWindow", QBRect{{0, 0}, {390, 844}});
  const QBJson& kids = node["children"];
  ASSERT_EQ(kids.size(), 3u) << node.dump(1);
  EXPECT_EQ(kids[0]["value"], "Ada");
  EXPECT_EQ(kids[0]["editable"], true);
  EXPECT_FALSE(kids[0].contains("secure"));
  EXPECT_FALSE(kids[1].contains("value")) << "a value that repeats the label is the text already";
  EXPECT_FALSE(kids[1].contains("editable"));
  EXPECT_EQ(kids[2]["secure"], true);
  EXPECT_FALSE(kids[2].contains("value"));
}

TEST(Dump, RepliesOnFixtureScenes) {
  auto scene = qbtest::navigationScene(5, true);
  QBJson dump = dispatch("dump");
  ASSERT_TRUE(dump.contains("tree")) << dump.dump();
  EXPECT_TRUE(dump["route"].is_object());
  ASSERT_TRUE(dump["windows"].is_array());
  EXPECT_EQ(dump["windows"].back(), dump["tree"]) << "the front's tree comes last without overlays";
  EXPECT_EQ(dump["tree"]["origin"], (QBJson{0, 0}));
  EXPECT_EQ(dump["tree"]["kind"], "uikit");
  std::set<std::string> texts;
  eachNode(dump["tree"], [&](const QBJson& n) {
    EXPECT_FALSE(n.contains("paint"));
    if (n.contains("text")) texts.insert(n["text"].get<std::string>());
  });
  EXPECT_TRUE(texts.count("Submit")) << dump.dump(1);

  QBJson painted = dispatch("dump paint");
  ASSERT_TRUE(painted.contains("tree")) << painted.dump();
  int withPaint = 0;
  eachNode(painted["tree"], [&](const QBJson& n) {
    // Nodes without an id are left out of the rule below, which ties paint to text in both
    // directions: a node with text must have paint, and one without text must not.
    if (!n.contains("id")) return;
    EXPECT_EQ(n.contains("paint"), n.contains("text")) << n.dump();
    if (n.contains("paint")) withPaint++;
    // Submit is opaque with nothing faded above it, so the full paint object is expected to be one
    // alpha of 1.0 and no other key.
    if (n.value("text", "") == "Submit") { EXPECT_EQ(n["paint"], (QBJson{{"alpha", 1.0}})); }
  });
  // The rule inside the visitor would also hold for a tree with no texts at all; the count makes
  // sure that some paint was really seen.
  EXPECT_GT(withPaint, 0);
  // The slots are cleared once the paint dump is over.
  eachNode(dispatch("dump")["tree"], [](const QBJson& n) { EXPECT_FALSE(n.contains("paint")); });

  QBJson content = dispatch("affordances content")["content"];
  ASSERT_TRUE(content.is_array());
  ASSERT_FALSE(content.empty());
  // Only the presence of the key is checked, since an alpha that cannot be read is reported as
  // null and still counts as contained.
  for (const QBJson& c : content) EXPECT_TRUE(c["paint"].contains("alpha")) << c.dump();
}

TEST(Dump, SheetTreeHasTheFrontRootInside) {
  auto scene = qbtest::sheetScene();
  QBJson dump = dispatch("dump");
  ASSERT_TRUE(dump.contains("tree")) << dump.dump();
  // The sheet's root is not its window: one inner node, the front root's.
  ASSERT_EQ(dump["tree"]["children"].size(), 1u) << dump["tree"].dump(1);
  EXPECT_EQ(dump["tree"]["class"], "UIWindow");
  EXPECT_GE(dump["windows"].size(), 2u) << "the screen under the sheet comes first";
  bool close = false;
  // The flag is or-ed so that a later node cannot reset it, and the "" default lets nodes without
  // text take part in the comparison.
  eachNode(dump["tree"], [&](const QBJson& n) { close = close || n.value("text", "") == "Close"; });
  EXPECT_TRUE(close);
}

// "dump reach" is the dump with each affordance's reachability as
// "affordances" judges it: the same keys on the same elements, nothing else
// changed, and none on the screens under a presented one. Returns how many
// elements carry keys.
int expectReachAsAffordances() {
  std::map<std::string, QBJson> said;  // id -> its reach keys in "affordances"
  const QBJson affordances = dispatch("affordances");
  for (const QBJson& a : affordances["affordances"]) {
    QBJson keys = QBJson::object();
    for (const char* k : {"on_screen", "covered"})
      if (a.contains(k)) keys[k] = a[k];
    said[a["id"].get<std::string>()] = keys;
  }
  QBJson plain = dispatch("dump"), reach = dispatch("dump reach");
  int judged = 0, keyed = 0;
  std::function<void(QBJson&, bool)> strip = [&](QBJson& n, bool front) {
    if (n.contains("callSite") && (n.contains("tier") || !n.contains("id") || !n.contains("class"))) {
      QBJson keys = QBJson::object();
      for (const char* k : {"on_screen", "covered"})
        if (n.contains(k)) keys[k] = n[k];
      const std::string id = n["callSite"].get<std::string>();
      if (front && said.count(id)) {
        EXPECT_EQ(keys, said[id]) << id;
        judged++;
        keyed += !keys.empty();
      } else {
        EXPECT_TRUE(keys.empty()) << id << " is no affordance of the front";
      }
      n.erase("on_screen");
      n.erase("covered");
    }
    if (n.contains("children"))
      for (QBJson& k : n["children"]) strip(k, front);
  };
  // "front" stands for the tree that "dump" sends again after the windows.
  EXPECT_FALSE(reach.contains("tree"));
  if (!reach.contains("front") || !reach["front"].is_number_unsigned()) {
    ADD_FAILURE() << reach.dump();
    return 0;
  }
  const size_t frontAt = reach["front"].get<size_t>();
  for (size_t i = 0; i < reach["windows"].size(); i++) strip(reach["windows"][i], i >= frontAt);
  reach["tree"] = reach["windows"][frontAt];
  reach.erase("front");
  for (QBJson* d : {&plain, &reach}) d->erase("ms");
  EXPECT_EQ(reach, plain);
  EXPECT_GT(judged, 0);
  return keyed;
}

TEST(Dump, ReachIsWhatAffordancesSay) {
  {
    SCOPED_TRACE("a list, a window over the screen, one that lets touches through, a sheet");
    for (auto make : {+[] { return qbtest::navigationScene(40, false); }, +[] { return qbtest::coveringScene(); },
                      +[] { return qbtest::passThroughScene(); }, +[] { return qbtest::sheetScene(); }}) {
      auto scene = make();
      expectReachAsAffordances();
    }
  }
  SCOPED_TRACE("a row scrolled away and a button under a view");
  Stage st;
  Id list = st.view(st.root, rectMake(0, 100, 390, 300), "UIScrollView");
  send(list, "setContentSize:", {sim::Size{390, 2000}});
  st.button(list, "Near", rectMake(20, 20, 100, 40));
  st.button(list, "Far", rectMake(20, 1200, 100, 40));
  st.button(st.root, "Pay", rectMake(20, 500, 350, 40));
  st.view(st.root, rectMake(0, 490, 390, 60));
  st.button(st.root, "Shown", rectMake(20, 600, 100, 40));
  sim::ui::layoutNow();
  EXPECT_EQ(expectReachAsAffordances(), 2) << "Far is off screen and Pay covered";
}

TEST(Callsites, EveryAffordanceThenEveryUnnamedElement) {
  auto scene = qbtest::navigationScene(40, false);
  QBJson list = dispatch("callsites all");
  ASSERT_TRUE(list.is_array()) << list.dump();
  ASSERT_FALSE(list.empty());
  bool scroll = false, shortEntry = false;
  std::set<std::string> ids;
  for (const QBJson& e : list) {
    SCOPED_TRACE(e.dump());
    // This has to stop the test on failure, because the next line reads the id as a string and
    // that throws for any other type.
    ASSERT_TRUE(e["id"].is_string());
    // Only an entry with a tier must bring a new id. An entry without one may repeat an id already
    // in the set, since several unnamed elements can share a name.
    EXPECT_TRUE(ids.insert(e["id"].get<std::string>()).second || !e.contains("tier")) << "affordance ids are unique";
    EXPECT_TRUE(e["label"].is_string());
    EXPECT_TRUE(e["bounds"].is_string());
    if (e.contains("tier")) {
      for (auto it = e["candidates"].begin(); it != e["candidates"].end(); ++it)
        EXPECT_TRUE(std::set<std::string>({"0", "1", "2", "3", "4"}).count(it.key()));
      // The braces build an array of one string, so this matches entries whose sole action is
      // scrolling; one that can also be tapped does not count. Such a container is expected to
      // have -1 in place of a semantics id.
      if (e["actions"] == QBJson{"scroll"}) {
        scroll = true;
        EXPECT_EQ(e["semanticsId"], -1);
      }
    } else {
      shortEntry = true;
      EXPECT_FALSE(e.contains("candidates") || e.contains("actions"));
    }
  }
  EXPECT_TRUE(scroll) << "the list's table is a scroll container" << list.dump();
  (void)shortEntry;
  // Without the "all" argument the reply is an object that reports failure, not a shorter list.
  EXPECT_EQ(dispatch("callsites")["ok"], false);
}

// "resolve" answers the one entry of "callsites all" that the id names
// as a tap resolves it (by id, then tag, then label), and an empty list when
// none does.
TEST(Callsites, OneElementAsTapResolvesIt) {
  auto scene = qbtest::navigationScene(40, false);
  const QBJson list = dispatch("callsites all");
  int looked = 0;
  for (const QBJson& e : list) {
    if (!e.contains("tier")) continue;
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(dispatch("resolve " + e["id"].get<std::string>()), QBJson::array({e}));
    looked++;
  }
  EXPECT_GT(looked, 5);
  // By label, as a tap takes it: the row's entry.
  QBJson row;
  for (const QBJson& e : list)
    if (e.contains("tier") && e["label"] == "Row 3") row = e;
  ASSERT_TRUE(row.is_object()) << list.dump();
  EXPECT_EQ(dispatch("resolve Row 3"), QBJson::array({row}));
  EXPECT_EQ(dispatch("resolve  Row 3 "), QBJson::array({row})) << "blanks around the id are the line's";
  for (const char* none : {"resolve Row 300", "resolve row 3"}) EXPECT_EQ(dispatch(none), QBJson::array()) << none;
  EXPECT_EQ(dispatch("resolve ")["ok"], false);
}

}  // namespace
