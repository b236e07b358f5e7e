#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/bridge.h"
#include "core/dispatcher.h"
#include "core/env.h"
#include "sim/loop.h"
#include "sim/runtime.h"

namespace {

using namespace std::chrono_literals;

// Runs fn on a worker thread while the test's (main) thread runs the loop.
template <class F>
auto offMain(F fn) {
  using R = decltype(fn());
  std::optional<R> result;
  std::atomic<bool> done{false};
  std::thread t([&] {
    result = fn();
    done = true;
  });
  sim::runLoopUntil([&] { return done.load(); }, 30);
  t.join();
  return *result;
}

TEST(Bridge, OnMainRunsInlineWithoutLimit) {
  ASSERT_TRUE(sim::isMainThread());
  auto r = QBOnMainWithin(
      [] {
        std::this_thread::sleep_for(30ms);
        return std::optional<QBJson>(QBJson{{"ok", true}, {"inline", sim::isMainThread()}});
      },
      0.001);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["inline"], true);
}

TEST(Bridge, OffMainRunsOnTheMainThread) {
  auto r = offMain([] {
    return QBOnMain([] { return std::optional<QBJson>(QBJson{{"main", sim::isMainThread()}}); });
  });
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["main"], true);
  auto none = offMain([] { return QBOnMain([] { return std::optional<QBJson>(); }); });
  EXPECT_FALSE(none);
}

// A block the waiter gave up on before the main thread came to it never
// runs: "did not answer" stays true. After that, the same command's later
// calls answer at once without posting; a short question does not count,
// and the next command starts afresh.
TEST(Bridge, TimedOutBlockNeverRunsLater) {
  auto effect = std::make_shared<std::atomic<int>>(0);
  auto bump = [effect] {
    effect->fetch_add(1);
    return std::optional<QBJson>(QBJson{{"ok", true}});
  };
  std::optional<QBJson> asked, first, second;
  double secondMs = 0;
  std::thread worker([&] {
    QBMainCommand command;
    asked = QBAskMainWithin(bump, 0.05);
    EXPECT_FALSE(QBMainCommand::lost());
    first = QBOnMainWithin(bump, 0.2);
    EXPECT_TRUE(QBMainCommand::lost());
    double t = QBUptimeMs();
    second = QBOnMainWithin(bump, 0.2);
    secondMs = QBUptimeMs() - t;
  });
  worker.join();  // the main thread does not run the loop meanwhile
  EXPECT_EQ(*asked, (QBJson{{"ok", false}, {"error", "the main thread did not answer in 0 s"}}));
  EXPECT_EQ(*first, (QBJson{{"ok", false}, {"error", "the main thread did not answer in 0 s"}}));
  EXPECT_EQ(*second, *first);
  EXPECT_LT(secondMs, 100);
  sim::runLoopUntil([] { return false; }, 0.2);
  EXPECT_EQ(effect->load(), 0);  // none of the three ran when the loop turned
  auto again = offMain([&] {
    QBMainCommand command;
    return QBOnMain(bump);
  });
  EXPECT_EQ(*again, (QBJson{{"ok", true}}));
  EXPECT_EQ(effect->load(), 1);
}

// A block already running at the limit is not waited for: the reply says it
// began, and its effect happens.
TEST(Bridge, BlockRunningPastTheLimitIsSaidSo) {
  std::atomic<bool> ended{false};
  auto r = offMain([&] {
    QBMainCommand command;
    return QBOnMainWithin(
        [&] {
          std::this_thread::sleep_for(500ms);
          ended = true;
          return std::optional<QBJson>(QBJson{{"ok", true}});
        },
        0.1);
  });
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["running"], true) << r->dump();
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["error"].get<std::string>().rfind("the main thread did not finish in 0 s:", 0), 0u) << r->dump();
  EXPECT_TRUE(sim::runLoopUntil([&] { return ended.load(); }, 5));
}

// The limit is printed without decimals.
TEST(Bridge, TimeoutTextRoundsTheLimit) {
  std::optional<QBJson> r;
  std::thread worker([&] { r = QBOnMainWithin([] { return std::optional<QBJson>(); }, 0.6); });
  worker.join();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "the main thread did not answer in 1 s");
  sim::runLoopUntil([] { return false; }, 0.05);
}

