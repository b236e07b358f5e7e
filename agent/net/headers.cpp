#include "net/headers.h"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/regex.h"
#include "core/text.h"

namespace {

constexpr size_t kKeptPairsMax = 64;
constexpr size_t kDroppedMax = 64;
constexpr int64_t kHeaderCharsMax = 8192;
constexpr int64_t kValueMax = 1024;
constexpr int64_t kDroppedNameMax = 256;

const std::array<const char*, 5> kAlwaysRemoved = {"authorization", "proxy-authorization", "cookie", "set-cookie",
                                                   "x-amz-security-token"};

// Built on first use and kept for the process.
const QBRegex& secretName() {
  static const QBRegex* p = new QBRegex(
      "(^|[-_])(api[-_]?key|key|token|secret|signature|sig|session|auth|password|passwd|credential|csrf|xsrf)s?($|[-_])",
      UREGEX_CASE_INSENSITIVE);
  return *p;
}

// A code point of UTF-8 text at i (U+FFFD for a bad sequence) and its length.
UChar32 codePointAt(std::string_view s, size_t i, size_t& len) {
  if (uint8_t(s[i]) < 0x80) {
    len = 1;
    return UChar32(uint8_t(s[i]));
  }
  UChar32 c = 0;
  int32_t at = int32_t(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, int32_t(s.size()), c);
  len = size_t(at) - i;
  return c < 0 ? 0xFFFD : c;
}

// A word character as the regular expressions' \b sees it.
bool wordChar(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (c == 0x200C || c == 0x200D || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(c);
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK ||
         t == U_DECIMAL_DIGIT_NUMBER || t == U_CONNECTOR_PUNCTUATION;
}

UChar32 folded(UChar32 c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

bool base64urlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool credentialChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == '/' || c == '=' || c == '-';
}

// eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\. in one pass: the class excludes
// ".", so within one run of class characters only its first "eyJ" needs a
// look (it leaves the longest rest), and each run is looked at once.
bool hasWebToken(std::string_view s) {
  size_t n = s.size(), i = 0;
  while (i < n) {
    if (!base64urlChar(s[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && base64urlChar(s[end])) ++end;
    size_t e = s.substr(i, end - i).find("eyJ");
    if (e != std::string_view::npos && end - (i + e + 3) >= 4 && end < n && s[end] == '.') {
      size_t second = end + 1, stop = second;
      while (stop < n && base64urlChar(s[stop])) ++stop;
      if (stop - second >= 4 && stop < n && s[stop] == '.') return true;
    }
    i = end;
  }
  return false;
}

// \b(bearer|basic|token)\s+[A-Za-z0-9._~+/=-]{8,}, ignoring case as the
// regular expressions do (case folding, so U+017F matches "s"). Linear: a
// keyword is followed by one run of blanks, and eight characters settle it.
bool hasCredential(std::string_view s) {
  static const char* kWords[] = {"bearer", "basic", "token"};
  size_t n = s.size();
  bool afterWord = false;
  for (size_t i = 0; i < n;) {
    size_t len = 0;
    UChar32 c = codePointAt(s, i, len);
    if (!afterWord) {
      for (const char* w : kWords) {
        size_t at = i;
        const char* k = w;
        while (*k && at < n) {
          size_t l = 0;
          if (folded(codePointAt(s, at, l)) != UChar32(*k)) break;
          at += l;
          ++k;
        }
        if (*k) continue;
        size_t blanks = 0;
        while (at < n) {
          size_t l = 0;
          UChar32 b = codePointAt(s, at, l);
          if (b < 0x80 ? !(b == ' ' || (b >= '\t' && b <= '\r'))
                       : !u_hasBinaryProperty(b, UCHAR_WHITE_SPACE))
            break;
          at += l;
          ++blanks;
        }
        if (blanks == 0) continue;
        size_t run = 0;
        while (at < n && run < 8) {
          size_t l = 0;
          UChar32 r = codePointAt(s, at, l);
          // Ignoring case, the class also holds what folds into it (U+017F, U+212A).
          if (r < 0x80 ? !credentialChar(char(r)) : !credentialChar(char(u_foldCase(r, U_FOLD_CASE_DEFAULT) & 0x7F)) ||
                                                        u_foldCase(r, U_FOLD_CASE_DEFAULT) >= 0x80)
            break;
          at += l;
          ++run;
        }
        if (run >= 8) return true;
      }
    }
    // As the expressions' \b does, combining and format characters are
    // looked through to the character before them.
    if (c < 0x80 || (!u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) && u_charType(c) != U_FORMAT_CHAR))
      afterWord = wordChar(c);
    i += len;
  }
  return false;
}

// Cheap screens: every pattern needs one of these words, so most headers
// never reach the regular expressions.
bool mentionsAny(const std::string& lower, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (QBContains(lower, w)) return true;
  return false;
}

int64_t textLength(const QBJson& v) { return v.is_string() ? QBUtf16Length(v.get_ref<const std::string&>()) : 0; }

std::string percentDecoded(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(char(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

}  // namespace

bool QBSecretName(const std::string& name) {
  std::string lower = QBLowerASCII(name);
  if (!mentionsAny(lower, {"key", "token", "secret", "sig", "session", "auth", "passw", "credential", "csrf", "xsrf"}))
    return false;
  return secretName().find(name);
}

bool QBSecretValue(const std::string& value) { return hasWebToken(value) || hasCredential(value); }

namespace {

// The walk of QBSafeHeaders, one pair at a time.
class SafeWalk {
 public:
  // False once the walk has stopped: this pair and every later one are
  // neither kept nor listed as dropped.
  bool add(const std::string& name, const std::string& text) {
    if (name.empty()) return true;
    std::string lower = QBLowerASCII(name);
    bool always = std::find(kAlwaysRemoved.begin(), kAlwaysRemoved.end(), lower) != kAlwaysRemoved.end();
    if (always || QBSecretName(name)) {
      std::string shown = QBUtf16Length(name) > kDroppedNameMax ? QBUtf16Prefix(name, kDroppedNameMax) : name;
      if (dropped.size() < kDroppedMax && std::find(dropped.begin(), dropped.end(), QBJson(shown)) == dropped.end())
        dropped.push_back(shown);
      return true;
    }
    std::string value = QBSecretValue(text) ? std::string("[redacted]") : text;
    if (QBUtf16Length(value) > kValueMax) value = QBUtf16Prefix(value, kValueMax - 1) + "\u2026";
    int64_t weight = QBUtf16Length(name) + QBUtf16Length(value);
    if (kept.size() >= kKeptPairsMax || total_ + weight > kHeaderCharsMax) {
      cut = true;
      return false;
    }
    kept.push_back(QBJson::array({name, std::move(value)}));
    total_ += weight;
    return true;
  }

  QBJson kept = QBJson::array(), dropped = QBJson::array();
  bool cut = false;

 private:
  int64_t total_ = 0;
};

// The fields' indexes in name order, ignoring case (names equal but for case
// in their own order).
std::vector<size_t> nameOrder(const QBHeaderFieldList& fields) {
  std::vector<std::string> lower;
  lower.reserve(fields.size());
  for (const auto& f : fields) lower.push_back(QBLowerASCII(f.first));
  std::vector<size_t> order(fields.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (lower[a] != lower[b]) return lower[a] < lower[b];
    return fields[a].first < fields[b].first;
  });
  return order;
}

QBHeaderFieldList fieldsOf(const QBJson& headerMap) {
  QBHeaderFieldList fields;
  if (headerMap.is_object())
    for (auto it = headerMap.begin(); it != headerMap.end(); ++it)
      if (it.value().is_string()) fields.emplace_back(it.key(), it.value().get<std::string>());
  return fields;
}

}  // namespace

QBJson QBHeaderPairs(const QBJson& headerMap) {
  QBJson pairs = QBJson::array();
  QBHeaderFieldList fields = fieldsOf(headerMap);
  for (size_t i : nameOrder(fields)) pairs.push_back(QBJson::array({fields[i].first, fields[i].second}));
  return pairs;
}

QBJson QBSafeHeaders(const QBJson& pairs) {
  SafeWalk walk;
  if (pairs.is_array())
    for (const QBJson& e : pairs) {
      if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_string()) continue;
      if (!walk.add(e[0].get_ref<const std::string&>(), e[1].get_ref<const std::string&>())) break;
    }
  QBJson out = {{"headers", std::move(walk.kept)}, {"dropped", std::move(walk.dropped)}};
  if (walk.cut) out["cut"] = true;
  return out;
}

std::optional<QBJson> QBWithHeaderFields(std::optional<QBJson> side, const QBHeaderFieldList& fields) {
  if (!side && fields.empty()) return std::nullopt;
  QBJson out = side ? std::move(*side) : QBJson{{"type", nullptr}, {"size", 0}, {"text", ""}};
  SafeWalk walk;
  for (size_t i : nameOrder(fields))
    if (!walk.add(fields[i].first, fields[i].second)) break;
  out["headers"] = std::move(walk.kept);
  if (!walk.dropped.empty()) out["dropped"] = std::move(walk.dropped);
  if (walk.cut) out["headers_cut"] = true;
  return out;
}

std::optional<QBJson> QBWithHeaders(const std::optional<QBJson>& side, const QBJson& headerMap) {
  return QBWithHeaderFields(side, fieldsOf(headerMap));
}

int64_t QBSideWeight(const QBJson& side) {
  if (!side.is_object()) return 0;
  int64_t w = 0;
  if (auto it = side.find("text"); it != side.end()) w += textLength(*it);
  if (auto it = side.find("raw_b64"); it != side.end()) w += textLength(*it);
  if (auto it = side.find("headers"); it != side.end() && it->is_array())
    for (const QBJson& pair : *it)
      if (pair.is_array())
        w += (pair.size() > 0 ? textLength(pair[0]) : 0) + (pair.size() > 1 ? textLength(pair[1]) : 0) + 6;
  if (auto it = side.find("dropped"); it != side.end() && it->is_array())
    for (const QBJson& name : *it) w += textLength(name) + 3;
  return w;
}

QBJson QBPatchedHeaders(const QBJson& headerMap, int64_t patched) {
  if (patched == 0) return headerMap;
  QBJson out = QBJson::object();
  if (headerMap.is_object())
    for (auto it = headerMap.begin(); it != headerMap.end(); ++it) {
      std::string lower = QBLowerASCII(it.key());
      if (lower == "content-length" || lower == "content-encoding" || lower == "x-quobel-patched") continue;
      out[it.key()] = it.value();
    }
  out["X-Quobel-Patched"] = std::to_string(patched);
  return out;
}

std::string QBRedactURL(const std::string& url) {
  size_t fragment = url.find('#');
  std::string head = url.substr(0, fragment);
  std::string tail = fragment == std::string::npos ? "" : url.substr(fragment);

  // The password of a user part: scheme://user:password@host
  if (size_t scheme = head.find("://"); scheme != std::string::npos) {
    size_t authStart = scheme + 3;
    size_t authEnd = head.find_first_of("/?", authStart);
    if (authEnd == std::string::npos) authEnd = head.size();
    size_t at = head.rfind('@', authEnd - 1);
    if (at != std::string::npos && at >= authStart && authEnd > authStart) {
      size_t colon = head.find(':', authStart);
      if (colon != std::string::npos && colon < at && at > colon + 1)
        head = head.substr(0, colon + 1) + "[redacted]" + head.substr(at);
    }
  }

  size_t q = head.find('?');
  if (q == std::string::npos) return head + tail;
  std::string out = head.substr(0, q + 1);
  std::string query = head.substr(q + 1);
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    std::string param = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = param.find('=');
    if (eq != std::string::npos && eq + 1 < param.size() && QBSecretName(percentDecoded(param.substr(0, eq))))
      param = param.substr(0, eq + 1) + "[redacted]";
    out += param;
    if (amp == std::string::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out + tail;
}
