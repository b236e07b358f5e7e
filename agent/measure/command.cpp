#include "measure/command.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/bridge.h"
#include "core/env.h"
#include "front/settle.h"
#include "health/keyboard.h"
#include "measure/measure.h"

namespace {

constexpr double kTransitionLimitMs = 3000;
constexpr double kKeyboardLimitMs = 1500;
constexpr double kMeasureLimitS = 25;

// Waits up to the limit for presentations and dismissals to end; the
// description of one still running, or none.
std::optional<std::string> awaitTransition(double limitMs) {
  double start = QBUptimeMs();
  while (true) {
    std::optional<QBJson> running =
        QBOnMain([] { return std::optional<QBJson>(QBJson(QBPresentationRunning())); });
    // A main thread that does not answer is reported by the measure's own call.
    if (!running || !running->is_boolean() || !running->get<bool>()) return std::nullopt;
    if (QBUptimeMs() - start >= limitMs) return std::string("a presentation or dismissal");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::optional<QBJson> QBMeasureCommand() {
  if (auto transition = awaitTransition(kTransitionLimitMs)) {
    char error[400];
    std::snprintf(error, sizeof error,
                  "a screen transition was still running after %.0f s (%s): the screen was between two screens, "
                  "nothing was read; take it again once the transition has finished",
                  kTransitionLimitMs / 1000, transition->c_str());
    return QBJson{{"ok", false}, {"error", error}, {"transition", *transition}};
  }
  // The keyboard is waited for, not refused: a slide that never ends is
  // over after the limit.
  QBKeyboardAwaitRest(kKeyboardLimitMs);
  // Busy only while the main thread runs the measure: a main thread that
  // never picks the block up is a freeze the watchdog must still see.
  return QBOnMainBusy([] { return std::optional<QBJson>(QBMeasureReply()); }, kMeasureLimitS);
}
