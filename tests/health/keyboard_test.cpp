// The keyboard's frame and slide, followed from the stand-in's keyboard as
// a text field takes and loses the focus.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/env.h"
#include "front/settle.h"
#include "health/keyboard.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::send;

struct Counts {
  std::atomic<int> show{0}, hide{0};
  sim::Token a, b;
  Counts() {
    a = sim::observe("UIKeyboardDidShowNotification", [this](auto&, auto&, auto&) { show++; });
    b = sim::observe("UIKeyboardDidHideNotification", [this](auto&, auto&, auto&) { hide++; });
  }
  ~Counts() {
    sim::removeObserver(a);
    sim::removeObserver(b);
  }
};

bool keyboardWindowShown() {
  for (const sim::Id& w : send(sim::application(), "windows").asObjects())
    if (w->isa()->name() == "UIRemoteKeyboardWindow" && !send(w, "isHidden").asBool()) return true;
  return false;
}

TEST(Keyboard, FollowsTheFocus) {
  auto scene = qbtest::navigationScene();
  sim::Rect screen = send(send(sim::classObject(sim::classNamed("UIScreen")), "mainScreen").asObject(), "bounds").asRect();
  Counts counts;
  EXPECT_FALSE(QBKeyboardEnd());

  // Focus: the end frame is known at once, the slide ends a quarter second later.
  ASSERT_TRUE(send((*scene)["email"], "becomeFirstResponder").asBool());
  ASSERT_TRUE(sim::runLoopUntil([] { return QBKeyboardEnd().has_value(); }, 2));
  std::optional<QBRect> end = QBKeyboardEnd();
  EXPECT_DOUBLE_EQ(end->origin.y, screen.size.height - 336);
  EXPECT_DOUBLE_EQ(end->size.height, 336);
  EXPECT_DOUBLE_EQ(end->size.width, screen.size.width);
  EXPECT_TRUE(keyboardWindowShown());
  std::atomic<int> rest{-1};
  std::thread waiter([&rest] { rest = QBKeyboardAwaitRest(1500); });
  ASSERT_TRUE(sim::runLoopUntil([&] { return rest.load() >= 0; }, 3));
  waiter.join();
  EXPECT_EQ(rest.load(), 1);
  EXPECT_EQ(counts.show.load(), 1);

  // From field to field the keyboard stays up.
  ASSERT_TRUE(send((*scene)["password"], "becomeFirstResponder").asBool());
  sim::runLoopUntil([] { return false; }, 0.4);
  EXPECT_EQ(counts.hide.load(), 0);
  EXPECT_TRUE(QBKeyboardEnd().has_value());

  // A field whose input view is empty raises a keyboard of no height.
  sim::Id empty = sim::ui::createView("UIView", sim::Rect{});
  send((*scene)["email"], "setInputView:", {empty});
  ASSERT_TRUE(send((*scene)["email"], "becomeFirstResponder").asBool());
  ASSERT_TRUE(sim::runLoopUntil([] { return QBKeyboardEnd() && QBKeyboardEnd()->size.height == 0; }, 2));

  // Losing the focus hides it: the frame is unknown again.
  ASSERT_TRUE(send((*scene)["email"], "resignFirstResponder").asBool());
  ASSERT_TRUE(sim::runLoopUntil([] { return !QBKeyboardEnd(); }, 2));
  EXPECT_EQ(counts.hide.load(), 1);
  EXPECT_FALSE(keyboardWindowShown());
}

// The keyboard's host view, whose frame the keys slide with.
sim::Id keyboardHost() {
  for (const sim::Id& w : send(sim::application(), "windows").asObjects())
    if (w->isa()->name() == "UIRemoteKeyboardWindow")
      for (const sim::Id& v : send(w, "subviews").asObjects())
        if (v->isa()->name() == "UIInputSetHostView") return v;
  return nullptr;
}

size_t hostAnimations() {
  sim::Id host = keyboardHost();
  return host ? send(send(host, "layer").asObject(), "animationKeys").asList().size() : 0;
}

