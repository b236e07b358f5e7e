// The canvas path of typing: a tapped Compose field focuses the shared input
// view after a while; the focus poll takes an unchanged first responder only
// when it lies inside the tapped field's Compose host.
#include <gtest/gtest.h>

#include "actions/compose_type.h"
#include "fixture.h"
#include "screen/reader.h"

namespace {

using namespace qbcompose;


// Walks the view tree depth first, testing each view before its subviews, so the window itself can
// be the answer. The first match is kept: once found is set, the remaining views are no longer
// asked. The result is empty when nothing has the focus. The lambda is held in a std::function
// because it has to call itself.
QBObj firstResponderOf(const sim::Id& window) {
  QBObj found;
  std::function<void(const sim::Id&)> walk = [&](const sim::Id& v) {
    if (!found && sim::send(v, "isFirstResponder").asBool()) found = v;
    for (const sim::Id& s : sim::send(v, "subviews").asObjects()) walk(s);
  };
  walk(window);
  return found;
}

TEST(ComposeType, FocusTakenRules) {
  ComposeStage st;
  st.show();
  QBObj host = sim::send(st.controller, "view").asObject();
  QBObj inside = sim::compose::inputView();
  // Being under the canvas puts the shared input inside the host, while the text field made next
  // is added to no view and so counts as outside.
  sim::ui::add(st.canvas, sim::compose::inputView());
  QBObj outside = sim::ui::createView("UITextField", sim::rectMake(0, 0, 10, 10));
  struct Row {
    const char* name;
    QBObj now, before;
    // A true grace means the grace time is already over, not that it is still running.
    bool grace, want;
  } rows[] = {
      {"no first responder", nullptr, nullptr, true, false},
      {"a new first responder", inside, nullptr, false, true},
      {"unchanged, within the grace time", inside, inside, false, false},
      {"unchanged, inside the host, after the grace time", inside, inside, true, true},
      {"unchanged, outside the host, after the grace time", outside, outside, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(QBComposeFocusTaken(r.now, r.before, r.grace, host), r.want);
  }
  // The same arguments gave true in the fourth row with a host; an unchanged responder cannot be
  // accepted without one.
  EXPECT_FALSE(QBComposeFocusTaken(inside, inside, true, nullptr)) << "no host";
}

TEST(ComposeType, TappedFieldFocusesTheSharedInput) {
  ComposeStage st;
  NodeRef search = node(Role::field, "discover.search", sim::rectMake(16, 60, 358, 44), "Search");
  st.root->children = {search};
  st.show();
  // Another field, outside the canvas, has the focus before the tap.
  sim::Id other = sim::ui::createView("UITextField", sim::rectMake(16, 700, 358, 44));
  // The field goes into the window and not the canvas, so the walk from the window finds it but
  // the host does not contain it.
  sim::ui::add(st.window, other);
  ASSERT_TRUE(sim::send(other, "becomeFirstResponder").asBool());

  QBScreenRef s = QBRead();
  QBElementRef field;
  for (const QBElementRef& e : s->affordances())
    if (e->eid() == "discover.search") field = e;
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->textEntry());
  QBObj host = QBComposeHostOf(*s, *field);
  EXPECT_EQ(host, QBObj(sim::send(st.controller, "view").asObject()));
  // This has to be read before the activation, since the focus rule compares the later responder
  // with it.
  QBObj before = firstResponderOf(st.window);
  EXPECT_EQ(before, QBObj(other));

  // The delay keeps the old field focused for a moment after the activation, which the next check
  // relies on.
  sim::compose::setFocusDelay(0.2);
  ASSERT_TRUE(sim::send(std::static_pointer_cast<sim::Object>(field->ax()), "accessibilityActivate").asBool());
  // The grace argument is true here, so only the old field's place outside the host can reject it.
  EXPECT_FALSE(QBComposeFocusTaken(firstResponderOf(st.window), before, true, host))
      << "the other field, still focused, is never typed into";
  ASSERT_TRUE(until([&] { return firstResponderOf(st.window) != before; }));
  QBObj now = firstResponderOf(st.window);
  EXPECT_EQ(now, QBObj(sim::compose::inputView()));
  // A changed responder is accepted at once, even with the grace time still running.
  EXPECT_TRUE(QBComposeFocusTaken(now, before, false, host));
  EXPECT_TRUE(QBComposeFocusTaken(now, now, true, host)) << "typing again into the same canvas field";

  sim::Id input = sim::compose::inputView();
  sim::send(input, "insertText:", {"shoes"});
  EXPECT_EQ(search->value, "shoes");
  // Selects from the beginning to the end of the text, so the next insert replaces "shoes" rather
  // than adding to it.
  sim::Id all = sim::send(input, "textRangeFromPosition:toPosition:",
                          {sim::send(input, "beginningOfDocument"), sim::send(input, "endOfDocument")})
                    .asObject();
  sim::send(input, "setSelectedTextRange:", {all});
  sim::send(input, "insertText:", {"hats"});
  EXPECT_EQ(search->value, "hats") << "the selection is replaced";
  QBScreenRef after = QBRead();
  for (const QBElementRef& e : after->affordances())
    if (e->eid() == "discover.search") {
      EXPECT_EQ(e->value().value_or(""), "hats");
    }
  // The delay is shared state outside the stage, so it is set back for whatever test runs next.
  sim::compose::setFocusDelay(0.15);
}

}  // namespace

#include "actions/type.h"

namespace {

// The whole type command on the canvas field: focused by the tap, then again
// while the shared input inside the host already has the focus (taken after
// the grace time), and refused when only a field outside the host is focused.
TEST(ComposeType, TypeCommandOnTheCanvas) {
  ComposeStage st;
  NodeRef search = node(Role::field, "discover.search", sim::rectMake(16, 60, 358, 44), "Search");
  st.root->children = {search};
  st.show();
  QBJson r = offMain([] { return QBTypeCommand("id=discover.search shoes"); });
  EXPECT_EQ(r, (QBJson{{"ok", true}, {"via", "insert"}, {"matched", "id"}, {"focused", "activate"}}));
  EXPECT_EQ(search->value, "shoes");

  // The shared input still has the focus from the first command, so no new responder will appear
  // and the poll has to wait out the grace time.
  double t0 = sim::mediaTime();
  r = offMain([] { return QBTypeCommand("id=discover.search hats"); });
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_GE(sim::mediaTime() - t0, 0.45) << "the unchanged input is taken after the grace time";
  EXPECT_EQ(search->value, "hats");

  sim::Id other = sim::ui::createView("UITextField", sim::rectMake(16, 700, 358, 44));
  sim::ui::add(st.window, other);
  // Takes the focus away from the shared input, so the responder before the tap now lies outside
  // the host.
  ASSERT_TRUE(sim::send(other, "becomeFirstResponder").asBool());
  // Thirty seconds is far beyond the 2 s named in the expected error.
  sim::compose::setFocusDelay(30);  // the canvas never takes the focus in time
  r = offMain([] { return QBTypeCommand("id=discover.search caps"); });
  sim::compose::setFocusDelay(0.15);
  EXPECT_EQ(r["error"],
            "no editable node for 'discover.search': the field was tapped but no input view took focus in 2 s")
      << r;
  EXPECT_EQ(sim::send(other, "text").asString(), "") << "the other field is never typed into";
  // The text of the second command is still there: the refused one neither typed nor cleared
  // anything.
  EXPECT_EQ(search->value, "hats");
}

}  // namespace
