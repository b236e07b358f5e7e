/*
 * Turns styled text, labels and scroll views into keys of a measure node. putText does the main
 * work: the longest run stands for the whole text and gives its colour, font and spacing, other
 * runs show up only as spans, and the text is laid out again to find its lines and their pitch.
 * What cannot be read is explained under a key in unmeasured instead. putLabelText works out where
 * a label's text sits and hands that box to putText, while the font helpers turn raw font facts
 * into design tool terms.
 */
#include "measure/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <unicode/unistr.h>

#include "measure/box.h"
#include "measure/colour.h"
#include "platform/front_seam.h"
#include "platform/measure_seam.h"
#include "platform/ui_seam.h"

namespace {

// The UTF-8 text of UTF-16 units [from, to); an unpaired surrogate becomes
// U+FFFD, so the reply stays valid JSON.
std::string utf8(const std::u16string& s, size_t from, size_t to) {
  // Only the end is clamped; a start at or past it gives an empty string, so callers may pass
  // ranges that overrun the text.
  to = std::min(to, s.size());
  if (from >= to) return {};
  std::string out;
  // The false says that the slice is not NUL-terminated. ICU reads the units in place without
  // copying, so s has to outlive this temporary.
  icu::UnicodeString(false, s.data() + from, int32_t(to - from)).toUTF8String(out);
  return out;
}

// Each blank here is a single UTF-16 unit, so lines can be trimmed unit by unit from both ends.
bool blank(char16_t c) {
  return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Big-endian read with no bounds check: callers make sure that at + 4 fits. The uint8_t casts stop
// bytes above 0x7F from being sign-extended where char is signed.
uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}
uint16_t be16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }

// Weight traits in ascending order; index i stands for weight (i + 1) * 100, so 0 at index 3 is
// 400 and 0.4 at index 6 is 700.
constexpr double kWeights[9] = {-0.8, -0.6, -0.4, 0, 0.23, 0.3, 0.4, 0.56, 0.62};
constexpr double kSystemSize = 17;

// The largest line height of the text's fonts; the system font of 17
// points stands in for stretches without one.
double lineOf(const QBStyledText& text, double systemLine) {
  // A text without runs gives 0; a run whose font cannot be read counts with systemLine.
  double best = 0;
  for (const QBTextRun& r : text.runs) {
    auto f = QBReadFont(r.font);
    best = std::max(best, f ? f->lineHeight : systemLine);
  }
  return best;
}

}  // namespace

double lineOf(const QBObj& attributed) {
  auto styled = QBReadStyledText(attributed);
  if (!styled) return 0;
  auto system = QBReadFont(QBSystemFont(kSystemSize));
  return lineOf(*styled, system ? system->lineHeight : kSystemSize * 1.2);
}

// The order of the tests matters: New York names are caught first, then fonts outside the system
// designs leave with their own family, and only system names are searched for a design. Family
// "Menlo" stays "Menlo"; a name starting with ".SF" that contains "Mono" becomes "SF Mono".
std::string typefaceFamily(const std::string& n, const std::string& f) {
  auto starts = [](const std::string& s, const char* p) { return s.rfind(p, 0) == 0; };
  auto contains = [](const std::string& s, const char* p) { return s.find(p) != std::string::npos; };
  bool system = starts(n, ".SF") || starts(n, ".AppleSystem") || starts(f, ".AppleSystem") || starts(f, ".SF");
  if (starts(n, ".NewYork") || starts(f, ".NewYork")) return "New York";
  if (!system) return f.empty() ? n : f;
  if (contains(n, "Rounded") || contains(f, "Rounded")) return "SF Pro Rounded";
  if (contains(n, "Mono") || contains(f, "Mono")) return "SF Mono";
  if (contains(n, "Serif") || contains(n, "NewYork")) return "New York";
  return "SF Pro";
}

// Takes the nearest entry of kWeights, the lighter one on a tie. The bold trait counts only when
// the weight trait says nothing (about 0): 0 with bold gives 700, but 0.3 with bold stays 600.
int typefaceWeight(double w, bool bold) {
  if (std::isnan(w)) w = 0;
  int nearest = 0;
  for (int i = 1; i < 9; i++)
    if (std::fabs(kWeights[i] - w) < std::fabs(kWeights[nearest] - w)) nearest = i;
  if (bold && nearest <= 5 && std::fabs(w) < 0.01) return 700;
  return (nearest + 1) * 100;
}