// The keys slide in and out as an animation of their host view's frame
// that lasts as long as the slide the notifications announce, and that is
// what settling sees moving; the window stays until the keys are out.
TEST(Keyboard, SlidesAsAnAnimationSettlingSees) {
  auto scene = qbtest::navigationScene();
  Counts counts;
  ASSERT_TRUE(send((*scene)["email"], "becomeFirstResponder").asBool());
  ASSERT_TRUE(sim::runLoopUntil([] { return hostAnimations() > 0; }, 2));
  EXPECT_EQ(counts.show.load(), 0) << "the slide is not over";
  QBJson moving = sample();
  EXPECT_GE(moving["anims"].get<int64_t>(), 1) << moving.dump();
  EXPECT_EQ(moving["held_by"].value("layer", ""), "CALayer") << moving.dump();
  EXPECT_EQ(moving["held_by"].value("key", ""), "position") << moving.dump();
  ASSERT_TRUE(sim::runLoopUntil([&] { return counts.show.load() == 1; }, 2));
  EXPECT_EQ(hostAnimations(), 0u) << "the keys are in place when the slide is announced over";
  EXPECT_EQ(sample()["anims"], 0);

  ASSERT_TRUE(send((*scene)["email"], "resignFirstResponder").asBool());
  ASSERT_TRUE(sim::runLoopUntil([] { return hostAnimations() > 0; }, 2));
  EXPECT_TRUE(keyboardWindowShown()) << "the keys are still on their way out";
  ASSERT_TRUE(sim::runLoopUntil([&] { return counts.hide.load() == 1; }, 2));
  EXPECT_EQ(hostAnimations(), 0u);
  EXPECT_FALSE(keyboardWindowShown());
}

// A field that leaves the window loses the focus as a tap elsewhere would
// take it: its editing ends and the keyboard goes down.
TEST(Keyboard, GoesDownWhenItsFieldLeavesTheWindow) {
  auto scene = qbtest::navigationScene();
  Counts counts;
  int ended = 0;
  sim::Token t = sim::observe("UITextFieldTextDidEndEditingNotification", [&](auto&, auto&, auto&) { ended++; });
  sim::Id email = (*scene)["email"];
  ASSERT_TRUE(send(email, "becomeFirstResponder").asBool());
  ASSERT_TRUE(sim::runLoopUntil([&] { return counts.show.load() == 1; }, 2));
  send(send(email, "superview").asObject(), "removeFromSuperview");
  EXPECT_FALSE(send(email, "isFirstResponder").asBool());
  EXPECT_EQ(ended, 1);
  ASSERT_TRUE(sim::runLoopUntil([&] { return counts.hide.load() == 1; }, 2));
  EXPECT_FALSE(keyboardWindowShown());
  EXPECT_FALSE(QBKeyboardEnd());
  sim::removeObserver(t);
}

TEST(Keyboard, AwaitRest) {
  // At rest: at once.
  double t0 = QBUptimeMs();
  EXPECT_TRUE(QBKeyboardAwaitRest(1500));
  EXPECT_LT(QBUptimeMs() - t0, 100);
  // A slide that never announces its end is over once it is older than the limit.
  sim::notify("UIKeyboardWillChangeFrameNotification", nullptr,
              {{"UIKeyboardFrameEndUserInfoKey", sim::Rect{{0, 508}, {390, 336}}}});
  t0 = QBUptimeMs();
  EXPECT_TRUE(QBKeyboardAwaitRest(300));
  double took = QBUptimeMs() - t0;
  EXPECT_GE(took, 280);
  EXPECT_LT(took, 600);
  // A notification without an end frame leaves the frame as it was.
  sim::notify("UIKeyboardDidChangeFrameNotification");
  EXPECT_DOUBLE_EQ(QBKeyboardEnd()->origin.y, 508);
  sim::notify("UIKeyboardDidHideNotification");
  EXPECT_FALSE(QBKeyboardEnd());
}

}  // namespace
