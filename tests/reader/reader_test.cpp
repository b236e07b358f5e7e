/*
 * Reads built screens with QBRead and checks which elements are found, what they are called and
 * whether their ids last. The scene tests turn a reading into text and compare it whole, while the
 * others build a few views on a Root and look at single elements. A scene must stay alive while it
 * is read and checked, since the reading works on whatever is on screen at that moment. The later
 * tests cover colliding names, containers that report absurd counts, and ids across repeated
 * readings and a small scroll.
 */
#include "screen/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "front/front.h"
#include "screen/ladder.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::Id;
using sim::rectMake;
using sim::send;
using sim::Value;

// One line per affordance: id, tier, kind, label, actions, and what sets it apart.
std::string dump(const QBScreen& s) {
  // Optional parts are added only when present, so an expected line without "child" or "old" also
  // states that the element has no parent or old id.
  std::string out;
  for (const QBElementRef& e : s.affordances()) {
    out += e->eid() + " | " + std::to_string(e->tier()) + " | " + e->kind() + " | \"" + e->label() + "\" |";
    for (const std::string& a : e->actions()) out += " " + a;
    if (e->scroll()) out += " | scroll";
    if (e->parent()) out += " | child";
    if (e->window()) out += " | " + e->window()->dump();
    if (e->oldId()) out += " | old " + *e->oldId();
    out += " | " + std::to_string(e->index()) + "\n";
  }
  return out;
}

// One line per element of `all`: index, label, value, and its flags.
std::string dumpAll(const QBScreen& s) {
  // Tells three states of the value apart: a missing one prints "novalue", an empty one prints
  // nothing, and others print after "=".
  std::string out;
  for (const QBElementRef& e : s.all()) {
    out += std::to_string(e->index()) + " \"" + e->label() + "\"";
    if (!e->value())
      out += " novalue";
    else if (!e->value()->empty())
      out += " =" + *e->value();
    // Flags that are usual stay silent and the exceptions are written out, so a plain label is
    // just its index and text.
    if (e->actionable()) out += " actionable";
    if (e->textEntry()) out += " text";
    if (!e->view()) out += " noview";
    out += "\n";
  }
  return out;
}

