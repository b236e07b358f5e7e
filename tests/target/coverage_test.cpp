// Reachability judgements on small scenes a person meets: overlays with and
// without labels, sheets, keyboards, clipping parents, pinned headers,
// floating buttons and pass-through toasts. Every row says what a finger at
// the element would meet; a row fails on a "reachable" for a covered target
// as much as on a "covered" for an uncovered one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/swiftui.h"
#include "target/coverage.h"
#include "target/reach.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

enum class Judged { reachable, covered, offscreen };

const char* nameOf(Judged j) {
  return j == Judged::reachable ? "reachable" : j == Judged::covered ? "covered" : "not on screen";
}

// Sorts a refusal by how it starts: rfind at position 0 matches only at the front. No sentence
// means reachable. One with neither prefix fails the expectation and is printed, yet counts as
// offscreen so the table goes on.
Judged judgedFrom(const std::optional<std::string>& why) {
  if (!why) return Judged::reachable;
  if (why->rfind("covered:", 0) == 0) return Judged::covered;
  EXPECT_EQ(why->rfind("not on screen:", 0), 0u) << *why;
  return Judged::offscreen;
}

// What a builder hands to the tests. An empty sentence leaves the wording unchecked, so a row may
// ask for covered without saying by what.
struct Case {
  QBScreenRef screen;
  QBElementRef target;
  Judged want;
  std::string sentence;  // the refusal exactly, when the case gives one
};

// A table with sections of rows, its cells made by a data source of the tests.
const char kSections = 0, kRowHeight = 0;
// Lays the table out before returning it, so that cellAt has cells to find. Each section has 30
// rows and a titled header. The static flag is there because several cases build a table in one
// process, while the data source's methods need adding once.
Id listOf(Stage& st, const sim::Rect& frame, int64_t sections, double rowHeight) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    method("Stage.Rows", "NSObject", "numberOfSectionsInTableView:", "q@:@",
           [](const Id& self, const sim::Args&) -> sim::Value { return self->associated(&kSections); });
    method("Stage.Rows", "NSObject", "tableView:numberOfRowsInSection:", "q@:@q",
           [](const Id&, const sim::Args&) -> sim::Value { return int64_t(30); });
    method("Stage.Rows", "NSObject", "tableView:titleForHeaderInSection:", "@@:@q",
           [](const Id&, const sim::Args& a) -> sim::Value { return "Section " + std::to_string(a[1].asInt()); });
    method("Stage.Rows", "NSObject", "tableView:cellForRowAtIndexPath:", "@@:@@", [](const Id&, const sim::Args& a) -> sim::Value {
      Id cell = send(a[0].asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"row", a[1]}).asObject();
      send(send(cell, "textLabel").asObject(), "setText:", {"Row " + std::to_string(send(a[1].asObject(), "row").asInt())});
      return cell;
    });
    method("Stage.Rows", "NSObject", "tableView:heightForRowAtIndexPath:", "d@:@@",
           [](const Id& self, const sim::Args&) -> sim::Value { return self->associated(&kRowHeight); });
  }
  Id rows = sim::ui::create("Stage.Rows");
  // The two chars are keys by address; their zero values play no part. Numbers kept on the data
  // source object let one class answer for tables of different sizes, such as 2 sections of 20
  // point rows and 1 of 44.
  rows->setAssociated(&kSections, sections);
  rows->setAssociated(&kRowHeight, rowHeight);
  Id t = send(sim::makeObject("UITableView"), "initWithFrame:style:", {frame, int64_t(0)}).asObject();
  t->setAssociated(&kRowHeight, rows);  // the table holds its data source weakly
  send(t, "registerClass:forCellReuseIdentifier:", {cls("UITableViewCell"), "row"});
  send(t, "setRowHeight:", {rowHeight});
  send(t, "setDataSource:", {rows});
  st.add(st.root, t);
  sim::ui::layoutNow();
  return t;
}

// The selector takes the row before the section, the reverse of the parameters here. UIKit's
// method of that name answers nothing for a row out of view, so cases scroll and lay out first.
Id cellAt(const Id& t, int64_t section, int64_t row) {
  Id path = send(cls("NSIndexPath"), "indexPathForRow:inSection:", {row, section}).asObject();
  return send(t, "cellForRowAtIndexPath:", {path}).asObject();
}

