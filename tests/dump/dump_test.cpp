// The dump, paint dump and callsites replies: a window node built from a
// hand-made reading (so the placing rules show), and whole replies of the
// reader on fixture scenes through the dispatcher.
#include <gtest/gtest.h>

#include <functional>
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
  if (node.contains("children"))
    for (const QBJson& k : node["children"]) eachNode(k, visit);
}

TEST(Dump, ContainersHoldWhatTheyHold) {
  Stage st;
  Id page = st.view(st.root, rectMake(0, 100, 390, 600), "UIScrollView");
  send(page, "setContentSize:", {sim::Size{390, 2000}});
  Id list = st.view(page, rectMake(0, 50, 390, 300), "UIScrollView");
  send(list, "setContentSize:", {sim::Size{390, 3000}});
  auto row = element(st.button(list, "Row", rectMake(10, 10, 200, 40)), "row");
  auto title = element(st.label(page, "Title", rectMake(10, 0, 200, 30)), "");
  title->setActionable(false);
  auto save = element(st.button(st.root, "Save", rectMake(10, 750, 100, 40)), "save");
  save->setIdent("save.button");
  auto blank = element(st.view(st.root, rectMake(200, 750, 100, 40)), "");
  blank->setActionable(false);
  auto call = element(st.button(st.root, "Call", rectMake(10, 800, 100, 30)), "save/Call");
  auto s = screenOf(st.root, {save, row, title, blank, call}, {scroller(page, "page"), scroller(list, "list")});
  call->setParent(save);
  // Only the first two are affordances with an index; the child is named.
  s->setAffordances({save, row, call, s->scrolls()[0], s->scrolls()[1]});
  save->setTier(2);

  QBJson node = contentNode(*s, "UIWindow", QBRect{{0, 0}, {390, 844}});
  EXPECT_EQ(node["kind"], "uikit");
  EXPECT_EQ(node["class"], "UIWindow");
  EXPECT_EQ(node["bounds"], QBBounds(QBRect{{0, 0}, {390, 844}}));
  const QBJson& top = node["children"];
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
  QBJson child = {{"kind", "uikit"}, {"id", 0},           {"callSite", "save/Call"},
                  {"text", "Call"}, {"clickable", true}, {"bounds", QBBounds(call->frame())}};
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
    if (!n.contains("id")) return;
    EXPECT_EQ(n.contains("paint"), n.contains("text")) << n.dump();
    if (n.contains("paint")) withPaint++;
    if (n.value("text", "") == "Submit") { EXPECT_EQ(n["paint"], (QBJson{{"alpha", 1.0}})); }
  });
  EXPECT_GT(withPaint, 0);
  // The slots are cleared once the paint dump is over.
  eachNode(dispatch("dump")["tree"], [](const QBJson& n) { EXPECT_FALSE(n.contains("paint")); });

  QBJson content = dispatch("affordances content")["content"];
  ASSERT_TRUE(content.is_array());
  ASSERT_FALSE(content.empty());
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
  eachNode(dump["tree"], [&](const QBJson& n) { close = close || n.value("text", "") == "Close"; });
  EXPECT_TRUE(close);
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
    ASSERT_TRUE(e["id"].is_string());
    EXPECT_TRUE(ids.insert(e["id"].get<std::string>()).second || !e.contains("tier")) << "affordance ids are unique";
    EXPECT_TRUE(e["label"].is_string());
    EXPECT_TRUE(e["bounds"].is_string());
    if (e.contains("tier")) {
      for (auto it = e["candidates"].begin(); it != e["candidates"].end(); ++it)
        EXPECT_TRUE(std::set<std::string>({"0", "1", "2", "3", "4"}).count(it.key()));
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
  EXPECT_EQ(dispatch("callsites")["ok"], false);
}

}  // namespace
