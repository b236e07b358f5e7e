/*
 * Converts colours in both directions: platform colours into a hex triple, an alpha and an
 * out-of-range flag for the report, and exported number lists or descriptions back into platform
 * colours. Reading goes through extended sRGB components, which may lie outside 0 to 1 and are
 * clamped only for output. The parsers give null for input they do not recognise.
 */
#include "measure/colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/measure_seam.h"

namespace {

// NaN is caught first because std::clamp would hand it back, and converting it to int is
// undefined.
double clamp01(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }

// Reads a whole part as a decimal number.
std::optional<double> number(const std::string& part) {
  if (part.empty()) return std::nullopt;
  const char* begin = part.c_str();
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  // The number must fill the whole part: "0.5x" is refused, and so are "inf" and "nan".
  if (end != begin + part.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

QBColour colourFromExtended(const std::array<double, 4>& c) {
  QBColour out;
  char hex[8];
  int digits[3];
  for (int i = 0; i < 3; i++) {
    double v = c[size_t(i)];
    // Tested before clamping, with a small tolerance: 1.001 is merely clamped, 1.01 also sets the
    // flag.
    if (std::isfinite(v) && (v < -0.002 || v > 1.002)) out.outside = true;
    // 0.5 gives 127.5, rounded to 128, written as "80".
    digits[i] = int(std::round(clamp01(v) * 255));
  }
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x", digits[0], digits[1], digits[2]);
  out.hex = hex;
  out.alpha = QBRound(clamp01(c[3]), 4);
  return out;
}

std::optional<QBColour> colourOf(const QBObj& cgColor) {
  auto c = QBColorInExtendedSRGB(cgColor);
  if (!c) return std::nullopt;
  return colourFromExtended(*c);
}

std::optional<QBColour> uiColourOf(const QBObj& colour, const QBObj& traits) {
  if (!QBIsUIColor(colour)) return std::nullopt;
  QBObj resolved = traits ? QBResolvedColor(colour, traits) : colour;
  return colourOf(QBUIColorCGColor(resolved));
}

void putColour(QBJson& node, const std::string& channel, const QBColour& colour) {
  node[channel + "Color"] = colour.hex;
  node[channel + "Alpha"] = colour.alpha;
  if (!colour.outside) return;
  QBJson& list = node["outsideSrgb"];
  // A first access creates the entry as null; it becomes a list here, and later channels of the
  // node append to it.
  if (!list.is_array()) list = QBJson::array();
  list.push_back(channel + "Color");
}

QBObj colourFromComponents(const QBJson& value) {
  if (!value.is_array() || value.size() != 4) return nullptr;
  for (const QBJson& v : value)
    if (!v.is_number()) return nullptr;
  return QBColorExtendedSRGB(value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                             value[3].get<double>());
}

QBObj colourFromDescription(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\n\r"), e = text.find_last_not_of(" \t\n\r");
  if (b == std::string::npos) return nullptr;
  std::string trimmed = text.substr(b, e - b + 1);
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    // Splits at every single blank, so two in a row leave an empty part, which number() refuses.
    size_t blank = trimmed.find(' ', at);
    parts.push_back(trimmed.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
    if (blank == std::string::npos) break;
    at = blank + 1;
  }
  if (parts.size() < 2) return nullptr;
  std::vector<double> n;
  for (size_t i = 1; i < parts.size(); i++) {
    auto v = number(parts[i]);
    if (!v) return nullptr;
    n.push_back(*v);
  }
  const std::string& space = parts[0];
  // The name and the number count must both fit: "UIExtendedSRGBColorSpace 1 0 0 1" is read as
  // red, while the same name with 2 numbers gives null.
  bool srgb = space.find("SRGB") != std::string::npos || space.find("sRGB") != std::string::npos ||
              space == "UIDeviceRGBColorSpace";
  if (srgb && n.size() == 4) return QBColorExtendedSRGB(n[0], n[1], n[2], n[3]);
  if (space.find("P3") != std::string::npos && n.size() == 4) return QBColorDisplayP3(n[0], n[1], n[2], n[3]);
  if (space.find("Gray") != std::string::npos && n.size() == 2) return QBColorExtendedGray(n[0], n[1]);
  return nullptr;
}