double trakTracking(const std::optional<std::string>& table, int64_t unitsPerEm, double p) {
  if (!table || table->size() < 12 || unitsPerEm == 0) return 0;
  const std::string& t = *table;
  // Offsets in the table count from its start, and each is checked against the size before it is
  // followed; a bad one yields 0 or skips the track.
  size_t horiz = be16(t, 6);
  if (horiz == 0 || horiz + 8 > t.size()) return 0;
  size_t tracks = be16(t, horiz), sizes = be16(t, horiz + 2);
  size_t sizeTable = be32(t, horiz + 4);
  // Summed in 64 bits so that a large offset cannot wrap around and pass the check.
  if (sizes == 0 || uint64_t(sizeTable) + 4 * uint64_t(sizes) > t.size()) return 0;
  // At most 64 sizes are read; a larger point size takes the value of the last one read.
  size_t n = std::min<size_t>(sizes, 64);
  std::vector<double> at(n);
  // Sizes are signed 16.16 fixed point, hence the division by 65536. The search below relies on
  // them ascending.
  for (size_t i = 0; i < n; i++) at[i] = int32_t(be32(t, sizeTable + 4 * i)) / 65536.0;
  for (size_t k = 0; k < tracks; k++) {
    size_t entry = horiz + 8 + 8 * k;
    if (entry + 8 > t.size()) break;
    // Only track 0, the normal one, is used.
    if (int32_t(be32(t, entry)) != 0) continue;
    size_t values = be16(t, entry + 6);
    if (values + 2 * n > t.size()) continue;
    auto value = [&](size_t i) { return double(int16_t(be16(t, values + 2 * i))); };
    double v;
    if (p <= at[0]) {
      v = value(0);
    } else if (p >= at[n - 1]) {
      v = value(n - 1);
    } else {
      // Interpolates between the two neighbouring sizes. With 0 units at 12 points and -40 at 20,
      // 17 points gives -25 units; at 2000 units per em that is -25 * 17 / 2000 = -0.2125 points.
      size_t hi = 1;
      while (hi < n && at[hi] < p) hi++;
      double lo = at[hi - 1], up = at[hi];
      v = up > lo ? value(hi - 1) + (value(hi) - value(hi - 1)) * (p - lo) / (up - lo) : value(hi);
    }
    return v * p / double(unitsPerEm);
  }
  return 0;
}