TEST(Reader, FixtureScenes) {
  // Each row gives a scene and both dumps of its reading. The number that ends an affordance line
  // is the element's index in the second dump; custom actions repeat the index of the element they
  // belong to.
  const struct {
    const char* scene;
    const char* affordances;
    const char* all;
  } cases[] = {
      {"navigation",
       "form.email | 0 | uikit | \"\" | tap type | 0\n"
       "form.password | 0 | uikit | \"\" | tap type | 1\n"
       "Fixture.FormController > UISwitch[0] | 2 | uikit | \"Remember me\" | tap | 2\n"
       "Fixture.FormController > UIButton[0] | 2 | uikit | \"Submit\" | tap | 3\n"
       "BackButton | 0 | uikit | \"Items\" | tap | 4\n",
       "0 \"\" actionable text\n"
       "1 \"\" novalue actionable text\n"
       "2 \"Remember me\" =0 actionable\n"
       "3 \"Submit\" actionable\n"
       "4 \"Items\" actionable\n"
       "5 \"Sign in\"\n"},
      {"sheet", "Fixture.SheetController > UIButton[0] | 2 | uikit | \"Close\" | tap | 0\n",
       "0 \"Close\" actionable\n1 \"Sheet body\"\n2 \"Details\"\n"},
      {"alert",
       "UIAlertController > view[0] > view[0] | 2 | uikit | \"Cancel\" | tap | old UIAlertController > "
       "_UIAlertControllerInterfaceActionGroupView[0] > _UIAlertControllerActionView[0] | 2\n"
       "UIAlertController > view[0] > view[1] | 2 | uikit | \"Delete\" | tap | old UIAlertController > "
       "_UIAlertControllerInterfaceActionGroupView[0] > _UIAlertControllerActionView[1] | 3\n",
       "0 \"Delete item?\"\n1 \"This cannot be undone.\"\n2 \"Cancel\" actionable\n3 \"Delete\" actionable\n"},
      // The pass-through window above the screen is read too, its indexes
      // after the screen's own.
      {"passThrough",
       "UIViewController > UIButton[0] | 2 | uikit | \"Under\" | tap | 0\n"
       "Undo | 3 | uikit | \"Undo\" | tap | {\"kind\":\"overlay\"} | 2\n",
       "0 \"Under\" actionable\n1 \"Saved\"\n2 \"Undo\" actionable\n"},
      // A covering window is the front: what is under it is not read.
      {"covering", "UIViewController > UIButton[0] | 2 | uikit | \"Dismiss\" | tap | 0\n",
       "0 \"Dismiss\" actionable\n"},
      // Custom actions become named children of elements that are not
      // actionable themselves; containers answering count 0, or only
      // elementAtIndex:, are read either way.
      {"containers",
       "UIViewController > UIView[0] / ax[0] \xE2\x80\xBA Call | 2 | uikit | \"Call\" | tap | child | 0\n"
       "UIViewController > UIView[0] / ax[0] \xE2\x80\xBA Message | 2 | uikit | \"Message\" | tap | child | 0\n"
       "UIViewController > UIView[0] / ax[1] \xE2\x80\xBA Archive | 2 | uikit | \"Archive\" | tap | child | 1\n"
       "UIViewController > UIView[0] / ax[0] | 2 | uikit | \"Phone\" | Call Message | 0\n"
       "UIViewController > UIView[0] / ax[1] | 2 | uikit | \"Email\" | Archive | 1\n",
       "0 \"Phone\" =+49 30 1234\n1 \"Email\"\n2 \"Plain\" noview\n3 \"First\"\n4 \"Second\"\n5 \"Left\"\n6 \"Right\"\n"
       "7 \"Inner\"\n"},
      {"hidden", "", "0 \"Just visible\"\n1 \"Shown\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    // Kept in a variable for the whole pass, so the screen exists while it is read and is gone
    // before the next one is built.
    auto scene = qbtest::buildScene(c.scene);
    QBScreenRef s = QBRead();
    EXPECT_EQ(dump(*s), c.affordances);
    EXPECT_EQ(dumpAll(*s), c.all);
  }
}

TEST(Reader, ListOfCells) {
  auto scene = qbtest::navigationScene(40, false);
  QBScreenRef s = QBRead();
  // Only the visible cells exist; each is named by its position, and the
  // table is the one scroll container, by its identifier.
  ASSERT_EQ(s->scrolls().size(), 1u);
  EXPECT_EQ(s->scrolls()[0]->eid(), "list.table");
  EXPECT_EQ(s->scrolls()[0]->index(), -1);
  EXPECT_EQ(s->scrolls()[0]->actions(), std::vector<std::string>{"scroll"});
  ASSERT_GE(s->affordances().size(), 3u);
  // Section 0, row 0. The cell has no identifier, so its position names it, on tier 4.
  EXPECT_EQ(s->affordances()[0]->eid(), "#0.0");
  EXPECT_EQ(s->affordances()[0]->label(), "Row 0");
  EXPECT_EQ(s->affordances()[0]->tier(), 4);
  // Scroll containers come after the other affordances, and it is the same object in both lists.
  EXPECT_EQ(s->affordances().back(), s->scrolls()[0]);
  // Fewer elements than the 40 rows: cells that are not visible are not read.
  EXPECT_LT(s->all().size(), 40u);
}

// Elements a test builds on one root view; the reading of the key window.
struct Root {
  // Supplies the window and what surrounds it. The scene's own content is replaced by a fresh
  // controller, so the test starts from an empty root view.
  std::unique_ptr<qbtest::Scene> scene = qbtest::buildScene("hidden");
  Id root;
  Root() {
    Id vc = sim::ui::create("UIViewController");
    send(scene->windows[0], "setRootViewController:", {vc});
    root = send(vc, "view").asObject();
  }
  // Returns the view it was given, so that creating, adding and keeping it fit in one expression.
  Id add(const Id& v) {
    sim::ui::add(root, v);
    return v;
  }
  // Reads at the moment of the call; views changed later need another reading.
  QBScreenRef read() const { return QBRead(); }
};

// Finds the first element with this label, or null if there is none. The pointer belongs to the
// screen, so the caller has to keep the screen for as long as it uses the element.
const QBElement* byLabel(const QBScreen& s, const std::string& label) {
  for (const QBElementRef& e : s.all())
    if (e->label() == label) return e.get();
  return nullptr;
}

// Controller paths are built once per view and shared by the elements
// below it: siblings of one kind, nested containers, a child controller's
// root inside the screen, and accessibility elements of one container each
// keep their own position.
TEST(Reader, PathsThroughSharedAncestors) {
  Root r;
  Id a = r.add(sim::ui::createView("UIView", rectMake(0, 100, 390, 200)));
  // Two containers in one parent, so their buttons differ only by an ancestor's position:
  // UIView[0] or UIView[1].
  Id b = sim::ui::createView("UIView", rectMake(0, 0, 390, 100)), c = sim::ui::createView("UIView", rectMake(0, 100, 390, 100));
  sim::ui::add(a, b);
  sim::ui::add(a, c);
  sim::ui::add(b, sim::ui::button("One", rectMake(0, 0, 100, 40)));
  // A label between the buttons must not take a number, as positions count siblings of one kind:
  // "Two" is UIButton[1], not [2].
  sim::ui::add(b, sim::ui::label("Between", rectMake(100, 0, 100, 40)));
  sim::ui::add(b, sim::ui::button("Two", rectMake(200, 0, 100, 40)));
  sim::ui::add(c, sim::ui::button("Three", rectMake(0, 0, 100, 40)));
  // A path starts at the nearest controller, so the button in this view begins with
  // ReaderChildController although the view sits inside the other controller's root.
  sim::registerClass("ReaderChildController", "UIViewController");
  Id child = sim::ui::create("ReaderChildController");
  Id childView = send(child, "view").asObject();
  send(childView, "setFrame:", {rectMake(0, 300, 390, 100)});
  r.add(childView);
  sim::ui::add(childView, sim::ui::button("Four", rectMake(0, 0, 100, 40)));
  // Becomes UIView[2], since the child controller's view before it still counts as the second
  // UIView of the root.
  Id list = r.add(sim::ui::createView("UIView", rectMake(0, 400, 390, 120)));
  sim::List items;
  for (const char* label : {"Alpha", "Beta", "Gamma"}) {
    Id item = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {list}).asObject();
    send(item, "setAccessibilityLabel:", {label});
    send(item, "setAccessibilityTraits:", {sim::kTraitButton});
    // The number of items so far sets the row: Alpha at 400, Beta at 440 and Gamma at 480.
    send(item, "setAccessibilityFrame:", {rectMake(0, 400 + 40 * double(items.size()), 390, 40)});
    items.push_back(item);
  }
  send(list, "setAccessibilityElements:", {Value(items)});
  auto s = r.read();
  std::string ids;
  for (const QBElementRef& e : s->affordances()) ids += e->eid() + " | " + e->label() + "\n";
  EXPECT_EQ(ids,
            "UIViewController > UIView[0] > UIView[0] > UIButton[0] | One\n"
            "UIViewController > UIView[0] > UIView[0] > UIButton[1] | Two\n"
            "UIViewController > UIView[0] > UIView[1] > UIButton[0] | Three\n"
            "ReaderChildController > UIButton[0] | Four\n"
            "UIViewController > UIView[2] / ax[0] | Alpha\n"
            "UIViewController > UIView[2] / ax[1] | Beta\n"
            "UIViewController > UIView[2] / ax[2] | Gamma\n");
  // The same paths as a view asked on its own.
  for (const QBElementRef& e : s->affordances()) {
    // Only for elements that are views themselves. The three list items share one view and have
    // their position in the "ax" part, so the view's path alone would not equal their id.
    if (e->ax() == e->view()) {
      EXPECT_EQ(vcPath(e->view(), false).value_or(""), e->eid());
    }
  }
}

