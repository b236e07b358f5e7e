#include "core/json.h"

#include <cmath>

double QBRound(double value, int decimals) {
  if (!std::isfinite(value)) return 0;
  double scale = std::pow(10.0, decimals);
  double r = std::round(value * scale) / scale;  // std::round rounds halves away from zero
  return std::isfinite(r) ? r : 0;
}
