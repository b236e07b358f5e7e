// Text keys of the measure: colour and spans, the typeface as a design tool
// names it, size, letter spacing (with the font's own tracking), line
// pitch and the lines as laid out again; and scroll position keys. Main thread.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "platform/object.h"

struct QBTextBox {
  double x = 0, y = 0, width = 0, height = 0;  // window points
};

// The node's text keys; `own` tells that the box is the text's own (SwiftUI
// text), false for labels, fields and views.
void putText(QBJson& node, QBJson& unmeasured, const QBObj& attributed, const QBObj& defaultColour,
             const QBObj& defaultFont, const QBObj& traits, bool own, int64_t maxLines, const QBTextBox& box,
             int64_t lineBreakMode, double scale);
// A label with non-empty text: "textBounds" and the text keys.
void putLabelText(QBJson& node, QBJson& unmeasured, const QBObj& label, const QBObj& traits, double scale);
void putScroll(QBJson& node, const QBObj& scrollView, double scale);
// The first shown label under the view (4 levels deep) whose text is the placeholder.
QBObj placeholderLabel(const QBObj& view, const std::string& placeholder, int depth);

// The largest line height of the text's fonts; the system font of 17 points
// stands in for stretches without one (0 for what is no styled text).
double lineOf(const QBObj& attributed);

// The family a design tool names: "SF Pro", "SF Pro Rounded", "SF Mono",
// "New York" for the system designs, else the font's own family (or name).
std::string typefaceFamily(const std::string& name, const std::string& family);
// 100 to 900 from the weight trait and the bold trait.
int typefaceWeight(double weightTrait, bool bold);
// The tracking in points a "trak" table gives at a point size; 0 when the
// table is unusable.
double trakTracking(const std::optional<std::string>& table, int64_t unitsPerEm, double pointSize);
