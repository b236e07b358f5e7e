#include "front/settle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/bridge.h"
#include "core/env.h"
#include "front/front.h"
#include "platform/core_seam.h"
#include "platform/front_seam.h"
#include "screen/traversal.h"

namespace {

std::atomic<double> gLastAction{0};

constexpr double kActionWindowMs = 250;
constexpr double kFramesWaitMs = 250;
constexpr double kTurnsWaitMs = 200;
constexpr double kPollMs = 16;

// A one-shot signal that outlives whichever side gives up first.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard g(lock_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool waitFor(double ms) {
    std::unique_lock g(lock_);
    return cv_.wait_for(g, std::chrono::duration<double, std::milli>(std::max(ms, 0.0)), [&] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace

// Counts display frames down to zero. left and link are touched only on the
// main thread; the waiting worker only waits on done.
class QBFrameCount {
 public:
  int32_t left = 0;
  std::shared_ptr<Signal> done = std::make_shared<Signal>();
  std::optional<QBLoopToken> link;

  void frame() {
    int32_t before = left--;
    if (before > 1) return;
    invalidate();
    done->raise();
  }
  void invalidate() {
    if (!link) return;
    QBDisplayLinkInvalidate(*link);
    link.reset();
  }
};

namespace {

// Step 2: four display frames after a recent action.
void waitFrames(double waitMs) {
  auto counter = std::make_shared<QBFrameCount>();
  counter->left = 4;
  QBPostToMain([counter] { counter->link = QBDisplayLinkStart([counter] { counter->frame(); }); });
  if (!counter->done->waitFor(waitMs)) QBPostToMain([counter] { counter->invalidate(); });
}

// Step 3: the main loop goes idle twice, with one more turn in between.
void waitTurns(double waitMs) {
  struct Turns {
    int counter = 2;
    std::optional<QBLoopToken> observer;
    Signal done;
  };
  auto turns = std::make_shared<Turns>();
  QBPostToMain([turns] {
    turns->observer = QBRunLoopAddBeforeWaitingObserver([turns] {
      int before = turns->counter--;
      if (before >= 2) {
        QBPostToMain([] {});
        return;
      }
      if (turns->observer) QBRunLoopRemoveObserver(*turns->observer);
      turns->observer.reset();
      turns->done.raise();
    });
  });
  turns->done.waitFor(waitMs);
}

// Asks the main thread within the time given; none when it did not answer.
std::optional<bool> presentationRunningWithin(double ms) {
  std::optional<QBJson> r = QBOnMainWithin([] { return std::optional<QBJson>(QBJson(QBPresentationRunning())); },
                                           std::max(ms, kPollMs) / 1000.0);
  if (!r || !r->is_boolean()) return std::nullopt;
  return r->get<bool>();
}

}  // namespace

void QBNoteAction() { gLastAction = QBUptimeMs(); }
double QBLastActionMs() { return gLastAction; }

bool QBPresentationRunning() {
  constexpr int kMaxLevels = 16;
  for (const QBObj& window : QBSceneWindows()) {
    if (QBIsHidden(window)) continue;
    QBObj c = QBRootViewController(window);
    for (int level = 0; c && level < kMaxLevels; ++level) {
      QBObj p = QBPresentedViewController(c);
      if (!p) break;
      bool presenting = QBIsBeingPresented(p);
      if ((presenting || QBIsBeingDismissed(p)) && (QBHasTransitionCoordinator(p) || QBHasTransitionCoordinator(c)))
        return true;
      if (presenting) {
        QBObj view = QBViewIfLoaded(p);
        if (!view || !QBViewWindow(view)) return true;
      }
      c = p;
    }
  }
  return false;
}

bool QBFrontSettle(double* elapsedMs, double limitMs) {
  double start = QBUptimeMs();
  bool limited = std::isfinite(limitMs);
  // Without a usable limit the presentation wait is bounded by the usual
  // budget of a reading, so a presentation that never ends cannot hang it.
  double budget = limited ? limitMs : 1000;

  double last = gLastAction;
  if (last > 0 && start - last < kActionWindowMs)
    waitFrames(limited ? std::min(limitMs, kFramesWaitMs) : kFramesWaitMs);
  waitTurns(limited ? std::min(limitMs, kTurnsWaitMs) : kTurnsWaitMs);

  // The question gets only the time left of the limit, so a frozen main
  // thread costs the budget and not the bridge's own 10 s.
  bool settled = true;
  while (true) {
    double spent = QBUptimeMs() - start;
    std::optional<bool> running = presentationRunningWithin(budget - spent);
    if (!running || !*running) break;
    if (QBUptimeMs() - start >= budget) {
      settled = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kPollMs));
  }
  if (elapsedMs) *elapsedMs = QBUptimeMs() - start;
  return settled;
}

std::optional<QBJson> heldUnsettled(bool settled, const std::function<std::optional<QBJson>()>& builder) {
  if (settled) return builder();
  struct Hold {
    Hold() { QBFrontHoldDismissing(true); }
    ~Hold() { QBFrontHoldDismissing(false); }
  } hold;
  return builder();
}
