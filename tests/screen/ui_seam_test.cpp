// What the UI seam makes of the toolkit's answers: texts from strings or
// styled text, absent answers as none, custom actions and rotor walks.
#include "platform/ui_seam.h"

#include <gtest/gtest.h>

#include "platform/front_seam.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::Id;
using sim::send;
using sim::Value;

// Builds styled text, which the seam has to reduce to its plain string.
Id styled(const char* text) { return send(sim::makeObject("NSAttributedString"), "initWithString:", {text}).asObject(); }

TEST(UISeam, AccessibilityTextsAndAbsentAnswers) {
  qbtest::Scene s;
  Id view = sim::ui::createView("UIView", sim::Rect{});
  EXPECT_FALSE(QBAccessibilityLabel(view)) << "no label";
  send(view, "setAccessibilityLabel:", {styled("Styled")});
  EXPECT_EQ(QBAccessibilityLabel(view), "Styled");
  send(view, "setAccessibilityValue:", {int64_t(5)});
  EXPECT_FALSE(QBAccessibilityValue(view)) << "a value that is neither string nor styled text";
  send(view, "setAccessibilityIdentifier:", {int64_t(7)});
  EXPECT_FALSE(QBAccessibilityIdentifier(view)) << "an identifier that is not a string";
  EXPECT_FALSE(QBAccessibilityIdentifier(sim::ui::create("NSObject"))) << "an object without identifiers";
  EXPECT_FALSE(QBAccessibilityElements(view)) << "no list";
  send(view, "setAccessibilityElements:", {Value(sim::List{})});
  // Fatal on failure, as the next line dereferences the optional.
  ASSERT_TRUE(QBAccessibilityElements(view));
  EXPECT_TRUE(QBAccessibilityElements(view)->empty()) << "an empty list is a list";
  // The view is not among its own elements, and the largest integer stands for not found.
  EXPECT_EQ(QBIndexOfAccessibilityElement(view, view), INT64_MAX);
  // A null object is a valid argument: texts come back as none and traits as 0.
  EXPECT_FALSE(QBAccessibilityLabel(nullptr));
  EXPECT_EQ(QBAccessibilityTraits(nullptr), 0u);

  // Secure entry needs the text input traits protocol as well as the answer.
  Id field = sim::ui::createView("UITextField", sim::Rect{});
  send(field, "setSecureTextEntry:", {true});
  EXPECT_TRUE(QBIsSecureTextEntry(field));
  // Answers yes to the message but declares no protocol, so it meets only half of the condition.
  sim::Class* imposter = sim::registerClass("Fixture.SecureImposter", "UIView", "Fixtures");
  imposter->addMethod("isSecureTextEntry", "B@:", [](const Id&, sim::Sel, const sim::Args&) -> Value { return true; });
  EXPECT_FALSE(QBIsSecureTextEntry(sim::ui::createView("Fixture.SecureImposter", sim::Rect{})));
}

TEST(UISeam, CustomActionsPerform) {
  auto s = qbtest::containersScene();
  std::vector<QBObj> actions = QBAccessibilityCustomActions((*s)["phone"]);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(QBCustomActionName(actions[0]), "Call");
  EXPECT_EQ(QBPerformCustomAction(actions[0]), true);
  // The handler's own false is an answer. It differs from the empty result below, which means
  // there was nothing to call.
  EXPECT_EQ(QBPerformCustomAction(actions[1]), false);
  EXPECT_EQ(QBPerformCustomAction((*s)["archive"]), true) << "target and selector";
  // The count shows that the message reached the target, and did so exactly once.
  EXPECT_EQ(send((*s)["target"], "archivedCount").asInt(), 1);
  Id bare = send(sim::makeObject("UIAccessibilityCustomAction"), "initWithName:target:selector:", {"Gone", Id(), "x:"}).asObject();
  EXPECT_FALSE(QBPerformCustomAction(bare)) << "neither handler nor target";
  send(bare, "setName:", {styled("Styled name")});
  EXPECT_EQ(QBCustomActionName(bare), "Styled name");
}

