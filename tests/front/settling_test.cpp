// "settle", "waitroute" and the transition wait against stand-in screens
// that are still, keep changing, animate a layer, turn a spinner or push a
// controller; the number checks of both commands; the fingerprint digest.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "front/settle.h"
#include "sim/loop.h"
#include "support/agent_process.h"
#include "support/dispatch.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

// Runs the call on a worker while this (main) thread turns the loop.
template <class T>
T offMain(const std::function<T()>& call) {
  T reply{};
  std::atomic<bool> done{false};
  std::thread t([&] {
    reply = call();
    done = true;
  });
  sim::runLoopUntil([&] { return done.load(); }, 30);
  t.join();
  return reply;
}

QBJson settle(double quiet, double limit) {
  return offMain<QBJson>([=] { return QBSettle(quiet, limit); });
}

TEST(Settling, DigestOfTheEmptyText) {
  EXPECT_EQ(digest(""), "e3b0c44298fc1c14");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea");
}

TEST(Settling, StillScreenSettlesAfterTheQuietPeriod) {
  Stage st;
  st.button(st.root, "Save", rectMake(20, 100, 100, 40));
  QBJson r = settle(120, 6000);
  EXPECT_EQ(r["ok"], true) << r.dump();
  // Samples 50 ms apart from the first, which starts the quiet period: 4
  // (0, 50, 100, 150 ms) when sampling keeps time. A late sample under load
  // can reach the 120 ms sooner, so fewer; never a fifth, never one alone.
  int64_t polls = r["polls"].get<int64_t>();
  EXPECT_GE(polls, 2) << r.dump();
  EXPECT_LE(polls, 4) << r.dump();
  EXPECT_GE(r["ms"].get<double>(), 120);
  EXPECT_GE(r["ms"].get<double>(), 50.0 * double(polls - 1) - 1) << r.dump();  // the sleeps between them
  EXPECT_EQ(r["fp"].get<std::string>().size(), 16u);
  EXPECT_FALSE(r.contains("progress"));
  EXPECT_EQ(r["fp"], offMain<std::string>([] { return QBScreenDigest(); }));
}

TEST(Settling, ChangingContentIsNotSettled) {
  Stage st;
  Id moving = st.view(st.root, rectMake(0, 100, 50, 50));
  auto x = std::make_shared<double>(0);
  sim::Token timer = sim::addTimer(0.02, true, [moving, x] {
    *x += 1;
    send(moving, "setFrame:", {rectMake(*x, 100, 50, 50)});
  });
  QBJson r = settle(120, 400);
  sim::cancelTimer(timer);
  EXPECT_EQ(r, (QBJson{{"ok", false},
                       {"error", "not settled"},
                       {"ms", 400},
                       {"polls", r["polls"]},
                       {"anims", 0},
                       {"fingerprint", true}}));
  EXPECT_GE(r["polls"].get<int>(), 7);
}

TEST(Settling, RunningAnimationHoldsItUntilItEnds) {
  Stage st;
  Id v = st.view(st.root, rectMake(0, 100, 50, 50));
  Id fade = send(cls("CABasicAnimation"), "animationWithKeyPath:", {"opacity"}).asObject();
  send(fade, "setDuration:", {0.5});
  send(send(v, "layer").asObject(), "addAnimation:forKey:", {fade, "fade"});
  QBJson busy = settle(120, 200);
  EXPECT_EQ(busy["error"], "not settled") << busy.dump();
  EXPECT_EQ(busy["anims"], 1);
  EXPECT_EQ(busy["fingerprint"], false);  // still content, kept busy by the animation
  EXPECT_EQ(busy["held_by"], (QBJson{{"layer", "CALayer"}, {"animation", "CABasicAnimation"}, {"key", "fade"}}));
  // The animation leaves its layer on its own time; then the screen settles.
  QBJson r = settle(120, 3000);
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_TRUE(send(send(v, "layer").asObject(), "animationKeys").asList().empty());

  // A view animation leaves layer animations of its duration behind.
  send(cls("UIView"), "animateWithDuration:animations:",
       {0.4, sim::Block([v](const sim::Args&) -> sim::Value {
          send(v, "setFrame:", {rectMake(100, 100, 50, 50)});
          return {};
        })});
  QBJson moving = settle(120, 150);
  EXPECT_EQ(moving["held_by"], (QBJson{{"layer", "CALayer"}, {"animation", "CABasicAnimation"}, {"key", "position"}}))
      << moving.dump();
  EXPECT_EQ(settle(120, 3000)["ok"], true);
}

TEST(Settling, SpinnersReportProgressOnlyWhileTheyTurn) {
  Stage st;
  Id spinner = send(sim::makeObject("UIActivityIndicatorView"), "initWithActivityIndicatorStyle:", {int64_t(100)}).asObject();
  st.add(st.root, spinner);
  send(spinner, "setHidesWhenStopped:", {false});
  send(spinner, "startAnimating");
  QBJson turning = settle(120, 3000);
  EXPECT_EQ(turning["ok"], true) << turning.dump();  // an endless rotation does not block
  EXPECT_EQ(turning["progress"], 1);
  send(spinner, "stopAnimating");
  QBJson stopped = settle(120, 3000);
  EXPECT_EQ(stopped["ok"], true);
  EXPECT_FALSE(stopped.contains("progress")) << stopped.dump();
  // Another class is counted by its name, whatever it does.
  sim::registerClass("Fixture.ProgressIndicatorBar", "UIView", "Fixtures");
  st.view(st.root, rectMake(0, 300, 200, 4), "Fixture.ProgressIndicatorBar");
  EXPECT_EQ(settle(120, 3000)["progress"], 1);
}

