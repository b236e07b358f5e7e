// Tables and collections of the stand-in toolkit hold cells only for the
// rows in view, and reuse them as the rows scroll.
#include <gtest/gtest.h>

#include <set>

#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::Id;
using sim::Point;
using sim::send;
using sim::Value;

// Scrolls simulated tables and collections and checks which rows have cells, where they sit and
// that cells are reused. Offsets are set directly or by animation, then the visible index paths
// are compared with figures worked out from the row height and the size of the view. The numbers
// assume rows 44 points high and a table 844 points high, so a change to the fixture's geometry
// has to be carried into the expectations.
Id indexPath(int64_t row) {
  return send(sim::classObject(sim::classNamed("NSIndexPath")), "indexPathForRow:inSection:", {row, int64_t(0)}).asObject();
}

std::vector<int64_t> visibleRows(const Id& table) {
  std::vector<int64_t> rows;
  for (const Id& p : send(table, "indexPathsForVisibleRows").asObjects()) rows.push_back(send(p, "row").asInt());
  return rows;
}

TEST(Lists, CellsExistOnlyForRowsInViewAndAreReused) {
  auto s = qbtest::navigationScene(1000, false);
  Id table = (*s)["table"];
  EXPECT_EQ(send(table, "numberOfRowsInSection:", {int64_t(0)}).asInt(), 1000);
  EXPECT_EQ(send(table, "contentSize").asSize().height, 44000);
  // Cells are collected by identity over all the steps, so a reused cell counts once.
  std::set<sim::Object*> seen;
  struct Step {
    double offset;
    int64_t first;  // the first row partly in view
  };
  // The offset is the content point at the table's top edge.
  const Step steps[] = {{-91, 0}, {0, 0}, {4400, 100}, {4422, 100}, {43156, 980}, {0, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE("offset " + std::to_string(step.offset));
    send(table, "setContentOffset:", {Point{0, step.offset}});
    std::vector<int64_t> rows = visibleRows(table);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), step.first);
    double bottom = step.offset + 844;
    // Rounding up and taking one off leaves out a row that merely touches the bottom edge. At
    // offset 0, 844 / 44 is 19.2, so the last row is 19; at 43156 the bottom is 44000 and the last
    // row 999.
    EXPECT_EQ(rows.back(), std::min<int64_t>(999, int64_t(std::ceil(bottom / 44)) - 1));
    auto cells = send(table, "visibleCells").asObjects();
    EXPECT_EQ(cells.size(), rows.size());
    for (size_t i = 0; i < cells.size(); i++) {
      seen.insert(cells[i].get());
      Id label = send(cells[i], "textLabel").asObject();
      EXPECT_EQ(send(label, "text").asString(), "Row " + std::to_string(rows[i]));
      EXPECT_EQ(send(send(table, "indexPathForCell:", {cells[i]}).asObject(), "row").asInt(), rows[i]);
      EXPECT_EQ(send(table, "cellForRowAtIndexPath:", {indexPath(rows[i])}).asObject(), cells[i]);
    }
    // Row 0 is the off-screen probe unless it is in view, in which case the last row serves.
    int64_t outside = rows.front() > 0 ? 0 : 999;
    EXPECT_FALSE(send(table, "cellForRowAtIndexPath:", {indexPath(outside)}).asObject()) << "rows off screen have no cell";
    EXPECT_EQ(send(table, "subviews").asList().size(), cells.size()) << "recycled cells left the table";
  }
  EXPECT_LE(seen.size(), 2 * 21u) << "1000 rows were shown with a screenful or two of cells";
}