Id keyButton(Stage& st, const Id& parent, const std::string& key, const sim::Rect& frame) {
  Id b = st.button(parent, key, frame);
  send(b, "setAccessibilityTraits:", {sim::kTraitKeyboardKey});
  return b;
}

// Ten keys 38.4 apart: the last starts at 3 + 38.4 * 9 = 348.6 and ends at 384.6, inside a panel
// 390 wide. They take up only y 10 to 56; below them a touch meets the panel itself.
void keyRow(Stage& st, const Id& panel) {
  const char* keys[] = {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"};
  for (int i = 0; i < 10; i++) keyButton(st, panel, keys[i], rectMake(3 + 38.4 * i, 10, 36, 46));
}

const char* kCloseIt = "; nothing was done; close or dismiss it first, as a person would, then read the screen again";

// The whole refusal expected when id lies under what, which is the cover's label or, without one,
// its class name.
std::string under(const std::string& id, const std::string& what) {
  return "covered: '" + id + "' is under '" + what + "'" + kCloseIt;
}

// The pass-through window of a toast: it takes touches only on its own views.
void registerPassThrough() {
  static bool done = false;
  if (done) return;
  done = true;
  // Asks UIWindow's own hit test, then turns an answer of the window itself into none, so the
  // touch goes on to the window below. A label takes no touches by default, so a point on the
  // toast's text passes through, while one on its button stays there.
  method("Stage.PassThroughWindow", "UIWindow", "hitTest:withEvent:", "@@:{CGPoint=dd}@", [](const Id& self, const sim::Args& a) {
    sim::Value hit = sim::sendSuper(self, sim::classNamed("Stage.PassThroughWindow"), "hitTest:withEvent:", a);
    return hit.asObject() == self ? sim::Value() : hit;
  });
}

// A SwiftUI list on a system before 17.0 run with the debug export: a
// hosting view holding a scroll view whose content has a row and, painted
// over the whole row and its own layer, one of SwiftUI's drawing views. What the export
// says is drawn there decides. The variables are put back after each row.
const char* const kDrawn = "Stage.SwiftUIDrawing";
// The case wants reachable unless the caller changes it. Two environment variables are set here
// and not restored, so a test that builds such a row must hold a SavedEnv for each.
Case drawnOverRow(Stage& st, const std::vector<sim::swiftui::DebugView>& drawn) {
  sim::loadImage("SwiftUI", "", [] { sim::registerClass(kDrawn, "UIView"); });
  setenv("SIM_OS_VERSION", "16.4", 1);
  setenv("SWIFTUI_VIEW_DEBUG", "1", 1);
  namespace sw = sim::swift;
  Id controller = sim::swiftui::hostingController(
      {sw::structValue(sw::structType("StageTests", "FeedView"), {}), sw::TreeNode{}, {}});
  Id host = sim::swiftui::hostingView(controller);
  send(host, "setFrame:", {rectMake(0, 100, 390, 600)});
  st.add(st.root, host);
  Id list = st.view(host, rectMake(0, 0, 390, 600), "UIScrollView");
  send(list, "setContentSize:", {sim::Size{390, 1200}});
  Id content = st.view(list, rectMake(0, 0, 390, 1200));
  Id text = sim::ui::create("CALayer");
  send(text, "setFrame:", {rectMake(30, 110, 200, 40)});
  send(send(content, "layer").asObject(), "addSublayer:", {text});
  // Spans y 90 to 170 of the content and so the whole row at 100 to 160, which is 200 to 260 on
  // the screen. These views are the same whatever drawn holds, so a different judgement comes from
  // the export alone.
  st.view(content, rectMake(0, 90, 390, 80), kDrawn);
  sim::registerClass("SwiftUI.AccessibilityNode", "UIAccessibilityElement", "SwiftUI");
  Id n = send(sim::makeObject("SwiftUI.AccessibilityNode"), "initWithAccessibilityContainer:", {content}).asObject();
  send(n, "setAccessibilityLabel:", {"Item"});
  send(n, "setAccessibilityFrameInContainerSpace:", {rectMake(20, 100, 350, 60)});
  send(n, "setAccessibilityRespondsToUserInteraction:", {true});
  send(n, "setAccessibilityTraits:", {sim::kTraitButton});
  sim::ui::layoutNow();
  sim::swiftui::setDebugViews(host, {{"ScrollView<VStack<ForEach<Row>>>", rectMake(0, 0, 390, 600), {}, drawn}});
  auto e = element(n, "item", "swiftui");
  return Case{screenOf(st.root, {e}, {scroller(list, "feed")}), e, Judged::reachable, ""};
}

// The scene is built only when the function is called, so each test gets its own on a fresh Stage,
// after it has saved the variables.
struct Row {
  const char* name;
  std::function<Case(Stage&)> build;
};

// Made on the first call, then shared by the tests that loop over it, so a new row is judged both
// alone and together. Later siblings lie above earlier ones, which is why a target is usually
// added before its cover.
const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      {"a button under a transparent overlay with a label",
       [](Stage& st) {
         // A clear background does not let touches through: hit testing goes by hidden, alpha and
         // interaction, not by colour. The label has a space and a newline around it, and the
         // expected sentence has it trimmed to Loading.
         Id pay = st.button(st.root, "Pay", rectMake(20, 400, 350, 50));
         Id veil = st.view(st.root, rectMake(0, 0, 390, 844));
         send(veil, "setBackgroundColor:", {send(cls("UIColor"), "clearColor")});
         send(veil, "setAccessibilityLabel:", {" Loading\n"});
         auto e = element(pay, "pay");
         return Case{screenOf(st.root, {e}), e, Judged::covered, under("pay", "Loading")};
       }},
      {"a button under a transparent overlay without a label",
       [](Stage& st) {
         // With no label to go by, the cover is named by its class. It spans y 300 to 600 and so
         // the whole button at 400 to 450.
         sim::registerClass("Stage.ClearOverlay", "UIView", "StageTests");
         Id pay = st.button(st.root, "Pay", rectMake(20, 400, 350, 50));
         st.view(st.root, rectMake(0, 300, 390, 300), "Stage.ClearOverlay");
         auto e = element(pay, "pay");
         return Case{screenOf(st.root, {e}), e, Judged::covered, under("pay", "Stage.ClearOverlay")};
       }},
      {"a button under an overlay that lets touches through",
       [](Stage& st) {
         Id pay = st.button(st.root, "Pay", rectMake(20, 400, 350, 50));
         Id veil = st.view(st.root, rectMake(0, 0, 390, 844));
         send(veil, "setUserInteractionEnabled:", {false});
         auto e = element(pay, "pay");
         return Case{screenOf(st.root, {e}), e, Judged::reachable, ""};
       }},
      {"a label whose own view does not take touches",
       [](Stage& st) {
         // A UILabel takes no touches by default, so the hit test answers the view that holds it.
         // An answer that is the target's own ancestor must not count as a cover.
         Id l = st.label(st.view(st.root, rectMake(0, 200, 390, 100)), "Total", rectMake(20, 20, 200, 30));
         auto e = element(l, "total");
         return Case{screenOf(st.root, {e}), e, Judged::reachable, ""};
       }},
      {"the screen under a sheet that half covers it",
       [](Stage& st) {
         // A medium detent takes about the lower half of the screen, where the button lies at y
         // 600 to 650. Only the judgement is checked, not the cover's name.
         Id buy = st.button(st.root, "Buy", rectMake(20, 600, 350, 50));
         Id sheet = sim::ui::create("UIViewController");
         send(sheet, "setModalPresentationStyle:", {sim::kModalPageSheet});
         send(send(sheet, "sheetPresentationController").asObject(), "setDetents:", {sim::List{"com.apple.UIKit.medium"}});
         send(st.controller, "presentViewController:animated:completion:", {sheet, false, sim::Value()});
         runUntilSettled();
         auto e = element(buy, "buy");
         return Case{screenOf(st.window, {e}), e, Judged::covered, ""};
       }},
      {"the screen above a half sheet, behind its dimming",
       [](Stage& st) {
         // At y 200 to 250 the button is clear of the sheet, yet the dimming view behind the sheet
         // takes the touch, so that view is the one named.
         Id top = st.button(st.root, "Top", rectMake(20, 200, 350, 50));
         Id sheet = sim::ui::create("UIViewController");
         send(sheet, "setModalPresentationStyle:", {sim::kModalPageSheet});
         send(send(sheet, "sheetPresentationController").asObject(), "setDetents:", {sim::List{"com.apple.UIKit.medium"}});
         send(st.controller, "presentViewController:animated:completion:", {sheet, false, sim::Value()});
         runUntilSettled();
         auto e = element(top, "top");
         return Case{screenOf(st.window, {e}), e, Judged::covered, under("top", "UIDimmingView")};
       }},
      {"the sheet's own button",
       [](Stage& st) {
         // Asking for the view loads it, so the button can be added before the sheet is presented.
         // The dimming view lies behind the sheet and must not count as a cover here.
         Id sheet = sim::ui::create("UIViewController");
         send(sheet, "setModalPresentationStyle:", {sim::kModalPageSheet});
         Id close = st.button(send(sheet, "view").asObject(), "Close", rectMake(20, 40, 350, 50));
         send(st.controller, "presentViewController:animated:completion:", {sheet, false, sim::Value()});
         runUntilSettled();
         auto e = element(close, "close");
         return Case{screenOf(send(sheet, "view").asObject(), {e}), e, Judged::reachable, ""};
       }},
      {"a form button under a keyboard-like panel",
       [](Stage& st) {
         // The keys end at y 560 + 56 = 616, so a touch on the button at 700 to 750 meets the bare
         // panel. Hence the sentence names UIView and not a key.
         Id submit = st.button(st.root, "Submit", rectMake(20, 700, 350, 50));
         Id panel = st.view(st.root, rectMake(0, 560, 390, 284));
         keyRow(st, panel);
         auto e = element(submit, "submit");
         return Case{screenOf(st.root, {e}), e, Judged::covered, under("submit", "UIView")};
       }},
      {"a form field above a keyboard-like panel",
       [](Stage& st) {
         Id email = st.view(st.root, rectMake(20, 200, 350, 44), "UITextField");
         Id panel = st.view(st.root, rectMake(0, 560, 390, 284));
         keyRow(st, panel);
         auto e = element(email, "email");
         return Case{screenOf(st.root, {e}), e, Judged::reachable, ""};
       }},
      {"a button under the system keyboard's window",
       [](Stage& st) {
         // The underscore keeps this local from hiding the send function called below. The
         // keyboard's window covers y 544 to 844, with the button at 700 to 750 under it.
         Id send_ = st.button(st.root, "Send", rectMake(20, 700, 350, 50));
         Id keyboard = st.addWindow(10000000, "UIRemoteKeyboardWindow");
         send(keyboard, "setFrame:", {rectMake(0, 544, 390, 300)});
         keyRow(st, st.view(keyboard, rectMake(0, 0, 390, 300)));
         auto e = element(send_, "send");
         // Named as the keyboard, with the command that puts it away.
         return Case{screenOf(st.root, {e}), e, Judged::covered,
                     "covered: 'send' is under the software keyboard; nothing was done; put it away with `keyboard "
                     "hide`, as a person would tap Done, then read the screen again"};
       }},
      {"a child clipped away by its parent",
       [](Stage& st) {
         // The drawer ends at x 220 and the button starts at 20 + 250 = 270, so clipping leaves
         // nothing of it: off the screen, not covered.
         Id drawer = st.view(st.root, rectMake(20, 300, 200, 100));
         send(drawer, "setClipsToBounds:", {true});
         Id b = st.button(drawer, "Hidden", rectMake(250, 20, 100, 40));
         auto e = element(b, "hidden");
         return Case{screenOf(st.root, {e}), e, Judged::offscreen,
                     "not on screen: 'hidden' has no visible part on the screen (it is inside something closed, such "
                     "as a menu or a drawer, or off the screen); nothing was done; open the menu or drawer it is in "
                     "first, as a person would, then read the screen again"};
       }},
      {"a child partly clipped by its parent",
       [](Stage& st) {
         // The button runs from x 170 to 270 and is cut at 220. Its middle, x 220, already falls
         // on the sibling, so judging by the middle of the whole frame would say covered; the
         // visible 170 to 220 has to decide.
         Id drawer = st.view(st.root, rectMake(20, 300, 200, 100));
         send(drawer, "setClipsToBounds:", {true});
         // A sibling drawn beside the drawer takes the touches there.
         st.view(st.root, rectMake(220, 300, 170, 100));
         Id b = st.button(drawer, "Half", rectMake(150, 20, 100, 40));
         auto e = element(b, "half");
         return Case{screenOf(st.root, {e}), e, Judged::reachable, ""};
       }},
      {"a cell wholly under its list's pinned header",
       [](Stage& st) {
         // Under a header H high, row 4 starts at H + 4 * 20 - 108 = H - 28 from the table's top
         // and ends at H - 8, so a pinned header of 28 or more hides it whole.
         Id t = listOf(st, rectMake(0, 100, 390, 600), 2, 20);
         send(t, "setContentOffset:", {sim::Point{0, 108}});
         sim::ui::layoutNow();
         auto list = scroller(t, "list");
         auto e = element(cellAt(t, 0, 4), "row4");
         return Case{screenOf(st.root, {e}, {list}), e, Judged::covered, under("row4", "UIView")};
       }},
      {"a cell partly under its list's pinned header",
       [](Stage& st) {
         // The same scroll, one row further: row 5 runs from H - 8 to H + 12, so 12 of its 20
         // points show below the header.
         Id t = listOf(st, rectMake(0, 100, 390, 600), 2, 20);
         send(t, "setContentOffset:", {sim::Point{0, 108}});
         sim::ui::layoutNow();
         auto list = scroller(t, "list");
         auto e = element(cellAt(t, 0, 5), "row5");
         return Case{screenOf(st.root, {e}, {list}), e, Judged::reachable, ""};
       }},
      {"a list row beside a floating button",
       [](Stage& st) {
         // The floating button takes only x 310 to 370 of a row 390 wide, so a finger can still
         // meet the row beside it.
         Id t = listOf(st, rectMake(0, 100, 390, 600), 1, 44);
         st.button(st.root, "Add", rectMake(310, 620, 60, 60));
         auto e = element(cellAt(t, 0, 12), "row12");
         return Case{screenOf(st.root, {e}, {scroller(t, "list")}), e, Judged::reachable, ""};
       }},
      {"a row's own button under a floating button",
       [](Stage& st) {
         Id t = listOf(st, rectMake(0, 100, 390, 600), 1, 44);
         // Info spans x 315 to 355, inside the floating button's 310 to 370, so no part of its
         // width is left free.
         Id info = st.button(send(cellAt(t, 0, 12), "contentView").asObject(), "Info", rectMake(315, 8, 40, 28));
         st.button(st.root, "Add", rectMake(310, 640, 60, 60));
         auto e = element(info, "info");
         return Case{screenOf(st.root, {e}, {scroller(t, "list")}), e, Judged::covered, under("info", "Add")};
       }},
      {"a button under a toast's text in a pass-through window",
       [](Stage& st) {
         // The toast's text spans x 24 to 366 at the button's own height and so lies over all of
         // it. Undo ends at y 684, above the button, so only the text is in the way.
         registerPassThrough();
         Id b = st.button(st.root, "Under", rectMake(95, 700, 200, 48));
         Id toast = st.addWindow(sim::kWindowLevelStatusBar + 1, "Stage.PassThroughWindow");
         st.label(toast, "Saved", rectMake(24, 700, 342, 48));
         st.button(toast, "Undo", rectMake(300, 640, 70, 44));
         auto e = element(b, "under");
         return Case{screenOf(st.root, {e}), e, Judged::reachable, ""};
       }},
      {"a button under a toast's own button",
       [](Stage& st) {
         // Undo is larger here, x 290 to 380 and y 630 to 694, and encloses the button at 300 to
         // 370 and 640 to 684. The window keeps a hit on its own button.
         registerPassThrough();
         Id b = st.button(st.root, "Behind", rectMake(300, 640, 70, 44));
         Id toast = st.addWindow(sim::kWindowLevelStatusBar + 1, "Stage.PassThroughWindow");
         st.label(toast, "Saved", rectMake(24, 700, 342, 48));
         st.button(toast, "Undo", rectMake(290, 630, 90, 64));
         auto e = element(b, "behind");
         return Case{screenOf(st.root, {e}), e, Judged::covered, under("behind", "Undo")};
       }},
      {"the toast's own button",
       [](Stage& st) {
         registerPassThrough();
         st.button(st.root, "Behind", rectMake(300, 640, 70, 44));
         Id toast = st.addWindow(sim::kWindowLevelStatusBar + 1, "Stage.PassThroughWindow");
         Id undo = st.button(toast, "Undo", rectMake(300, 640, 70, 44));
         auto e = element(undo, "undo");
         // The element lives in the toast's window, not under st.root, from which the screen is
         // built, so it is tied to that window first.
         fromOverlay({e}, toast, {{"kind", "overlay"}});
         return Case{screenOf(st.root, {e}), e, Judged::reachable, ""};
       }},
      {"a SwiftUI row under a pinned title the export shows in the scroll",
       [](Stage& st) {
         // The title has the drawing view's rect and sits in no button, so it counts as drawn over
         // the row; the helper's reachable is changed to match.
         Case c = drawnOverRow(st, {{"Text", rectMake(0, 90, 390, 80), "Today", {}}});
         c.want = Judged::covered;
         return c;
       }},
      {"a SwiftUI row under its own button, as the export shows",
       [](Stage& st) { return drawnOverRow(st, {{"Button<Text>", rectMake(0, 90, 390, 80), {}, {}}}); }},
      {"a SwiftUI row under a text inside a button of the export",
       [](Stage& st) {
         // The Text has the same rect as the pinned title in the case above, but a button holds
         // it, so the judgement has to heed what a text is nested in.
         return drawnOverRow(st, {{"Button<Label>", rectMake(0, 80, 390, 100), {},
                                   {{"Text", rectMake(0, 90, 390, 80), "Follow", {}}}}});
       }},
      {"a SwiftUI row whose export shows the drawing elsewhere",
       [](Stage& st) { return drawnOverRow(st, {{"Text", rectMake(0, 400, 390, 30), "Later", {}}}); }},
  };
  return all;
}