TEST(Settling, PushIsATransitionUntilItEnds) {
  Stage st;
  Id nav = send(sim::makeObject("UINavigationController"), "initWithRootViewController:", {sim::ui::create("UIViewController")}).asObject();
  send(st.window, "setRootViewController:", {nav});
  runUntilSettled();
  sim::registerClass("Fixture.DetailController", "UIViewController", "Fixtures");
  Id detail = sim::ui::create("Fixture.DetailController");
  send(nav, "pushViewController:animated:", {detail, true});
  // The stack's children are asked in order: the controller being covered
  // carries the push's coordinator too, and comes first.
  EXPECT_EQ(QBTransition().value_or(""), "transition UIViewController");
  // A busy sample never counts as settled, however short the quiet period.
  QBJson none = settle(0, 40);
  EXPECT_EQ(none["error"], "not settled") << none.dump();
  EXPECT_EQ(none["busy"], "transition UIViewController") << none.dump();
  QBJson busy = settle(120, 40);
  EXPECT_EQ(busy["transition"], "transition UIViewController") << busy.dump();
  double waited = -1;
  EXPECT_EQ(offMain<std::optional<std::string>>([&] { return QBAwaitTransition(&waited, 3000); }), std::nullopt);
  EXPECT_GE(waited, 0);
  EXPECT_EQ(QBTransition(), std::nullopt);
  // A presentation names its kind and the presented controller.
  Id sheet = sim::ui::create("Fixture.DetailController");
  send(nav, "presentViewController:animated:completion:", {sheet, true, sim::Value()});
  EXPECT_EQ(QBTransition().value_or(""), "present Fixture.DetailController");
  runUntilSettled();
}

TEST(Settling, WaitRoute) {
  Stage st;
  sim::registerClass("Fixture.HomeController", "UIViewController", "Fixtures");
  send(st.window, "setRootViewController:", {sim::ui::create("Fixture.HomeController")});
  runUntilSettled();
  auto wait = [](const std::string& arg) { return offMain<QBJson>([arg] { return waitRoute(arg); }); };
  QBJson hit = wait("HomeController");
  EXPECT_EQ(hit["ok"], true);
  EXPECT_EQ(hit["destination"], "Fixture.HomeController");
  // A limit of 0 still looks once; a limit past the longest wait is cut,
  // and the reply says so.
  EXPECT_EQ(wait("Home 0")["ok"], true);
  EXPECT_EQ(wait("Home +0.5")["ok"], true);
  QBJson cut = wait("Home 99999999");
  EXPECT_EQ(cut["ok"], true) << cut.dump();
  EXPECT_EQ(cut["limit_cut_to"], QB_WAIT_MAX_MS) << cut.dump();
  EXPECT_FALSE(hit.contains("limit_cut_to"));
  // Only plain decimals: the syntax sentence for the rest, nothing waited.
  for (const char* arg : {"Home nan", "Home inf", "Home 1e999", "Home -inf", "Home 0x1F4", "Home 5e2", "Home -5",
                          "Home soon", "Home 12ms"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(wait(arg), (QBJson{{"ok", false},
                                 {"error", "waitroute needs <text> [<limit-ms>], the limit a plain decimal number of "
                                           "milliseconds"}}));
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait("Nope 500"), (QBJson{{"ok", false}, {"error", "route never matched 'Nope'"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(wait(" 50"), (QBJson{{"ok", false}, {"error", "route never matched ''"}}));
}

// Plain decimal milliseconds only, as scroll reads its numbers; limits past
// the longest wait are cut and the reply says so.
TEST(Settling, SettleNumbers) {
  Stage st;
  const QBJson syntax = {{"ok", false},
                         {"error", "settle needs [<quiet-ms> [<limit-ms>]], plain decimal numbers of milliseconds"}};
  for (const char* text : {"settle nan", "settle 120 inf", "settle 1e999", "settle abc", "settle 0x20", "settle 1e2",
                           "settle -5", "settle 15ms", "settle 60 2000 9", "settle 60 -1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(qbtest::dispatch(text), syntax);
  }
  for (const char* text : {"settle", "settle 60 2000", "settle  +60   2000.5", "settle\t50"}) {
    SCOPED_TRACE(text);
    QBJson r = qbtest::dispatch(text);
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_FALSE(r.contains("limit_cut_to")) << r.dump();
  }
  QBJson cut = qbtest::dispatch("settle 60 99999999999");
  EXPECT_EQ(cut["ok"], true) << cut.dump();
  EXPECT_EQ(cut["limit_cut_to"], QB_WAIT_MAX_MS) << cut.dump();
}

// A frozen main thread is not a wrong screen: waitroute answers the bridge's
// reply, and settle gives it with its counts.
TEST(Settling, FrozenMainThreadAnswersTheBridgeReply) {
  Stage st;
  QBJson route, settled;
  std::atomic<int> done{0};
  std::thread a([&] {
    route = waitRoute("Anything 20000");
    done++;
  });
  std::thread b([&] {
    settled = QBSettle(120, 20000);
    done++;
  });
  qbtest::waitFor([&] { return done.load() == 2; }, 20);  // this main thread does not turn meanwhile
  a.join();
  b.join();
  EXPECT_EQ(route, (QBJson{{"ok", false}, {"error", "the main thread did not answer in 10 s"}}));
  EXPECT_EQ(settled["error"], "the main thread did not answer in 10 s");
  EXPECT_EQ(settled["polls"], 1);
  EXPECT_GE(settled["ms"].get<double>(), 10000);
  sim::runLoopUntil([] { return false; }, 0.05);
}

}  // namespace