TEST(Lists, AnimatedScrollToRowAndSelection) {
  auto s = qbtest::navigationScene(300, false);
  Id table = (*s)["table"];
  send(table, "scrollToRowAtIndexPath:atScrollPosition:animated:", {indexPath(299), int64_t(3), true});
  // The bottom position leaves the last row above the bottom inset, once the animation has run.
  double inset = send(table, "adjustedContentInset").asInsets().bottom;
  // The exact comparison holds once the animation reaches its final offset, which is 13200 - 844 =
  // 12356 plus the bottom inset.
  EXPECT_TRUE(sim::runLoopUntil([&] { return send(table, "contentOffset").asPoint().y == 300 * 44 - 844 + inset; }, 3));
  EXPECT_EQ(visibleRows(table).back(), 299);
  // Row 290 is already in view after the scroll, so it has a cell to inspect, and position 0
  // selects without scrolling.
  send(table, "selectRowAtIndexPath:animated:scrollPosition:", {indexPath(290), false, int64_t(0)});
  Id cell = send(table, "cellForRowAtIndexPath:", {indexPath(290)}).asObject();
  ASSERT_TRUE(cell);
  EXPECT_TRUE(send(cell, "isSelected").asBool());
  EXPECT_EQ(send(cell, "accessibilityTraits").asUInt() & sim::kTraitSelected, sim::kTraitSelected);
  EXPECT_EQ(send(send(table, "indexPathForSelectedRow").asObject(), "row").asInt(), 290);
  // The table has 300 rows, so a path to row 5000 must raise instead of being clamped.
  EXPECT_THROW(send(table, "scrollToRowAtIndexPath:atScrollPosition:animated:", {indexPath(5000), int64_t(1), false}),
               sim::Raised);
}

TEST(Lists, CollectionFlowLayoutTilesInRows) {
  qbtest::Scene s;
  sim::Class* source = sim::registerClass("Fixture.GridSource", "NSObject", "Fixtures");
  source->addMethod("collectionView:numberOfItemsInSection:", "q@:@q",
                    [](const Id&, sim::Sel, const sim::Args&) -> Value { return int64_t(100); });
  source->addMethod("collectionView:cellForItemAtIndexPath:", "@@:@@", [](const Id&, sim::Sel, const sim::Args& a) -> Value {
    return send(a[0].asObject(), "dequeueReusableCellWithReuseIdentifier:forIndexPath:", {"tile", a[1]});
  });
  Id layout = sim::ui::create("UICollectionViewFlowLayout");
  send(layout, "setItemSize:", {sim::Size{100, 100}});
  Id grid = send(sim::makeObject("UICollectionView"), "initWithFrame:collectionViewLayout:",
                 {sim::rectMake(0, 0, 330, 500), layout})
                .asObject();
  send(grid, "registerClass:forCellWithReuseIdentifier:", {sim::classObject(sim::classNamed("UICollectionViewCell")), "tile"});
  // The local variable keeps the data source alive while the grid asks it for cells.
  Id ds = sim::ui::create("Fixture.GridSource");
  send(grid, "setDataSource:", {ds});
  Id window = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {s.scene}).asObject();
  s.windows.push_back(window);
  sim::ui::add(window, grid);
  send(window, "makeKeyAndVisible");
  sim::ui::layoutNow();
  // Three items of 100 with 10 between them fit a row of 330.
  EXPECT_EQ(send(grid, "contentSize").asSize(), (sim::Size{330, 34 * 100 + 33 * 10}));
  // Rows start 110 points apart, so row 4 at 440 is partly inside the 500 points and row 5 at 550
  // is not.
  EXPECT_EQ(send(grid, "indexPathsForVisibleItems").asList().size(), 15u);  // rows 0..4 of 3
  send(grid, "setContentOffset:", {Point{0, 1100}});
  auto paths = send(grid, "indexPathsForVisibleItems").asObjects();
  ASSERT_FALSE(paths.empty());
  // Offset 1100 is exactly ten rows of 110, so the first visible item is 10 * 3 = 30.
  EXPECT_EQ(send(paths.front(), "item").asInt(), 30);
  Id cell = send(grid, "cellForItemAtIndexPath:", {paths.front()}).asObject();
  // The frame is in content coordinates, so it does not shift with the offset.
  EXPECT_EQ(send(cell, "frame").asRect(), sim::rectMake(0, 1100, 100, 100));
  EXPECT_FALSE(send(cell, "isAccessibilityElement").asBool()) << "a collection cell is a container, not an element";
}

}  // namespace
