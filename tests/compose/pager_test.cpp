// Compose pagers as the readings and the scroll targets see them: the
// affordances mark them with their pages, and a sideways or paged scroll
// goes to the pager, not to the other sideways scroller beside it or to the
// vertical list on its page.
#include <gtest/gtest.h>

#include "actions/compose_scroll.h"
#include "actions/scroll.h"
#include "fixture.h"
#include "front/front.h"
#include "screen/affordances.h"
#include "screen/reader.h"

namespace {

using namespace qbcompose;


// A wide carousel (a plain sideways scroller, larger than the pager) above
// a pager of three pages whose first page holds a vertical list.
struct Shelf {
  ComposeStage st;
  NodeRef carousel = node(Role::scroll, "shelf.carousel", sim::rectMake(0, 60, 390, 300));
  NodeRef pages = pager("shelf.pager", sim::rectMake(0, 380, 390, 240), 3);
  NodeRef list = lazyList("shelf.list", sim::rectMake(0, 60, 390, 180), 50, 60);
  Shelf() {
    carousel->children.push_back(node(Role::text, "shelf.strip", sim::rectMake(0, 20, 1600, 60), "Strip"));
    pages->children[0]->children.push_back(list);
    st.root->children = {carousel, pages};
    st.show();
  }
};

QBJson entryOf(const QBJson& reply, const std::string& id) {
  for (const QBJson& a : reply["affordances"])
    if (a.value("id", "") == id) return a;
  return nullptr;
}

TEST(ComposePager, MarkedInTheAffordances) {
  Shelf s;
  QBJson r = QBAffordancesReply(false, true);
  QBJson pager = entryOf(r, "shelf.pager");
  ASSERT_TRUE(pager.is_object()) << r.dump();
  EXPECT_EQ(pager["pager"], true);
  EXPECT_EQ(pager["pages"], 3);
  EXPECT_EQ(pager["page"], 0);
  QBJson carousel = entryOf(r, "shelf.carousel");
  ASSERT_TRUE(carousel.is_object()) << r.dump();
  EXPECT_FALSE(carousel.contains("pager")) << "it moves sideways without pages";

  QBJson turned = offMain([] { return QBScrollCommand("shelf.pager 300 0"); });
  ASSERT_EQ(turned["page"], QBJson({0, 1})) << turned;
  ASSERT_TRUE(until([&] { return sim::compose::pageOf(s.pages) == 1; }));
  EXPECT_EQ(entryOf(QBAffordancesReply(false, true), "shelf.pager")["page"], 1);
}

TEST(ComposePager, ChosenBySidewaysAndPagedScrolls) {
  const struct {
    const char* name;
    const char* command;
    const char* container;
    const char* via;
  } cases[] = {
      {"paged, no id: the pager, though the carousel is larger", "mode=page 300 0", "shelf.pager", "page"},
      {"sideways from a row of the list on the pager's page", "shelf.list.card.1 300 0", "shelf.pager", "page"},
      {"sideways, no id: the larger sideways scroller", "300 0", "shelf.carousel", "setContentOffset"},
      {"pixels from a row of the list: the list", "mode=pixels shelf.list.card.1 0 30", "shelf.list",
       "setContentOffset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shelf s;
    QBJson r = offMain([&] { return QBScrollCommand(c.command); });
    EXPECT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["container"], c.container) << r;
    EXPECT_EQ(r["via"], c.via) << r;
  }
}

// Page numbers beyond 64 bits are no page numbers: the pager is marked, its
// pages are left out, and a page turn counts its page as unknown.
TEST(ComposePager, PageNumbersOutOfRange) {
  Shelf s;
  QBElementRef pager;
  QBScreenRef screen = QBRead();
  for (const QBElementRef& c : screen->scrolls())
    if (c->eid() == "shelf.pager") pager = c;
  ASSERT_TRUE(pager);
  s.pages->offset = s.pages->laidOut = {390, 0};  // on page 1: no edge backward by the offset
  const struct {
    const char* name;
    QBJson n, pg;
    bool pages, page;
  } cases[] = {
      {"in range", 3, 1, true, true},
      {"1e300 pages", 1e300, 1, false, true},
      {"page -1e300", 3, -1e300, true, false},
      {"2^63 as a float", 9223372036854775808.0, 9.3e18, false, false},
      {"the largest unsigned", QBJson(UINT64_MAX), 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBJson entry{{"i", "shelf.pager"}, {"p", true}, {"x", {0, 780}}, {"n", c.n}, {"pg", c.pg}};
    pager->setComposed(std::make_shared<const QBJson>(entry));
    QBJson d = QBAffordancesFor(QBFrontNow(), *screen, false, true);
    QBJson a = entryOf(d, "shelf.pager");
    EXPECT_EQ(a["pager"], true) << a;
    EXPECT_EQ(a.contains("pages"), c.pages) << a;
    EXPECT_EQ(a.contains("page"), c.page) << a;
    // Out of range, the page is unknown and the offset tells the edge.
    EXPECT_EQ(composeEdge(entry, pager->ax(), false), c.page && c.pg.get<double>() < 1) << entry;
  }
}

}  // namespace
