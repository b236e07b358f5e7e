// Id resolution over hand-built readings, and the element state decisions:
// disabled, state flags, the touch point, drag handles and the scroll
// container a scroll would move.
#include <gtest/gtest.h>

#include "target/reach.h"
#include "target/resolve.h"
#include "target/stage.h"
#include "target/state.h"

namespace {

using namespace qbstage;

QBElementRef rec(const std::string& eid, const std::string& label = "", const std::string& ident = "") {
  auto e = std::make_shared<QBElement>();
  e->setEid(eid);
  e->setLabel(label);
  e->setIdent(ident);
  e->setActionable(true);
  return e;
}

QBScreenRef reading(std::vector<QBElementRef> affordances) {
  auto s = std::make_shared<QBScreen>();
  s->setAll(affordances);
  s->setAffordances(std::move(affordances));
  return s;
}

TEST(Resolve, OrderOfMatches) {
  auto a = rec("Save", "Save", "save");
  auto b = rec("Form > UIButton[1]", "Send", "shared");
  b->setOldId("Save.old");
  auto c = rec("Form > UIButton[2]", "Send", "dup");
  c->setOldId("Save");  // another element's current id
  c->setOlderIds(std::vector<std::string>{"Ancient"});
  auto d = rec("Form > UIButton[3]", "dup", "dup");
  auto overlay = rec("Toast > Undo", "Undo", "shared");
  overlay->setWindow(std::make_shared<const QBJson>(QBJson{{"kind", "toast"}}));
  auto lonely = rec("Toast > Only", "Only", "only.overlay");
  lonely->setWindow(overlay->window());
  auto child = rec("Card › Call", "Call");
  child->setParent(a);
  // An empty field is named by its placeholder, as "affordances" shows it;
  // a field with a label of its own by that label only.
  auto field = rec("Form > UITextField[0]");
  field->setPlaceholder("Full name");
  auto labelled = rec("Form > UITextField[1]", "Email");
  labelled->setPlaceholder("you@example.org");
  auto s = reading({a, b, c, d, overlay, lonely, child, field, labelled});

  const struct {
    const char* id;
    QBElementRef want;
    const char* how;
  } cases[] = {
      {"Save", a, "id"},          // current id beats another's old id
      {"Save.old", b, "id"},      // old id
      {"Ancient", c, "id"},       // older ids
      {"shared", b, "tag"},       // main screen before the overlay window
      {"only.overlay", lonely, "tag"},
      {"Send", b, "text"},        // labels resolve to the first, never ambiguous
      {"Card › Call", child, "id"},
      {"Full name", field, "text"},
      {"Email", labelled, "text"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    std::string how;
    QBJson refusal;
    EXPECT_EQ(QBResolve(*s, k.id, &how, &refusal), k.want);
    EXPECT_EQ(how, k.how);
    EXPECT_TRUE(refusal.is_null());
  }

  // Two main-screen tags: ambiguous, although a label elsewhere equals it.
  std::string how = "unset";
  QBJson refusal;
  EXPECT_EQ(QBResolve(*s, "dup", &how, &refusal), nullptr);
  EXPECT_EQ(how, "unset");
  EXPECT_EQ(refusal, (QBJson{{"ok", false},
                             {"matched", "tag"},
                             {"ambiguous", 2},
                             {"ids", {"Form > UIButton[2]", "Form > UIButton[3]"}},
                             {"error", "'dup' matches 2 elements; the id is not resolved and nothing was done; name one "
                                       "by its id: Form > UIButton[2], Form > UIButton[3]"}}));
  // A named child's label does not resolve to it; comparisons are exact.
  for (const char* id : {"Call", "save ", "SAVE", "you@example.org"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(QBResolve(*s, id, nullptr, &refusal), nullptr);
    EXPECT_EQ(refusal, (QBJson{{"ok", false},
                               {"error", std::string("no element matches '") + id +
                                             "' (ids are this agent's own, 0.177.0)"}}));
  }
  EXPECT_EQ(QBResolve(*s, "Save"), a);  // without out-slots
}

// An id of any length still matches exactly; an unmatched long one is quoted
// by its first 256 units, so a refused 8 MiB id is not sent back whole.
TEST(Resolve, LongIdsMatchExactlyAndAreQuotedCut) {
  const std::string longLabel(300, 'L');
  auto a = rec("Form > UITextView[0]", longLabel);
  auto s = reading({a});
  std::string how;
  EXPECT_EQ(QBResolve(*s, longLabel, &how), a);
  EXPECT_EQ(how, "text");

  struct Case {
    std::string id, quoted;
  };
  const std::string eAcute = "\u00e9";
  const Case cases[] = {
      {std::string(256, 'x'), std::string(256, 'x')},
      {std::string(257, 'x'), std::string(256, 'x') + "\u2026"},
      {std::string(8u << 20, 'x'), std::string(256, 'x') + "\u2026"},
      {longLabel + "!", std::string(256, 'L') + "\u2026"},
      // Cut at a character, never inside one.
      {std::string(255, 'x') + eAcute + std::string(10, 'x'), std::string(255, 'x') + eAcute + "\u2026"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id.substr(0, 20) + "... (" + std::to_string(k.id.size()) + " bytes)");
    QBJson refusal;
    EXPECT_EQ(QBResolve(*s, k.id, nullptr, &refusal), nullptr);
    EXPECT_EQ(refusal, (QBJson{{"ok", false},
                               {"error", "no element matches '" + k.quoted + "' (ids are this agent's own, 0.177.0)"}}));
  }
}

TEST(Resolve, LeadingId) {
  auto a = rec("login");
  auto b = rec("login form");
  auto c = rec("Email > UITextField[0]", "Email", "mail");
  c->setOldId("legacy");
  auto field = rec("Form > UITextField[1]");
  field->setPlaceholder("Full name");
  auto s = reading({a, b, c, field});
  const struct {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"login", "login"},
      {"login  hello", "login"},  // the id and one space, then text
      {"login form hello", "login form"},
      {"loginx", std::nullopt},
      {"legacy some text", "legacy"},
      {"mail a@b.c", "mail"},
      {"Email x", "Email"},
      {"Full name Zed Tester", "Full name"},
      {"", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(QBLeadingId(*s, k.text), k.want);
  }
  // Among names of equal length the first pass (ids) wins over tags.
  auto tagFirst = rec("abcd", "", "");
  auto idLater = rec("zzzz", "", "abcd");
  EXPECT_EQ(QBLeadingId(*reading({idLater, tagFirst}), "abcd x"), "abcd");
}

Id plainElementView(Stage& st, uint64_t traits, const sim::Rect& r) {
  Id v = st.view(st.root, r);
  send(v, "setIsAccessibilityElement:", {true});
  send(v, "setAccessibilityLabel:", {"Plain"});
  send(v, "setAccessibilityTraits:", {traits});
  return v;
}

TEST(ElementState, DisabledAndFlags) {
  Stage st;
  Id off = st.button(st.root, "Off", rectMake(20, 100, 100, 40));
  send(off, "setEnabled:", {false});
  Id on = st.button(st.root, "On", rectMake(20, 150, 100, 40));
  Id sw = st.view(st.root, rectMake(20, 200, 51, 31), "UISwitch");
  send(sw, "setOn:", {true});
  Id field = st.view(st.root, rectMake(20, 250, 200, 34), "UITextField");
  Id traitView = plainElementView(st, sim::kTraitNotEnabled | sim::kTraitButton, rectMake(20, 300, 100, 40));
  Id ax = sim::makeObject("UIAccessibilityElement");
  send(ax, "initWithAccessibilityContainer:", {st.root});
  send(ax, "setAccessibilityTraits:", {sim::kTraitNotEnabled});
  Id tab = plainElementView(st, sim::kTraitSelected | sim::kTraitButton, rectMake(20, 350, 100, 40));

  auto eOff = element(off, "off"), eOn = element(on, "on"), eSw = element(sw, "sw"), eField = element(field, "field");
  eField->setTextEntry(true);
  auto eTrait = element(traitView, "trait"), eAx = element(ax, "ax"), eTab = element(tab, "tab");
  const struct {
    QBElementRef e;
    bool disabled;
    QBJson state;
  } cases[] = {
      {eOff, true, {{"enabled", false}, {"selected", false}}},
      {eOn, false, {{"enabled", true}, {"selected", false}}},
      {eSw, false, {{"enabled", true}, {"toggle", "on"}}},
      {eField, false, {{"enabled", true}}},
      // A view with the trait but no disabled control is enabled; an
      // accessibility element that is not a view is not.
      {eTrait, false, {{"enabled", false}, {"selected", false}}},
      {eAx, true, {{"enabled", false}, {"selected", false}}},
      {eTab, false, {{"enabled", true}, {"selected", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e->eid());
    EXPECT_EQ(QBDisabled(c.e).has_value(), c.disabled);
    if (c.disabled) {
      EXPECT_EQ(*QBDisabled(c.e), "the element is disabled: '" + c.e->eid() + "'; nothing was done");
    }
    EXPECT_EQ(QBElementState(c.e).value_or(QBJson()), c.state);
  }
  // A disabled control behind an element without the trait is refused.
  auto hidden = element(off, "hidden");
  hidden->setTraits(sim::kTraitButton);
  EXPECT_TRUE(QBDisabled(hidden));
  // Toggle values: "1" and "on" in any case count as on.
  for (const char* v : {"1", "On", "ON", "0", "yes"}) {
    SCOPED_TRACE(v);
    auto t = rec("t");
    t->setTraits(sim::kTraitToggle);
    t->setValue(v);
    bool onNow = std::string(v) == "1" || std::string(v) == "On" || std::string(v) == "ON";
    EXPECT_EQ((*QBElementState(t))["toggle"], onNow ? "on" : "off");
  }
  auto sc = scroller(st.view(st.root, rectMake(0, 400, 390, 200), "UIScrollView"), "list");
  EXPECT_FALSE(QBElementState(sc));
  EXPECT_FALSE(QBElementState(nullptr));
  auto quiet = rec("quiet");
  quiet->setActionable(false);
  EXPECT_FALSE(QBElementState(quiet));
}

TEST(ElementState, TouchPointHandlesAndScrollers) {
  Stage st;
  // The activation point where it lies in the visible part; else the middle.
  Id b = st.button(st.root, "Go", rectMake(20, 100, 200, 40));
  send(b, "setAccessibilityActivationPoint:", {sim::Point{30, 110}});
  Id c = st.button(st.root, "Far point", rectMake(20, 200, 200, 40));
  send(c, "setAccessibilityActivationPoint:", {sim::Point{300, 600}});
  // A covered middle moves to an uncovered point.
  Id d = st.button(st.root, "Half", rectMake(20, 300, 200, 40));
  st.view(st.root, rectMake(90, 290, 60, 60));
  auto eb = element(b, "b"), ec = element(c, "c"), ed = element(d, "d");
  auto s = screenOf(st.root, {eb, ec, ed});
  QBPoint pb = QBTouchPoint(*s, eb), pc = QBTouchPoint(*s, ec), pd = QBTouchPoint(*s, ed);
  EXPECT_EQ(pb.x, 30);
  EXPECT_EQ(pb.y, 110);
  EXPECT_EQ(pc.x, 120);
  EXPECT_EQ(pc.y, 220);
  EXPECT_FALSE(QBReachAt(*s, ed, pd)) << pd.x << "," << pd.y;
  EXPECT_FALSE(pd.x >= 90 && pd.x < 150);

  // Handles: the element itself when draggable, else those drawn inside it.
  auto cell = rec("cell");
  cell->setFrame({{0, 100}, {390, 44}});
  auto grip = rec("grip");
  grip->setFrame({{350, 100.25}, {40, 44}});
  grip->setDrag(true);
  auto outside = rec("outside");
  outside->setFrame({{350, 150}, {40, 44}});
  outside->setDrag(true);
  auto hs = reading({cell, grip, outside});
  EXPECT_EQ(QBHandlesOf(*hs, cell), std::vector<QBElementRef>{grip});
  EXPECT_EQ(QBHandlesOf(*hs, grip), std::vector<QBElementRef>{grip});

  // Two vertical lists of the same size: the first; an element: its holder.
  Id l1 = st.view(st.root, rectMake(0, 400, 195, 300), "UIScrollView");
  Id l2 = st.view(st.root, rectMake(195, 400, 195, 300), "UIScrollView");
  send(l1, "setContentSize:", {sim::Size{195, 900}});
  send(l2, "setContentSize:", {sim::Size{195, 900}});
  Id inner = st.button(l2, "Inner", rectMake(10, 10, 100, 40));
  auto e1 = scroller(l1, "one"), e2 = scroller(l2, "two"), ei = element(inner, "inner");
  auto ls = screenOf(st.root, {ei}, {e1, e2});
  EXPECT_EQ(QBScrollerFor(*ls, nullptr), e1);
  EXPECT_EQ(QBScrollerUpright(*ls, nullptr), e1);
  EXPECT_EQ(QBScrollerFor(*ls, ei), e2);
  EXPECT_EQ(QBScrollerFor(*ls, e2), e2);
  EXPECT_EQ(QBScrollFor(*ls, ei), l2);
}

}  // namespace
