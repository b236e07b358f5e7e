/*
 * Converts colours to extended sRGB and translates spaces to and from their names. Extended sRGB
 * passes through and gray is copied to three channels. Display P3 is decoded to linear light,
 * multiplied by a matrix and encoded again, because the matrix holds only for linear values. Alpha
 * is passed on unchanged.
 */
#include "colour_spaces.h"

#include <cmath>

namespace sim::graphics {

namespace {

// The sRGB curve (Display P3 shares it), mirrored below 0.
double decode(double v) {
  double a = std::fabs(v);
  // For 0.5 this gives ((0.5 + 0.055) / 1.055)^2.4, about 0.214. The absolute value matters: pow
  // of a negative base with a fractional exponent is NaN.
  double lin = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
  return std::copysign(lin, v);
}

double encode(double v) {
  double a = std::fabs(v);
  double enc = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
  return std::copysign(enc, v);
}

// Linear Display P3 to linear sRGB, both with the D65 white point.
constexpr double kP3ToSRGB[3][3] = {
    {1.2249401, -0.2249404, 0.0000000},
    {-0.0420569, 1.0420571, 0.0000000},
    {-0.0196376, -0.0786361, 1.0982735},
};

}  // namespace

const char* spaceName(Space s) {
  switch (s) {
    case Space::displayP3: return "kCGColorSpaceDisplayP3";
    case Space::extendedGray: return "kCGColorSpaceExtendedGray";
    default: return "kCGColorSpaceExtendedSRGB";
  }
}

const char* uiSpaceName(Space s) {
  switch (s) {
    case Space::displayP3: return "UIDisplayP3ColorSpace";
    case Space::extendedGray: return "UIExtendedGrayColorSpace";
    default: return "UIExtendedSRGBColorSpace";
  }
}

std::optional<Space> spaceNamed(const std::string& name) {
  // Comparing with spaceName keeps both directions in step; the UI names are not accepted.
  for (Space s : {Space::extendedSRGB, Space::displayP3, Space::extendedGray})
    if (name == spaceName(s)) return s;
  return std::nullopt;
}

std::array<double, 4> toExtendedSRGB(Space from, const std::array<double, 4>& c) {
  switch (from) {
    case Space::extendedGray:
      // Extended gray carries the sRGB curve: its white is each channel.
      return {c[0], c[0], c[0], c[3]};
    case Space::displayP3: {
      // P3 red (1, 0, 0) becomes linear (1.225, -0.042, -0.020) and comes out as about (1.093,
      // -0.227, -0.150); nothing is clamped.
      double lin[3] = {decode(c[0]), decode(c[1]), decode(c[2])};
      std::array<double, 4> out{0, 0, 0, c[3]};
      for (int i = 0; i < 3; i++)
        out[size_t(i)] = encode(kP3ToSRGB[i][0] * lin[0] + kP3ToSRGB[i][1] * lin[1] + kP3ToSRGB[i][2] * lin[2]);
      return out;
    }
    default:
      return c;
  }
}

}  // namespace sim::graphics
