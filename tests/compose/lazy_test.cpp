// The stand-in's lazy lists as the platform composes them: items come into
// being at layout, for what is in view and one beyond each end; reading the
// nodes (accessibility elements, the export, a reading of the screen)
// composes nothing, and a new offset composes its items a frame later.
#include <gtest/gtest.h>

#include <set>

#include "fixture.h"
#include "front/screen_key.h"
#include "screen/reader.h"

namespace {

using namespace qbcompose;


// A list of 500 cards of 80 points under a 40-point header, in a 400-point
// viewport, whose item builder records what it was asked for.
struct Counted {
  ComposeStage st;
  std::shared_ptr<std::vector<int64_t>> built = std::make_shared<std::vector<int64_t>>();
  NodeRef list = lazyList("lazy.list", sim::rectMake(0, 100, 390, 400), 500, 80);
  Counted() {
    auto make = list->item;
    list->item = [make, built = built](int64_t i) {
      built->push_back(i);
      return make(i);
    };
    st.root->children = {list};
    st.show();
  }
  std::set<int64_t> composed() const {
    std::set<int64_t> out;
    for (const auto& [i, item] : list->live) out.insert(i);
    return out;
  }
  size_t axItems() const {
    size_t n = 0;
    for (const sim::Id& e : sim::send(list->ax, "accessibilityElements").asObjects())
      if (sim::send(e, "accessibilityLabel").asString().rfind("Card ", 0) == 0) n++;
    return n;
  }
};

std::set<int64_t> range(int64_t from, int64_t to) {
  std::set<int64_t> out;
  for (int64_t i = from; i <= to; i++) out.insert(i);
  return out;
}

TEST(ComposeLazy, ItemsComeIntoBeingAtLayout) {
  Counted c;
  // Items 0 to 4 fill the 360 points below the header; 5 is the next one.
  EXPECT_EQ(c.composed(), range(0, 5));
  size_t builds = c.built->size();
  for (int i = 0; i < 3; i++) {
    QBRead();
    ASSERT_TRUE(QBComposeElements());
  }
  ASSERT_TRUE(c.list->ax);
  EXPECT_EQ(c.axItems(), 6u);
  EXPECT_EQ(c.built->size(), builds) << "reading built no item";

  // A new offset: until the next frame the reading sees what layout made.
  sim::send(c.list->ax, "setContentOffset:", {sim::Point{0, 2000}});
  EXPECT_EQ(c.composed(), range(0, 5));
  EXPECT_EQ(c.axItems(), 6u);
  EXPECT_EQ(c.built->size(), builds);
  ASSERT_TRUE(until([&] { return c.list->laidOut.y == 2000; }));
  // In view: 2000 - 40 = 1960 to 2360, items 24 to 29; one beyond each end.
  EXPECT_EQ(c.composed(), range(23, 30));
  EXPECT_EQ(c.built->size(), builds + 8) << "each item once, at layout";
  EXPECT_EQ(c.axItems(), 8u);
}

}  // namespace