// Each block builds its own Root, so no view of one case is present in the next.
TEST(Reader, EdgeCases) {
  {
    SCOPED_TRACE("a keyboard key is never listed");
    Root r;
    Id key = r.add(sim::ui::button("q", rectMake(0, 500, 30, 40)));
    // The trait replaces that of a button, so the view is left out although it is visible and
    // labelled.
    send(key, "setAccessibilityTraits:", {sim::kTraitKeyboardKey});
    auto s = r.read();
    EXPECT_EQ(byLabel(*s, "q"), nullptr);
  }
  {
    SCOPED_TRACE("labels are trimmed; only blanks read as empty");
    Root r;
    Id a = r.add(sim::ui::button("x", rectMake(0, 500, 80, 40)));
    send(a, "setAccessibilityLabel:", {"Save\n"});
    Id b = r.add(sim::ui::button("y", rectMake(0, 560, 80, 40)));
    // Trimming leaves nothing, and the element is still listed, with an empty label.
    send(b, "setAccessibilityLabel:", {"   "});
    auto s = r.read();
    EXPECT_NE(byLabel(*s, "Save"), nullptr);
    EXPECT_NE(byLabel(*s, ""), nullptr);
  }
  {
    SCOPED_TRACE("a text view that is not editable is actionable but takes no text");
    Root r;
    Id tv = r.add(sim::ui::createView("UITextView", rectMake(0, 500, 300, 100)));
    send(tv, "setText:", {"Terms"});
    // Setting this is what removes the text entry. The view stays in the list as something that
    // can be tapped.
    send(tv, "setEditable:", {false});
    send(tv, "setAccessibilityLabel:", {"Terms"});
    auto s = r.read();
    const QBElement* e = byLabel(*s, "Terms");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->actionable());
    EXPECT_FALSE(e->textEntry());
  }
  {
    SCOPED_TRACE("two buttons that nothing tells apart are numbered in reading order");
    Root r;
    r.add(sim::ui::button("Save", rectMake(0, 500, 80, 40)));
    Id inner = r.add(sim::ui::createView("UIView", rectMake(0, 560, 200, 40)));
    sim::ui::add(inner, sim::ui::button("Save", rectMake(0, 0, 80, 40)));
    auto s = r.read();
    ASSERT_EQ(s->affordances().size(), 2u);
    // Their controller paths differ, so the paths name them.
    EXPECT_EQ(s->affordances()[0]->eid(), "UIViewController > UIButton[0]");
    EXPECT_EQ(s->affordances()[1]->eid(), "UIViewController > UIView[0] > UIButton[0]");
  }
  {
    SCOPED_TRACE("private views are counted among private siblings of the same step name");
    Root r;
    // The classes outlast the test, so they are registered only if missing; a repeated run finds
    // them already there.
    for (const char* cls : {"_ReaderTestA", "_ReaderTestB"})
      if (!sim::classNamed(cls)) sim::registerClass(cls, "UIView", "ReaderTests");
    r.add(sim::ui::button("Plain", rectMake(0, 400, 80, 40)));
    for (const char* cls : {"_ReaderTestA", "_ReaderTestB"}) {
      Id v = r.add(sim::ui::createView(cls, rectMake(0, 500, 80, 40)));
      send(v, "setIsAccessibilityElement:", {true});
      // The class name doubles as the label, which lets the checks below find each view.
      send(v, "setAccessibilityLabel:", {cls});
      send(v, "setAccessibilityTraits:", {sim::kTraitButton});
    }
    auto s = r.read();
    const QBElement* a = byLabel(*s, "_ReaderTestA");
    const QBElement* b = byLabel(*s, "_ReaderTestB");
    ASSERT_TRUE(a && b);
    // Entry 2 of the candidates is the controller path. Both private classes appear there as
    // "view" and are counted together, giving [0] and [1]; the plain button before them takes no
    // number among them.
    EXPECT_EQ(a->candidates().at(2), "UIViewController > view[0]");
    EXPECT_EQ(b->candidates().at(2), "UIViewController > view[1]");
    // The legacy naming counts siblings of exactly the same class.
    ASSERT_TRUE(b->legacyCandidates());
    // The same view is [0] here, because _ReaderTestA is another class and no longer counts as a
    // sibling.
    EXPECT_EQ(b->legacyCandidates()->at(2), "UIViewController > _ReaderTestB[0]");
  }
  {
    SCOPED_TRACE("the controller's root view itself");
    Root r;
    send(r.root, "setIsAccessibilityElement:", {true});
    send(r.root, "setAccessibilityLabel:", {"Whole"});
    send(r.root, "setAccessibilityTraits:", {sim::kTraitButton});
    auto s = r.read();
    const QBElement* e = byLabel(*s, "Whole");
    ASSERT_NE(e, nullptr);
    // The root view has no position among siblings, so its step is written "(view)".
    EXPECT_EQ(e->candidates().at(2), "UIViewController > (view)");
  }
  {
    SCOPED_TRACE("a scroll view 7 points high, or one exceeding its bounds by exactly 1 point, is no container");
    Root r;
    // Its content is far taller than its bounds, so the height of 7 points alone rules it out.
    Id low = r.add(sim::ui::createView("UIScrollView", rectMake(0, 100, 300, 7)));
    send(low, "setContentSize:", {sim::Size{300, 500}});
    Id exact = r.add(sim::ui::createView("UIScrollView", rectMake(0, 200, 300, 100)));
    send(exact, "setContentSize:", {sim::Size{300, 101}});
    Id real = r.add(sim::ui::createView("UIScrollView", rectMake(0, 400, 300, 100)));
    // Exceeds its bounds by 2 points, 102 against 100, just past the limit the one before it stops
    // at.
    send(real, "setContentSize:", {sim::Size{300, 102}});
    auto s = r.read();
    ASSERT_EQ(s->scrolls().size(), 1u);
    EXPECT_EQ(s->scrolls()[0]->view(), QBObj(real));
    // The index is 2, not 0: the two rejected scroll views are still counted as siblings.
    EXPECT_EQ(s->scrolls()[0]->eid(), "UIViewController > UIScrollView[2]");
  }
  {
    SCOPED_TRACE("a link rotor that keeps returning the same target gives one child");
    Root r;
    Id text = r.add(sim::ui::label("Read the terms", rectMake(0, 500, 300, 40)));
    Id link = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {text}).asObject();
    send(link, "setAccessibilityLabel:", {"terms"});
    Id result = send(sim::makeObject("UIAccessibilityCustomRotorItemResult"),
                     "initWithTargetElement:targetRange:", {link, Value()})
                    .asObject();
    // Ignores the search position and gives the same result each time. A reader that asked until
    // it got nothing would never finish, so it has to notice the repeated target.
    sim::Block search([result](const sim::Args&) -> Value { return result; });
    Id rotor = send(sim::makeObject("UIAccessibilityCustomRotor"),
                    "initWithSystemType:itemSearchBlock:", {sim::kRotorLink, Value(search)})
                   .asObject();
    send(text, "setAccessibilityCustomRotors:", {Value(sim::List{rotor})});
    auto s = r.read();
    int links = 0;
    // Adds one for each affordance that is a link.
    for (const QBElementRef& e : s->affordances()) links += e->link();
    EXPECT_EQ(links, 1);
    // A parent whose only children are links stays out of the affordances.
    for (const QBElementRef& e : s->affordances()) EXPECT_NE(e->label(), "Read the terms");
  }
  {
    SCOPED_TRACE("an overlay window whose reading is empty adds nothing");
    Root r;
    r.add(sim::ui::button("Go", rectMake(0, 500, 80, 40)));
    Id empty = send(sim::makeObject("Fixture.PassThroughWindow"), "initWithWindowScene:", {r.scene->scene}).asObject();
    r.scene->windows.push_back(empty);
    // Above the normal level, so this window lies over the one being read.
    send(empty, "setWindowLevel:", {1.0});
    send(empty, "setHidden:", {false});
    // Makes sure the new window really counts as a pass-through one. Without this the checks below
    // would also hold if it had simply been overlooked.
    ASSERT_EQ(QBPassThroughWindows(QBObj(r.scene->windows[0])).size(), 1u);
    auto s = r.read();
    EXPECT_EQ(s->parts().size(), 1u);
    // The screen is its own single part when no overlay adds anything.
    EXPECT_EQ(s->parts()[0], s);
  }
}

