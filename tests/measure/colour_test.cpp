// Colours as the measure reports them: conversion of platform colours in
// each colour space, dynamic colours for light and dark traits, and the two
// readers of exported colour data.
#include <gtest/gtest.h>

#include "measure/colour.h"
#include "platform/measure_seam.h"
#include "sim/runtime.h"
#include "sim/ui/toolkit.h"
#include "target/stage.h"

namespace {

using qbstage::cls;
using sim::Id;
using sim::send;

// Checks the conversion of simulated UIColor objects into the record the measure reports (hex,
// alpha, outside flag) and the two readers that rebuild a colour from a description string or a
// list of numbers. colour() sends a class selector to UIColor, and the result goes through
// uiColourOf; the readers' results take the same path, so both are judged by the same hex and
// alpha. Each test builds a Stage before it makes its first colour.
Id colour(const char* selector, const sim::Args& args = {}) { return send(cls("UIColor"), selector, args).asObject(); }

TEST(MeasureColour, ConversionTable) {
  qbstage::Stage st;
  struct Case {
    const char* name;
    Id colour;
    const char* hex;
    double alpha;
    // True when a component lies beyond 0 to 1 in sRGB by more than a small tolerance; the hex
    // then holds the clamped colour.
    bool outside;
  };
  Id dynamic = colour("labelColor");
  Id dark = send(cls("UITraitCollection"), "traitCollectionWithUserInterfaceStyle:", {sim::kStyleDark}).asObject();
  Id light = send(cls("UITraitCollection"), "traitCollectionWithUserInterfaceStyle:", {sim::kStyleLight}).asObject();
  // Components are clamped, then rounded to the nearest of 255 steps: 0.5 * 255 = 127.5 becomes
  // 128, which is 80 in hex.
  const Case cases[] = {
      {"opaque white", colour("whiteColor"), "#ffffff", 1, false},
      {"half red rounds up", colour("colorWithRed:green:blue:alpha:", {0.5, 0.0, 0.0, 1.0}), "#800000", 1, false},
      {"alpha to 4 decimals", colour("colorWithRed:green:blue:alpha:", {0.0, 0.0, 1.0, 0.123456}), "#0000ff", 0.1235, false},
      {"extended sRGB beyond 1", colour("colorWithRed:green:blue:alpha:", {1.2, 0.5, -0.1, 1.0}), "#ff8000", 1, true},
      {"within the tolerance", colour("colorWithRed:green:blue:alpha:", {1.001, 0.0, -0.001, 1.0}), "#ff0000", 1, false},
      {"P3 pure red", colour("colorWithDisplayP3Red:green:blue:alpha:", {1.0, 0.0, 0.0, 1.0}), "#ff0000", 1, true},
      {"P3 white stays white", colour("colorWithDisplayP3Red:green:blue:alpha:", {1.0, 1.0, 1.0, 1.0}), "#ffffff", 1, false},
      {"gray", colour("colorWithWhite:alpha:", {0.5, 0.25}), "#808080", 0.25, false},
      {"alpha clamped", colour("colorWithRed:green:blue:alpha:", {0.0, 0.0, 0.0, 1.7}), "#000000", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = uiColourOf(c.colour, nullptr);
    // An empty record has to end the test here, since the next lines dereference it.
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->hex, c.hex);
    EXPECT_DOUBLE_EQ(rec->alpha, c.alpha);
    EXPECT_EQ(rec->outside, c.outside);
  }
  // The second argument is the trait collection a dynamic colour is resolved against, so one
  // colour object gives two records.
  auto inDark = uiColourOf(dynamic, dark), inLight = uiColourOf(dynamic, light);
  ASSERT_TRUE(inDark && inLight);
  EXPECT_EQ(inDark->hex, "#ffffff");
  EXPECT_EQ(inLight->hex, "#000000");
  EXPECT_FALSE(uiColourOf(dark, nullptr)) << "a trait collection is not a colour";
  EXPECT_FALSE(colourOf(nullptr));
}

TEST(MeasureColour, P3RedLiesBeyondSRGB) {
  qbstage::Stage st;
  Id red = colour("colorWithDisplayP3Red:green:blue:alpha:", {1.0, 0.0, 0.0, 1.0});
  auto c = QBColorInExtendedSRGB(QBUIColorCGColor(red));
  ASSERT_TRUE(c);
  // The table above accepts 1.001 and -0.001 as inside, so the components must lie farther out
  // than that.
  EXPECT_GT((*c)[0], 1.002);
  EXPECT_LT((*c)[1], -0.002) << "the transfer curve is mirrored below 0";
  QBJson node = QBJson::object();
  // The second argument is the prefix of the keys written: "fill" gives fillColor, and a colour
  // outside sRGB also adds that key to outsideSrgb. The white border adds no entry.
  putColour(node, "fill", *uiColourOf(red, nullptr));
  putColour(node, "border", *uiColourOf(colour("whiteColor"), nullptr));
  EXPECT_EQ(node["fillColor"], "#ff0000");
  EXPECT_EQ(node["outsideSrgb"], QBJson::array({"fillColor"}));
  EXPECT_EQ(node["borderAlpha"], 1.0);
}

TEST(MeasureColour, Descriptions) {
  qbstage::Stage st;
  struct Case {
    const char* text;
    const char* hex;  // nullptr: none
    double alpha;
  };
  // A known space name, one blank, then the components with alpha last. Blanks around the whole
  // are dropped, but a second blank after the name, a wrong count or a number with trailing
  // letters refuses the text.
  const Case cases[] = {
      {"UIExtendedSRGBColorSpace 1 0 0 1", "#ff0000", 1},
      {"  kCGColorSpaceSRGB 0 0.5 0 0.5 ", "#008000", 0.5},
      {"UIDeviceRGBColorSpace 0 0 1 1", "#0000ff", 1},
      {"UIExtendedGrayColorSpace 0.5 1", "#808080", 1},
      {"UIDisplayP3ColorSpace 1 1 1 1", "#ffffff", 1},
      {"kCGColorSpaceDeviceRGB 1 0 0", nullptr, 0},
      {"UIExtendedSRGBColorSpace 1x 0 0 1", nullptr, 0},
      {"UIExtendedSRGBColorSpace 1 0 0", nullptr, 0},
      {"UIExtendedSRGBColorSpace  1 0 0 1", nullptr, 0},
      {"UIExtendedGrayColorSpace", nullptr, 0},
      {"", nullptr, 0},
      {"Lab 1 2 3 4", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QBObj made = colourFromDescription(c.text);
    if (!c.hex) {
      EXPECT_FALSE(made);
      continue;
    }
    auto rec = uiColourOf(made, nullptr);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->hex, c.hex);
    EXPECT_DOUBLE_EQ(rec->alpha, c.alpha);
  }
}

TEST(MeasureColour, ComponentLists) {
  qbstage::Stage st;
  auto rec = uiColourOf(colourFromComponents(QBJson::array({0, 1, 0, 0.5})), nullptr);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->hex, "#00ff00");
  EXPECT_EQ(rec->alpha, 0.5);
  // Exactly four numbers are taken: three, five, a digit in quotes, a bare string and null are
  // each refused.
  for (const QBJson& bad : {QBJson::array({1, 0, 0}), QBJson::array({1, 0, "0", 1}), QBJson::array({1, 0, 0, 1, 1}),
                            QBJson("1 0 0 1"), QBJson()}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(colourFromComponents(bad));
  }
}

}  // namespace
