// SwiftUI's view debug export read into one record per text SwiftUI draws:
// the styled text rebuilt from the export (fonts, colours, kerning and
// tracking, paragraph styles), its box and the scroll views around it.
// Main thread (it makes platform fonts and colours).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/object.h"
#include "platform/ui_seam.h"

struct QBSwiftText {
  QBObj string;                           // the rebuilt styled text
  QBRect box;                             // in the innermost scroll view's space, else the hosting view's
  std::optional<std::string> fontProblem; // some run's font could not be rebuilt
  QBRect scrollFrame;                     // the innermost scroll view's box, or the null rectangle
  std::vector<QBRect> scrollChain;        // every scroll view's box around the text, outermost first
};

extern const char* const QBSwiftFontProblem;

// Appends the texts under a view record (at most about 2000).
void exportTexts(const QBJson& record, const std::optional<QBRect>& box, const std::vector<QBRect>* chain,
                 std::vector<QBSwiftText>& out);
// The texts of a whole export, in reading order.
std::vector<QBSwiftText> QBSwiftTexts(const QBJson& exportRoot);

// Parts, open for tests.
const QBJson* prop(const QBJson& record, int64_t id);
std::optional<std::pair<double, double>> pairOf(const QBJson& value);
const QBJson* findAttr(const QBJson& attribute, const std::string& name, int depth);
double numberAfter(const std::string& text, const std::string& key);
// Reading order: by y unless within half a point, then by x.
bool QBSwiftTextBefore(const QBSwiftText& a, const QBSwiftText& b);
// The font an export's "NSFont" description names, by family and size;
// none when it names none or only a text style.
QBObj fontFromDescription(const std::string& value);
