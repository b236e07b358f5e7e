#include "net/capture.h"

#include <array>
#include <cmath>
#include <limits>

#include "net/headers.h"
#include "core/text.h"

QBNetState& QBNet() {
  static QBNetState* net = new QBNetState();  // lives for the process
  return *net;
}

void QBTrimSent(QBNetState& net, std::vector<QBJson>* evicted) {
  // The weight bound applies only while two or more records remain, so a single record heavier
  // than QB_SENT_BYTES_MAX stays.
  while (net.gSent.size() > QB_SENT_MAX || (net.gSentBytes > QB_SENT_BYTES_MAX && net.gSent.size() >= 2)) {
    net.gSentBytes -= net.gSent.front().value("_w", int64_t(0));
    if (evicted) evicted->push_back(std::move(net.gSent.front()));
    net.gSent.pop_front();
  }
}

void QBSentFinish(QBNetState& net, int64_t seq, const std::optional<QBJson>& side) {
  for (auto it = net.gSent.rbegin(); it != net.gSent.rend(); ++it) {
    auto at = it->find("seq");
    if (at == it->end() || *at != seq) continue;
    int64_t w = side ? QBSideWeight(*side) : 0;
    (*it)["response"] = side ? *side : QBJson(nullptr);
    (*it)["done"] = true;
    (*it)["_w"] = (*it).value("_w", int64_t(0)) + w;
    net.gSentBytes += w;
    // The trim can destroy the very record just completed, so nothing touches the iterator after
    // it.
    QBTrimSent(net);
    return;
  }
}

void QBRingAdd(QBNetState& net, int64_t seq, std::shared_ptr<const QBBytes> body) {
  if (!body || int64_t(body->size()) > QB_BODY_MAX) return;
  net.gJsonBytes += int64_t(body->size());
  net.gJsonRing.push_back({seq, std::move(body)});
  // No body exceeds 1048576 bytes, so the newest one always stays: four of that size make exactly
  // 4194304 and fit, and a fifth pushes out the oldest.
  while (net.gJsonRing.size() > QB_RING_MAX || net.gJsonBytes > QB_RING_BYTES_MAX) {
    net.gJsonBytes -= int64_t(net.gJsonRing.front().body->size());
    net.gJsonRing.pop_front();
  }
}

int64_t QBQueueWeight(const QBJson& entry) {
  auto it = entry.find("body");
  int64_t text = (it != entry.end() && it->is_string()) ? QBUtf16Length(it->get_ref<const std::string&>()) : 0;
  return text + 200;
}

void QBOrderLogEntry(QBJson& entry) {
  static const std::array<const char*, 14> kKeys = {"seq",     "ms",     "method", "host",    "path",
                                                    "rule",    "rules",  "status", "took_ms", "blocked",
                                                    "failed",  "mocked", "patched", "patch_skipped"};
  // Most entries are complete in order already: nothing to move.
  auto rank = [&](const std::string& key) {
    for (size_t i = 0; i < kKeys.size(); ++i)
      if (key == kKeys[i]) return i;
    return kKeys.size();
  };
  size_t last = 0;
  bool inOrder = true;
  for (auto it = entry.begin(); it != entry.end() && inOrder; ++it) {
    size_t r = rank(it.key());
    inOrder = r >= last && r < kKeys.size();
    last = r;
  }
  if (inOrder) return;
  QBJson ordered = QBJson::object();
  for (const char* k : kKeys)
    if (auto it = entry.find(k); it != entry.end()) ordered[k] = std::move(*it);
  for (auto it = entry.begin(); it != entry.end(); ++it)
    if (!ordered.contains(it.key())) ordered[it.key()] = std::move(it.value());
  entry = std::move(ordered);
}

bool QBTextualType(const std::optional<std::string>& contentType) {
  if (!contentType) return true;
  std::string t = QBLowerASCII(*contentType);
  // Tested first, because "text/event-stream" would otherwise pass as "text/".
  if (QBContains(t, "event-stream")) return false;
  return QBStartsWith(t, "text/") || QBContains(t, "json") || QBContains(t, "xml") ||
         QBContains(t, "x-www-form-urlencoded");
}

int64_t QBIntegerValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number so that INT64_MIN fits.
  int64_t value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Division truncates toward zero, so this is exact at the edge: after 922337203685477580 a
    // digit 8 still fits and gives INT64_MIN, while a 9 saturates.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      saturated = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  if (negative) return value;
  // Without a minus sign, 9223372036854775808 has no positive counterpart to negate to, so it
  // becomes INT64_MAX.
  return value == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -value;
}

int64_t QBRoundedMs(double ms) {
  // llround has no defined result for NaN or an infinity.
  if (!std::isfinite(ms)) return 0;
  return int64_t(std::llround(ms));
}
