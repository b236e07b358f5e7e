// The seam for rebuilding SwiftUI's exported texts as platform styled text:
// fonts by name or text style, paragraph styles, and a styled text built run
// by run. Main thread; nothing here raises; none when the platform cannot.
#pragma once

#include <optional>
#include <string>

#include "platform/object.h"

// The platform font for a descriptor with the name (or, when the name is
// empty, the text style as its UI usage) at the size; none when neither is
// given or the platform has no such font. Variation axes the platform cannot
// apply are left out.
QBObj QBFontForDescriptor(const std::string& name, const std::string& textStyle, double size);
// +[UIFont fontWithName:size:]; the platform's fallback when the name is unknown.
QBObj QBFontNamed(const std::string& name, double size);
// -fontName; "" when none.
std::string QBFontName(const QBObj& font);

struct QBParagraphAttributes {
  double lineSpacing = 0, lineHeightMultiple = 0, minLineHeight = 0, maxLineHeight = 0;
  std::optional<int64_t> alignment;  // 0 left, 1 centre, 2 right, 3 justified, 4 natural; none: the default
};
QBObj QBMakeParagraphStyle(const QBParagraphAttributes& attrs);

// The attributes of one run; none or unset fields are not set.
struct QBRunAttributes {
  QBObj font, foreground, background, paragraph;
  std::optional<double> kern, tracking;
};
// A new empty mutable styled text.
QBObj QBNewStyledText();
// Appends the characters (UTF-8) with the run's attributes.
void QBStyledAppend(const QBObj& text, const std::string& characters, const QBRunAttributes& run);
// Sets the run's attributes over a range (UTF-16 units) of the text.
void QBStyledSet(const QBObj& text, int64_t location, int64_t length, const QBRunAttributes& run);
// The text's length in UTF-16 units; its characters as UTF-8.
int64_t QBStyledLength(const QBObj& text);
std::string QBStyledString(const QBObj& text);
// A copy of the plain characters as a styled text with no attributes.
QBObj QBStyledFromString(const std::string& characters);