// A variable as it was, put back when the scope ends.
class SavedEnv {
 public:
  // The optional tells an unset variable from an empty one, so the destructor unsets the first and
  // restores the second. The value is copied because a later setenv may invalidate getenv's
  // pointer; the name is not, so it must outlive the object, as a literal does.
  explicit SavedEnv(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    if (v) value_ = v;
  }
  ~SavedEnv() {
    if (value_)
      setenv(name_, value_->c_str(), 1);
    else
      unsetenv(name_);
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(Reach, FixtureTable) {
  int wrongReachable = 0, wrongCovered = 0;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // Declared before the Stage and so destroyed after it: the scene is gone before the variables
    // change back.
    SavedEnv os("SIM_OS_VERSION"), debug("SWIFTUI_VIEW_DEBUG");
    Stage st;
    Case c = row.build(st);
    std::optional<std::string> why = QBReach(*c.screen, c.target);
    Judged got = judgedFrom(why);
    EXPECT_EQ(nameOf(got), std::string(nameOf(c.want))) << why.value_or("(reachable)");
    // Such a row has already failed above; the counts show which way the judgements err, with
    // offscreen targets counted in both.
    if (got == Judged::reachable && c.want != Judged::reachable) wrongReachable++;
    if (got == Judged::covered && c.want != Judged::covered) wrongCovered++;
    if (!c.sentence.empty()) {
      EXPECT_EQ(why.value_or(""), c.sentence);
    }
  }
  EXPECT_EQ(wrongReachable, 0) << "reachable judgements on covered or hidden targets";
  EXPECT_EQ(wrongCovered, 0) << "covered judgements on uncovered targets";
}

// Judgements made together (one reading's, sharing a hit index) are the
// ones made alone: every row of the table above, judged both ways.
TEST(Reach, TogetherAsAlone) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    SavedEnv os("SIM_OS_VERSION"), debug("SWIFTUI_VIEW_DEBUG");
    Stage st;
    Case c = row.build(st);
    // The lone judgement has to come before the batch exists. The batch is passed to no call: it
    // works on judgements made while it is in scope.
    std::optional<std::string> alone = QBReach(*c.screen, c.target);
    QBHitTestBatch together;
    EXPECT_EQ(QBReach(*c.screen, c.target), alone);
  }
}

