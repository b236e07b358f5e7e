/*
 * Runs commands for a test and hands back the reply. dispatch and dispatchOnMain turn the loop on
 * the calling thread until an atomic flag, set after the reply is written, says it can be read;
 * whileMainFrozen waits for the same kind of flag without turning it.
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

QBJson dispatch(const std::string& text, double* tookSeconds) {
  std::optional<QBJson> reply;
  std::atomic<bool> done{false};
  std::thread t([&] {
    double start = QBUptimeMs();
    reply = QBDispatch(text);
    if (tookSeconds) *tookSeconds = (QBUptimeMs() - start) / 1000;
    done = true;
    // Lets the loop below check its condition at once, without waiting for another event.
    sim::wakeMainLoop();
  });
  sim::runLoopUntil([&] { return done.load(); }, 30);
  t.join();
  return reply.value_or(QBJson());
}

QBJson dispatchOnMain(const std::string& text) {
  std::optional<QBJson> reply;
  std::atomic<bool> done{false};
  sim::post([&] {
    reply = QBDispatchOnMain(text);
    done = true;
  });
  sim::runLoopUntil([&] { return done.load(); }, 30);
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
