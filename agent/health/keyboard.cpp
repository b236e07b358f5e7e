/*
 * Keeps the keyboard's last announced end frame and the start time of its current slide. The
 * notification observer writes both under one lock; the queries copy what they need under it and
 * wait or compute after releasing it, so a waiting worker does not hold up the observer.
 */
#include "health/keyboard.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/env.h"
#include "platform/keyboard_seam.h"

namespace {

struct KeyboardState {
  std::mutex lock;
  std::optional<QBRect> end;
  double slideFrom = 0;  // media-clock seconds; 0 at rest
};

KeyboardState& gKeyboard() {
  static auto* k = new KeyboardState();  // lives for the process
  return *k;
}

}  // namespace

void QBKeyboardWatch() {
  {
    std::lock_guard g(gKeyboard().lock);
    gKeyboard().end.reset();
  }
  QBObserveKeyboard([](QBKeyboardEvent event, std::optional<QBRect> end) {
    KeyboardState& k = gKeyboard();
    std::lock_guard g(k.lock);
    switch (event) {
      case QBKeyboardEvent::willChangeFrame:
        // An event without a frame keeps the last known one.
        if (end) k.end = end;
        k.slideFrom = QBMediaTime();
        break;
      case QBKeyboardEvent::didChangeFrame:
        if (end) k.end = end;
        k.slideFrom = 0;
        break;
      case QBKeyboardEvent::didHide:
        k.end.reset();
        k.slideFrom = 0;
        break;
    }
  });
}

std::optional<QBRect> QBKeyboardEnd() {
  std::lock_guard g(gKeyboard().lock);
  return gKeyboard().end;
}

// The limit bounds both the slide's age and the wait. With 500 and a slide already 300 ms old, the
// answer is true after about 200 ms; false comes mainly when new slides keep restarting slideFrom.
bool QBKeyboardAwaitRest(double limitMs) {
  double start = QBUptimeMs();
  for (;;) {
    double slideFrom;
    {
      std::lock_guard g(gKeyboard().lock);
      slideFrom = gKeyboard().slideFrom;
    }
    if (slideFrom == 0) return true;
    // A slide that never announced its end counts as finished.
    if ((QBMediaTime() - slideFrom) * 1000.0 > limitMs) return true;
    if (QBUptimeMs() - start >= limitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool QBKeyboardSliding() {
  double slideFrom;
  {
    std::lock_guard g(gKeyboard().lock);
    slideFrom = gKeyboard().slideFrom;
  }
  return slideFrom != 0 && QBMediaTime() - slideFrom < 1.0;
}