// Many siblings under one view, among them what the index must not skip or
// must skip alike: a button whose own hit test reaches past its frame, one
// whose frame lies outside its parent, a hidden one, one that takes no
// touches and a view laid over part of the grid. Each button is judged at
// points over, on the edges of and around it, alone, then all together.
TEST(Reach, ManySiblingsTogetherAsAlone) {
  sim::Class* wide = sim::registerClass("Stage.WideButton", "UIButton", "StageTests");
  // Button 42 has its frame at x 39, y 160, 19.5 by 40, but answers from x -1 to 98.5 and y 140 to
  // 220, so it covers neighbours added before it, such as 41. Looking only at frames would miss
  // that.
  wide->addMethod("pointInside:withEvent:", "B@:{CGPoint=dd}@", [](const Id& self, sim::Sel, const sim::Args& a) -> sim::Value {
    sim::Rect b = send(self, "bounds").asRect();
    sim::Point p = a[0].asPoint();
    return p.x >= -40 && p.y >= -20 && p.x < b.size.width + 40 && p.y < b.size.height + 20;
  });
  Stage st;
  std::vector<Id> buttons;
  // Twenty columns of 19.5 fill the width of 390, and ten rows of 40 run from y 80 to 480. The
  // division drops the remainder: 42 is column 2, row 2.
  for (int i = 0; i < 200; i++) {
    sim::Rect f = rectMake((i % 20) * 19.5, 80 + (i / 20) * 40, 19.5, 40);
    Id b = i == 42 ? st.add(st.root, sim::ui::createView("Stage.WideButton", f)) : st.button(st.root, "B" + std::to_string(i), f);
    buttons.push_back(b);
  }
  send(buttons[7], "setHidden:", {true});
  send(buttons[60], "setUserInteractionEnabled:", {false});
  st.view(st.root, rectMake(100, 300, 150, 60));  // laid over part of the grid
  st.button(st.root, "Outside", rectMake(400, 100, 40, 40));  // past the root's right edge
  sim::ui::layoutNow();
  std::vector<QBElementRef> all;
  for (size_t i = 0; i < buttons.size(); i++) all.push_back(element(buttons[i], "b" + std::to_string(i)));
  QBScreenRef s = screenOf(st.root, all);
  std::vector<std::pair<QBElementRef, QBPoint>> asked;
  for (const QBElementRef& e : s->all()) {
    const QBRect& f = e->frame();
    // With the four heights, 24 points for each element. On a button 19.5 wide, -0.2 falls 3.9 to
    // the left, 1.0 on the edge shared with the right neighbour and 1.3 lands 5.85 past it.
    for (double fx : {-0.2, 0.0, 0.5, 0.999, 1.0, 1.3})
      for (double fy : {-0.2, 0.0, 0.5, 1.0}) asked.emplace_back(e, QBPoint{f.origin.x + f.size.width * fx, f.origin.y + f.size.height * fy});
  }
  std::vector<std::optional<std::string>> alone;
  for (auto& [e, p] : asked) alone.push_back(coveredAt(*s, e, p));
  QBHitTestBatch batch;
  int covered = 0, uncovered = 0;
  for (size_t i = 0; i < asked.size(); i++) {
    SCOPED_TRACE(asked[i].first->eid() + " at " + std::to_string(asked[i].second.x) + "," + std::to_string(asked[i].second.y));
    EXPECT_EQ(coveredAt(*s, asked[i].first, asked[i].second), alone[i]);
    (alone[i] ? covered : uncovered)++;
  }
  // The comparison would also pass if all answers were alike, so both kinds have to occur.
  EXPECT_GT(covered, 0);
  EXPECT_GT(uncovered, 0);
}

