// Compose elements and scroll containers matched to the export's nodes by
// pixel geometry: the box rules, the choice among several nodes, and whole
// readings of the stand-in's Compose screens.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "screen/compose.h"
#include "screen/reader.h"
#include "front/screen_key.h"

namespace {

using namespace qbcompose;


// Pins the tolerance: an edge agrees when it is at most 2 pixels off. Four agreeing edges make an
// exact match, three a near one, two none. Boxes are flat runs of left, top, right and bottom, so
// eight numbers hold two boxes and the best may come second; malformed input yields none rather
// than an error.
TEST(ComposeMatch, BoxRules) {
  const QBRect element{{100, 200}, {300, 60}};  // pixels: 100,200 .. 400,260
  struct Row {
    const char* name;
    QBJson boxes;
    QBBoxMatch forElement, forScroll;
  } rows[] = {
      {"the same box", {100, 200, 400, 260}, QBBoxMatch::exact, QBBoxMatch::exact},
      {"every edge 2 px off", {102, 198, 402, 258}, QBBoxMatch::exact, QBBoxMatch::exact},
      {"one edge 2.5 px off", {100, 200, 400, 262.5}, QBBoxMatch::near, QBBoxMatch::near},
      {"three edges, the element inside the node", {100, 200, 400, 270}, QBBoxMatch::near, QBBoxMatch::near},
      {"three edges, the element 3 px out of the node", {100, 200, 400, 257}, QBBoxMatch::none, QBBoxMatch::near},
      {"two edges", {100, 200, 420, 280}, QBBoxMatch::none, QBBoxMatch::none},
      {"the second of two boxes", {0, 0, 10, 10, 100, 200, 400, 260}, QBBoxMatch::exact, QBBoxMatch::exact},
      {"a box of three numbers", {100, 200, 400}, QBBoxMatch::none, QBBoxMatch::none},
      {"a box with text in it", {100, "200", 400, 260}, QBBoxMatch::none, QBBoxMatch::none},
      {"not an array", {{"l", 100}}, QBBoxMatch::none, QBBoxMatch::none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The last argument picks the element rule, under which a near match also needs the element to
    // lie inside the node. With a node bottom of 257 the element's 260 sticks out by 3 pixels, so
    // the element gets none while a scroll container still gets near.
    EXPECT_EQ(QBMatchBoxes(r.boxes, element, true), r.forElement);
    EXPECT_EQ(QBMatchBoxes(r.boxes, element, false), r.forScroll);
  }
}

// Several nodes may match one element. The choice succeeds when they all share one id, or when
// exactly one of the ids is marked by "s"; otherwise the result is empty, so that no id is picked
// by chance.
TEST(ComposeMatch, OneNode) {
  // "t" tells a2 from a although both have the id "a", which lets the last check see which of the
  // two came back.
  QBJson a{{"i", "a"}}, a2{{"i", "a"}, {"t", 2}}, b{{"i", "b"}}, bs{{"i", "b"}, {"s", true}},
      cs{{"i", "c"}, {"s", 1}}, as{{"i", "a"}, {"s", true}};
  struct Row {
    const char* name;
    std::vector<QBJson> nodes;
    std::optional<std::string> want;
  } rows[] = {
      {"none", {}, std::nullopt},
      {"one id twice: the first", {a2, a}, "a"},
      {"two ids, one preferred", {a, bs}, "b"},
      {"two ids, a preference given as a number", {a, cs}, "c"},
      {"two ids, both preferred", {as, bs}, std::nullopt},
      {"two ids, neither preferred", {a, b}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<QBJson> got = oneNode(r.nodes);
    // Must stop the test on a mismatch, because the next lines dereference both optionals once got
    // holds a value.
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (got) {
      EXPECT_EQ((*got)["i"], *r.want);
    }
  }
  EXPECT_EQ((*oneNode({a2, a}))["t"], 2) << "the first node itself";
}

// Compares whole labels, so "Share" does not find "Share again". Returns the first match, or null
// when no affordance has the label; labels within one test tree therefore have to differ.
QBElementRef byLabel(const QBScreen& s, const std::string& label) {
  for (const QBElementRef& e : s.affordances())
    if (e->label() == label) return e;
  return nullptr;
}

// One Compose screen read whole: exported ids, tiers and old ids applied;
// nodes without export ids, duplicates and ids already held by an unmatched
// element keep the ladder's ids.
TEST(ComposeMatch, ReadingTakesExportIds) {
  ComposeStage st;
  NodeRef follow = node(Role::button, "discover.follow", sim::rectMake(20, 100, 160, 44), "Follow");
  follow->tier = 1;
  follow->older = {"follow.old"};
  NodeRef share1 = node(Role::button, "discover.share", sim::rectMake(20, 160, 160, 44), "Share");
  NodeRef share2 = node(Role::button, "discover.share", sim::rectMake(200, 160, 160, 44), "Share again");
  NodeRef plain = node(Role::button, "", sim::rectMake(200, 100, 160, 44), "Plain");
  // A node whose export id is the ladder id of an element that matched nothing.
  NodeRef thief = node(Role::button, "Plain", sim::rectMake(20, 220, 160, 44), "Thief");
  NodeRef near = node(Role::button, "discover.near", sim::rectMake(200, 220, 160, 44), "Near");
  st.root->children = {follow, share1, share2, plain, thief, near,
                       lazyList("discover.list", sim::rectMake(0, 300, 390, 300), 50, 80),
                       pager("discover.pager", sim::rectMake(0, 620, 390, 160), 5)};
  st.show();
  // The exported box of "Near" is one point taller: three edges agree.
  near->exportOutset.bottom = 1;

  // One point is 3 pixels here, more than the 2 an edge may be off. The bottom edge of "Near"
  // disagrees, but the element still lies inside the larger box, so the match is near and the id
  // applies.
  QBScreenRef s = QBRead();
  QBElementRef e = byLabel(*s, "Follow");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->eid(), "discover.follow");
  EXPECT_EQ(e->tier(), 1);
  EXPECT_EQ(e->oldId().value_or(""), "follow.old");
  ASSERT_TRUE(e->olderIds());
  ASSERT_EQ(e->olderIds()->size(), 2u) << "the label, then the ladder's id";
  EXPECT_EQ(e->olderIds()->front(), "Follow");
  EXPECT_EQ(byLabel(*s, "Share")->eid(), "Share") << "a node id matched twice is not applied";
  EXPECT_EQ(byLabel(*s, "Share again")->eid(), "Share again");
  EXPECT_EQ(byLabel(*s, "Plain")->eid(), "Plain") << "no export id";
  // Giving "Thief" the exported id "Plain" would leave two elements with the same id, since the
  // element labelled "Plain" already goes by it.
  EXPECT_EQ(byLabel(*s, "Thief")->eid(), "Thief") << "the id is held by an unmatched element";
  EXPECT_EQ(byLabel(*s, "Near")->eid(), "discover.near") << "a near match";
  EXPECT_EQ(byLabel(*s, "Card 0")->eid(), "discover.list.card.0");

  std::vector<std::string> scrolls;
  for (const QBElementRef& c : s->scrolls()) {
    scrolls.push_back(c->eid());
    EXPECT_TRUE(c->composed()) << c->eid();
  }
  // The order matters: the checks below take the list as index 0 and the pager as index 1.
  EXPECT_EQ(scrolls, (std::vector<std::string>{"discover.list", "discover.pager"}));
  EXPECT_EQ(s->scrolls()[0]->oldId().value_or(""), "scroll#0") << "the ladder's id becomes the old id";
  EXPECT_TRUE(QBIsComposeScroll(*s->scrolls()[1]));
  std::optional<QBJson> entry = QBComposeScrollEntry(*s->scrolls()[1]);
  ASSERT_TRUE(entry);
  // The pager was built with 5 pages and nothing has scrolled it, hence 5 and 0.
  EXPECT_EQ((*entry)["n"], 5);
  EXPECT_EQ((*entry)["pg"], 0);

  // Beyond the tolerance: the element sticks out of the node by 3 pixels.
  near->exportOutset = {0, 0, -1, 0};
  QBScreenRef again = QBRead();
  // Three edges still agree, but the element is no longer inside the node. The id applied by the
  // previous reading does not linger: each reading matches afresh.
  EXPECT_EQ(byLabel(*again, "Near")->eid(), "Near");
}

// A tier beyond 64 bits is no tier: the element keeps the one it had.
TEST(ComposeMatch, TiersOutOfRange) {
  ComposeStage st;
  NodeRef follow = node(Role::button, "discover.follow", sim::rectMake(20, 100, 160, 44), "Follow");
  follow->tier = 1;
  st.root->children = {follow};
  st.show();
  QBScreenRef s = QBRead();
  QBElementRef e = byLabel(*s, "Follow");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->tier(), 1);
  std::optional<QBJson> x = QBComposeElements();
  // Exactly one node must be exported, as the loop below edits entry 0 and expects it to belong to
  // the button.
  ASSERT_TRUE(x && (*x)["n"].size() == 1u) << x.value_or(QBJson());
  const struct {
    const char* name;
    QBJson t;
    int64_t tier;
  } cases[] = {
      {"7", 7, 7}, {"1e300", 1e300, 7}, {"-1e300", -1e300, 7}, {"2.5 cut toward zero", 2.5, 2},
      {"the largest unsigned", QBJson(UINT64_MAX), 2}, {"a string", "3", 2},
  };
  // The cases share one element and depend on their order: 7 replaces the initial 1, both 1e300
  // values leave 7 standing, 2.5 becomes 2, and the last two leave that 2. Moving a row changes
  // what the rows after it expect.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (*x)["n"][0]["t"] = c.t;
    QBComposeSlot slot{true, *x};
    // Called directly, without a new reading, so that the edited tier is what gets applied.
    composeNames({e}, slot);
    EXPECT_EQ(e->tier(), c.tier);
  }
}

