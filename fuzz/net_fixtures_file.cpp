// The files read at start-up, through the loader (QBFixturesLoad). Three
// kinds of input, by the first byte modulo 3:
//  - a rules file of any bytes: what is read, written again and read back is
//    the same rules;
//  - a QUOBEL_FIXTURES file built to nest: one rule whose body nests up to
//    2047 levels (objects under one key, arrays, or both in turn): loaded
//    within the nesting bound with the body's compact text, refused past it;
//  - a patches file built to nest: one patch whose path of up to 65535
//    segments follows a body's nesting and goes on past it, with a value
//    nested up to 2047 levels; what loads is a patch with a text "match" and
//    an object "set", and applying it gives a JSON body or nothing.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/json.h"
#include "core/text.h"
#include "net/capture.h"
#include "net/files.h"
#include "net/fixtures.h"
#include "net/patch.h"

namespace {

std::string gHome, gFixtures;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Text nested depth levels around inner: objects under the key, arrays, or
// both in turn (an array first).
std::string nested(size_t depth, uint8_t shape, const std::string& quotedKey, const std::string& inner) {
  auto isArray = [&](size_t level) { return (shape & 2) ? level % 2 == 0 : (shape & 1); };
  std::string text;
  for (size_t i = 0; i < depth; i++) text += isArray(i) ? "[" : "{" + quotedKey + ":";
  text += inner;
  for (size_t i = depth; i-- > 0;) text += isArray(i) ? "]" : "}";
  return text;
}

// What the loader put in the capture state, taken out of it.
struct Loaded {
  std::vector<QBRule> rules;
  std::vector<QBJson> patches;
};
Loaded load() {
  QBFixturesLoad();
  Loaded out;
  QBNetState& net = QBNet();
  std::lock_guard g(net.gNet);
  out.rules.swap(net.gRules);
  out.patches.swap(net.gPatches);
  net.gRecording = false;
  return out;
}

int rulesFile(const std::string& text) {
  std::vector<QBRule> rules = QBRulesFromFile(text);
  std::vector<QBRule> again = QBRulesFromFile(QBRulesFileText(rules));
  if (again.size() != rules.size()) std::abort();
  for (size_t i = 0; i < rules.size(); ++i)
    if (again[i].match != rules[i].match || again[i].status != rules[i].status || again[i].body != rules[i].body)
      std::abort();
  return 0;
}

// Header: kind, depth (2 bytes), segments (2 bytes), shape and scale; then
// the key.
int fixturesFile(size_t depth, uint8_t shape, const std::string& quotedKey) {
  std::string body = nested(depth, shape, quotedKey, "{}");
  std::string file = "[{\"match\":" + quotedKey + ",\"status\":201,\"body\":" + body + "}]";
  put(gFixtures, file);
  setenv("QUOBEL_FIXTURES", gFixtures.c_str(), 1);
  Loaded loaded = load();
  unsetenv("QUOBEL_FIXTURES");
  bool within = QBJsonWithinDepth(file);
  if (loaded.rules.size() != (within ? 1u : 0u)) std::abort();
  if (!within) return 0;
  const QBRule& rule = loaded.rules[0];
  if (!rule.fromEnvironment || rule.status != 201 || QBJson(rule.match).dump() != quotedKey) std::abort();
  if (QBJson::parse(rule.body, nullptr, false) != QBJson::parse(body)) std::abort();
  return 0;
}

int patchesFile(size_t depth, size_t segments, uint8_t shape, const std::string& key, const std::string& quotedKey) {
  if (segments == 0) return 0;
  std::string path;
  for (size_t i = 0; i < segments; i++) path += (i ? "." : "") + key;
  QBJson quotedPath = QBJson(path);
  std::string value = nested(depth, shape ^ 1, quotedKey, "true");
  put(QBNetFilePath("patches.json"), "[{\"match\":\"/\",\"set\":{" + quotedPath.dump() + ":" + value + "}}]");
  Loaded loaded = load();
  std::filesystem::remove(QBNetFilePath("patches.json"));
  for (const QBJson& p : loaded.patches)
    if (!p.is_object() || !p.contains("match") || !p["match"].is_string() || !p.contains("set") || !p["set"].is_object())
      std::abort();
  if (loaded.patches.empty()) return 0;
  // The body the path walks into as far as it nests, then past it.
  std::string body = nested(std::min<size_t>(segments, 256), shape & ~uint8_t(3), quotedKey, "{}");
  QBJson outcome = QBJson::object();
  std::optional<QBBytes> changed = applyPatches(&body, std::string("application/json"), loaded.patches, outcome);
  if (changed.has_value() != outcome.contains("patched")) std::abort();
  if (changed && !QBJson::accept(*changed)) std::abort();
  outcome.dump();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/qbfuzz-files-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  gHome = dir;
  gFixtures = gHome + "/fixtures.json";
  setenv("QUOBEL_SIM_HOME", gHome.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gHome, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int kind = data[0] % 3;
  if (kind == 0 || size < 6) return rulesFile(std::string(reinterpret_cast<const char*>(data), size));
  // The shape byte's high half scales the segments down, so that paths of
  // every length are common: around the nesting bound as well as far past it.
  const size_t depth = le16(data + 1) % 2048, segments = le16(data + 3) >> (data[5] >> 4);
  std::string key(reinterpret_cast<const char*>(data + 6), std::min<size_t>(size - 6, 16));
  if (key.empty() || key.find('.') != std::string::npos) key = "k";
  if (!QBValidUTF8(key)) return 0;
  std::string quotedKey = QBJson(key).dump();
  if (kind == 1) return fixturesFile(depth, data[5], quotedKey);
  return patchesFile(depth, segments, data[5], key, quotedKey);
}
