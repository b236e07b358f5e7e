// The capture state of the network interception, guarded by one lock, and
// the bookkeeping shared by the interception and the "fixture" command.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/body.h"
#include "platform/object.h"

// A fixture rule: requests whose URL contains match are answered with the
// status and body. Rules that came from the environment's fixture file are
// not saved.
struct QBRule {
  std::string match;
  int64_t status = 200;
  std::string body;
  bool fromEnvironment = false;
};

// The body is the very buffer the app received, shared, not a copy.
struct QBRingEntry {
  int64_t seq = 0;
  std::shared_ptr<const QBBytes> body;
};

inline constexpr size_t QB_LOG_MAX = 300;
inline constexpr size_t QB_SENT_MAX = 200;
inline constexpr int64_t QB_SENT_BYTES_MAX = 8388608;
inline constexpr size_t QB_RING_MAX = 40;
inline constexpr int64_t QB_RING_BYTES_MAX = 4194304;
inline constexpr size_t QB_HOSTS_MAX = 1000;
inline constexpr int64_t QB_QUEUE_BYTES_MAX = 25165824;
inline constexpr int64_t QB_PAGE_WEIGHT = 2097152;

// Every field is read and written only while holding gNet.
struct QBNetState {
  std::mutex gNet;
  std::vector<QBRule> gRules;
  std::vector<QBJson> gPatches;  // {"match": text, "set": object, ...}
  QBObj gPass;                   // the pass-through session, or none
  int64_t gSeen = 0;
  int64_t gBeforeRules = 0;
  int64_t gServed = 0;
  std::deque<std::shared_ptr<QBJson>> gLog;  // shared with the request that is still running
  std::deque<QBJson> gSent;
  int64_t gSentBytes = 0;
  std::deque<QBRingEntry> gJsonRing;
  int64_t gJsonBytes = 0;
  std::set<std::string> gHosts;
  bool gHostsMore = false;
  bool gRecording = false;
  std::deque<QBJson> gQueue;
  int64_t gQueueBytes = 0;
  int64_t gDropped = 0;
  int64_t gQueueSeq = 0;
};

// The process's capture state, made on first use and never destroyed.
QBNetState& QBNet();

// REQUIRES: gNet held, for each of these.
// Completes the sent record with that sequence number (none when trimmed).
void QBSentFinish(QBNetState& net, int64_t seq, const std::optional<QBJson>& side);
// Removes the oldest sent records beyond the count and weight bounds; with
// evicted, hands them over instead of destroying them, so that the caller
// can let them go after the lock (and off a thread that others wait for).
void QBTrimSent(QBNetState& net, std::vector<QBJson>* evicted = nullptr);
// Adds a body to the ring of JSON bodies (bodies over QB_BODY_MAX are not kept).
void QBRingAdd(QBNetState& net, int64_t seq, std::shared_ptr<const QBBytes> body);
// The weight of a recorded exchange: its body text's length plus 200.
int64_t QBQueueWeight(const QBJson& entry);
// Puts the keys of a log entry in their fixed order.
void QBOrderLogEntry(QBJson& entry);

// Whether a content type is textual for recording (an absent one is).
bool QBTextualType(const std::optional<std::string>& contentType);
// Integers read as the platform reads them from text: blanks skipped, an
// optional sign, decimal digits up to the first other character; no digits
// give 0; out of range saturates.
int64_t QBIntegerValue(const std::string& text);
// A number rounded to the nearest integer, halves away from zero.
int64_t QBRoundedMs(double ms);
