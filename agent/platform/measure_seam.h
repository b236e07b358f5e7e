// The seam for the measure: what views and layers draw (colours, borders,
// clipping, compositing), colours and their spaces, styled text with its
// fonts, and the text system's layout. Main thread; nothing here raises.
// Every function answers none, empty, false or zero when the object is none
// or does not answer the operation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/guard_seam.h"   // QBIsFirstResponder
#include "platform/object.h"
#include "platform/target_seam.h"  // QBClipsToBounds, QBTextFieldPlaceholder
#include "platform/ui_seam.h"

// --- views and layers ---
// The bundle path of the image the object's class comes from; "" when unknown.
std::string QBClassBundlePath(const QBObj& obj);
bool QBLayerMasksToBounds(const QBObj& layer);
QBObj QBViewBackgroundColor(const QBObj& view);  // a UI colour
QBObj QBTraitCollection(const QBObj& view);
QBObj QBLayerBackgroundColor(const QBObj& layer);  // a graphics colour
QBObj QBLayerBorderColor(const QBObj& layer);      // a graphics colour
double QBLayerBorderWidth(const QBObj& layer);
// -compositingFilter is not none.
bool QBLayerHasCompositingFilter(const QBObj& layer);
QBInsets QBSafeAreaInsets(const QBObj& view);
QBObj QBInputAccessoryView(const QBObj& responder);
// The current locale's identifier; "" when none.
std::string QBLocaleIdentifier();

// --- labels, text fields, text views ---
QBObj QBLabelAttributedText(const QBObj& label);
QBObj QBLabelTextColor(const QBObj& label);
QBObj QBLabelFont(const QBObj& label);
int64_t QBLabelNumberOfLines(const QBObj& label);
int64_t QBLabelLineBreakMode(const QBObj& label);
// -textRectForBounds:limitedToNumberOfLines:.
QBRect QBLabelTextRect(const QBObj& label, const QBRect& bounds, int64_t lines);
std::string QBTextFieldText(const QBObj& field);
QBObj QBTextFieldAttributedText(const QBObj& field);
QBObj QBTextFieldFont(const QBObj& field);
QBObj QBTextFieldTextColor(const QBObj& field);
QBRect QBTextFieldTextRect(const QBObj& field, const QBRect& bounds);  // -textRectForBounds:
QBObj QBTextFieldLeftView(const QBObj& field);
QBObj QBTextFieldRightView(const QBObj& field);
std::string QBTextViewText(const QBObj& textView);
QBObj QBTextViewAttributedText(const QBObj& textView);
QBObj QBTextViewFont(const QBObj& textView);
QBObj QBTextViewTextColor(const QBObj& textView);
QBInsets QBTextContainerInset(const QBObj& textView);
double QBLineFragmentPadding(const QBObj& textView);

// --- colours: a UI colour resolves for a trait collection; a graphics
// colour converts into extended sRGB (CGColorCreateCopyByMatchingToColorSpace,
// default intent). The makers answer none when the platform cannot. ---
bool QBIsUIColor(const QBObj& obj);
QBObj QBResolvedColor(const QBObj& uiColor, const QBObj& traits);
QBObj QBUIColorCGColor(const QBObj& uiColor);
// Red, green, blue and alpha in extended sRGB; none when the conversion
// fails or gives fewer than 4 components.
std::optional<std::array<double, 4>> QBColorInExtendedSRGB(const QBObj& cgColor);
QBObj QBColorExtendedSRGB(double r, double g, double b, double a);
QBObj QBColorDisplayP3(double r, double g, double b, double a);
QBObj QBColorExtendedGray(double white, double a);

// --- styled text: runs of equal attributes, as the text enumerates them;
// indices in UTF-16 units ---
struct QBParagraph {
  double minLineHeight = 0, maxLineHeight = 0, lineSpacing = 0;
};
struct QBTextRun {
  int64_t location = 0, length = 0;
  QBObj foreground, background, font;  // none when the run has no such attribute
  bool foregroundSet = false;          // the run names a foreground colour (of any kind)
  double kern = 0;                     // the kerning attribute
  double tracking = 0;                 // the sum of both tracking attributes
  std::optional<QBParagraph> paragraph;
};
struct QBStyledText {
  std::u16string text;
  std::vector<QBTextRun> runs;
};
// None when the object is not a styled text.
std::optional<QBStyledText> QBReadStyledText(const QBObj& attributed);
// A styled text of plain text with a font (none: no font attribute).
QBObj QBMakeStyledText(const std::string& text, const QBObj& font);

// --- fonts ---
struct QBFontFacts {
  std::string name, family;  // "" when absent
  double size = 0;
  double weight = 0;  // the weight trait
  bool bold = false;  // the bold symbolic trait
  double lineHeight = 0;
  int64_t unitsPerEm = 0;
};
// +[UIFont systemFontOfSize:].
QBObj QBSystemFont(double size);
// None when the object is not a font.
std::optional<QBFontFacts> QBReadFont(const QBObj& font);
// The font's raw table by its four-letter tag (CTFontCopyTable); none when absent.
std::optional<std::string> QBFontTable(const QBObj& font, const std::string& tag);

// --- the text system's layout: a copy of the text, every stretch without a
// font given the default font, laid out in a container of the width and an
// unbounded height with no line fragment padding ---
struct QBLineFragment {
  int64_t location = 0, length = 0;  // characters
  QBRect rect, used;
};
struct QBTextLayout {
  QBObj storage;  // the laid-out text storage (it holds its layout manager), for glyph boxes
  std::vector<QBLineFragment> lines;
};
QBTextLayout QBLayOutText(const QBObj& attributed, const QBObj& defaultFont, double width, int64_t maxLines,
                          int64_t lineBreakMode);
// The box of the glyphs of a character range, in container coordinates.
QBRect QBGlyphBounds(const QBTextLayout& layout, int64_t location, int64_t length);
