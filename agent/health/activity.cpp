/*
 * Keeps the app's active state and a running count of resignations in two atomics, written by the
 * observers that QBActivityInstall registers and read by the small getters. Before that install
 * the app counts as active with zero resignations. The text size is answered separately, by
 * looking the category name up in a fixed table.
 */
#include "health/activity.h"

#include <atomic>
#include <utility>

#include "core/bridge.h"
#include "core/hooks.h"
#include "platform/core_seam.h"

namespace {

std::atomic<bool> gInactive{false};
std::atomic<int32_t> gResigned{0};

constexpr std::pair<const char*, const char*> kContentSizes[] = {
    {"UICTContentSizeCategoryXS", "xs"},
    {"UICTContentSizeCategoryS", "s"},
    {"UICTContentSizeCategoryM", "m"},
    {"UICTContentSizeCategoryL", "large"},
    {"UICTContentSizeCategoryXL", "xl"},
    {"UICTContentSizeCategoryXXL", "xxl"},
    {"UICTContentSizeCategoryXXXL", "xxxl"},
    {"UICTContentSizeCategoryAccessibilityM", "accessibility-m"},
    {"UICTContentSizeCategoryAccessibilityL", "accessibility-l"},
    {"UICTContentSizeCategoryAccessibilityXL", "accessibility-xl"},
    {"UICTContentSizeCategoryAccessibilityXXL", "accessibility-xxl"},
    {"UICTContentSizeCategoryAccessibilityXXXL", "accessibility-xxxl"},
};

}  // namespace

void QBActivityInstall() {
  QBObserveWillResignActive([] {
    gInactive = true;
    gResigned++;
  });
  QBObserveDidBecomeActive([] { gInactive = false; });
  QBHook("activity");
}

bool QBActive() { return !gInactive; }
int32_t QBResigned() { return gResigned; }
bool QBAgentIsBusy() { return QBAgentBusyDepth() > 0; }

// A name the table lacks comes back unchanged rather than as "unknown", which is kept for no
// category at all: "UICTContentSizeCategoryXL" gives "xl".
std::string QBContentSizeWord(const std::optional<std::string>& category) {
  if (!category) return "unknown";
  for (auto [name, word] : kContentSizes)
    if (*category == name) return word;
  return *category;
}

std::string QBContentSize() { return QBContentSizeWord(QBPreferredContentSizeCategory()); }
