/*
 * Keeps numbers finite and nesting bounded: the parser runs only on text that one pass without
 * recursion has found shallow enough.
 */
#include "core/json.h"

#include <cmath>

double QBRound(double value, int decimals) {
  if (!std::isfinite(value)) return 0;
  double scale = std::pow(10.0, decimals);
  double r = std::round(value * scale) / scale;  // std::round rounds halves away from zero
  // The product can overflow: 1e308 at 2 decimals becomes infinity and returns 0.
  return std::isfinite(r) ? r : 0;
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
      --depth;
    }
  }
  return true;
}

std::optional<QBJson> QBParseJSONBounded(std::string_view text, bool& tooDeep) {
  tooDeep = !QBJsonWithinDepth(text);
  if (tooDeep) return std::nullopt;
  // The last argument turns parse exceptions off; bad text gives a discarded value.
  QBJson v = QBJson::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}
