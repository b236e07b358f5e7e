// "keyboard" and "keyboard hide" against a stand-in scene: the state follows
// the focus (up, its frame in pixels, the focused element's id); a tap under
// the keyboard is refused naming it and `keyboard hide`; hiding it makes the
// focused field resign first responder, which sends the keyboard's hide
// notifications, after which the tap goes through; a field that keeps the
// focus and a screen with nothing focused are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "actions/keyboard.h"
#include "core/bridge.h"
#include "health/keyboard.h"
#include "screen/traversal.h"
#include "support/dispatch.h"
#include "target/stage.h"

namespace {

using namespace qbstage;
using sim::Value;

const int kKeeps = 0;

void classes() {
  static bool made = false;
  if (made) return;
  made = true;
  // A delegate that keeps its field editing while its flag is set.
  method("KeyboardProbe.Delegate", "NSObject", "textFieldShouldEndEditing:", "B@:@", [](const Id& self, const sim::Args&) -> Value {
    return !self->associated(&kKeeps).asBool();
  });
}

struct Hides {
  std::atomic<int> willHide{0}, didHide{0};
  sim::Token a, b;
  Hides() {
    a = sim::observe("UIKeyboardWillHideNotification", [this](auto&, auto&, auto&) { willHide++; });
    b = sim::observe("UIKeyboardDidHideNotification", [this](auto&, auto&, auto&) { didHide++; });
  }
  ~Hides() {
    sim::removeObserver(a);
    sim::removeObserver(b);
  }
};

struct KeyboardStage : Stage {
  Id name, stuck, go, keeper;
  int taps = 0;
  KeyboardStage() {
    classes();
    name = field("name", "Ann", 80);
    stuck = field("stuck", "", 140);
    keeper = sim::makeObject("KeyboardProbe.Delegate");
    send(stuck, "setDelegate:", {keeper});
    // At the bottom, where the keyboard comes up (its top is at 508).
    go = button(root, "Go", rectMake(20, 760, 350, 44));
    send(go, "setAccessibilityIdentifier:", {"go"});
    sim::ui::layoutNow();
    runUntilSettled();
    // No keyboard is left from an earlier case.
    sim::runLoopUntil([] { return !QBKeyboardEnd(); }, 3);
  }
  Id field(const char* ident, const char* text, double y) {
    Id f = view(root, rectMake(20, y, 350, 40), "UITextField");
    send(f, "setAccessibilityIdentifier:", {ident});
    send(f, "setText:", {text});
    return f;
  }
  // Turns the loop until the keyboard's slide is over.
  void slide() {
    runUntilSettled();
    sim::runLoopUntil([] { return false; }, 0.4);
  }
  bool focused(const Id& f) { return send(f, "isFirstResponder").asBool(); }
};

bool keyboardWindowShown() {
  for (const sim::Id& w : send(sim::application(), "windows").asObjects())
    if (w->isa()->name() == "UIRemoteKeyboardWindow" && !send(w, "isHidden").asBool()) return true;
  return false;
}

std::string keyboardFrame() {
  // The keyboard's 336 points at the bottom of the screen, in pixels.
  return QBOnMain([] {
           QBRect screen = QBViewBounds(QBKeyWindow());
           QBRect k{{0, screen.size.height - 336}, {screen.size.width, 336}};
           return std::optional<QBJson>(QBBounds(k));
         })
      ->get<std::string>();
}

TEST(KeyboardCommand, StateHideAndTheTapUnderIt) {
  KeyboardStage st;
  Hides hides;
  EXPECT_EQ(qbtest::dispatch("keyboard"),
            (QBJson{{"ok", true}, {"up", false}, {"frame", nullptr}, {"focus", nullptr}}));
  EXPECT_EQ(qbtest::dispatch("tap go")["ok"], true);

  QBJson r = qbtest::dispatch("type id=name Ida");
  ASSERT_EQ(r["ok"], true) << r.dump();
  st.slide();
  EXPECT_EQ(qbtest::dispatch("keyboard"),
            (QBJson{{"ok", true}, {"up", true}, {"frame", keyboardFrame()}, {"focus", "name"}}));

  // The keyboard takes the touch: refused, naming it and how to put it away.
  r = qbtest::dispatch("tap go");
  EXPECT_EQ(r, (QBJson{{"ok", false},
                       {"error", "covered: 'go' is under the software keyboard; nothing was done; put it away with "
                                 "`keyboard hide`, as a person would tap Done, then read the screen again"},
                       {"matched", "id"}}))
      << r.dump();

  // Hidden: the field resigned, the keyboard announced its hide and is down.
  r = qbtest::dispatch("keyboard hide");
  EXPECT_EQ(r, (QBJson{{"ok", true}, {"via", "resign"}})) << r.dump();
  EXPECT_FALSE(st.focused(st.name));
  EXPECT_EQ(hides.willHide.load(), 1);
  EXPECT_EQ(hides.didHide.load(), 1);
  EXPECT_FALSE(QBKeyboardEnd());
  EXPECT_FALSE(keyboardWindowShown());
  EXPECT_EQ(send(st.name, "text").asString(), "Ida");
  EXPECT_EQ(qbtest::dispatch("keyboard"),
            (QBJson{{"ok", true}, {"up", false}, {"frame", nullptr}, {"focus", nullptr}}));
  r = qbtest::dispatch("tap go");
  EXPECT_EQ(r["ok"], true) << r.dump();
}

TEST(KeyboardCommand, RefusedWithNothingFocusedOrAFieldThatKeepsTheFocus) {
  KeyboardStage st;
  EXPECT_EQ(qbtest::dispatch("keyboard hide"),
            (QBJson{{"ok", false},
                    {"error", "nothing has the focus: no field is first responder and the software keyboard is down; "
                              "nothing was done"}}));

  QBJson r = qbtest::dispatch("type id=stuck x");
  ASSERT_EQ(r["ok"], true) << r.dump();
  st.slide();
  st.keeper->setAssociated(&kKeeps, true);
  r = qbtest::dispatch("keyboard hide");
  EXPECT_EQ(r, (QBJson{{"ok", false},
                       {"error", "the field did not give up the focus: 'stuck' refused to resign first responder (it "
                                 "or its delegate keeps it editing); the software keyboard stays; nothing was done"}}))
      << r.dump();
  st.slide();
  EXPECT_TRUE(st.focused(st.stuck));
  EXPECT_TRUE(QBKeyboardEnd().has_value());
  EXPECT_EQ(qbtest::dispatch("keyboard")["focus"], "stuck");

  // Let go, it resigns.
  st.keeper->setAssociated(&kKeeps, false);
  EXPECT_EQ(qbtest::dispatch("keyboard hide"), (QBJson{{"ok", true}, {"via", "resign"}}));
  EXPECT_FALSE(st.focused(st.stuck));
}

}  // namespace
