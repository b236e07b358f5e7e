// The stand-in's system ways back as a finger meets them: the stack's edge
// pan pops past half the width (unless the stack or the app's delegate
// says no), a sheet's swipe down asks and tells its presentation delegate,
// a tap outside an action sheet runs its cancel action; and a table's
// reorder control moves a row for its data source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/app.h"
#include "sim/loop.h"
#include "sim/ui/events.h"
#include "sim/ui/open_url.h"
#include "support/fingers.h"
#include "target/stage.h"

namespace {

using namespace qbstage;
using qbtest::finger;

// Plays finger touches into a staged window and checks what the system gestures do to stacks,
// sheets, action sheets and table rows. A swipe is a touch down, several moves and a lift with the
// run loop turned between them, so that recognizers see it as spread over time. Delegates and
// action handlers write to one static log, which a test clears just before its gesture and
// compares afterwards. The last test sends no touches and checks the answers to opening a URL.
std::vector<std::string>& said() {
  static std::vector<std::string> s;
  return s;
}

// The condition never holds, so the loop runs for the full 0.005 seconds and then returns.
void turn() { sim::runLoopUntil([] { return false; }, 0.005); }

// Down at `from`, moved in steps to `to`, lifted; the loop turned between.
void swipe(const Id& window, sim::Point from, sim::Point to) {
  finger(window, true, from.x, from.y);
  turn();
  // Counting from 1 skips a move to the starting point, and the eighth step lands exactly on the
  // target. A drag from y 300 to 750 moves 56.25 points a step.
  for (int i = 1; i <= 8; i++) {
    finger(window, true, from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8);
    turn();
  }
  finger(window, false, to.x, to.y);
  turn();
  // The lift may start a pop or a dismissal, so the swipe returns only after that has run its
  // course.
  runUntilSettled();
}

void probes() {
  // The classes outlive a single test, so the static flag keeps their methods from being added
  // again when a second test calls this.
  static bool made = false;
  if (made) return;
  made = true;
  method("BackSim.No", "NSObject", "gestureRecognizerShouldBegin:", "B@:@", [](const Id&, const sim::Args&) -> sim::Value { return false; });
  // One handler serves the three messages and logs the selector it was made for. The pointer it
  // captures is to a string literal, so it stays valid after the loop.
  for (const char* s : {"presentationControllerWillDismiss:", "presentationControllerDidDismiss:", "presentationControllerDidAttemptToDismiss:"})
    method("BackSim.Watch", "NSObject", s, "v@:@", [s](const Id&, const sim::Args&) -> sim::Value {
      said().push_back(s);
      return {};
    });
  // The refusing delegate derives from the logging one, so a refused swipe still leaves its
  // attempt in the log.
  method("BackSim.Refuse", "BackSim.Watch", "presentationControllerShouldDismiss:", "B@:@", [](const Id&, const sim::Args&) -> sim::Value { return false; });
}

size_t depth(const Id& nav) { return send(nav, "viewControllers").asObjects().size(); }

TEST(GoingBackSim, EdgePanPopsPastHalfTheWidth) {
  probes();
  Stage st;
  Id nav = send(sim::ui::create("UINavigationController"), "initWithRootViewController:", {sim::ui::create("UIViewController")}).asObject();
  send(nav, "pushViewController:animated:", {sim::ui::create("UIViewController"), false});
  send(st.window, "setRootViewController:", {nav});
  runUntilSettled();
  double w = send(st.window, "bounds").asRect().size.width;
  // The swipes that must fail share one stack, since a failed one leaves it two deep for the next.
  swipe(st.window, {5, 400}, {w * 0.4, 400});
  EXPECT_EQ(depth(nav), 2u) << "short of half the width";
  swipe(st.window, {60, 400}, {w * 0.9, 400});
  EXPECT_EQ(depth(nav), 2u) << "not from the edge";
  Id no = sim::makeObject("BackSim.No");  // delegates are held weakly
  send(send(nav, "interactivePopGestureRecognizer").asObject(), "setDelegate:", {no});
  // This swipe starts at the edge and goes well past half the width, so the delegate's answer is
  // what stops it.
  swipe(st.window, {5, 400}, {w * 0.9, 400});
  EXPECT_EQ(depth(nav), 2u) << "the app's delegate said no";
  // The system's own delegate again: a stack hiding its back button keeps the swipe off.
  Id fresh = send(sim::ui::create("UINavigationController"), "initWithRootViewController:", {sim::ui::create("UIViewController")}).asObject();
  Id top = sim::ui::create("UIViewController");
  send(send(top, "navigationItem").asObject(), "setHidesBackButton:", {true});
  send(fresh, "pushViewController:animated:", {top, false});
  send(st.window, "setRootViewController:", {fresh});
  runUntilSettled();
  EXPECT_FALSE(send(fresh, "_shouldInteractivePopGestureBeEnabled").asBool());
  // The same swipe is played twice on this stack. The hidden back button is the one thing changed
  // between them, so it accounts for the different outcome.
  swipe(st.window, {5, 400}, {w * 0.9, 400});
  EXPECT_EQ(depth(fresh), 2u);
  send(send(top, "navigationItem").asObject(), "setHidesBackButton:", {false});
  EXPECT_TRUE(send(fresh, "_shouldInteractivePopGestureBeEnabled").asBool());
  swipe(st.window, {5, 400}, {w * 0.9, 400});
  EXPECT_EQ(depth(fresh), 1u);
  EXPECT_FALSE(send(fresh, "_shouldInteractivePopGestureBeEnabled").asBool()) << "one controller left";
}

TEST(GoingBackSim, SheetSwipeDownAsksAndTellsItsDelegate) {
  probes();
  // The third case uses the delegate that never answers whether to dismiss, which shows that the
  // modal setting blocks the swipe by itself.
  const struct {
    const char* name;
    const char* delegate;
    bool modal, dismissed;
    std::vector<std::string> said;
  } cases[] = {
      {"allowed", "BackSim.Watch", false, true, {"presentationControllerWillDismiss:", "presentationControllerDidDismiss:"}},
      {"the delegate says no", "BackSim.Refuse", false, false, {"presentationControllerDidAttemptToDismiss:"}},
      {"modal in presentation", "BackSim.Watch", true, false, {"presentationControllerDidAttemptToDismiss:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stage st;
    Id vc = sim::ui::create("UIViewController");
    send(st.controller, "presentViewController:animated:completion:", {vc, false, sim::Value()});
    runUntilSettled();
    // The local variable keeps the delegate alive through the swipe, as the presentation
    // controller does not.
    Id delegate = sim::makeObject(c.delegate);
    send(send(vc, "presentationController").asObject(), "setDelegate:", {delegate});
    send(vc, "setModalInPresentation:", {c.modal});
    // The log is static and still holds the previous case's messages, so it is emptied before the
    // gesture.
    said().clear();
    swipe(st.window, {200, 300}, {200, 750});
    // A dismissed controller has no presenter, so the negated link is compared with the expected
    // outcome.
    EXPECT_EQ(!send(vc, "presentingViewController").asObject(), c.dismissed);
    EXPECT_EQ(said(), c.said);
  }
}

TEST(GoingBackSim, TapOutsideAnActionSheetRunsItsCancel) {
  for (bool withCancel : {true, false}) {
    SCOPED_TRACE(withCancel ? "with a cancel action" : "without one");
    Stage st;
    Id sheet = send(cls("UIAlertController"), "alertControllerWithTitle:message:preferredStyle:", {"Share", sim::Value(), int64_t(0)}).asObject();
    // Style 0 is a plain action and 1 the cancel action. The handler owns a copy of the title,
    // because it runs after this helper has returned.
    auto add = [&](const char* title, int64_t style) {
      std::string t = title;
      send(sheet, "addAction:", {send(cls("UIAlertAction"), "actionWithTitle:style:handler:", {title, style, sim::Block([t](const sim::Args&) -> sim::Value {
                                        said().push_back(t);
                                        return {};
                                      })})});
    };
    add("Copy", 0);
    if (withCancel) add("Cancel", 1);
    send(st.controller, "presentViewController:animated:completion:", {sheet, false, sim::Value()});
    runUntilSettled();
    said().clear();
    // The point lies above the sheet, so the touch meets neither of its actions.
    finger(st.window, true, 200, 150);
    turn();
    finger(st.window, false, 200, 150);
    turn();
    runUntilSettled();
    // Without a cancel action the tap does nothing: the sheet stays presented and no handler runs,
    // not even that of Copy.
    EXPECT_EQ(!send(sheet, "presentingViewController").asObject(), withCancel);
    EXPECT_EQ(said(), withCancel ? std::vector<std::string>{"Cancel"} : std::vector<std::string>{});
    if (withCancel) send(st.controller, "dismissViewControllerAnimated:completion:", {false, sim::Value()});
  }
}

TEST(GoingBackSim, ReorderControlMovesARowForItsDataSource) {
  // The data source's methods remain registered after the test and capture nothing, so the rows
  // they read have to be static.
  static std::vector<std::string> rows;
  rows = {"A", "B", "C", "D"};
  method("ReorderSim.Rows", "NSObject", "tableView:numberOfRowsInSection:", "q@:@q", [](const Id&, const sim::Args&) -> sim::Value { return int64_t(rows.size()); });
  method("ReorderSim.Rows", "NSObject", "tableView:cellForRowAtIndexPath:", "@@:@@", [](const Id&, const sim::Args& a) -> sim::Value {
    Id cell = send(a[0].asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"row", a[1]}).asObject();
    send(send(cell, "textLabel").asObject(), "setText:", {rows[size_t(send(a[1].asObject(), "row").asInt())]});
    send(cell, "setShowsReorderControl:", {true});
    return cell;
  });
  Stage st;
  Id table = send(sim::makeObject("UITableView"), "initWithFrame:style:", {rectMake(0, 100, 390, 400), int64_t(0)}).asObject();
  send(table, "registerClass:forCellReuseIdentifier:", {cls("UITableViewCell"), "row"});
  Id ds = sim::makeObject("ReorderSim.Rows");
  send(table, "setDataSource:", {ds});
  st.add(st.root, table);
  send(table, "setEditing:animated:", {true, false});
  sim::ui::layoutNow();
  auto controls = [&] {
    int n = 0;
    for (const Id& cell : send(table, "visibleCells").asObjects())
      for (const Id& v : send(cell, "subviews").asObjects()) n += sim::isKindOf(v, "UITableViewCellReorderControl");
    return n;
  };
  EXPECT_EQ(controls(), 0) << "a data source that cannot move rows shows none";
  // The method is added late on purpose: the same data source first shows no controls, then gains
  // them once it can move rows.
  method("ReorderSim.Rows", "NSObject", "tableView:moveRowAtIndexPath:toIndexPath:", "v@:@@@", [](const Id&, const sim::Args& a) -> sim::Value {
    size_t from = size_t(send(a[1].asObject(), "row").asInt()), to = size_t(send(a[2].asObject(), "row").asInt());
    std::string moved = rows[from];
    // The row is taken out before it is put in, so the target index counts in the shortened list.
    // Moving 0 to 2 turns A B C D into B C D and then B C A D.
    rows.erase(rows.begin() + long(from));
    rows.insert(rows.begin() + long(to), moved);
    return {};
  });
  // Editing is set again after the method is added, and the layout that follows gives the four
  // cells their controls.
  send(table, "setEditing:animated:", {true, false});
  sim::ui::layoutNow();
  EXPECT_EQ(controls(), 4);
  // Row A's control (right end of the first row) onto row C's place.
  double rowH = 44;
  // With the table's top at 100 and rows of 44, the drag goes from y 122, the middle of row 0, to
  // y 210, the middle of row 2.
  swipe(st.window, {390 - 22, 100 + rowH / 2}, {390 - 22, 100 + rowH * 2.5});
  EXPECT_EQ(rows, (std::vector<std::string>{"B", "C", "A", "D"}));
  send(table, "setEditing:animated:", {false, false});
  EXPECT_EQ(controls(), 0);
}

TEST(GoingBackSim, OpenURLByScheme) {
  Stage st;
  // The list of opened URLs is shared state, so it is emptied for the count of three below to
  // hold.
  sim::ui::clearOpenedURLs();
  std::vector<int> answers;
  auto open = [&](const char* text) {
    Id url = send(cls("NSURL"), "URLWithString:", {text}).asObject();
    send(sim::application(), "openURL:options:completionHandler:",
         {url, sim::Dict{}, sim::Block([&answers](const sim::Args& a) -> sim::Value {
            // A completion called without an argument is logged as -1, which keeps it apart from a
            // plain refusal, logged as 0.
            answers.push_back(a.empty() ? -1 : int(a[0].asBool()));
            return {};
          })});
  };
  open("https://example.org/");
  open("mailto:a@b.c");
  EXPECT_TRUE(answers.empty()) << "the completion comes in a later turn";
  sim::runLoopUntil([&] { return answers.size() == 2; }, 2);
  EXPECT_EQ(answers, (std::vector<int>{1, 0}));
  sim::ui::setOpenURLCompletionDelay(-1);
  open("https://example.org/late");
  sim::runLoopUntil([] { return false; }, 0.05);
  EXPECT_EQ(answers.size(), 2u) << "a completion that never comes";
  // The delay is global too and is put back to 0 for whatever runs next.
  sim::ui::setOpenURLCompletionDelay(0);
  // The record does not wait for the completion: the late URL is listed although its block never
  // ran, and the refused mailto is listed as not opened.
  ASSERT_EQ(sim::ui::openedURLs().size(), 3u);
  EXPECT_FALSE(sim::ui::openedURLs()[1].opened);
}

}  // namespace
