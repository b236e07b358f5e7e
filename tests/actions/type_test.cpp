// "type" against fields whose delegates record every replacement the
// keyboard asks for: the whole content is replaced in UTF-16 ranges, a
// refusing delegate keeps its text (and the typing is refused), a field that
// takes no focus is refused, the focused field is typed into under the
// keyboard it brought up, and fields only a tap can focus are tapped and
// typed into once an input takes the focus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bridge.h"
#include "health/keyboard.h"
#include "platform/text_seam.h"
#include "screen/reader.h"
#include "sim/ui/events.h"
#include "support/dispatch.h"
#include "target/stage.h"

namespace {

using namespace qbstage;
using sim::Value;

struct Change {
  int64_t loc, len;
  std::string with;
  bool operator==(const Change&) const = default;
};

std::vector<Change>& changes() {
  static std::vector<Change> c;
  return c;
}

const int kRefuses = 0, kFocuses = 0;

void classes() {
  static bool made = false;
  if (made) return;
  made = true;
  auto record = [](const Id& self, const sim::Args& a) -> Value {
    const sim::List& r = a[1].asList();
    changes().push_back({r[0].asInt(), r[1].asInt(), a[2].asString()});
    return !self->associated(&kRefuses).asBool();
  };
  method("TypeProbe.Delegate", "NSObject", "textField:shouldChangeCharactersInRange:replacementString:", "B@:@{_NSRange=QQ}@",
         record);
  method("TypeProbe.Delegate", "NSObject", "textView:shouldChangeTextInRange:replacementText:", "B@:@{_NSRange=QQ}@", record);
  // A delegate that keeps its field from taking the focus.
  method("TypeProbe.Closed", "NSObject", "textFieldShouldBeginEditing:", "B@:@", [](const Id&, const sim::Args&) -> Value {
    return false;
  });
  // A window that lets touches through where nothing of its own is hit.
  method("TypeProbe.PassThroughWindow", "UIWindow", "hitTest:withEvent:", "@@:{CGPoint=dd}@", [](const Id& self, const sim::Args& a) {
    Value hit = sim::sendSuper(self, sim::classNamed("TypeProbe.PassThroughWindow"), "hitTest:withEvent:", a);
    return hit.asObject() == self ? Value() : hit;
  });
  // A field whose input gives no positions for its document.
  method("TypeProbe.NoRange", "UITextField", "beginningOfDocument", "@@:", [](const Id&, const sim::Args&) -> Value { return {}; });
  // Canvas text elements: activating one focuses the input it is tied to (or nothing).
  method("CMPAccessibilityElement", "UIAccessibilityElement", "accessibilityActivate", "B@:", [](const Id& self, const sim::Args&) -> Value {
    if (Id input = self->associated(&kFocuses).asObject()) send(input, "becomeFirstResponder");
    return true;
  });
}

struct TypeStage : Stage {
  Id delegate, refusing, closing, name, locked, notes, blank, closed, low, canvasInput, canvasField, deadField;
  Id field(const char* ident, const char* text, double y, const char* className = "UITextField") {
    Id f = view(root, rectMake(20, y, 300, 40), className);
    send(f, "setAccessibilityIdentifier:", {ident});
    send(f, "setText:", {text});
    return f;
  }
  Id canvasText(const Id& host, const char* label, double y, const Id& focuses) {
    Id n = send(sim::makeObject("CMPAccessibilityElement"), "initWithAccessibilityContainer:", {host}).asObject();
    send(n, "setIsAccessibilityElement:", {true});
    send(n, "setAccessibilityLabel:", {label});
    send(n, "setAccessibilityTraits:", {sim::kTraitTextEntry});
    send(n, "setAccessibilityFrame:", {rectMake(20, y, 300, 40)});
    n->setAssociated(&kFocuses, focuses);
    return n;
  }
  TypeStage() {
    classes();
    changes().clear();
    delegate = sim::makeObject("TypeProbe.Delegate");
    refusing = sim::makeObject("TypeProbe.Delegate");
    refusing->setAssociated(&kRefuses, true);
    name = field("name", "Ann", 60);
    locked = field("locked", "fixed", 110);
    notes = field("notes", "", 160, "UITextView");
    blank = field("blank", "keep", 210, "TypeProbe.NoRange");
    closed = field("closed", "shut", 260);
    // Under the keyboard while it is up (the keyboard's top is at 508).
    low = field("low", "", 760);
    for (const Id& f : {name, notes, blank, low}) send(f, "setDelegate:", {delegate});
    send(locked, "setDelegate:", {refusing});
    closing = sim::makeObject("TypeProbe.Closed");
    send(closed, "setDelegate:", {closing});
    // The canvas: a host whose elements are not views; its real input lies
    // elsewhere in the window, off the elements' frames.
    canvasInput = field("canvas.input", "", 700);
    send(canvasInput, "setDelegate:", {delegate});
    Id host = view(root, rectMake(0, 300, 390, 200));
    canvasField = canvasText(host, "Search", 310, canvasInput);
    deadField = canvasText(host, "Dead", 360, nullptr);
    send(host, "setAccessibilityElements:", {Value(sim::List{canvasField, deadField})});
    sim::ui::layoutNow();
    runUntilSettled();
  }
  std::string textOf(const Id& f) { return send(f, "text").asString(); }
};

// Each case: the reply, the field's text, and exactly the replacements its
// delegate was asked for.
TEST(Type, ReplacesTheWholeContentThroughTheDelegate) {
  TypeStage st;
  const struct {
    const char* command;
    Id field;
    bool ok;
    const char* error;  // the refusal, for a refusal
    const char* text;   // the field's text afterwards
    std::vector<Change> asked;
  } cases[] = {
      {"type id=name hello", st.name, true, "", "hello", {{0, 3, "hello"}}},
      {"type id=name", st.name, true, "", "", {{0, 5, ""}}},
      {"type id=name hi ", st.name, true, "", "hi ", {{0, 0, "hi "}}},
      // "a😀" is 3 UTF-16 units; "é" (e and a combining acute) and "🎉" are 4.
      {"type id=name a\U0001F600", st.name, true, "", "a\U0001F600", {{0, 3, "a\U0001F600"}}},
      {"type id=name e\u0301\U0001F389", st.name, true, "", "e\u0301\U0001F389", {{0, 3, "e\u0301\U0001F389"}}},
      {"type id=name Zoë", st.name, true, "", "Zoë", {{0, 4, "Zoë"}}},
      {"type id=notes Dear Ann,", st.notes, true, "", "Dear Ann,", {{0, 0, "Dear Ann,"}}},
      // The delegate refuses: it was asked once, the text stays, and the
      // typing is refused with what the field shows.
      {"type id=locked other", st.locked, false,
       "the field did not take the text: 'locked' still shows 'fixed'; nothing was typed", "fixed", {{0, 5, "other"}}},
      {"type id=locked", st.locked, false,
       "the field did not take the text: 'locked' still shows 'fixed'; nothing was typed", "fixed", {{0, 5, ""}}},
      // The same text as shown is taken, whatever the delegate says.
      {"type id=locked fixed", st.locked, true, "", "fixed", {{0, 5, "fixed"}}},
      // A field that does not take the focus is not typed into at all.
      {"type id=closed open", st.closed, false,
       "the field did not take the focus: 'closed' did not become first responder (it or its delegate declined "
       "editing); nothing was typed",
       "shut", {}},
      {"type id=blank new", st.blank, false,
       "the text input gives no range for its content, so it cannot be replaced; nothing was typed", "keep", {}},
      {"type id= x", st.name, false, "no element matches '': id= names no id; nothing was typed", "Zoë", {}},
      {"type id=nobody x", st.name, false, "no element matches 'nobody' (ids are this agent's own, 0.177.0)", "Zoë", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    changes().clear();
    QBJson r = qbtest::dispatch(c.command);
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["ok"], c.ok) << r.dump();
    if (c.ok) {
      EXPECT_EQ(r["via"], "insert");
      EXPECT_EQ(r["matched"], "id");
      EXPECT_FALSE(r.contains("focus")) << r.dump();
    } else {
      EXPECT_EQ(r.value("error", ""), c.error);
      if (r.contains("matched")) {
        EXPECT_EQ(r["matched"], "id") << r.dump();
      }
    }
    EXPECT_EQ(st.textOf(c.field), c.text);
    EXPECT_EQ(changes(), c.asked);
  }
  // Editing-changed reached the field's targets with every accepted change.
  sim::ui::clearEventLog();
  qbtest::dispatch("type id=name x");
  bool changed = false;
  for (const auto& e : sim::ui::eventLog())
    changed = changed || (e.kind == sim::ui::EventRecord::Kind::control && e.events == sim::kEventEditingChanged);
  EXPECT_TRUE(changed);
}

// The first form types into the focused field; without one it refuses.
TEST(Type, FirstFormUsesTheFocusedField) {
  TypeStage st;
  QBJson r = qbtest::dispatch("type hello");
  EXPECT_EQ(r, (QBJson{{"ok", false}, {"error", "no editable node for ''"}}));
  EXPECT_EQ(st.textOf(st.name), "Ann");
  QBOnMain([&] {
    EXPECT_TRUE(QBBecomeFirstResponder(st.name));
    return std::optional<QBJson>();
  });
  changes().clear();
  r = qbtest::dispatch("type  two words ");
  // The keyboard slides up with the focus: the typing waits until it rests.
  EXPECT_GE(r.value("waited_ms", 0), 200) << r.dump();
  r.erase("waited_ms");
  EXPECT_EQ(r, (QBJson{{"ok", true}, {"via", "insert"}, {"matched", nullptr}})) << r.dump();
  EXPECT_EQ(st.textOf(st.name), " two words ");
  EXPECT_EQ(changes(), (std::vector<Change>{{0, 3, " two words "}}));
}

// The keyboard a focused field brought up covers the field "low": typing
// into it again needs no touch and goes through; a field under the keyboard
// that has no focus is refused as a tap on it would be, naming the keyboard;
// and a focused field under anything else is still refused.
TEST(Type, TheFocusedFieldIsTypedIntoUnderTheKeyboard) {
  TypeStage st;
  ASSERT_TRUE(sim::runLoopUntil([] { return !QBKeyboardEnd(); }, 3));  // no keyboard left from before
  QBJson r = qbtest::dispatch("type id=low first");
  ASSERT_EQ(r["ok"], true) << r.dump();
  ASSERT_TRUE(sim::runLoopUntil([] { return QBKeyboardEnd().has_value(); }, 3));
  runUntilSettled();
  sim::runLoopUntil([] { return false; }, 0.4);  // the slide's end

  changes().clear();
  r = qbtest::dispatch("type id=low second");
  EXPECT_EQ(r, (QBJson{{"ok", true}, {"via", "insert"}, {"matched", "id"}})) << r.dump();
  EXPECT_EQ(st.textOf(st.low), "second");
  EXPECT_EQ(changes(), (std::vector<Change>{{0, 5, "second"}}));

  // Another field under the keyboard would need a tap, which the keyboard takes.
  Id other = st.field("other", "", 810);
  sim::ui::layoutNow();
  r = qbtest::dispatch("type id=other x");
  EXPECT_EQ(r["error"], "covered: 'other' is under the software keyboard; nothing was done; put it away with "
                        "`keyboard hide`, as a person would tap Done, then read the screen again")
      << r.dump();
  EXPECT_EQ(st.textOf(other), "");

  // Anything else over the focused field still refuses: a toast's button.
  Id toast = st.addWindow(sim::kWindowLevelStatusBar + 1, "TypeProbe.PassThroughWindow");
  st.button(toast, "Undo", rectMake(0, 740, 390, 80));
  sim::ui::layoutNow();
  changes().clear();
  r = qbtest::dispatch("type id=low third");
  EXPECT_EQ(r["error"], "covered: 'low' is under 'Undo'; nothing was done; close or dismiss it first, as a person "
                        "would, then read the screen again")
      << r.dump();
  EXPECT_EQ(st.textOf(st.low), "second");
  EXPECT_TRUE(changes().empty());
}

// A canvas text element is tapped, and the text goes into the input that
// took the focus; one whose tap focuses nothing is refused after 2 s.
// (Typing into an input already focused inside the field's Compose host is
// in tests/compose.)
TEST(Type, CanvasFieldsAreFocusedByTap) {
  TypeStage st;
  QBScreenRef screen = QBRead();
  std::string search, dead;
  for (const QBElementRef& e : screen->affordances()) {
    if (e->label() == "Search") search = e->eid();
    if (e->label() == "Dead") dead = e->eid();
  }
  ASSERT_FALSE(search.empty());
  ASSERT_FALSE(dead.empty());
  QBJson r = qbtest::dispatch("type id=" + search + " Zoë");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["focused"], "activate") << r.dump();
  EXPECT_EQ(st.textOf(st.canvasInput), "Zoë");

  // Already focused before the tap, but not inside a Compose host of the
  // field: it may be another field, so the text never goes there.
  double t0 = sim::mediaTime();
  r = qbtest::dispatch("type id=" + search + " Ann");
  EXPECT_EQ(r["error"], "no editable node for '" + search + "': the field was tapped but no input view took focus in 2 s")
      << r.dump();
  EXPECT_GE(sim::mediaTime() - t0, 1.9);
  EXPECT_EQ(st.textOf(st.canvasInput), "Zoë");

  QBOnMain([&] {
    send(st.canvasInput, "resignFirstResponder");
    return std::optional<QBJson>();
  });
  t0 = sim::mediaTime();
  r = qbtest::dispatch("type id=" + dead + " x");
  double waited = sim::mediaTime() - t0;
  EXPECT_EQ(r["error"], "no editable node for '" + dead + "': the field was tapped but no input view took focus in 2 s")
      << r.dump();
  EXPECT_GE(waited, 1.9);
  EXPECT_LT(waited, 4.0);
}

}  // namespace
