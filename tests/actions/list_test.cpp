// "list" on a table of two sections whose rows are only partly visible:
// every row exactly once, in order, with its content, the paint of its
// text and its ids, and the offset put back; a main thread that does not
// answer a turn is said.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/dispatch.h"
#include "target/stage.h"

namespace {

using namespace qbstage;
using sim::Value;

int64_t gFreezeRow = -1;  // the row of section 1 whose first cell freezes the main thread
int gFirstRowLoads = 0, gFreezeFirstRowAt = 0;  // the load of row 0.0 that freezes it (0: none)
const int64_t kRows[] = {3, 20};

// Row 0.1 draws its title faded; row 0.2 keeps its accessibility label while
// its content is hidden; every other row is opaque.
double inkAlpha(int64_t section, int64_t row) {
  if (section != 0) return 1.0;
  return row == 1 ? 0.4 : row == 2 ? 0.0 : 1.0;
}

void classes() {
  static bool made = false;
  if (made) return;
  made = true;
  method("ListProbe.Rows", "NSObject", "numberOfSectionsInTableView:", "q@:@", [](const Id& self, const sim::Args&) -> Value {
    return self->associated(&gFreezeRow).isNil() ? int64_t(2) : int64_t(0);
  });
  method("ListProbe.Rows", "NSObject", "tableView:numberOfRowsInSection:", "q@:@q",
         [](const Id&, const sim::Args& a) -> Value { return kRows[a[1].asInt() == 0 ? 0 : 1]; });
  method("ListProbe.Rows", "NSObject", "tableView:cellForRowAtIndexPath:", "@@:@@", [](const Id&, const sim::Args& a) -> Value {
    int64_t section = send(a[1].asObject(), "section").asInt(), row = send(a[1].asObject(), "row").asInt();
    bool freeze = section == 1 && row == gFreezeRow;
    if (section == 0 && row == 0 && ++gFirstRowLoads == gFreezeFirstRowAt) freeze = true;
    if (freeze) {
      gFreezeRow = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10500));
    }
    Id cell = send(a[0].asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"row", a[1]}).asObject();
    std::string title = "Row " + std::to_string(section) + "." + std::to_string(row);
    Id label = send(cell, "textLabel").asObject();
    send(label, "setText:", {title});
    // Cells are reused: every row sets all three.
    bool faded = section == 0 && row == 1, hidden = section == 0 && row == 2;
    send(label, "setTextColor:",
         {send(cls("UIColor"), "colorWithRed:green:blue:alpha:", {0.0, 0.0, 0.0, faded ? 0.4 : 1.0}).asObject()});
    send(send(send(cell, "contentView").asObject(), "layer").asObject(), "setHidden:", {hidden});
    send(cell, "setAccessibilityLabel:", {hidden ? Value(title) : Value()});
    return cell;
  });
}

struct ListStage : Stage {
  Id table, rows, plain;
  ListStage() {
    classes();
    table = send(sim::makeObject("UITableView"), "initWithFrame:style:", {rectMake(0, 100, 390, 200), int64_t(0)}).asObject();
    send(table, "setAccessibilityIdentifier:", {"people"});
    send(table, "setContentInsetAdjustmentBehavior:", {int64_t(2)});
    send(table, "registerClass:forCellReuseIdentifier:", {cls("UITableViewCell"), "row"});
    rows = sim::makeObject("ListProbe.Rows");
    send(table, "setDataSource:", {rows});
    add(root, table);
    plain = view(root, rectMake(0, 400, 390, 100), "UIScrollView");
    send(plain, "setAccessibilityIdentifier:", {"plain"});
    send(plain, "setContentSize:", {sim::Size{390, 1000}});
    sim::ui::layoutNow();
    runUntilSettled();
  }
};