TEST(ComposeMatch, NoCanvasNoExport) {
  ComposeStage st;
  st.root->children = {node(Role::button, "discover.follow", sim::rectMake(20, 100, 160, 44), "Follow")};
  st.show();
  // An export counted in 10 pixels per point: no view has a plausible scale.
  sim::compose::setExportScale(10);
  QBScreenRef s = QBRead();
  // Zero brings back the usual scale. It has to come before the next reading, which is expected to
  // match again.
  sim::compose::setExportScale(0);
  std::string ladder = byLabel(*s, "Follow")->eid();
  EXPECT_NE(ladder, "discover.follow") << "no plausible canvas: the ladder's id";
  QBElementRef e = byLabel(*QBRead(), "Follow");
  EXPECT_EQ(e->eid(), "discover.follow");
  // Once the export id applies, the id from the first reading survives among the older ids, so the
  // element can still be found by it.
  EXPECT_EQ(e->olderIds().value_or(std::vector<std::string>()), std::vector<std::string>{ladder});
}

TEST(ComposeMatch, HostsAndContent) {
  ComposeStage st;
  st.root->children = {node(Role::button, "discover.follow", sim::rectMake(20, 100, 160, 44), "Follow")};
  st.show();
  QBScreenRef s = QBRead();
  std::vector<QBObj> hosts = composeHosts(*s);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0], QBObj(sim::send(st.controller, "view").asObject()));
  QBElementRef e = byLabel(*s, "Follow");
  EXPECT_TRUE(isComposeElement(*e));
  EXPECT_TRUE(inCompose(*e, hosts));
  // The answer depends on the hosts passed in: with an empty list even a Compose element counts as
  // outside.
  EXPECT_FALSE(inCompose(*e, {}));
  std::optional<QBJson> x = QBComposeElements();
  ASSERT_TRUE(x);
  // The export gives its width in pixels: 390 points at 3 pixels each make 1170.
  EXPECT_EQ((*x)["w"], 390 * 3.0);
}

}  // namespace