// A whole covered area is judged by one hit test of the area when the views
// over it say the same at every point, and point by point otherwise: each
// target under its own kind of cover is judged alike alone and together,
// and as a finger would find it.
TEST(Reach, CoveredAreasTogetherAsAlone) {
  sim::Class* half = sim::registerClass("Stage.LeftHalfView", "UIView", "StageTests");
  // Its frame claims more than it takes. As a cover 220 wide from x 10 it stops at x 120, which
  // leaves the button free from there to 220.
  half->addMethod("pointInside:withEvent:", "B@:{CGPoint=dd}@", [](const Id& self, sim::Sel, const sim::Args& a) -> sim::Value {
    sim::Rect b = send(self, "bounds").asRect();
    sim::Point p = a[0].asPoint();
    return p.x >= 0 && p.y >= 0 && p.x < b.size.width / 2 && p.y < b.size.height;
  });
  Stage st;
  struct Target {
    const char* name;
    Judged want;
    bool known;  // covered throughout, known from one hit test of the area
  };
  const Target targets[] = {
      // A view with a hit test of its own may answer anywhere: it is asked point by point, and comes
      // first so that it lies behind the other targets' covers.
      {"under a view that takes touches on its left half", Judged::reachable, false},
      {"under a plain view", Judged::covered, true},
      {"under a view that takes no touches", Judged::reachable, false},
      {"under a hidden view", Judged::reachable, false},
      {"its middle under a small view", Judged::reachable, false},
      {"under a view with a button over part of it", Judged::covered, true},
      {"under a view holding a label", Judged::covered, true},
      {"under a view holding one with a hit test of its own", Judged::covered, false},
      {"under a view in a clipping parent that cuts it", Judged::reachable, false},
  };
  std::vector<QBElementRef> all;
  for (size_t i = 0; i < std::size(targets); i++) {
    // Covers are 60 high and targets 70 apart: one cover ends at y + 55 and the next starts at y +
    // 65, so none reaches a neighbour's target.
    double y = 80 + double(i) * 70;
    Id b = st.button(st.root, targets[i].name, rectMake(20, y, 200, 50));
    all.push_back(element(b, "t" + std::to_string(i)));
    sim::Rect over = rectMake(10, y - 5, 220, 60);
    // The case numbers are positions in targets, so an entry added or moved there needs the same
    // change here.
    switch (i) {
      case 0: st.add(st.root, sim::ui::createView("Stage.LeftHalfView", over)); break;
      case 1: st.view(st.root, over); break;
      case 2: send(st.view(st.root, over), "setUserInteractionEnabled:", {false}); break;
      case 3: send(st.view(st.root, over), "setHidden:", {true}); break;
      case 4: st.view(st.root, rectMake(100, y + 15, 40, 20)); break;
      // At x 160 to 220 the inner button answers in place of the view, so the view hit differs
      // from point to point, yet both are covers.
      case 5: st.button(st.view(st.root, over), "Over", rectMake(150, 10, 60, 30)); break;
      case 6: st.label(st.view(st.root, over), "Caption", rectMake(10, 10, 100, 20)); break;
      // Where the inner view turns a touch down, the plain view holding it takes it, so the target
      // stays covered although one hit test cannot settle it.
      case 7: st.add(st.view(st.root, over), sim::ui::createView("Stage.LeftHalfView", rectMake(150, 10, 60, 30))); break;
      case 8: {
        // Cuts the 220 wide child at x 120, so the button shows from there to 220.
        Id clip = st.view(st.root, rectMake(10, y - 5, 110, 60));
        send(clip, "setClipsToBounds:", {true});
        st.view(clip, rectMake(0, 0, 220, 60));
        break;
      }
    }
  }
  sim::ui::layoutNow();
  QBScreenRef s = screenOf(st.root, all);
  std::vector<std::optional<std::string>> alone;
  for (const QBElementRef& e : all) alone.push_back(QBReach(*s, e));
  QBHitTestBatch batch;
  for (size_t i = 0; i < all.size(); i++) {
    SCOPED_TRACE(targets[i].name);
    std::optional<std::string> together = QBReach(*s, all[i]);
    EXPECT_EQ(together, alone[i]);
    EXPECT_STREQ(nameOf(judgedFrom(together)), nameOf(targets[i].want)) << together.value_or("(reachable)");
    // False does not mean uncovered: the target under a view holding one with its own hit test is
    // covered and still expects false. The area asked about is the frame less 2 points on each
    // side, 196 by 46.
    EXPECT_EQ(QBCoveredThroughout(*s, all[i], QBRectInset(all[i]->frame(), 2, 2)), targets[i].known);
  }
}

}  // namespace
