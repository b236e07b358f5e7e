// Bodies and patches through the patcher: a body comes back only when a
// field was patched, as JSON, and every outcome is recorded. Two kinds of
// input, by the first byte's lowest bit:
//  - text: the first line is the patch's "set" object, the rest the body;
//  - built to nest: a body nested up to 2047 levels (objects under one key,
//    arrays, or both in turn) and a patch given as a driver gives it (the
//    "fixture patch" command) whose path of up to 65535 segments follows the
//    body's nesting and goes on past it. The field it names then holds the
//    value, however deep.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/text.h"
#include "net/capture.h"
#include "net/files.h"
#include "net/fixtures.h"
#include "net/patch.h"

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

int textInput(const std::string& text) {
  size_t nl = text.find('\n');
  if (nl == std::string::npos) return 0;
  std::optional<QBJson> set = QBParsedJSON(text.substr(0, nl));  // as the command reads it
  if (!set || !set->is_object() || set->empty()) return 0;
  std::string body = text.substr(nl + 1);
  QBJson outcome = QBJson::object();
  std::optional<QBBytes> changed =
      applyPatches(&body, std::string("application/json"), {QBJson{{"match", "/"}, {"set", *set}}}, outcome);
  if (changed.has_value() != outcome.contains("patched")) std::abort();
  if (changed && !QBParsedJSON(*changed)) std::abort();
  outcome.dump();
  return 0;
}

// Header: flags, body depth (2 bytes), path segments (2 bytes), shape and
// scale; then the key, a newline and the value's JSON text.
int builtInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // The shape byte's high half scales the segments down, so that paths of
  // every length are common: around the nesting bound as well as far past it.
  const size_t depth = le16(data + 1) % 2048, segments = le16(data + 3) >> (data[5] >> 4);
  const bool arrays = data[5] & 1, alternate = data[5] & 2;
  std::string rest(reinterpret_cast<const char*>(data + 6), size - 6);
  size_t nl = rest.find('\n');
  std::string key = rest.substr(0, std::min<size_t>(nl, 16));  // a path stays within a megabyte
  if (key.empty()) key = "a";
  if (!QBValidUTF8(key) || segments == 0) return 0;
  std::optional<QBJson> parsed = nl == std::string::npos ? std::nullopt : QBParsedJSON(rest.substr(nl + 1));
  QBJson value = parsed ? *parsed : QBJson(int64_t(7));

  auto isArray = [&](size_t level) { return alternate ? level % 2 == 1 : arrays; };
  const std::string quotedKey = QBJson(key).dump();
  std::string body;
  for (size_t i = 0; i < depth; i++) body += isArray(i) ? "[" : "{" + quotedKey + ":";
  body += "{}";
  for (size_t i = depth; i-- > 0;) body += isArray(i) ? "]" : "}";
  std::string path;
  for (size_t i = 0; i < segments; i++) path += (i ? "." : "") + (i < depth && isArray(i) ? std::string("0") : key);

  QBJson set = QBJson::object();
  set[path] = value;
  QBJson reply = QBFixtureCommand(" patch / " + set.dump());
  if (!reply.is_object()) std::abort();
  std::vector<QBJson> patches;
  {
    QBNetState& net = QBNet();
    std::lock_guard g(net.gNet);
    patches = net.gPatches;
  }
  QBFixtureCommand(" patch clear");
  if (patches.empty()) return 0;  // refused, and said so

  QBJson outcome = QBJson::object();
  std::optional<QBBytes> changed = applyPatches(&body, std::string("application/json"), patches, outcome);
  if (changed.has_value() != outcome.contains("patched")) std::abort();
  outcome.dump();
  if (!changed) return 0;
  QBJson doc = QBJson::parse(*changed, nullptr, false);
  if (doc.is_discarded()) std::abort();
  // A key with a dot is several segments; the walk splits the path as the
  // patcher does.
  const QBJson* at = &doc;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string segment = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (at->is_array()) {
      char* end = nullptr;
      unsigned long index = std::strtoul(segment.c_str(), &end, 10);
      if (segment.empty() || *end || index >= at->size()) std::abort();
      at = &(*at)[index];
    } else {
      auto member = at->is_object() ? at->find(segment) : at->end();
      if (!at->is_object() || member == at->end()) std::abort();
      at = &*member;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (*at != value) std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The command saves the patches; here they go nowhere.
  QBSetNetFileOpsForTesting(QBNetFileOps{
      [](const std::string&, const std::string&) -> std::optional<std::string> { return std::nullopt; },
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; }});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) return builtInput(data, size);
  return textInput(std::string(reinterpret_cast<const char*>(data), size));
}
