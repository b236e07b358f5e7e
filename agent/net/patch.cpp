#include "net/patch.h"

#include <algorithm>

#include "net/capture.h"
#include "net/json_text.h"
#include "core/text.h"

namespace {

constexpr int64_t kShownCut = 200;

std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    out.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return out;
    start = dot + 1;
  }
}

// An array index written exactly as its integer is: "0", "7", "-1"; not
// "01", "+1", "-0" or "x". Out-of-range texts give an index no array has.
std::optional<int64_t> indexOf(const std::string& s) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  if (i == s.size() || !std::all_of(s.begin() + long(i), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (s[i] == '0' && (s.size() > i + 1 || i == 1)) return std::nullopt;
  if (s.size() - i > 18) return i == 1 ? -1 : INT64_MAX;
  return std::stoll(s);
}

// One field: stores the value and gives the old one's display, or gives why not.
QBJson applyField(QBJson& doc, const std::string& path, const QBJson& value) {
  auto failed = [&](const char* why) { return QBJson{{"field", path}, {"why", why}}; };
  if (QBPatchPathTooDeep(path)) return failed("too_deep");
  std::vector<std::string> segs = segments(path);
  for (const std::string& s : segs)
    if (s.empty()) return failed("empty_segment");
  QBJson* at = &doc;
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    const std::string& s = segs[i];
    if (at->is_object()) {
      QBJson& member = (*at)[s];
      if (member.is_null()) member = QBJson::object();
      if (!member.is_object() && !member.is_array()) return failed("not_an_object");
      at = &member;
    } else if (at->is_array()) {
      std::optional<int64_t> index = indexOf(s);
      if (!index) return failed("not_an_index");
      if (*index < 0 || *index >= int64_t(at->size())) return failed("index_out_of_range");
      QBJson& element = (*at)[size_t(*index)];
      if (!element.is_object() && !element.is_array()) return failed("not_an_object");
      at = &element;
    } else {
      return failed("not_an_object");
    }
  }
  const std::string& last = segs.back();
  QBJson real;
  if (at->is_object()) {
    auto it = at->find(last);
    real = it == at->end() ? QBJson(nullptr) : QBJson(QBJsonTextCut(*it, kShownCut));
    (*at)[last] = value;
  } else if (at->is_array()) {
    std::optional<int64_t> index = indexOf(last);
    if (!index) return failed("not_an_index");
    if (*index < 0 || *index >= int64_t(at->size())) return failed("index_out_of_range");
    QBJson& element = (*at)[size_t(*index)];
    real = QBJsonTextCut(element, kShownCut);
    element = value;
  } else {
    return failed("not_an_object");
  }
  return QBJson{{"field", path}, {"real", real}, {"patched", QBJsonTextCut(value, kShownCut)}};
}

}  // namespace

std::optional<QBBytes> applyPatches(const QBBytes* body, const std::optional<std::string>& contentType,
                                    const std::vector<QBJson>& patches, QBJson& outcome) {
  if (!body) {
    outcome["patch_skipped"] = "no_body";
    return std::nullopt;
  }
  if (contentType && !QBTextualType(contentType)) {
    outcome["patch_skipped"] = "not_json";
    return std::nullopt;
  }
  if (int64_t(body->size()) > QB_BODY_MAX) {
    outcome["patch_skipped"] = "too_large";
    return std::nullopt;
  }
  bool tooDeep = false;
  std::optional<QBJson> doc = QBParseJSONExact(*body, tooDeep);
  if (tooDeep) {
    outcome["patch_skipped"] = "too_deep";
    return std::nullopt;
  }
  if (!doc || (!doc->is_object() && !doc->is_array())) {
    outcome["patch_skipped"] = "not_json";
    return std::nullopt;
  }
  QBJson patched = QBJson::array(), failed = QBJson::array();
  for (const QBJson& patch : patches) {
    auto set = patch.find("set");
    if (set == patch.end() || !set->is_object()) continue;
    for (auto it = set->begin(); it != set->end(); ++it) {
      QBJson result = applyField(*doc, it.key(), it.value());
      (result.contains("why") ? failed : patched).push_back(std::move(result));
    }
  }
  if (!patched.empty()) outcome["patched"] = patched;
  if (!failed.empty()) outcome["patch_skipped"] = failed;
  if (patched.empty()) return std::nullopt;
  try {
    return QBJsonWrite(*doc);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool QBPatchPathTooDeep(const std::string& path) {
  return size_t(std::count(path.begin(), path.end(), '.')) + 1 > QB_PATCH_PATH_MAX;
}

int64_t QBPatchedCount(const QBJson& logEntry) {
  auto it = logEntry.find("patched");
  return (it != logEntry.end() && it->is_array()) ? int64_t(it->size()) : 0;
}