TEST(List, ReadsEveryRowOnceInOrderAndPutsTheListBack) {
  ListStage st;
  send(st.table, "setContentOffset:", {sim::Point{0, 30}});
  sim::ui::layoutNow();
  // An id inside a row reads the whole list that holds it.
  for (const char* id : {"people", "Row 0.1"}) {
    SCOPED_TRACE(id);
    QBJson r = qbtest::dispatch(std::string("list ") + id);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_FALSE(r.contains("detail")) << r.dump();
    ASSERT_EQ(r["list"]["count"], 23);
    const QBJson& all = r["list"]["rows"];
    ASSERT_EQ(all.size(), 23u);
    int64_t i = 0;
    for (int64_t s = 0; s < 2; s++)
      for (int64_t row = 0; row < kRows[s]; row++, i++) {
        SCOPED_TRACE(i);
        const QBJson& x = all[size_t(i)];
        EXPECT_EQ(x["index"], i);
        EXPECT_EQ(x["place"], "#" + std::to_string(s) + "." + std::to_string(row));
        std::string text = "Row " + std::to_string(s) + "." + std::to_string(row);
        ASSERT_EQ(x["content"].size(), 1u) << x.dump();
        EXPECT_EQ(x["content"][0]["text"], QBJson::array({text})) << x.dump();
        EXPECT_EQ(x["content"][0]["paint"], (QBJson{{"alpha", inkAlpha(s, row)}})) << x.dump();
        ASSERT_EQ(x["affordances"].size(), 1u) << x.dump();
      }
    EXPECT_EQ(send(st.table, "contentOffset").asPoint(), (sim::Point{0, 30}));
  }
}

TEST(List, RefusalsAndAnEmptyList) {
  ListStage st;
  EXPECT_EQ(qbtest::dispatch("list plain")["error"],
            "not a list: 'plain' scrolls, but publishes no row index: it cannot be read whole; scroll it with the scroll action");
  Id lone = st.button(st.root, "Lone", rectMake(0, 700, 100, 40));
  send(lone, "setAccessibilityIdentifier:", {"lone"});
  sim::ui::layoutNow();
  EXPECT_EQ(qbtest::dispatch("list lone")["error"], "not a list: 'lone' is not a list, nor in one");
  EXPECT_EQ(qbtest::dispatch("list nobody")["error"], "no element matches 'nobody' (ids are this agent's own, 0.177.0)");
  st.rows->setAssociated(&gFreezeRow, true);  // no sections
  send(st.table, "reloadData");
  // Still a scroll container on screen: its inset leaves room to scroll.
  send(st.table, "setContentInset:", {sim::Insets{0, 0, 500, 0}});
  sim::ui::layoutNow();
  QBJson r = qbtest::dispatch("list people");
  EXPECT_EQ(r["list"], (QBJson{{"count", 0}, {"rows", QBJson::array()}})) << r.dump();
}

// A turn the main thread does not answer within the bridge's 10 s leaves
// a note; the rows read before it are given, and nothing more is asked of a
// main thread that stopped answering (the offset is not put back either).
TEST(List, BlockedTurnIsNoted) {
  ListStage st;
  gFreezeRow = 15;
  auto start = std::chrono::steady_clock::now();
  QBJson r = qbtest::dispatch("list people");
  gFreezeRow = -1;
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["detail"],
            "the main thread did not answer in 10 s while the list was read: rows may be missing; the main thread did "
            "not answer in 10 s when the list's offset was put back: it may not be where it was")
      << r.dump();
  EXPECT_GT(r["list"]["count"].get<int>(), 0) << r.dump();
  EXPECT_LT(r["list"]["count"].get<int>(), 23) << r.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));  // one limit, not one per turn
}

// Putting the offset back loads the first row again: held there, the
// restore is not answered in time, and the reply says so.
TEST(List, RestoreThatTimesOutIsNoted) {
  ListStage st;
  // Row 0.0 is on screen from the start: its next load is the restore's.
  gFirstRowLoads = 0;
  gFreezeFirstRowAt = 1;
  QBJson r = qbtest::dispatch("list people");
  gFreezeFirstRowAt = 0;
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["list"]["count"], 23);
  EXPECT_EQ(r["detail"],
            "the main thread did not answer in 10 s when the list's offset was put back: it may not be where it was")
      << r.dump();
}

}  // namespace
