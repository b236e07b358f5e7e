// Environment switches and clocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The variable's value; none when it is unset or empty.
std::optional<std::string> QBEnv(const std::string& name);
// True only when the variable is exactly "1".
bool QBSwitchOn(const std::string& name);

bool QBMockAll();
bool QBOffline();
// Set once at load by quobelAgentInit, before any other agent thread exists.
void QBSetModes(bool mockAll, bool offline);

// Monotonic milliseconds (durations) and wall-clock milliseconds (stamps).
double QBUptimeMs();
int64_t QBEpochMs();
