// The dispatcher: one request text in, one reply value out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

// Runs the command of one request text (already read and trimmed) on the
// calling worker thread and returns its reply; none only when a handler
// returned nothing.
std::optional<QBJson> QBDispatch(const std::string& text);

// The screen history: oldest first, at most 50 keys, no two equal in a row.
void QBHistoryCreate();
void QBHistoryAdd(const std::string& key);
std::vector<std::string> QBHistory();

// "settle [quiet-ms [limit-ms]]" read as numbers; defaults 120 and 6000.
struct QBSettleArgs {
  double quietMs = 120;
  double limitMs = 6000;
};
QBSettleArgs QBParseSettle(const std::string& text);

// The "ping" reply with its 18 keys.
QBJson QBPingReply();
