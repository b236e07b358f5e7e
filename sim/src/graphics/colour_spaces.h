// Colour spaces of the graphics layer and the colour matching between them.
// Private to the stand-in.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace sim::graphics {

enum class Space { extendedSRGB = 0, displayP3 = 1, extendedGray = 2 };

// The graphics layer's name of a space ("kCGColorSpaceDisplayP3", ...), and
// the UI colour's description prefix ("UIDisplayP3ColorSpace", ...).
const char* spaceName(Space s);
const char* uiSpaceName(Space s);
// None for a name the graphics layer does not know.
std::optional<Space> spaceNamed(const std::string& name);

// Components (red, green, blue, alpha; gray uses red as its white) matched
// into extended sRGB: the transfer curves are extended to negative values
// (mirrored) and beyond 1, so colours outside sRGB keep their direction.
std::array<double, 4> toExtendedSRGB(Space from, const std::array<double, 4>& c);

}  // namespace sim::graphics
