// Whether the app is active, how often it resigned, whether the agent itself
// is busy on the main thread, and the preferred text size as a short word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Observes will-resign-active and did-become-active; counts "activity".
void QBActivityInstall();
bool QBActive();
int32_t QBResigned();
// True while a block of the agent's own long work (QBOnMainBusy) runs on
// the main thread.
bool QBAgentIsBusy();
// The word for the app's preferred content size category. Main thread.
std::string QBContentSize();
// The word for a category name ("unknown" for none).
std::string QBContentSizeWord(const std::optional<std::string>& category);
