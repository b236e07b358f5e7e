// Real text layout for the stand-in's text system: HarfBuzz shapes each run
// with its face, ICU's line-break iterator finds the break opportunities,
// and lines are filled greedily to a width, with a line limit, word or
// character wrapping and tail truncation. Private to the stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fonts.h"
#include "sim/runtime.h"

namespace sim::text {

// One run of the text as the layout sees it.
struct StyledRun {
  int64_t location = 0, length = 0;  // UTF-16 units
  std::shared_ptr<const Face> face;
  double size = 17;
  double kern = 0;  // points added after each character
  double lineSpacing = 0, minLineHeight = 0, maxLineHeight = 0;
};

struct LineFragment {
  int64_t location = 0, length = 0;  // characters of the line (glyphs map one to one)
  Rect rect;                         // the whole line: container width, line height
  Rect used;                         // the part the glyphs use (trailing blanks included)
};

// Line break modes, as the platform numbers them.
inline constexpr int64_t kBreakByWord = 0, kBreakByChar = 1, kBreakClip = 2, kBreakTruncateHead = 3,
                         kBreakTruncateTail = 4, kBreakTruncateMiddle = 5;

struct Layout {
  std::vector<LineFragment> lines;
  std::vector<double> x;  // per UTF-16 unit: its left edge within its line; x[n] ends the text
  std::vector<double> advance;  // per UTF-16 unit (0 for units hidden by truncation)
  // The box of the glyphs of a character range, in container coordinates.
  Rect bounding(int64_t location, int64_t length) const;
  Size usedSize() const;
};

Layout layOut(const std::u16string& text, const std::vector<StyledRun>& runs, double width, int64_t maxLines,
              int64_t breakMode);

}  // namespace sim::text
