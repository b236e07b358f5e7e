#include "measure/command.h"

#include <cstdio>
#include <string>

#include "core/bridge.h"
#include "front/settle.h"
#include "health/keyboard.h"
#include "measure/measure.h"

namespace {

constexpr double kTransitionLimitMs = 3000;
constexpr double kKeyboardLimitMs = 1500;
constexpr double kMeasureLimitS = 25;

}  // namespace

std::optional<QBJson> QBMeasureCommand() {
  if (auto transition = QBAwaitTransition(nullptr, kTransitionLimitMs)) {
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
