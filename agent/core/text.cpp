#include "core/text.h"

#include <unicode/utf8.h>

#include <charconv>
#include <cmath>

namespace {

// Walks the text code point by code point; calls step(units, endOffset) and
// stops when it returns false.
template <class Step>
void walk(std::string_view s, Step step) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, n = int32_t(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    int units = (c >= 0x10000) ? 2 : 1;  // ill-formed bytes read as U+FFFD
    if (!step(units, i)) return;
  }
}

}  // namespace

bool QBValidUTF8(std::string_view bytes) {
  // The offsets below are 32-bit, so longer input is turned down before its size is narrowed.
  if (bytes.size() > size_t(INT32_MAX)) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t i = 0, n = int32_t(bytes.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

int64_t QBUtf16Length(std::string_view utf8) {
  int64_t total = 0;
  walk(utf8, [&](int units, int32_t) {
    total += units;
    return true;
  });
  return total;
}

std::string QBUtf16Prefix(std::string_view utf8, int64_t units) {
  int64_t used = 0;
  size_t end = 0;
  walk(utf8, [&](int u, int32_t next) {
    // A surrogate pair is kept whole or left out: "a" and then a code point above U+FFFF, cut to 2
    // units, gives "a", since 1 + 2 > 2.
    if (used + u > units) return false;
    used += u;
    end = size_t(next);
    return true;
  });
  return std::string(utf8.substr(0, end));
}

std::string QBCutText(std::string_view utf8, int64_t n) {
  if (QBUtf16Length(utf8) <= n) return std::string(utf8);
  // The ellipsis comes on top of n, so a cut text can reach n + 1 units.
  return QBUtf16Prefix(utf8, n) + "\u2026";
}

std::string QBLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string QBTrimBlanks(std::string_view text) {
  size_t b = text.find_first_not_of(" \t");
  // Empty or all-blank text ends here; substr would throw on npos.
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool QBStartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool QBContains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool QBEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<double> QBPlainNumber(std::string_view w) {
  if (w.empty() || w.size() > 400) return std::nullopt;
  size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
  size_t digits = 0, dots = 0;
  for (size_t k = i; k < w.size(); k++) {
    if (w[k] >= '0' && w[k] <= '9') digits++;
    else if (w[k] != '.' || ++dots > 1) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  const char* from = w.data() + (w[0] == '+' ? 1 : 0);
  double v = 0;
  auto [end, err] = std::from_chars(from, w.data() + w.size(), v, std::chars_format::fixed);
  if (err != std::errc() || end != w.data() + w.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}
