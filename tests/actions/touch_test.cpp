// Synthesized touches as the stand-in's event log recorded them: every field
// of the hand and finger events of one tap and one press, the step times of
// a move, the lookup's failure texts in their order, and a frozen main
// thread that leaves no finger down.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "actions/touch.h"
#include "sim/ui/events.h"
#include "support/agent_process.h"
#include "support/child.h"
#include "support/dispatch.h"
#include "target/stage.h"

extern char** environ;

namespace {

using namespace qbstage;
using sim::ui::EventRecord;
using sim::ui::HIDFields;

int gTaps = 0;

// A stage with one plain view that counts the taps its recognizer sees.
struct TouchStage : Stage {
  Id pad;
  TouchStage() {
    method("TouchProbe.Target", "NSObject", "tapped:", "v@:@", [](const Id&, const sim::Args&) -> sim::Value {
      gTaps++;
      return {};
    });
    gTaps = 0;
    pad = view(root, rectMake(0, 0, 390, 844));
    send(pad, "setIsAccessibilityElement:", {true});
    send(pad, "setAccessibilityLabel:", {"Pad"});
    send(pad, "setAccessibilityIdentifier:", {"pad"});
    send(pad, "setAccessibilityTraits:", {sim::kTraitButton});
    Id target = sim::makeObject("TouchProbe.Target");
    pad->setAssociated(&gTaps, target);
    send(pad, "addGestureRecognizer:",
         {send(sim::makeObject("UITapGestureRecognizer"), "initWithTarget:action:", {target, "tapped:"}).asObject()});
    sim::ui::clearEventLog();
  }
};

// Runs the call on a worker while this (main) thread turns the loop.
QBJson offMain(const std::function<QBJson()>& call) {
  QBJson reply;
  std::atomic<bool> done{false};
  std::thread t([&] {
    reply = call();
    done = true;
  });
  sim::runLoopUntil([&] { return done.load(); }, 30);
  t.join();
  sim::runLoopUntil([] { return false; }, 0.02);
  return reply;
}

std::vector<EventRecord> hidEvents() {
  std::vector<EventRecord> out;
  for (const EventRecord& r : sim::ui::eventLog())
    if (r.kind == EventRecord::Kind::hid) out.push_back(r);
  return out;
}

void expectHand(const EventRecord& r, uint32_t mask, bool touching, uint32_t context) {
  const HIDFields& h = r.hand;
  EXPECT_EQ(h.transducer, 3u);
  EXPECT_EQ(h.index, 0u);
  EXPECT_EQ(h.identity, 0u);
  EXPECT_EQ(h.eventMask, mask);
  EXPECT_EQ(h.buttonMask, 0u);
  EXPECT_EQ(h.x, 0);
  EXPECT_EQ(h.y, 0);
  EXPECT_EQ(h.z, 0);
  EXPECT_EQ(h.tipPressure, 0);
  EXPECT_EQ(h.barrelPressure, 0);
  EXPECT_EQ(h.range, touching);
  EXPECT_EQ(h.touch, touching);
  EXPECT_EQ(h.options, 0u);
  EXPECT_TRUE(h.displayIntegratedSet);
  EXPECT_EQ(h.displayIntegrated, 1);
  EXPECT_EQ(r.sender, 0x000000010000027FULL);
  EXPECT_TRUE(r.hasInfo);
  EXPECT_EQ(r.contextId, context);
  EXPECT_FALSE(r.systemGesturePossible);
  EXPECT_FALSE(r.systemGestureStateChange);
  EXPECT_FALSE(r.displaySet);
  EXPECT_EQ(r.initialTouchTimestamp, 0);
  EXPECT_EQ(r.maximumForce, 0);
  ASSERT_EQ(r.fingers.size(), 1u);
  const HIDFields& f = r.fingers[0];
  EXPECT_TRUE(f.finger);
  EXPECT_EQ(f.timestamp, h.timestamp);
  EXPECT_EQ(f.index, 1u);
  EXPECT_EQ(f.identity, 2u);
  EXPECT_EQ(f.eventMask, mask);
  EXPECT_EQ(f.z, 0);
  EXPECT_EQ(f.tipPressure, touching ? 0.5 : 0);
  EXPECT_EQ(f.twist, 0);
  EXPECT_EQ(f.minorRadius, 5.0);
  EXPECT_EQ(f.majorRadius, 5.0);
  EXPECT_EQ(f.quality, 1.0);
  EXPECT_EQ(f.density, 1.0);
  EXPECT_EQ(f.irregularity, 1.0);
  EXPECT_EQ(f.range, touching);
  EXPECT_EQ(f.touch, touching);
  EXPECT_EQ(f.options, 0u);
  EXPECT_TRUE(f.displayIntegratedSet);
  EXPECT_EQ(f.displayIntegrated, 1);
}

TEST(Touch, TapEventsFieldByField) {
  TouchStage st;
  auto context = uint32_t(send(st.window, "_contextId").asUInt());
  QBJson r = offMain([] { return QBTouchTap("pad", std::string("id"), nullptr, 10.25, 20.5); });
  // 3x display: 30.75 and 61.5 round half away from zero.
  EXPECT_EQ(r, (QBJson{{"ok", true}, {"matched", "id"}, {"via", "touch"}, {"at", {31, 62}}}));
  std::vector<EventRecord> events = hidEvents();
  ASSERT_EQ(events.size(), 2u);
  expectHand(events[0], 3, true, context);
  expectHand(events[1], 3, false, context);
  for (const EventRecord& e : events) {
    EXPECT_EQ(e.fingers[0].x, 10.25);
    EXPECT_EQ(e.fingers[0].y, 20.5);
  }
  EXPECT_GE(events[1].at - events[0].at, 0.059);
  EXPECT_EQ(gTaps, 1);
  EXPECT_EQ(sim::ui::touchesDown(), 0);
  // Without a matched value the reply says null.
  EXPECT_EQ(offMain([] { return QBTouchTap("pad", std::nullopt, nullptr, 5, 5); })["matched"], nullptr);
}

TEST(Touch, PressStepsAndEasing) {
  TouchStage st;
  auto context = uint32_t(send(st.window, "_contextId").asUInt());
  // 100 points on the 3x display: 150 pixels, raised to the 250 ms minimum.
  EXPECT_EQ(QBTravelMs(0, 0, 100, 0), 250);
  EXPECT_EQ(QBTravelMs(0, 0, 800, 0), 1000);  // 2400 pixels, capped
  EXPECT_EQ(QBTravelMs(0, 0, 300, 400), 750);
  QBJson r = offMain([] { return QBTouchPress(QBPoint{150, 300}, "pad", std::nullopt, nullptr, 50, 300, 120.4); });
  EXPECT_EQ(r, (QBJson{{"ok", true},
                       {"matched", nullptr},
                       {"via", "touch"},
                       {"from", {150, 900}},
                       {"to", {450, 900}},
                       {"hold_ms", 120},
                       {"move_ms", 250}}));
  std::vector<EventRecord> events = hidEvents();
  ASSERT_EQ(events.size(), 18u);  // down, 16 moves, up
  expectHand(events[0], 3, true, context);
  expectHand(events[17], 3, false, context);
  EXPECT_EQ(events[17].fingers[0].x, 150);
  double previousAt = events[0].at;
  for (int k = 1; k <= 16; k++) {
    SCOPED_TRACE(k);
    const EventRecord& e = events[size_t(k)];
    expectHand(e, 4, true, context);
    double p = k == 16 ? 250 : 16.0 * k;
    double q = p / 250;
    EXPECT_DOUBLE_EQ(e.fingers[0].x, 50 + 100 * q * q * (3 - 2 * q));
    EXPECT_EQ(e.fingers[0].y, 300);
    // Each step lands no earlier than its time after the hold.
    EXPECT_GE(e.at - events[0].at, (120.4 + p - 1) / 1000);
    EXPECT_GE(e.at, previousAt);
    previousAt = e.at;
  }
  EXPECT_GE(events[17].at - events[16].at, 0.099);
  EXPECT_EQ(gTaps, 0);  // a drag is no tap
  // A press without a destination stays where it began.
  QBJson still = offMain([] { return QBTouchPress(std::nullopt, "pad", std::string("tag"), nullptr, 10, 10, 0); });
  EXPECT_EQ(still["to"], still["from"]);
  EXPECT_EQ(still["move_ms"], 0);
}

// --- child processes: the one-time lookup and a frozen main thread ---------

// Hides one function or method before the first touch, taps, and expects the
// refusal to name the first failure in order, with no event delivered.
TEST(TouchChild, Hidden) {
  if (!qbtest::inChild()) GTEST_SKIP();
  std::string hide = std::getenv("QB_HIDE");
  std::string want = "the HID event functions";
  if (hide == "BKSHIDEventSetDigitizerInfo") want = "BKSHIDEventSetDigitizerInfo";
  if (hide == "_enqueueHIDEvent:") {
    sim::classNamed("UIApplication")->hideSelector(hide);
    want = "UIApplication _enqueueHIDEvent:";
  } else if (hide == "_contextId") {
    sim::classNamed("UIWindow")->hideSelector(hide);
    want = "UIWindow _contextId";
  } else {
    sim::defineSymbol(hide, nullptr);
  }
  TouchStage st;
  QBJson r = offMain([] { return QBTouchTap("pad", std::string("id"), nullptr, 100, 100); });
  EXPECT_EQ(r, (QBJson{{"ok", false},
                       {"matched", "id"},
                       {"error", "the element did not take the tap: 'pad' (it answered accessibilityActivate with NO, "
                                 "and no touch could be made: " + want + ")"}}));
  QBJson p = offMain([] { return QBTouchPress(QBPoint{1, 1}, "pad", std::nullopt, nullptr, 100, 100, 10); });
  EXPECT_EQ(p["error"], "no touch could be made on 'pad' (" + want + "); nothing was done");
  // The whole command: the ladder asks for a touch, and none can be made.
  QBJson tap = qbtest::dispatch("tap pad");
  EXPECT_EQ(tap["error"], "the element did not take the tap: 'pad' (it answered accessibilityActivate with NO, and no "
                          "touch could be made: " + want + ")") << tap.dump();
  EXPECT_TRUE(hidEvents().empty());
  EXPECT_EQ(gTaps, 0);
}

TEST(Touch, EachMissingPieceIsNamed) {
  std::vector<std::string> hidden = sim::ui::digitizerSymbols();
  hidden.push_back("_enqueueHIDEvent:");
  hidden.push_back("_contextId");
  for (const std::string& h : hidden) {
    SCOPED_TRACE(h);
    qbtest::ChildRun run = qbtest::runChild("TouchChild.Hidden", h);
    EXPECT_TRUE(run.passed) << run.output;
  }
}

// The main thread freezes until the worker has given up on the finger-down
// step; when it thaws, the late step posts nothing and no finger stays down.
TEST(TouchChild, Frozen) {
  if (!qbtest::inChild()) GTEST_SKIP();
  TouchStage st;
  QBJson reply = qbtest::whileMainFrozen([] { return QBTouchTap("pad", std::string("id"), nullptr, 100, 100); }, 20);
  EXPECT_EQ(reply["error"], "the element did not take the tap: 'pad' (it answered accessibilityActivate with NO, and "
                            "no touch could be made: the main thread did not answer)");
  EXPECT_FALSE(sim::runLoopUntil([] { return !hidEvents().empty(); }, 0.3));
  EXPECT_EQ(sim::ui::touchesDown(), 0);
  EXPECT_EQ(gTaps, 0);
}

TEST(Touch, FrozenMainThreadLeavesNoFingerDown) {
  qbtest::ChildRun run = qbtest::runChild("TouchChild.Frozen", "");
  EXPECT_TRUE(run.passed) << run.output;
}

// The app's own touch handling holds the main thread past the limit as the
// finger goes down: the finger-up is not taken in time, the tap says the main
// thread did not answer, and the finger is lifted as soon as it wakes.
TEST(TouchChild, FrozenBetweenDownAndUp) {
  if (!qbtest::inChild()) GTEST_SKIP();
  Stage st;
  method("TouchProbe.Freezer", "UIView", "touchesBegan:withEvent:", "v@:@@", [](const Id&, const sim::Args&) -> sim::Value {
    std::this_thread::sleep_for(std::chrono::seconds(11));
    return {};
  });
  st.view(st.root, rectMake(0, 0, 390, 844), "TouchProbe.Freezer");
  sim::ui::layoutNow();
  QBJson reply = offMain([] { return QBTouchTap("pad", std::string("id"), nullptr, 100, 100); });
  EXPECT_EQ(reply["ok"], false) << reply.dump();
  EXPECT_EQ(reply["matched"], "id") << reply.dump();
  EXPECT_EQ(reply["running"], true) << reply.dump();
  EXPECT_EQ(reply.value("error", "").rfind("the main thread did not answer in 10 s with the finger down:", 0), 0u)
      << reply.dump();
  EXPECT_TRUE(sim::runLoopUntil([] { return sim::ui::touchesDown() == 0; }, 2));
}

TEST(Touch, FrozenBetweenDownAndUpLiftsTheFinger) {
  qbtest::ChildRun run = qbtest::runChild("TouchChild.FrozenBetweenDownAndUp", "");
  EXPECT_TRUE(run.passed) << run.output;
}

}  // namespace