// An identifier of one element equal to the label of another, both unique on
// their rungs: a real collision. The identifier keeps the id; the label passes
// over to the cell position, and ids stay unique.
TEST(Reader, IdentifierEqualToAnotherLabel) {
  auto scene = qbtest::navigationScene(3, false);
  Id list = (*scene)["list"];
  // The title gives the label "gear", while the identifier set next is the text that the cell will
  // carry as its label.
  Id item =
      send(sim::makeObject("UIBarButtonItem"), "initWithTitle:style:target:action:", {"gear", int64_t(0), Value(), ""})
          .asObject();
  send(item, "setAccessibilityIdentifier:", {"Settings"});
  send(send(list, "navigationItem").asObject(), "setRightBarButtonItem:", {item});
  // The bar shows the new item once the stack is set again.
  send((*scene)["nav"], "setViewControllers:animated:", {Value(sim::List{list}), false});
  Id table = (*scene)["table"];
  send(table, "reloadData");
  // The reading must find the bar in its final state, so pending transitions are finished first.
  qbtest::settleTransitions();
  // The first cell's label becomes "Settings".
  Id cell = send(table, "cellForRowAtIndexPath:",
                 {send(sim::classObject(sim::classNamed("NSIndexPath")),
                       "indexPathForRow:inSection:", {int64_t(0), int64_t(0)})})
                .asObject();
  ASSERT_TRUE(cell);
  // Set after the reload, which asks the data source for its cells again and could replace the
  // text.
  send(send(cell, "textLabel").asObject(), "setText:", {"Settings"});
  QBScreenRef s = QBRead();
  std::set<std::string> ids;
  bool sawGear = false, sawCell = false;
  for (const QBElementRef& e : s->affordances()) {
    // insert reports false for an id already in the set, so each id is checked against those
    // before it.
    EXPECT_TRUE(ids.insert(e->eid()).second) << "shared id " << e->eid();
    // Tier 0 shows that the id came from the identifier and not from a label that happens to
    // match.
    sawGear = sawGear || (e->label() == "gear" && e->eid() == "Settings" && e->tier() == 0);
    // The label "Settings" would name the cell if it were free; as it is taken, the id falls to
    // section 0, row 0.
    sawCell = sawCell || (e->label() == "Settings" && e->eid() == "#0.0");
  }
  EXPECT_TRUE(sawGear);
  EXPECT_TRUE(sawCell);
}

