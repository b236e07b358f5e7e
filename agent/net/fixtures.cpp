#include "net/fixtures.h"

#include <algorithm>

#include "core/env.h"
#include "core/hooks.h"
#include "core/reply.h"
#include "net/capture.h"
#include "net/files.h"
#include "net/json_text.h"
#include "net/patch.h"
#include "core/text.h"
#include "platform/core_seam.h"

namespace {

constexpr const char* kRulesFile = "fixtures.txt";
constexpr const char* kPatchesFile = "patches.json";
constexpr const char* kRecordingFile = "recording";
// First line of a rules file whose fields are escaped.
constexpr const char* kEscapedMarker = "#quobel-fixtures escaped";
constexpr size_t kFieldPathsMax = 20;
constexpr size_t kFieldBodiesMax = 50;
constexpr int64_t kFieldCut = 500;

std::string rulesFile() { return QBNetFilePath(kRulesFile); }
std::string patchesFile() { return QBNetFilePath(kPatchesFile); }
std::string recordingFile() { return QBNetFilePath(kRecordingFile); }

const char* const kTooDeep =
    "the JSON nests deeper than 512 levels; nothing was done; send a flatter value";

QBJson errorReply(const std::string& text) { return QBJson{{"error", text}}; }
// A refusal whose reason a driver can tell without reading the sentence.
QBJson errorReply(const std::string& text, const char* why) { return QBJson{{"error", text}, {"why", why}}; }

const char* const kTooLargeToLoad = "larger than 16 MiB, more than the app reads at start";

std::string cut(const std::string& text, int64_t n) { return QBCutText(text, n); }

// REQUIRES: gNet held.
QBJson status(QBNetState& net) {
  QBJson rules = QBJson::array();
  for (const QBRule& r : net.gRules) rules.push_back(r.match + " -> " + std::to_string(r.status));
  QBJson patches = QBJson::array();
  // Each field of a patch becomes a row of its own: match "api/user" with {"a": 1, "b": 2} gives
  // "api/user: a = 1" and "api/user: b = 2".
  for (const QBJson& p : net.gPatches) {
    auto set = p.find("set");
    if (set == p.end() || !set->is_object()) continue;
    auto m = p.find("match");
    std::string match = m != p.end() && m->is_string() ? m->get<std::string>() : std::string();
    for (auto it = set->begin(); it != set->end(); ++it)
      patches.push_back(match + ": " + it.key() + " = " + QBJsonText(it.value()));
  }
  // "saved" tells whether a rules file exists on disk, not whether it holds the rules now in
  // memory.
  return QBJson{{"rules", rules},
                {"seen", net.gSeen},
                {"served", net.gServed},
                {"beforeRules", net.gBeforeRules},
                {"repeats", 0},
                {"saved", QBFileExists(rulesFile())},
                {"tagless", false},
                {"patches", patches},
                {"mock_all", QBMockAll()},
                {"offline", QBOffline()}};
}

// A sequence number means something only within the process that issued it, so it counts only when
// the id beside it is this process's. With the words "120 4321", process 4321 gets 120 and another
// one gets 0, which asks for everything. Only pidAt is checked against the size, so seqAt must be
// the smaller of the two.
int64_t sinceFor(const std::vector<std::string>& w, size_t seqAt, size_t pidAt) {
  if (w.size() <= pidAt || QBIntegerValue(w[pidAt]) != QBProcessId()) return 0;
  return QBIntegerValue(w[seqAt]);
}

// Tab and newline separate the fields and lines of a rules file, so they may not appear raw in a
// field. The backslash is doubled as well, so that a literal backslash followed by t does not come
// back as a tab.
std::string escapeField(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string unescapeField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Reads pairs from left to right, so an escaped backslash followed by t gives a backslash and
    // a t. An unknown pair or a backslash at the very end is kept as it is.
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[i + 1];
      if (n == '\\' || n == 't' || n == 'n') {
        out += n == '\\' ? '\\' : n == 't' ? '\t' : '\n';
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Empty parts are kept: n separators give n + 1 parts, and empty text gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// The value at a dotted path of a JSON document; none when it does not resolve.
const QBJson* resolvePath(const QBJson& doc, const std::string& path) {
  // The result points into doc, so it is valid only as long as doc is. For "items.0.name" the walk
  // takes the key "items", then element 0, then the key "name"; a key that itself contains a dot
  // cannot be reached.
  const QBJson* at = &doc;
  for (const std::string& seg : split(path, '.')) {
    if (seg.empty()) return nullptr;
    if (at->is_object()) {
      auto it = at->find(seg);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      // The decimal text of a non-negative integer, exactly as it is written.
      if (seg.size() > 18 || !std::all_of(seg.begin(), seg.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          (seg.size() > 1 && seg[0] == '0'))
        return nullptr;
      // At most eighteen digits get here, so stoull cannot overflow.
      size_t index = std::stoull(seg);
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

// The integer value of a JSON value as the platform reads it.
int64_t integerOf(const QBJson& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return INT64_MAX;
    return v.get<int64_t>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!(d > -9.2e18 && d < 9.2e18)) return d > 0 ? INT64_MAX : d < 0 ? INT64_MIN : 0;
    return int64_t(d);  // toward zero
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return QBIntegerValue(v.get<std::string>());
  if (QBJsonNumberText(v)) {
    // Beyond 64 bits or a double's range: a value no status has.
    QBJson reply = QBJsonForReply(v);
    return reply.is_number() ? integerOf(reply) : INT64_MAX;
  }
  return 0;
}

// What one write or removal of the command's files came to; the hook is
// counted after gNet is released.
struct WriteOutcome {
  std::optional<std::string> error;
  void note(const std::optional<std::string>& e, const std::string& file) {
    // The first failure is the one reported; later ones do not replace it.
    if (e && !error) error = "could not save " + file + " (" + *e + "); the change holds only until the app ends";
  }
};

// REQUIRES: gNet held.
std::optional<std::string> savePatches(QBNetState& net) {
  if (net.gPatches.empty()) return QBRemoveFile(patchesFile());
  QBJson all = QBJson::array();
  for (const QBJson& p : net.gPatches) all.push_back(p);
  std::string text = QBJsonText(all);
  if (text == "null") return std::string("the patches could not be written as JSON");
  if (int64_t(text.size()) > QB_STARTUP_FILE_MAX) return std::string("the patches would make it ") + kTooLargeToLoad;
  return QBWriteFileWhole(patchesFile(), text);
}

// Copies the entries, since a request still running may go on changing the shared ones once gNet
// is released.
QBJson logCopies(const QBNetState& net, int64_t since) {
  QBJson list = QBJson::array();
  for (const auto& entry : net.gLog)
    if (entry->value("seq", int64_t(0)) > since) list.push_back(*entry);
  return list;
}

QBJson bodies(const QBNetState& net, int64_t since) {
  QBJson entries = QBJson::array();
  size_t counted = 0;
  int64_t total = 0;
  for (const QBJson& rec : net.gSent) {
    if (rec.value("seq", int64_t(0)) <= since) continue;
    counted++;
    int64_t w = rec.value("_w", int64_t(0));
    if (!entries.empty() && total + w > QB_PAGE_WEIGHT) continue;
    QBJson copy = rec;
    // The weight is internal bookkeeping and does not belong in the reply.
    copy.erase("_w");
    entries.push_back(std::move(copy));
    total += w;
  }
  return QBJson{{"entries", entries}, {"more", entries.size() < counted ? 1 : 0}, {"pid", QBProcessId()}};
}

// The caller passes the last number it received, and only then are those entries dropped. What
// this reply carries stays queued until the next call, so a lost reply can be asked for again. The
// loop stops at the first newer entry, which relies on the queue being in ascending order.
QBJson recorded(QBNetState& net, int64_t since) {
  while (!net.gQueue.empty() && net.gQueue.front().value("seq", int64_t(0)) <= since) {
    net.gQueueBytes -= QBQueueWeight(net.gQueue.front());
    net.gQueue.pop_front();
  }
  QBJson entries = QBJson::array();
  int64_t total = 0;
  for (const QBJson& e : net.gQueue) {
    int64_t w = QBQueueWeight(e);
    // Stops at the first entry that does not fit, so a page is an unbroken run from the oldest.
    // With weights 1500000 and 800000 the sum passes 2097152: the page holds the first and "more"
    // is 1. The first entry goes in whatever its weight, otherwise an oversized one would block
    // the queue for good.
    if (!entries.empty() && total + w > QB_PAGE_WEIGHT) break;
    entries.push_back(e);
    total += w;
  }
  return QBJson{{"entries", entries},
                {"more", entries.size() < net.gQueue.size() ? 1 : 0},
                {"dropped", net.gDropped},
                {"pid", QBProcessId()},
                {"recording", net.gRecording}};
}

QBJson fields(const QBNetState& net, int64_t since, const QBJson& pathList) {
  std::vector<std::string> paths;
  for (const QBJson& p : pathList) {
    if (paths.size() >= kFieldPathsMax) break;
    if (p.is_string()) paths.push_back(p.get<std::string>());
  }
  std::vector<const QBRingEntry*> candidates;
  QBJson kept = QBJson::array();
  for (const QBRingEntry& e : net.gJsonRing)
    if (e.seq > since) {
      candidates.push_back(&e);
      kept.push_back(e.seq);
    }
  QBJson entries = QBJson::array();
  size_t from = candidates.size() > kFieldBodiesMax ? candidates.size() - kFieldBodiesMax : 0;
  for (size_t i = from; i < candidates.size(); ++i) {
    bool tooDeep = false;
    std::optional<QBJson> parsed = QBParseJSONExact(*candidates[i]->body, tooDeep);
    if (!parsed || (!parsed->is_object() && !parsed->is_array())) continue;
    const QBJson& doc = *parsed;
    QBJson found = QBJson::object();
    for (const std::string& path : paths) {
      if (path.empty()) continue;
      const QBJson* v = resolvePath(doc, path);
      if (!v) continue;
      if (v->is_string())
        found[path] = cut(v->get<std::string>(), kFieldCut);
      else if (v->is_object() || v->is_array())
        found[path] = QBJsonTextCut(*v, kFieldCut);
      else
        found[path] = QBJsonForReply(*v);  // a number QBJson cannot hold as written comes as its text
    }
    if (!found.empty()) entries.push_back(QBJson{{"seq", candidates[i]->seq}, {"fields", found}});
  }
  return QBJson{{"entries", entries}, {"kept", kept}, {"pid", QBProcessId()}};
}

// The check matters because substr throws when the start lies beyond the end.
std::string after(const std::string& text, size_t n) { return text.size() > n ? text.substr(n) : std::string(); }

}  // namespace

// With a max above 0, the last word takes the rest of the text, blanks included, so a JSON body
// needs no quoting: with max 4, the text add api/user 404 {"a": 1} ends in the whole object. A max
// of 0 means no limit.
std::vector<std::string> QBFixtureWords(const std::string& text, size_t max) {
  std::vector<std::string> out;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0, n = text.size();
  while (i < n && blank(text[i])) ++i;
  while (i < n) {
    if (max > 0 && out.size() == max - 1) {
      out.push_back(text.substr(i));
      break;
    }
    size_t j = i;
    while (j < n && !blank(text[j])) ++j;
    out.push_back(text.substr(i, j - i));
    i = j;
    while (i < n && blank(text[i])) ++i;
  }
  return out;
}

std::optional<QBJson> QBParsedJSON(const std::string& text) {
  bool tooDeep = false;
  return QBParseJSONExact(text, tooDeep);
}

std::string QBJsonText(const std::optional<QBJson>& value) {
  if (!value || value->is_null()) return "null";
  try {
    return QBJsonWrite(*value);
  } catch (const std::exception&) {
    return "null";
  }
}

int64_t QBRuleStatus(int64_t status) { return status >= 100 && status <= 599 ? status : 200; }

std::string QBRulesFileText(const std::vector<QBRule>& rules) {
  std::string out = std::string(kEscapedMarker) + "\n";
  for (const QBRule& r : rules) {
    // Rules from the environment's file are read from it again at each start, so saving them here
    // would double them.
    if (r.fromEnvironment) continue;
    out += escapeField(r.match) + "\t" + std::to_string(r.status) + "\t" + escapeField(r.body) + "\n";
  }
  return out;
}

std::vector<QBRule> QBRulesFromFile(const std::string& text) {
  std::vector<QBRule> rules;
  if (!QBValidUTF8(text)) return rules;
  std::vector<std::string> lines = split(text, '\n');
  bool escaped = !lines.empty() && lines[0] == kEscapedMarker;
  for (const std::string& line : lines) {
    std::vector<std::string> f = split(line, '\t');
    if (f.size() < 3) continue;
    QBRule r;
    r.status = QBRuleStatus(QBIntegerValue(f[1]));
    if (escaped) {
      r.match = unescapeField(f[0]);
      std::string body = f[2];
      for (size_t i = 3; i < f.size(); ++i) body += "\t" + f[i];
      r.body = unescapeField(body);
    } else {
      r.match = f[0];
      r.body = f[2];
      for (size_t i = 3; i < f.size(); ++i) r.body += "\t" + f[i];
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

QBJson QBFixtureCommand(const std::string& arg) {
  std::string text = QBTrimBlanks(arg);
  std::vector<std::string> w = QBFixtureWords(text, 3);
  std::string sub = w.empty() ? "" : w[0];
  QBNetState& net = QBNet();
  QBJson reply;
  WriteOutcome written;
  {
    std::lock_guard g(net.gNet);
    if (sub == "add") {
      std::vector<std::string> a = QBFixtureWords(text, 4);
      if (a.size() < 2) return errorReply("add needs a URL substring");
      QBRule r;
      r.match = a[1];
      r.status = QBRuleStatus(a.size() > 2 ? QBIntegerValue(a[2]) : 0);
      r.body = a.size() > 3 ? a[3] : "{}";
      net.gRules.push_back(std::move(r));
      reply = status(net);
    } else if (sub == "clear") {
      net.gRules.clear();
      written.note(QBRemoveFile(rulesFile()), kRulesFile);
      reply = status(net);
    } else if (sub == "save") {
      std::string text = QBRulesFileText(net.gRules);
      if (int64_t(text.size()) > QB_STARTUP_FILE_MAX)
        written.note(std::string("the rules would make it ") + kTooLargeToLoad, kRulesFile);
      else
        written.note(QBWriteFileWhole(rulesFile(), text), kRulesFile);
      reply = status(net);
      if (written.error) reply["saved"] = false;
    } else if (sub == "patch") {
      std::vector<std::string> p = QBFixtureWords(after(text, 5), 2);
      if (p.empty()) return errorReply("patch needs a URL substring and a JSON object");
      if (p[0] == "clear") {
        net.gPatches.clear();
      } else {
        bool tooDeep = false;
        std::optional<QBJson> set = p.size() > 1 ? QBParseJSONExact(p[1], tooDeep) : std::nullopt;
        if (tooDeep) return errorReply(kTooDeep, "too_deep");
        if (!set || !set->is_object()) return errorReply("patch needs a JSON object of field paths and values");
        if (set->empty()) return errorReply("patch needs at least one field");
        for (auto it = set->begin(); it != set->end(); ++it)
          if (QBPatchPathTooDeep(it.key()))
            return errorReply("too_deep: the field path '" + QBQuoted(it.key()) + "' has more than " +
                                  std::to_string(QB_PATCH_PATH_MAX) +
                                  " segments; nothing was done; name a field at most that many levels down",
                              "too_deep");
        net.gPatches.push_back(QBJson{{"match", p[0]}, {"set", *set}});
      }
      written.note(savePatches(net), kPatchesFile);
      reply = status(net);
    } else if (sub == "log") {
      if (w.size() > 1 && w[1] == "since") {
        int64_t since = sinceFor(QBFixtureWords(w.size() > 2 ? w[2] : "", 0), 0, 1);
        reply = QBJson{{"requests", logCopies(net, since)}, {"seen", net.gSeen}, {"pid", QBProcessId()}};
      } else {
        reply = QBJson{{"requests", logCopies(net, 0)}, {"status", status(net)}};
      }
    } else if (sub == "hosts") {
      reply = QBJson{{"hosts", QBJson(net.gHosts)}, {"more", net.gHostsMore}};
    } else if (sub == "record") {
      if (w.size() > 1 && w[1] == "off") {
        net.gRecording = false;
        written.note(QBRemoveFile(recordingFile()), kRecordingFile);
        net.gQueue.clear();
        net.gQueueBytes = 0;
        reply = QBJson{{"recording", false}};
      } else if (QBMockAll() || QBOffline()) {
        return errorReply(
            "every request is answered in the app and none reaches the network: there is nothing to record");
      } else {
        net.gRecording = true;
        written.note(QBWriteFileWhole(recordingFile(), "on\n"), kRecordingFile);
        reply = QBJson{{"recording", true}};
      }
      if (written.error) reply["saved"] = false;
    } else if (sub == "recorded") {
      reply = recorded(net, sinceFor(w, 1, 2));
    } else if (sub == "fields") {
      std::vector<std::string> f = QBFixtureWords(after(text, 6), 3);
      bool tooDeep = false;
      std::optional<QBJson> paths = f.size() > 2 ? QBParseJSONExact(f[2], tooDeep) : std::nullopt;
      if (tooDeep) return errorReply(kTooDeep, "too_deep");
      if (!paths || !paths->is_array()) return errorReply("fields needs a JSON array of field paths");
      reply = fields(net, sinceFor(f, 0, 1), *paths);
    } else if (sub == "bodies") {
      reply = bodies(net, sinceFor(QBFixtureWords(after(text, 6), 0), 0, 1));
    } else {
      reply = status(net);
    }
  }
  if (written.error) {
    reply["error"] = *written.error;
    QBHook("fixture_write_failed");
  }
  return reply;
}

namespace {

// A patch that can be matched against every request and applied.
bool patchUsable(const QBJson& p) {
  if (!p.is_object() || !p.contains("match") || !p["match"].is_string() || !p.contains("set") ||
      !p["set"].is_object())
    return false;
  for (auto it = p["set"].begin(); it != p["set"].end(); ++it)
    if (QBPatchPathTooDeep(it.key())) return false;
  return true;
}

}  // namespace

void QBFixturesLoad() {
  // Read before anything else runs; the hooks are counted outside gNet. A
  // file of the agent's own that it cannot use is set aside, so that the
  // next start reads none of it again.
  using State = QBStartupFile::State;
  std::vector<QBRule> rules;
  std::vector<const char*> hooks;
  QBStartupFile saved = QBReadStartupFile(rulesFile());
  if (saved.state == State::read && QBValidUTF8(saved.bytes)) {
    rules = QBRulesFromFile(saved.bytes);
    if (!rules.empty()) hooks.push_back("fixtures_saved_loaded");
  } else if (saved.state != State::missing) {
    QBSetAsideFile(rulesFile());
    hooks.push_back("fixtures_saved_set_aside");
  }

  if (auto path = QBEnv("QUOBEL_FIXTURES")) {
    // The driver's own file: never written nor moved.
    QBStartupFile given = QBReadStartupFile(*path);
    QBJson doc;
    if (given.state == State::tooLarge) {
      hooks.push_back("fixtures_too_large");
    } else {
      bool tooDeep = false;
      doc = QBParseJSONExact(given.bytes, tooDeep).value_or(QBJson());
      if (!doc.is_array()) hooks.push_back("fixtures_unreadable");
    }
    if (doc.is_array())
      for (const QBJson& e : doc) {
        if (!e.is_object() || !e.contains("match") || !e["match"].is_string()) continue;
        QBRule r;
        r.match = e["match"].get<std::string>();
        if (!e.contains("body"))
          r.body = "";
        else if (e["body"].is_string())
          r.body = e["body"].get<std::string>();
        else
          r.body = QBJsonText(e["body"]);
        r.status = QBRuleStatus(e.contains("code")     ? integerOf(e["code"])
                                : e.contains("status") ? integerOf(e["status"])
                                                       : 200);
        r.fromEnvironment = true;
        rules.push_back(std::move(r));
      }
    if ((doc.is_array() || doc.is_object()) && !doc.empty()) hooks.push_back("fixtures_loaded");
  }

  // A patch is matched against every request and its paths are walked:
  // one the agent cannot use is not loaded, and its file is set aside with
  // what can be used saved in its place.
  std::vector<QBJson> patches;
  bool patchesSetAside = false;
  QBStartupFile patchFile = QBReadStartupFile(patchesFile());
  if (patchFile.state == State::read) {
    bool tooDeep = false;
    std::optional<QBJson> doc = QBParseJSONExact(patchFile.bytes, tooDeep);
    patchesSetAside = !doc || !doc->is_array();
    if (doc && doc->is_array())
      for (QBJson& p : *doc) {
        if (patchUsable(p))
          patches.push_back(std::move(p));
        else
          patchesSetAside = true;
      }
  } else if (patchFile.state != State::missing) {
    patchesSetAside = true;
  }
  if (patchesSetAside) {
    QBSetAsideFile(patchesFile());
    hooks.push_back("patches_set_aside");
  }
  bool recording = QBFileExists(recordingFile());

  QBNetState& net = QBNet();
  {
    std::lock_guard g(net.gNet);
    for (QBRule& r : rules) net.gRules.push_back(std::move(r));
    for (QBJson& p : patches) net.gPatches.push_back(std::move(p));
    net.gRecording = recording;
    if (patchesSetAside && !net.gPatches.empty()) savePatches(net);
  }
  for (const char* h : hooks) QBHook(h);
}
