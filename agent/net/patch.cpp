#include "net/patch.h"

std::optional<QBBytes> applyPatches(const std::optional<QBBytes>& body, const std::optional<std::string>&,
                                    const std::vector<QBJson>&, QBJson&) {
  // Field rewriting is not built into this agent yet: bodies pass unchanged.
  return body;
}

int64_t QBPatchedCount(const QBJson& logEntry) {
  auto it = logEntry.find("patched");
  return (it != logEntry.end() && it->is_array()) ? int64_t(it->size()) : 0;
}
