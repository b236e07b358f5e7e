#include "front/settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/env.h"
#include "front/front.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/toolkit.h"

namespace {

using sim::Id;
using sim::send;

struct Stage {
  Id scene, window, root;
  Stage() {
    sim::ui::resetForTesting();
    scene = sim::ui::connectWindowScene();
    window = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {scene}).asObject();
    root = sim::ui::create("UIViewController");
    send(window, "setRootViewController:", {root});
    send(window, "makeKeyAndVisible");
  }
  ~Stage() { sim::ui::resetForTesting(); }
};

struct Settled {
  bool settled = false;
  double ms = -1;
};

// Runs the front settle on a worker while this (main) thread runs the loop;
// idleTurns counts the times the loop went idle while the settle ran.
Settled settleOffMain(double limit, int* idleTurns = nullptr) {
  Settled out;
  std::atomic<bool> started{false}, done{false};
  std::atomic<int> idle{0};
  // Added before the settle's own observer, so it is told first in a turn:
  // the turn in which the settle's observer ends the wait still counts.
  sim::Token token = sim::addBeforeWaitingObserver([&] {
    if (started && !done) idle++;
  });
  std::thread t([&] {
    started = true;
    out.settled = QBFrontSettle(&out.ms, limit);
    done = true;
  });
  sim::runLoopUntil([&] { return done.load(); }, 30);
  t.join();
  sim::removeBeforeWaitingObserver(token);
  if (idleTurns) *idleTurns = idle;
  return out;
}

TEST(Settle, IdleFrontSettlesAfterTwoTurns) {
  Stage s;
  // No action in the last 250 ms (other tests of this process may have made one).
  ASSERT_TRUE(sim::runLoopUntil([] { return QBUptimeMs() - QBLastActionMs() >= 250; }, 1));
  uint64_t frames = sim::displayFrameCount();
  int idleTurns = 0;
  Settled r = settleOffMain(1000, &idleTurns);
  EXPECT_TRUE(r.settled);
  // It waited for the loop to go idle twice, with a turn in between.
  EXPECT_GE(idleTurns, 2);
  EXPECT_LT(r.ms, 200);  // well inside the turns' limit: the turns ended the wait
  // No action was noted: no display link was waited for.
  EXPECT_LE(sim::displayFrameCount() - frames, 1u);
}

TEST(Settle, RecentActionWaitsFourFrames) {
  Stage s;
  QBNoteAction();
  EXPECT_GT(QBLastActionMs(), 0);
  uint64_t frames = sim::displayFrameCount();
  Settled r = settleOffMain(1000);
  EXPECT_TRUE(r.settled);
  EXPECT_GE(sim::displayFrameCount() - frames, 4u);
}

TEST(Settle, WaitsForARunningPresentation) {
  Stage s;
  Id vc = sim::ui::create("UIViewController");
  send(s.root, "presentViewController:animated:completion:", {vc, true, sim::Value()});
  ASSERT_TRUE(QBPresentationRunning());
  Settled r = settleOffMain(1000);
  EXPECT_TRUE(r.settled);
  EXPECT_FALSE(QBPresentationRunning());
  EXPECT_FALSE(send(vc, "isBeingPresented").asBool());
}

TEST(Settle, PresentationLongerThanTheLimitIsUnsettled) {
  Stage s;
  Id vc = sim::ui::create("UIViewController");
  send(s.root, "presentViewController:animated:completion:", {vc, true, sim::Value()});
  ASSERT_TRUE(QBPresentationRunning());
  // Steps 2 and 3 are bounded by the limit too; with 1 ms the presentation
  // (ten frames) is still running when the limit is reached.
  Settled r = settleOffMain(1);
  EXPECT_FALSE(r.settled);
  sim::runLoopUntil([&] { return !QBPresentationRunning(); }, 5);
}

// The main thread does not turn its loop while the worker settles: the
// presentation question gets only what is left of the limit, so the settle
// ends near its 1000 ms budget (and counts as settled), not after the
// bridge's 10 s.
TEST(Settle, FrozenMainThreadCostsOnlyTheBudget) {
  Stage s;
  QBNoteAction();
  Settled r;
  std::thread t([&] { r.settled = QBFrontSettle(&r.ms, 1000); });
  t.join();  // the main thread is blocked here, as a frozen app's would be
  EXPECT_TRUE(r.settled);
  EXPECT_LT(r.ms, 5000);
  // Let the late tasks of the frozen period run.
  sim::runLoopUntil([] { return false; }, 0.1);
}

TEST(Settle, HeldUnsettled) {
  Stage s;
  Id vc = sim::ui::create("UIViewController");
  send(s.root, "presentViewController:animated:completion:", {vc, false, sim::Value()});
  ASSERT_TRUE(sim::runLoopUntil([&] { return !send(vc, "isBeingPresented").asBool(); }, 5));
  send(vc, "dismissViewControllerAnimated:completion:", {true, sim::Value()});
  auto controllerSeen = [&] {
    QBObj c = QBFrontNow().controller.lock();
    return std::optional<QBJson>(QBJson(c == QBObj(vc)));
  };
  EXPECT_EQ(*heldUnsettled(true, controllerSeen), false);
  EXPECT_EQ(*heldUnsettled(false, controllerSeen), true);
  // The flag is cleared also when the builder raises.
  EXPECT_THROW(heldUnsettled(false, []() -> std::optional<QBJson> { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(*controllerSeen(), false);
  sim::runLoopUntil([&] { return send(s.root, "presentedViewController").isNil(); }, 5);
}

}  // namespace
