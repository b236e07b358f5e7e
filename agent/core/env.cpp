/*
 * Reads the environment afresh on each call, while the two mode flags are plain bools without a
 * lock that keep what QBSetModes last stored.
 */
#include "core/env.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {
bool gMockAll = false;
bool gOffline = false;
}  // namespace

std::optional<std::string> QBEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool QBSwitchOn(const std::string& name) {
  auto v = QBEnv(name);
  return v && *v == "1";
}

bool QBMockAll() { return gMockAll; }
bool QBOffline() { return gOffline; }

void QBSetModes(bool mockAll, bool offline) {
  gMockAll = mockAll;
  gOffline = offline;
}

double QBUptimeMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds join into fractional milliseconds: 2 s and 500000 ns give 2000.5.
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

int64_t QBEpochMs() {
  double seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return int64_t(seconds * 1000.0);
}