// A container that reports a huge count: the reading stops at the leaf
// limit, and the index search of an element's position stops there too.
TEST(Reader, HugeElementCountIsBounded) {
  // Its address is the key under which the container keeps its elements. It is static so that the
  // capture-free lambda can use it.
  static const char kLeaves = 0;
  sim::Class* c = sim::registerClass("ReaderTest.HugeContainer", "UIView");
  // So large that a loop over the reported count would not end in any useful time.
  c->addMethod("accessibilityElementCount",
               "q@:", [](const Id&, sim::Sel, const sim::Args&) -> Value { return int64_t(INT64_MAX - 1); });
  // The elements it holds, and none at every other index.
  c->addMethod("accessibilityElementAtIndex:", "@@:q", [](const Id& self, sim::Sel, const sim::Args& a) -> Value {
    Value held = self->associated(&kLeaves);
    int64_t i = a[0].asInt();
    // Negative indexes and those past the held elements give nil, so the reported count and the
    // real contents disagree.
    return i >= 0 && size_t(i) < held.asList().size() ? held.asList()[size_t(i)] : Value();
  });
  // The two sizes reach the bound in different ways. With one element almost each index answers
  // nil, so the reader has to limit the indexes it tries. With 100 more than the limit there are
  // enough real elements to exceed it.
  for (size_t held : {size_t(1), QBLeafLimit + 100}) {
    SCOPED_TRACE(std::to_string(held) + " elements held");
    Root r;
    Id huge = r.add(sim::ui::createView("ReaderTest.HugeContainer", rectMake(0, 100, 300, 300)));
    Id first = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {huge}).asObject();
    send(first, "setAccessibilityLabel:", {"First"});
    send(first, "setAccessibilityTraits:", {sim::kTraitButton});
    sim::List elements{first};
    // Only the first element is a button with a label of its own; the rest just fill the
    // container.
    while (elements.size() < held) {
      Id e = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {huge}).asObject();
      send(e, "setAccessibilityLabel:", {"leaf"});
      elements.push_back(e);
    }
    huge->setAssociated(&kLeaves, elements);
    QBScreenRef s = r.read();
    EXPECT_LE(s->all().size(), QBLeafLimit + 1);
    const QBElement* e = byLabel(*s, "First");
    ASSERT_NE(e, nullptr);
    // The element's position is still found, because it is at index 0, well before the search
    // stops.
    EXPECT_EQ(e->eid(), "UIViewController > ReaderTest.HugeContainer[0] / ax[0]");
  }
}

