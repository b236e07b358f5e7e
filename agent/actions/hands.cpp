#include "actions/hands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/client.h"
#include "core/env.h"
#include "core/reply.h"
#include "core/text.h"
#include "front/settle.h"

namespace {

constexpr double kStillPollMs = 16;
constexpr auto kGonePoll = std::chrono::milliseconds(50);  // how soon a hung-up driver is noticed
constexpr int64_t kHolderShown = 64;

// The writers' queue: the command at its front holds the hands.
struct Waiter {
  std::string text;
};
struct Hands {
  std::mutex lock;
  std::condition_variable turn;
  std::deque<Waiter*> queue;  // guarded by lock
  double since = 0;           // when the front one took the hands
};

Hands& gHands() {
  static auto* hands = new Hands();  // lives for the process
  return *hands;
}

// The stillness wait of the action this thread runs; 0 when it found the
// interface still at once.
thread_local double tStillWaitedMs = 0;

long rounded(double ms) { return std::lround(std::isfinite(ms) ? ms : 0); }

}  // namespace

std::optional<QBJson> QBActing(const std::string& text, const std::function<std::optional<QBJson>()>& act) {
  Hands& h = gHands();
  double start = QBUptimeMs();
  Waiter me{QBCutText(text, kHolderShown + 16)};
  std::unique_lock g(h.lock);
  h.queue.push_back(&me);
  const bool queued = h.queue.front() != &me;
  if (queued) {
    QBWaitSeat seat;
    bool turned = seat && [&] {
      while (h.queue.front() != &me) {
        if (QBUptimeMs() - start >= QB_TURN_WAIT_MS || QBClientGone()) return false;
        h.turn.wait_for(g, kGonePoll);
      }
      return true;
    }();
    if (!turned) {
      h.queue.erase(std::find(h.queue.begin(), h.queue.end(), &me));
      const Waiter* holder = h.queue.empty() ? nullptr : h.queue.front();
      std::string name = holder ? holder->text : std::string("another action");
      double held = holder ? QBUptimeMs() - h.since : 0;
      g.unlock();
      h.turn.notify_all();
      if (!seat) return QBNoWaitSeat();
      char busy[64];
      std::snprintf(busy, sizeof busy, "%.1f", held / 1000);
      QBJson r = QBReply(false, "busy: another action is still running ('" + name + "', for " + busy +
                                    " s); nothing was done; send this one again once it has answered");
      r["busy"] = name;
      r["waited_ms"] = rounded(QBUptimeMs() - start);
      return r;
    }
  }
  h.since = QBUptimeMs();
  g.unlock();
  double turnMs = queued ? QBUptimeMs() - start : 0;

  // The hands are given back however the action ends, an exception included.
  struct Release {
    Hands& h;
    ~Release() {
      {
        std::lock_guard g(h.lock);
        h.queue.pop_front();
      }
      h.turn.notify_all();
    }
  } release{h};
  tStillWaitedMs = 0;
  std::optional<QBJson> reply = act();
  // Said only when the action had to wait.
  if (reply && reply->is_object() && (queued || tStillWaitedMs > 0))
    (*reply)["waited_ms"] = rounded(turnMs + tStillWaitedMs);
  return reply;
}

std::optional<QBJson> QBOnMainWhenStill(QBMainBlock block) {
  auto shared = std::make_shared<QBMainBlock>(std::move(block));  // tried again without a copy
  double start = QBUptimeMs();
  bool retried = false;
  for (;;) {
    auto moving = std::make_shared<std::optional<std::string>>();
    std::optional<QBJson> r = QBOnMain([shared, moving]() -> std::optional<QBJson> {
      if ((*moving = QBMotionNow())) return std::nullopt;
      return (*shared)();
    });
    double waited = QBUptimeMs() - start;
    if (!*moving) {
      if (retried) tStillWaitedMs += waited;
      return r;
    }
    if (waited >= QB_STILL_WAIT_MS || QBClientGone()) {
      tStillWaitedMs += waited;
      QBJson busy = QBReply(false, "busy: the interface is still moving after " + std::to_string(rounded(waited)) +
                                       " ms (" + **moving +
                                       "); nothing was done; wait for it with settle, then read the screen again");
      busy["busy"] = **moving;
      return busy;
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kStillPollMs));
    retried = true;
  }
}
