// Compose scrolling by a distance and page turns on the stand-in's canvas:
// movement judged by the nodes inside (a sticky header stays put, item
// frames follow the offset a frame late), edges, pagers at each end, a
// refused accessibility scroll and a main thread that stops answering.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "actions/compose_scroll.h"
#include "fixture.h"
#include "screen/compose.h"
#include "screen/reader.h"

namespace {

using namespace qbcompose;


struct Discover {
  ComposeStage st;
  NodeRef list = lazyList("discover.list", sim::rectMake(0, 100, 390, 400), 500, 80);
  NodeRef pages = pager("discover.pager", sim::rectMake(0, 560, 390, 160), 5);
  Discover() {
    st.root->children = {list, pages};
    st.show();
  }
  QBElementRef container(const std::string& id) {
    QBScreenRef s = QBRead();
    for (const QBElementRef& c : s->scrolls())
      if (c->eid() == id) return c;
    ADD_FAILURE() << "no container " << id;
    return nullptr;
  }
};

const QBJson kSkeleton{{"matched", nullptr}, {"container", "discover.list"}};

TEST(ComposeScroll, ByDistance) {
  Discover d;
  QBElementRef list = d.container("discover.list");
  ASSERT_TRUE(list);
  // 100 pixels on a 3x screen: one step of 33.33 points, the header staying
  // put; the cards' shared displacement decides in half points (33.5), and
  // what is reported is how far they went.
  QBJson r = offMain([&] { return QBComposeScrollBy(list, kSkeleton, 0, 100); });
  EXPECT_EQ(r, (QBJson{{"matched", nullptr}, {"container", "discover.list"}, {"ok", true},
                       {"via", "setContentOffset"}, {"moved", {0, 100}}}));
  EXPECT_NEAR(d.list->offset.y, 100.0 / 3, 1e-9);

  // 3000 pixels: steps of 320 points (0.8 of the 400-point viewport) until
  // the remainder is under half a point.
  r = offMain([&] { return QBComposeScrollBy(list, kSkeleton, 0, 3000); });
  EXPECT_EQ(r["moved"], QBJson({0, 3000}));
  EXPECT_FALSE(r.contains("at_edge"));
  EXPECT_NEAR(d.list->offset.y, 3100.0 / 3, 1e-9);

  // Up past the top: the list stops there, and the next scroll meets the edge.
  r = offMain([&] { return QBComposeScrollBy(list, kSkeleton, 0, -1e6); });
  EXPECT_EQ(r["moved"], QBJson({0, -3100}));
  EXPECT_EQ(d.list->offset.y, 0);
  r = offMain([&] { return QBComposeScrollBy(list, kSkeleton, 0, -300); });
  EXPECT_EQ(r["moved"], QBJson({0, 0}));
  EXPECT_EQ(r["at_edge"], true);
}

// Distances whose steps do not fall on half points, and ones too small for
// any step: "moved" is what the content made, and a request that takes no
// step claims no edge in the middle of the list.
TEST(ComposeScroll, ReportsTheContentsOwnMovement) {
  const struct {
    const char* name;
    double from, dy;  // the list's offset before, points; the distance, pixels
    QBJson moved;
    bool atEdge;
  } cases[] = {
      {"30000 px in steps of 320.33 points", 0, 30000, {0, 30000}, false},
      {"a pixel down from the middle (a third of a point)", 2000, 1, {0, 0}, false},
      {"a pixel back from the middle", 2000, -1, {0, 0}, false},
      {"a pixel up at the top", 0, -1, {0, 0}, false},
      {"three hundred pixels up at the top", 0, -300, {0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Discover d;
    d.list->frame.size.height = 400.42;  // steps of 320.336 points: each off a half point
    QBElementRef list = d.container("discover.list");
    ASSERT_TRUE(list);
    d.list->offset = d.list->laidOut = {0, c.from};
    QBJson r = offMain([&] { return QBComposeScrollBy(list, kSkeleton, 0, c.dy); });
    EXPECT_EQ(r["moved"], c.moved) << r;
    EXPECT_EQ(r.contains("at_edge"), c.atEdge) << r;
    if (c.dy > 1) {
      EXPECT_NEAR(d.list->offset.y, c.from + c.dy / 3, 1e-6);
    }
  }
}

TEST(ComposeScroll, ToTheEnd) {
  Discover d;
  d.list->count = 40;
  QBElementRef list = d.container("discover.list");
  ASSERT_TRUE(list);
  double end = 40 + 40 * 80 - 400;  // header, cards, less the viewport
  QBJson r = offMain([&] { return QBComposeScrollBy(list, kSkeleton, 0, 1e9); });
  EXPECT_FALSE(r.contains("at_edge")) << r;
  EXPECT_EQ(d.list->offset.y, end) << "the list ends before the distance is used";
  EXPECT_EQ(r["moved"], QBJson({0, std::lround(end * 3)}));
  r = offMain([&] { return QBComposeScrollBy(list, kSkeleton, 0, 500); });
  EXPECT_EQ(r["moved"], QBJson({0, 0}));
  EXPECT_EQ(r["at_edge"], true);
}

TEST(ComposeScroll, PagerRecognised) {
  struct Row {
    const char* name;
    QBJson entry;
    bool pager;
  } rows[] = {
      {"p true with x", {{"p", true}, {"x", {0, 10}}}, true},
      {"p 1 with x", {{"p", 1}, {"x", {0, 10}}}, true},
      {"p 0 with x", {{"p", 0}, {"x", {0, 10}}}, false},
      {"p the string true", {{"p", "true"}, {"x", {0, 10}}}, false},
      {"p true without x", {{"p", true}}, false},
      {"p true, x not an array", {{"p", true}, {"x", 3}}, false},
      {"not a map", QBJson::array({1}), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(QBComposeIsPager(r.entry), r.pager);
  }
  Discover d;
  d.pages->exportBoolAsNumber = true;
  QBElementRef p = d.container("discover.pager");
  ASSERT_TRUE(p);
  std::optional<QBJson> entry = QBComposeScrollEntry(*p);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(QBComposeIsPager(*entry)) << *entry;
}

TEST(ComposePage, TurnsAndEdges) {
  Discover d;
  QBElementRef p = d.container("discover.pager");
  ASSERT_TRUE(p);
  const QBJson skeleton{{"matched", nullptr}, {"container", "discover.pager"}};
  QBJson r = offMain([&] { return QBComposePageTurn(p, true, skeleton); });
  EXPECT_EQ(r, (QBJson{{"matched", nullptr}, {"container", "discover.pager"}, {"ok", true}, {"via", "page"},
                       {"page", {0, 1}}, {"at_edge", false}, {"moved", {1170, 0}}}));
  r = offMain([&] { return QBComposePageTurn(p, false, skeleton); });
  EXPECT_EQ(r["page"], QBJson({1, 0}));
  EXPECT_EQ(r["at_edge"], true) << "back on the first page";
  r = offMain([&] { return QBComposePageTurn(p, false, skeleton); });
  EXPECT_EQ(r["page"], QBJson({0, 0}));
  EXPECT_EQ(r["moved"], QBJson({0, 0}));
  EXPECT_EQ(r["at_edge"], true);

  // Refused accessibility scroll: the swipe turns the page.
  d.pages->refusesScroll = true;
  r = offMain([&] { return QBComposePageTurn(p, true, skeleton); });
  EXPECT_EQ(r["page"], QBJson({0, 1})) << r;
  for (int i = 0; i < 3; i++) r = offMain([&] { return QBComposePageTurn(p, true, skeleton); });
  EXPECT_EQ(r["page"], QBJson({3, 4}));
  EXPECT_EQ(r["at_edge"], true) << "on the last page";
  r = offMain([&] { return QBComposePageTurn(p, true, skeleton); });
  EXPECT_EQ(r["page"], QBJson({4, 4}));
  EXPECT_EQ(r["moved"], QBJson({0, 0}));
}

TEST(ComposePage, EdgeByPageOrOffset) {
  Discover d;
  QBElementRef p = d.container("discover.pager");
  ASSERT_TRUE(p);
  const QBObj& node = p->ax();
  EXPECT_TRUE(composeEdge(QBJson{{"pg", 0}, {"n", 5}}, node, false));
  EXPECT_FALSE(composeEdge(QBJson{{"pg", 0}, {"n", 5}}, node, true));
  EXPECT_TRUE(composeEdge(QBJson{{"pg", 4}, {"n", 5}}, node, true));
  d.pages->offset = {390 * 2, 0};
  EXPECT_TRUE(composeEdge(QBJson{{"pg", 0}}, node, false)) << "page 0 says so without the offset";
  EXPECT_FALSE(composeEdge(std::nullopt, node, false)) << "no page numbers: the offset decides";
  EXPECT_FALSE(composeEdge(QBJson{{"pg", "2"}}, node, true));
  d.pages->offset = {390 * 4, 0};
  EXPECT_TRUE(composeEdge(std::nullopt, node, true));
}

// A main thread that stops answering in the middle of a step: the scroll
// answers the bridge's refusal instead of a false edge.
TEST(ComposeScroll, FrozenMainThread) {
  Discover d;
  QBElementRef list = d.container("discover.list");
  ASSERT_TRUE(list);
  std::mutex m;
  std::condition_variable cv;
  bool stepped = false, done = false;
  QBJson reply;
  std::thread worker([&] {
    QBJson r = QBComposeScrollBy(list, kSkeleton, 0, 300);
    std::lock_guard g(m);
    reply = r;
    done = true;
    cv.notify_all();
  });
  // The main thread turns until the offset was set, then freezes until the
  // worker has answered.
  ASSERT_TRUE(sim::runLoopUntil([&] { return d.list->offset.y > 0; }, 10));
  {
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(40), [&] { return done; });
    stepped = done;
  }
  worker.join();
  ASSERT_TRUE(stepped);
  EXPECT_EQ(reply, (QBJson{{"ok", false}, {"error", "the main thread did not answer in 10 s"}}));
  sim::runLoopUntil([] { return false; }, 0.05);  // the late blocks run and let their nodes go
}

}  // namespace

#include "actions/scroll.h"

namespace {

// The scroll command hands canvas scrollables here: a distance for a list, a
// page turn for a pager moved sideways, a distance for it in pixel mode.
TEST(ComposeScroll, ThroughTheScrollCommand) {
  Discover d;
  QBJson r = offMain([] { return QBScrollCommand("discover.list 0 300"); });
  EXPECT_EQ(r, (QBJson{{"matched", "id"}, {"container", "discover.list"}, {"ok", true}, {"via", "setContentOffset"},
                       {"moved", {0, 300}}}));
  r = offMain([] { return QBScrollCommand("discover.pager 300 0"); });
  EXPECT_EQ(r["via"], "page") << r;
  EXPECT_EQ(r["page"], QBJson({0, 1}));
  r = offMain([] { return QBScrollCommand("mode=pixels discover.pager 30 0"); });
  EXPECT_EQ(r["via"], "setContentOffset") << r;
  EXPECT_EQ(d.pages->offset.x, 400) << "390 after the page, then 10 points";
}

}  // namespace