// Leaves node and unmeasured alone when there is no text. An unreadable font ends the work early,
// with the text, colour and spans already written. The new layout gets half a point more than the
// box's width, so a line that overshoots by less does not wrap.
void putText(QBJson& node, QBJson& unmeasured, const QBObj& attributed, const QBObj& defaultColour,
             const QBObj& defaultFont, const QBObj& traits, bool own, int64_t maxLines, const QBTextBox& box,
             int64_t lineBreakMode, double scale) {
  auto styled = QBReadStyledText(attributed);
  if (!styled || styled->text.empty()) return;
  const std::u16string& text = styled->text;
  node["text"] = utf8(text, 0, text.size());
  // One run without attributes stands in, so that runs[0] exists and the default colour and font
  // apply.
  if (styled->runs.empty()) {
    QBTextRun whole;
    whole.length = int64_t(text.size());
    styled->runs.push_back(whole);
  }
  // Points into styled->runs, which must not change from here on. On equal lengths the first run
  // wins.
  const QBTextRun* main = &styled->runs[0];
  for (const QBTextRun& r : styled->runs)
    if (r.length > main->length) main = &r;

  // Colour of the main run, then the stretches that differ from it.
  QBObj mainColourObj = main->foregroundSet ? main->foreground : defaultColour;
  // The default colour applies only where the run sets no foreground; one that is set but is no
  // plain colour is reported as such, not replaced.
  std::optional<QBColour> mainColour = uiColourOf(mainColourObj, traits);
  if (mainColour) {
    putColour(node, "text", *mainColour);
  } else if (main->foregroundSet || mainColourObj) {
    unmeasured["textColor"] = "the text's colour is not a plain colour";
  } else {
    unmeasured["textColor"] = "the text names no colour";
  }
  QBJson spans = QBJson::array();
  for (const QBTextRun& r : styled->runs) {
    std::optional<QBColour> c = uiColourOf(r.foregroundSet ? r.foreground : defaultColour, traits);
    std::optional<QBColour> bg = uiColourOf(r.background, traits);
    // Without a readable main colour no run can differ from it, and spans then come from
    // backgrounds alone.
    bool differs = mainColour && c && c->hex != mainColour->hex;
    bool background = bg && bg->alpha > 0;
    if (!differs && !background) continue;
    QBJson span{{"start", r.location}, {"end", r.location + r.length},
                {"text", utf8(text, size_t(r.location), size_t(r.location + r.length))}};
    if (differs) span["color"] = c->hex;
    if (background) span["background"] = bg->hex;
    // Neighbouring runs join only when both carry a colour and a background and both match: 0 to 3
    // and 3 to 5 become 0 to 5. Runs split by some other attribute thus read as one span.
    if (!spans.empty()) {
      QBJson& prev = spans.back();
      if (prev["end"] == span["start"] && prev.contains("color") && prev.contains("background") &&
          span.contains("color") && span.contains("background") && prev["color"] == span["color"] &&
          prev["background"] == span["background"]) {
        prev["end"] = span["end"];
        prev["text"] = prev["text"].get<std::string>() + span["text"].get<std::string>();
        continue;
      }
    }
    spans.push_back(std::move(span));
  }
  node["textSpans"] = std::move(spans);

  QBObj fontObj = main->font ? main->font : defaultFont;
  std::optional<QBFontFacts> font = QBReadFont(fontObj);
  if (!font) {
    for (const char* k : {"typeface", "typeMetrics", "lines"}) unmeasured[k] = "the text's font could not be read";
    return;
  }
  node["resolvedTypeface"] = {{"family", typefaceFamily(font->name, font->family)},
                              {"weight", typefaceWeight(font->weight, font->bold)},
                              {"font", font->name}};
  double trak = trakTracking(QBFontTable(fontObj, "trak"), font->unitsPerEm, font->size);
  QBJson metrics{{"fontSize", QBRound(font->size, 2)},
                 {"letterSpacing", QBRound(main->kern + main->tracking + trak, 4)}};
  // Equal minimum and maximum line heights fix the pitch, so it needs no measuring and is known
  // even for one line: 22 with a line spacing of 4 gives 26.
  bool explicitHeight = false;
  if (main->paragraph && main->paragraph->minLineHeight > 0 &&
      std::fabs(main->paragraph->maxLineHeight - main->paragraph->minLineHeight) <= 0.01) {
    metrics["lineHeight"] = QBRound(main->paragraph->minLineHeight + main->paragraph->lineSpacing, 2);
    explicitHeight = true;
  }

  // The text laid out again in the box's width.
  QBTextLayout layout = QBLayOutText(attributed, fontObj, box.width + 0.5, maxLines, lineBreakMode);
  QBJson lines = QBJson::array();
  std::vector<double> tops;
  for (const QBLineFragment& f : layout.lines) {
    size_t from = size_t(std::max<int64_t>(0, f.location)), to = std::min(text.size(), size_t(f.location + f.length));
    size_t b = from, e = to;
    while (b < e && blank(text[b])) b++;
    while (e > b && blank(text[e - 1])) e--;
    // The used width can include blanks at the line's end. When there are blanks to trim, the
    // right edge comes from the glyphs up to the last visible one; a wholly blank line keeps the
    // used width.
    double right = f.used.origin.x + f.used.size.width;
    if (e > b && (e - b) < (to - from)) {
      QBRect g = QBGlyphBounds(layout, int64_t(from), int64_t(e - from));
      right = g.origin.x + g.size.width;
    }
    lines.push_back({{"start", int64_t(from)},
                     {"end", int64_t(to)},
                     {"text", utf8(text, from, to)},
                     {"line", int64_t(lines.size())},
                     {"left", px(box.x + f.used.origin.x, scale)},
                     {"right", px(box.x + right, scale)}});
    tops.push_back(f.rect.origin.y);
  }
  if (lines.empty()) {
    unmeasured["lines"] = "the text could not be laid out again";
  } else {
    node["textLines"] = std::move(lines);
  }

  if (!explicitHeight) {
    size_t n = tops.size();
    if (n < 2) {
      unmeasured["lineHeight"] = "one line: no line pitch";
    } else if (own) {
      auto system = QBReadFont(QBSystemFont(kSystemSize));
      double largest = lineOf(*styled, system ? system->lineHeight : kSystemSize * 1.2);
      // A box of n lines is n - 1 pitches plus one line height rounded up to whole pixels. At
      // scale 3 a line of 20.29 takes 61 pixels, 20.33 points; a box of 64.33 with 3 lines leaves
      // 44, a pitch of 22. The 0.01 keeps rounding noise from adding a pixel.
      double pitch = (box.height - std::ceil(scale * largest - 0.01) / scale) / double(n - 1);
      double laid = (tops[n - 1] - tops[0]) / double(n - 1);
      // A pitch too small for the font, or far from the new layout's, means that the line count is
      // wrong, so the lines already written are withdrawn too.
      if (pitch > 0.8 * font->size && std::fabs(pitch - laid) < font->size) {
        metrics["lineHeight"] = QBRound(pitch, 2);
      } else {
        const char* s = "the text's height does not hold the lines it was laid out in again";
        unmeasured["lineHeight"] = s;
        unmeasured["lines"] = s;
        node.erase("textLines");
      }
    } else {
      // The box of a label or view may be taller than its text, so the pitch comes from the line
      // tops of the new layout.
      metrics["lineHeight"] = QBRound((tops[n - 1] - tops[0]) / double(n - 1), 2);
    }
  }
  node["typeMetrics"] = std::move(metrics);
}

