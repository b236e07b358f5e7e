// Element ids: candidate names on five rungs, numbering when no rung is
// unique, and the naming helpers the reader uses to fill the rungs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

// Rung (0 to 4) to candidate name.
using QBCandidates = std::map<int, std::string>;

// The platform's not-found index.
inline constexpr int64_t QBNotFound = INT64_MAX;

// One id per element: its value on the lowest rung where no other element of
// the list holds that value on the same rung. When two elements would take
// one text from different rungs, the lower rung keeps it and the other passes
// over to its next such rung. With no rung left, the lowest-rung value (or
// the fallback) is numbered "base#n", n passing over the other elements'
// ids. Appends each element's tier to tiers.
std::vector<std::string> QBLadderIds(const std::vector<QBCandidates>& candidates,
                                     const std::vector<std::string>& fallbacks, std::vector<int64_t>* tiers);
// The same over candidates and fallbacks that the caller holds elsewhere.
std::vector<std::string> QBLadderIds(const std::vector<const QBCandidates*>& candidates,
                                     const std::vector<const std::string*>& fallbacks, std::vector<int64_t>* tiers);

// Begins with "_" and not with "_Tt" (a mangled Swift name is public).
bool QBPrivateClassName(const std::string& name);
// The base name for numbering: private classes become "text" or "element".
std::string QBFallbackName(const std::string& className, bool staticText, bool legacy);
// The step name of a view in a controller path, from its class-name chain
// (the class first, then each superclass).
std::string QBPathStepName(const std::vector<std::string>& chain, bool legacy);
// The rung-4 candidate of an element inside a cell at the position "#s.r".
std::string QBCellCandidate(const std::string& position, bool isTheCell, const std::string& label,
                            const std::string& className, bool staticText, bool legacy);
// Overlay-window ids made unique against the ids taken already.
std::vector<std::string> QBOverlayIds(const std::vector<std::string>& taken, const std::vector<std::string>& overlay);
// The old ids of a Compose element, first the export's, in order.
std::vector<std::string> QBComposeOldIds(const std::string& newId, const QBJson& exportOlder, const std::string& currentId,
                                         int64_t tier, const std::string& label, const std::vector<std::string>& labels);
// Position of id in first, else in second, else QBNotFound.
int64_t QBIdIndex(const std::vector<std::string>& first, const std::vector<std::string>& second, const std::string& id);