// Ids kept across two readings of each scene and across a 1-point scroll.
TEST(Reader, IdStability) {
  auto ids = [](const QBScreen& s) {
    std::vector<std::string> out;
    for (const QBElementRef& e : s.affordances()) out.push_back(e->eid());
    return out;
  };
  // A set drops duplicates, so equal sizes mean that no id occurs twice.
  auto unique = [](const std::vector<std::string>& v) {
    return std::set<std::string>(v.begin(), v.end()).size() == v.size();
  };
  // The share of the ids in a that are also in b: if 3 of 4 are found again, the result is 0.75.
  // An empty list counts as fully kept, which also avoids dividing by zero.
  auto kept = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::set<std::string> later(b.begin(), b.end());
    size_t n = 0;
    for (const std::string& id : a) n += later.count(id);
    return a.empty() ? 1.0 : double(n) / double(a.size());
  };
  size_t total = 0, same = 0;
  for (const std::string& name : qbtest::sceneNames()) {
    SCOPED_TRACE(name);
    auto scene = qbtest::buildScene(name);
    // Two readings with nothing changed in between, so any difference comes from the reader
    // itself.
    std::vector<std::string> first = ids(*QBRead()), second = ids(*QBRead());
    EXPECT_TRUE(unique(first));
    EXPECT_EQ(first, second);
    total += first.size();
    // Turns the share back into a count. Adding 0.5 before the cut guards against a product just
    // below the whole number: 0.75 of 4 gives 3.5 and becomes 3.
    same += size_t(kept(first, second) * double(first.size()) + 0.5);
  }
  auto list = qbtest::navigationScene(200, false);
  std::vector<std::string> before = ids(*QBRead());
  Id table = (*list)["table"];
  // One point is too little to change the screen noticeably, but it can bring one more row into
  // view.
  send(table, "setContentOffset:", {sim::Point{0, 1}});
  // Lets the table place its cells for the new offset before the next reading.
  sim::ui::layoutNow();
  std::vector<std::string> after = ids(*QBRead());
  EXPECT_TRUE(unique(after));
  double scrolled = kept(before, after);
  std::printf("ids kept on unchanged screens: %zu of %zu; after a 1-point scroll: %.1f %% (%zu ids)\n", same, total,
              100 * scrolled, before.size());
  // Unchanged screens must keep all their ids, while after the scroll a tenth may differ, as rows
  // can enter or leave at the edges.
  EXPECT_EQ(same, total);
  EXPECT_GE(scrolled, 0.9);
}

}  // namespace
