// The agent's hook counter of one key in this process (0 when it never fired).
#pragma once

#include <cstdint>
#include <string>

namespace qbtest {
int64_t hookCount(const std::string& key);
}  // namespace qbtest
