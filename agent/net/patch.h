// Rewriting JSON response bodies with the applicable patches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/body.h"

// Most segments a field path may have: a patch creates the objects its path
// names, and what it creates nests no deeper than the bodies it reads.
inline constexpr size_t QB_PATCH_PATH_MAX = QB_JSON_DEPTH_MAX;
// Whether the path has more segments than that.
bool QBPatchPathTooDeep(const std::string& path);

// Applies the patches, in order, to the body (none: no body). What happened
// goes into outcome as the log entry's "patched" and "patch_skipped" keys.
// Returns the changed body, or none when the body goes on unchanged. Takes
// no lock: the caller merges the outcome into the log entry under gNet.
std::optional<QBBytes> applyPatches(const QBBytes* body, const std::optional<std::string>& contentType,
                                    const std::vector<QBJson>& patches, QBJson& outcome);

// The number of fields a log entry (or an outcome) says were patched.
int64_t QBPatchedCount(const QBJson& logEntry);
