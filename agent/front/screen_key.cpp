#include "front/screen_key.h"

#include <optional>

namespace {

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
bool isAsciiCapital(char c) { return c >= 'A' && c <= 'Z'; }

// The text after one leading "Module." segment when what follows starts
// with a capital letter; none otherwise.
std::optional<std::string> withoutFirstSegment(const std::string& text) {
  size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size()) return std::nullopt;
  if (!isAsciiCapital(text[dot + 1])) return std::nullopt;
  return text.substr(dot + 1);
}

bool sameUnderSegments(const std::string& a, const std::string& b, const std::optional<std::string>& sa,
                       const std::optional<std::string>& sb) {
  return (sa && *sa == b) || (sb && *sb == a) || (sa && sb && *sa == *sb);
}

bool isString(const QBJson& o, const char* key) { return o.is_object() && o.contains(key) && o[key].is_string(); }

}  // namespace

std::string QBSwiftModuleName(const std::string& executable) {
  // One "_" per character that is not kept; a multi-byte UTF-8 sequence is
  // one character.
  std::string out;
  for (size_t i = 0; i < executable.size(); ++i) {
    char c = executable[i];
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    if (keep) out += c;
    else if (!continuation) out += '_';
  }
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(0, "_");
  return out;
}

std::string QBRouteKeyWithoutModule(const std::string& key, const std::string& module) {
  if (module.empty()) return key;
  std::string prefix = "route:" + module + ".";
  if (startsWith(key, prefix) && key.size() > prefix.size()) return "route:" + key.substr(prefix.size());
  return key;
}

std::string QBKeyWithoutModule(const std::string& key, const std::string& module) {
  if (startsWith(key, "route:")) return QBRouteKeyWithoutModule(key, module);
  if (module.empty()) return key;
  std::string prefix = module + ".";
  if (startsWith(key, prefix) && key.size() > prefix.size()) return key.substr(prefix.size());
  return key;
}

bool QBSameRouteKey(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!startsWith(a, "route:") || !startsWith(b, "route:")) return false;
  std::string ra = a.substr(6), rb = b.substr(6);
  return sameUnderSegments(ra, rb, withoutFirstSegment(ra), withoutFirstSegment(rb));
}

bool QBSameScreenKey(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (startsWith(a, "route:") || startsWith(b, "route:")) return QBSameRouteKey(a, b);
  if (a.find_first_of(":/") != std::string::npos || b.find_first_of(":/") != std::string::npos) return false;
  auto segmentOf = [](const std::string& k) -> std::optional<std::string> {
    if (k.empty() || !(k[0] == '_' || isAsciiCapital(k[0]))) return std::nullopt;
    return withoutFirstSegment(k);
  };
  return sameUnderSegments(a, b, segmentOf(a), segmentOf(b));
}

bool QBScreenNamed(const QBJson& screen, const std::string& name) {
  for (const char* field : {"key", "presented_key"}) {
    if (!isString(screen, field)) continue;
    std::string k = screen[field].get<std::string>();
    if (k == name || QBSameScreenKey(k, name)) return true;
  }
  constexpr std::string_view kStackRoot = "stack-root:";
  if (!startsWith(name, kStackRoot) || !isString(screen, "source") || screen["source"] != "stack_root") return false;
  std::string digits = name.substr(kStackRoot.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!screen.contains("stack") || !screen["stack"].is_number()) return false;
  // Numbers compare: leading zeros do not matter.
  size_t first = digits.find_first_not_of('0');
  std::string value = first == std::string::npos ? "0" : digits.substr(first);
  if (value.size() > 19) return false;
  double stack = screen["stack"].get<double>();
  if (screen["stack"].is_number_integer()) return std::to_string(screen["stack"].get<int64_t>()) == value;
  return std::to_string(static_cast<uint64_t>(stack)) == value && double(static_cast<uint64_t>(stack)) == stack;
}