TEST(UISeam, LinkRotorWalk) {
  qbtest::Scene s;
  Id text = sim::ui::createView("UITextView", sim::rectMake(0, 0, 300, 100));
  Id first = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {text}).asObject();
  Id second = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {text}).asObject();
  send(first, "setAccessibilityLabel:", {"Terms"});
  send(second, "setAccessibilityLabel:", {"Privacy"});
  // Each search goes one link further from the predicate's current item.
  sim::WeakId wt = text, w1 = first, w2 = second;
  // The text view holds its rotors and the rotor holds this block, so a strong capture of the view
  // would close a reference cycle and keep them all alive.
  sim::Block search = [wt, w1, w2](const sim::Args& a) -> Value {
    Id predicate = a.at(0).asObject();
    Id current = send(send(predicate, "currentItem").asObject(), "targetElement").asObject();
    // The chain runs from the text view to Terms, from Terms to Privacy, and then to nothing.
    Id next = current == wt.lock() ? w1.lock() : current == w1.lock() ? w2.lock() : Id();
    // An empty answer is how the search reports that there are no more links.
    if (!next) return {};
    return send(sim::makeObject("UIAccessibilityCustomRotorItemResult"), "initWithTargetElement:targetRange:", {next, Value()});
  };
  Id rotor = send(sim::makeObject("UIAccessibilityCustomRotor"), "initWithSystemType:itemSearchBlock:", {sim::kRotorLink, search}).asObject();
  send(text, "setAccessibilityCustomRotors:", {Value(sim::List{rotor})});

  std::vector<QBObj> rotors = QBAccessibilityCustomRotors(text);
  ASSERT_EQ(rotors.size(), 1u);
  EXPECT_EQ(QBRotorSystemType(rotors[0]), 1);
  ASSERT_TRUE(QBRotorHasItemSearchBlock(rotors[0]));
  QBObj predicate = QBNewRotorSearchPredicate();
  QBSetSearchDirection(predicate, 1);
  // The walk starts from an item that targets the text view itself, because the search block finds
  // the first link only from there.
  QBSetCurrentItem(predicate, QBNewRotorItemResult(text));
  std::vector<std::string> labels;
  // The limit exceeds the two links, so a search that never advanced would still end and show up
  // as repeated labels.
  for (int i = 0; i < 5; i++) {
    QBObj result = QBRotorSearch(rotors[0], predicate);
    QBObj target = QBItemResultTarget(result);
    // The third search returns no result; asking that for its target has to give none and not
    // fail.
    if (!target) break;
    labels.push_back(QBAccessibilityLabel(target).value_or(""));
    // Hands the found item back as the new starting point; without this each search would return
    // Terms again.
    QBSetCurrentItem(predicate, result);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Terms", "Privacy"}));
  // The search block ignores the direction, so the value is read back from the predicate to show
  // that it was set.
  EXPECT_EQ(send(predicate ? std::static_pointer_cast<sim::Object>(predicate) : Id(), "searchDirection").asInt(), 1);
}

TEST(UISeam, ListsAndScrollViews) {
  auto s = qbtest::navigationScene(100, false);
  Id table = (*s)["table"];
  auto cells = send(table, "visibleCells").asObjects();
  // Fatal on failure, because the fourth cell is used below.
  ASSERT_GT(cells.size(), 3u);
  // The pair is section, then row.
  EXPECT_EQ(QBIndexPathForCell(table, cells[3]), (std::pair<int64_t, int64_t>{0, 3}));
  QBSetContentOffset(table, {0, 2000}, false);
  auto moved = QBIndexPathForCell(table, cells[3]);
  // Rows are 44 points high, so at offset 2000 the first visible one is 2000 / 44 = 45, covering
  // 1980 to 2024. A reused cell must therefore report row 45 or later.
  EXPECT_TRUE(!moved || moved->second >= 2000 / 44) << "row 3 went off screen; its cell shows another row, or none";
  Id stray = send(sim::makeObject("UITableViewCell"), "initWithStyle:reuseIdentifier:", {int64_t(0), "row"}).asObject();
  EXPECT_FALSE(QBIndexPathForCell(table, stray)) << "a cell that is not in the list";
  EXPECT_EQ(QBContentOffset(table).y, 2000);
  QBSetContentOffset(table, {0, 1e9}, false);
  QBInsets in = QBAdjustedContentInset(table);
  EXPECT_EQ(QBContentOffset(table).y, 1e9) << "the platform does not clamp a programmatic offset; callers do";
  // The largest offset a caller should clamp to: 100 rows of 44 points are 4400, less the 844
  // points of height is 3556, and a bottom inset of 34 makes 3590.
  EXPECT_EQ(100 * 44 - 844 + in.bottom, 3590);
  EXPECT_EQ(in.top, 91) << "the status bar and the navigation bar";
  EXPECT_TRUE(QBIsScrollEnabled(table));
  EXPECT_FALSE(QBIsPagingEnabled(table));
  EXPECT_FALSE(QBIsDragging(table));
}

}  // namespace
