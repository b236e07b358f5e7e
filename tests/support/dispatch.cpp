/*
 * Runs commands on worker threads while the calling thread turns the loop, or just polls to play a
 * frozen main thread. The reply travels through a local variable that is read after the worker is
 * joined, and an atomic flag ends the wait.
 */
#include "support/dispatch.h"

#include <atomic>
#include <optional>
#include <thread>

#include "core/dispatcher.h"
#include "core/env.h"
#include "sim/loop.h"
#include "support/agent_process.h"

namespace qbtest {

QBJson dispatch(const std::string& text) {
  std::optional<QBJson> reply;
  std::atomic<bool> done{false};
  std::thread t([&] {
    reply = QBDispatch(text);
    done = true;
  });
  sim::runLoopUntil([&] { return done.load(); }, 30);
  t.join();
  return reply.value_or(QBJson());
}

QBJson dispatchOnMain(const std::string& text, double* mainPartEndedMs) {
  std::optional<QBJson> reply;
  std::atomic<bool> done{false};
  std::thread worker;
  sim::post([&] {
    QBDispatched d = QBDispatchOnMain(text);
    if (mainPartEndedMs) *mainPartEndedMs = QBUptimeMs();
    // An empty rest means the reply is already complete. No worker is started then, hence the
    // joinable() test before the join.
    if (!d.rest) {
      reply = std::move(d.reply);
      done = true;
      return;
    }
    worker = std::thread([&, rest = std::move(d.rest)] {
      reply = rest();
      done = true;
    });
  });
  sim::runLoopUntil([&] { return done.load(); }, 30);
  if (worker.joinable()) worker.join();
  return reply.value_or(QBJson());
}

QBJson whileMainFrozen(const std::function<QBJson()>& run, double seconds) {
  QBJson reply;
  std::atomic<bool> done{false};
  std::thread t([&] {
    reply = run();
    done = true;
  });
  waitFor([&] { return done.load(); }, seconds);
  t.join();
  return reply;
}

}  // namespace qbtest