void putLabelText(QBJson& node, QBJson& unmeasured, const QBObj& label, const QBObj& traits, double scale) {
  QBObj attributed = QBLabelAttributedText(label);
  auto styled = QBReadStyledText(attributed);
  if (!styled || styled->text.empty()) return;
  QBRect bounds = QBViewBounds(label);
  int64_t lines = QBLabelNumberOfLines(label);
  QBRect textRect = QBLabelTextRect(label, bounds, lines);
  QBRect own = bounds;
  own.size.height = textRect.size.height;
  // Centres the text's height in the label: 20 points of text in a height of 40 start 10 down.
  // Left edge and width stay the label's, as the lines wrap in its full width.
  own.origin.y = bounds.origin.y + (bounds.size.height - textRect.size.height) / 2;
  QBRect inWindow = QBConvertRectToWindow(label, own);
  node["textBounds"] = pxBox(inWindow, scale);
  putText(node, unmeasured, attributed, QBLabelTextColor(label), QBLabelFont(label), traits, false, lines,
          {inWindow.origin.x, inWindow.origin.y, inWindow.size.width, inWindow.size.height},
          QBLabelLineBreakMode(label), scale);
}

void putScroll(QBJson& node, const QBObj& scrollView, double scale) {
  QBInsets in = QBAdjustedContentInset(scrollView);
  QBSize content = QBContentSize(scrollView);
  QBRect bounds = QBViewBounds(scrollView);
  QBPoint offset = QBContentOffset(scrollView);
  // Content plus insets less the visible height: 1000 + 50 + 34 - 800 leaves 284 to scroll. Adding
  // the top inset to the offset makes the resting place 0, and the value is not clamped, so it can
  // pass either end during a bounce.
  double rangeY = content.height + in.top + in.bottom - bounds.size.height;
  double rangeX = content.width + in.left + in.right - bounds.size.width;
  QBJson vertical{{"axis", "y"}, {"value", px(offset.y + in.top, scale)}, {"max", px(std::max(0.0, rangeY), scale)}};
  QBJson horizontal{{"axis", "x"}, {"value", px(offset.x + in.left, scale)}, {"max", px(std::max(0.0, rangeX), scale)}};
  // Vertical is the default, even when nothing scrolls; horizontal takes "scroll" only when it is
  // the sole axis with range, and goes to "scrollX" when both have some.
  if (rangeX > 0.5 && !(rangeY > 0.5)) {
    node["scroll"] = std::move(horizontal);
  } else {
    node["scroll"] = std::move(vertical);
    if (rangeX > 0.5) node["scrollX"] = std::move(horizontal);
  }
}

// Searches depth first, so a match deep in an early subview beats a later sibling. A hidden or
// nearly transparent view is skipped with all it holds; a depth of 1 looks at direct subviews
// only.
QBObj placeholderLabel(const QBObj& view, const std::string& placeholder, int depth) {
  if (depth <= 0) return nullptr;
  for (const QBObj& sub : QBSubviews(view)) {
    if (QBIsHidden(sub) || QBAlpha(sub) < 0.01) continue;
    if (QBIsKindOf(sub, "UILabel")) {
      auto styled = QBReadStyledText(QBLabelAttributedText(sub));
      if (styled && utf8(styled->text, 0, styled->text.size()) == placeholder) return sub;
    }
    if (QBObj found = placeholderLabel(sub, placeholder, depth - 1)) return found;
  }
  return nullptr;
}
