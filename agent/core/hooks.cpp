#include "core/hooks.h"

namespace {

std::map<std::string, int64_t>& gHooks() {
  static auto* hooks = new std::map<std::string, int64_t>();  // lives for the process
  return *hooks;
}

}  // namespace

std::mutex& QBLock() {
  static auto* lock = new std::mutex();  // lives for the process
  return *lock;
}

void QBHook(const std::string& key) {
  std::lock_guard g(QBLock());
  gHooks()[key] += 1;
}

std::map<std::string, int64_t> QBHooks() {
  std::lock_guard g(QBLock());
  return gHooks();
}
