// Rewriting JSON response bodies with the applicable patches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/body.h"

// Returns the body to deliver. May add "patched" and "patch_skipped" to the
// request's log entry. REQUIRES: gNet held; patches not empty.
std::optional<QBBytes> applyPatches(const std::optional<QBBytes>& body, const std::optional<std::string>& contentType,
                                    const std::vector<QBJson>& patches, QBJson& logEntry);

// The number of fields a log entry says were patched.
int64_t QBPatchedCount(const QBJson& logEntry);
