#include "commands/ping.h"

#include <cmath>

#include "core/bridge.h"
#include "core/env.h"
#include "core/hooks.h"
#include "core/reply.h"
#include "guard/permission.h"
#include "health/activity.h"
#include "platform/core_seam.h"
#include "platform/ui_seam.h"
#include "screen/traversal.h"

namespace {

// The parts of "ping" read on the main thread, gathered in one visit so that
// a frozen app costs one time limit, not three.
QBJson mainThreadFacts() {
  // The key window's bounds, or the main screen's without a key window.
  QBObj window = QBKeyWindow();
  QBRect bounds = window ? QBLayerBounds(QBViewLayer(window)) : QBScreenBounds(QBMainScreen());
  double scale = QBScale();
  QBJson display = {{"width", std::llround(QBRound(bounds.size.width * scale, 0))},
                    {"height", std::llround(QBRound(bounds.size.height * scale, 0))},
                    {"scale", scale}};
  return {{"display", display}, {"animations", QBViewAnimationsEnabled()}, {"content_size", QBContentSize()}};
}

}  // namespace

QBJson QBPingReply() {
  std::optional<QBJson> facts = QBOnMain([] { return std::optional<QBJson>(mainThreadFacts()); });
  QBJson display = QBJson::object();
  bool animations = true;
  std::string contentSize;
  if (facts && facts->contains("display")) {
    display = (*facts)["display"];
    animations = (*facts)["animations"].get<bool>();
    contentSize = (*facts)["content_size"].get<std::string>();
  } else if (facts) {
    display = *facts;  // the timeout (or exception) reply, as it came back
  }

  QBJson hooks = QBJson::object();
  for (const auto& [key, count] : QBHooks()) hooks[key] = count;

  return {{"ok", true},
          {"pid", QBProcessId()},
          {"version", QB_VERSION},
          {"protocol", QB_PROTOCOL},
          {"platform", "ios"},
          {"hooks", hooks},
          {"mock_all", QBMockAll()},
          {"offline", QBOffline()},
          {"os", QBOSVersion()},
          {"display", display},
          {"animations", animations},
          {"content_size", contentSize},
          {"active", QBActive()},
          {"resigned", QBResigned()},
          {"asking", QBAsking()},
          {"requested", QBRequested()},
          {"bundle", QBBundleIdentifier()},
          {"scroll_modes", true}};
}
