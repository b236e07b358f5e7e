#include "support/dispatch.h"

#include <atomic>
#include <optional>
#include <thread>

#include "core/dispatcher.h"
#include "sim/loop.h"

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

}  // namespace qbtest
