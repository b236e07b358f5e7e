/*
 * Rounds doubles, narrows JSON numbers to int64_t and parses JSON text, keeping no state between
 * calls. QBParseJSONBounded scans with QBJsonWithinDepth first, so the parser never sees input
 * past the depth limit.
 */
#include "core/json.h"

#include <cmath>

double QBRound(double value, int decimals) {
  if (!std::isfinite(value)) return 0;
  double scale = std::pow(10.0, decimals);
  double r = std::round(value * scale) / scale;  // std::round rounds halves away from zero
  // Scaling can overflow a finite value: 1e307 at 2 decimals becomes infinite and gives 0.
  return std::isfinite(r) ? r : 0;
}

std::optional<int64_t> QBJsonInteger(const QBJson& v) {
  // Tested first: is_number_integer also holds for unsigned values, and 2^63 read as int64_t would
  // turn negative.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (!v.is_number_float()) return std::nullopt;
  double d = std::trunc(v.get<double>());
  // 2^63 is exact in a double; every double below it in magnitude fits.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return int64_t(d);
}

bool QBJsonWithinDepth(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is ignored, since a negative count would let later text nest
      // past maxDepth.
      --depth;
    }
  }
  return true;
}

std::optional<QBJson> QBParseJSONBounded(std::string_view text, bool& tooDeep) {
  tooDeep = !QBJsonWithinDepth(text);
  if (tooDeep) return std::nullopt;
  // The last argument turns exceptions off, so a syntax error yields a discarded value.
  QBJson v = QBJson::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}