// A wait that counts from earlier ends within what is left of its limit,
// and its reply names the whole limit.
TEST(Bridge, WaitCountedFromEarlierKeepsOneLimit) {
  std::optional<QBJson> r;
  double took = 0;
  std::thread worker([&] {
    QBMainWaitFrom from(QBUptimeMs() - 1500);  // this request already waited 1.5 s of its 2 s
    auto start = std::chrono::steady_clock::now();
    r = QBOnMainWithin([] { return std::optional<QBJson>(); }, 2);
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  worker.join();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "the main thread did not answer in 2 s");
  EXPECT_LT(took, 1.0);  // 0.5 s left, not 2
  EXPECT_GE(took, 0.4);
  sim::runLoopUntil([] { return false; }, 0.05);
}

TEST(Bridge, AgentExceptionBecomesAReply) {
  auto r = offMain([] {
    return QBOnMain([]() -> std::optional<QBJson> { throw std::out_of_range("index 3 beyond 2"); });
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (QBJson{{"ok", false}, {"error", "exception std::out_of_range: index 3 beyond 2"}}));

  auto raised = offMain([] {
    return QBOnMain([]() -> std::optional<QBJson> { sim::raise("NSRangeException", "index 9 beyond bounds"); });
  });
  ASSERT_TRUE(raised);
  EXPECT_EQ((*raised)["error"], "exception NSRangeException: index 9 beyond bounds");
}

TEST(Bridge, AppRaisedIsByIdentity) {
  std::exception_ptr fromApp, fromAgent;
  try {
    QBAppCall([]() -> int { sim::raise("AppError", "the app failed"); });
  } catch (...) {
    fromApp = std::current_exception();
  }
  try {
    sim::raise("AppError", "the app failed");
  } catch (...) {
    fromAgent = std::current_exception();
  }
  EXPECT_TRUE(QBAppRaised(fromApp));
  EXPECT_FALSE(QBAppRaised(fromAgent));  // equal name and reason, another object
  EXPECT_FALSE(QBAppRaised(nullptr));
  // The very object survives a copy of the carrier, too.
  try {
    try {
      std::rethrow_exception(fromApp);
    } catch (const sim::Raised& r) {
      throw sim::Raised{r.exception};
    }
  } catch (...) {
    EXPECT_TRUE(QBAppRaised(std::current_exception()));
  }
}

sim::Id gRaisedByApp;
void handlerChecksIdentity(const sim::Id& e) {
  std::fprintf(stderr, e == gRaisedByApp ? "handler saw the same object\n" : "handler saw another object\n");
}

TEST(BridgeDeathTest, AppExceptionReachesTheAppHandlerAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        sim::setUncaughtExceptionHandler(handlerChecksIdentity);
        gRaisedByApp = sim::makeException("SampleAppError", "bad row");
        std::thread worker([] {
          QBOnMain([]() -> std::optional<QBJson> {
            return QBAppCall([]() -> std::optional<QBJson> {
              sim::raise(std::static_pointer_cast<sim::ExceptionObject>(gRaisedByApp));
            });
          });
        });
        worker.detach();
        sim::runLoopUntil([] { return false; }, 10);
      },
      "handler saw the same object");
}

// With the main thread held for longer than the limit, "ping" carries the
// timeout reply under "display" while "history" answers at once.
TEST(Bridge, PingWithFrozenMainThread) {
  std::atomic<bool> historyDone{false}, pingDone{false}, historyBeforeThaw{false};
  std::atomic<bool> thawed{false};
  std::optional<QBJson> ping, history;
  std::thread a([&] {
    ping = QBDispatch("ping");
    pingDone = true;
  });
  std::thread b([&] {
    history = QBDispatch("history");
    historyBeforeThaw = !thawed.load();
    historyDone = true;
  });
  // The main thread is frozen: it does not turn the loop until ping gave up.
  while (!pingDone) std::this_thread::sleep_for(20ms);
  thawed = true;
  a.join();
  b.join();
  ASSERT_TRUE(ping && history);
  EXPECT_EQ((*ping)["display"], (QBJson{{"ok", false}, {"error", "the main thread did not answer in 10 s"}}));
  EXPECT_EQ((*ping)["animations"], true);
  EXPECT_EQ((*ping)["content_size"], "");
  EXPECT_EQ(ping->size(), 18u);
  EXPECT_TRUE(historyBeforeThaw);
  sim::runLoopUntil([] { return false; }, 0.05);
}

}  // namespace
