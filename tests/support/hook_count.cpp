/*
 * Looks one key up in the counters QBHooks() returns, adding no entry.
 */
#include "support/hook_count.h"

#include "core/hooks.h"

namespace qbtest {

int64_t hookCount(const std::string& key) {
  auto hooks = QBHooks();
  auto it = hooks.find(key);
  return it == hooks.end() ? 0 : it->second;
}

}  // namespace qbtest
