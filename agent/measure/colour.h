// Colours as the measure reports them: an sRGB hex triple, an alpha and
// whether the colour lies outside sRGB; and the two readers of exported
// colour data (component lists and textual descriptions). Main thread.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/object.h"

struct QBColour {
  std::string hex;     // "#rrggbb", each channel clamped to [0, 1]
  double alpha = 1;    // clamped, 4 decimals
  bool outside = false;  // a channel before clamping is below -0.002 or above 1.002
};

// The record of extended sRGB components (red, green, blue, alpha).
QBColour colourFromExtended(const std::array<double, 4>& c);
// A graphics colour; none when it cannot be converted into extended sRGB.
std::optional<QBColour> colourOf(const QBObj& cgColor);
// A UI colour, resolved for the traits first when given; anything that is
// not a UI colour gives none.
std::optional<QBColour> uiColourOf(const QBObj& colour, const QBObj& traits);
// channel + "Color" and channel + "Alpha" on the node; channel + "Color"
// joins "outsideSrgb" when the colour lies outside sRGB.
void putColour(QBJson& node, const std::string& channel, const QBColour& colour);
// A list of exactly 4 numbers: extended sRGB red, green, blue, alpha.
QBObj colourFromComponents(const QBJson& value);
// "SPACE n n n n" (sRGB spellings or UIDeviceRGBColorSpace, P3) or
// "SPACE n n" (Gray); none for anything else.
QBObj colourFromDescription(const std::string& text);
