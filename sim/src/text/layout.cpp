/*
 * Measures the whole text once, then places it line by line. layOut gets an advance for each
 * UTF-16 unit from shape and the possible line ends from breaks, fills lines greedily and records
 * where each unit starts. These arrays share the text's indexing, so one index works in all of
 * them. Truncation leaves the text alone and rewrites advances instead. Layout's methods answer
 * from the stored lines and arrays without shaping again.
 */
#include "layout.h"

#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace sim::text {

namespace {

bool isNewline(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0x00A0 || isNewline(c); }

const StyledRun* runAt(const std::vector<StyledRun>& runs, int64_t i) {
  for (const StyledRun& r : runs)
    if (i >= r.location && i < r.location + r.length) return &r;
  // An index outside the runs takes the last run's style; null means that there are no runs.
  return runs.empty() ? nullptr : &runs.back();
}

// Advances in points, one per UTF-16 unit, the advance of a cluster on its first unit.
std::vector<double> shape(const std::u16string& text, const std::vector<StyledRun>& runs) {
  // Units in no run, or in one without a usable face, keep an advance of 0.
  std::vector<double> adv(text.size(), 0);
  static std::mutex shaping;  // hb fonts are shared across threads
  std::lock_guard<std::mutex> hold(shaping);
  hb_buffer_t* buf = hb_buffer_create();
  for (const StyledRun& r : runs) {
    if (!r.face || !r.face->shaper || r.length <= 0 || r.face->unitsPerEm <= 0) continue;
    hb_buffer_clear_contents(buf);
    // HarfBuzz gets the whole text with the run's range, so it sees the neighbouring characters
    // and its clusters are indexes into the full text, not into the run.
    hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), unsigned(r.location),
                        int(r.length));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(r.face->shaper, buf, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    double scale = r.size / r.face->unitsPerEm;
    for (unsigned g = 0; g < count; g++) {
      size_t c = info[g].cluster;
      // Glyphs of one cluster add up on its first unit. With 2000 units per em at size 10, an
      // advance of 1000 adds 5 points.
      if (c < adv.size()) adv[c] += pos[g].x_advance * scale;
    }
    // Newlines take no width. The other units of a cluster have advance 0 and get no kerning, so a
    // surrogate pair or ligature is kerned once.
    for (int64_t i = r.location; i < r.location + r.length && size_t(i) < adv.size(); i++) {
      if (isNewline(text[size_t(i)])) adv[size_t(i)] = 0;
      else if (adv[size_t(i)] != 0 || (i == r.location)) adv[size_t(i)] += r.kern;
    }
  }
  hb_buffer_destroy(buf);
  return adv;
}

// Break opportunities after each position: 0 none, 1 allowed, 2 required.
std::vector<int> breaks(const std::u16string& text) {
  std::vector<int> out(text.size() + 1, 0);
  // One iterator per thread: making one loads the rules.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    return U_FAILURE(status) ? nullptr : std::move(made);
  }();
  // Without an iterator a line may break after any unit.
  if (!it) {
    for (size_t i = 1; i <= text.size(); i++) out[i] = 1;
    return out;
  }
  // Aliases the text's buffer instead of copying it; false says that it need not end in a null.
  icu::UnicodeString s(false, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
  it->setText(s);
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
    if (b > 0 && size_t(b) <= text.size()) out[size_t(b)] = it->getRuleStatus() >= UBRK_LINE_HARD ? 2 : 1;
  return out;
}

// Shapes the ellipsis alone with a copy of the run moved to position 0, so its kerning is
// included. Without a usable face the width is 0.
double ellipsisWidth(const StyledRun* r) {
  if (!r || !r->face || !r->face->shaper || r->face->unitsPerEm <= 0) return 0;
  std::u16string dots = u"\u2026";
  std::vector<StyledRun> one{*r};
  one[0].location = 0;
  one[0].length = 1;
  return shape(dots, one)[0];
}

}  // namespace

// Answers for the first line that the range meets, clipped to it: units 15 to 25 on a line of 10
// to 20 give the box of 15 to 20. A range that meets no line gives an empty rectangle.
Rect Layout::bounding(int64_t location, int64_t length) const {
  for (const LineFragment& l : lines) {
    int64_t from = std::max(location, l.location), to = std::min(location + length, l.location + l.length);
    if (to <= from) continue;
    double left = x[size_t(from)], right = left;
    for (int64_t i = from; i < to; i++) right = std::max(right, x[size_t(i)] + advance[size_t(i)]);
    return Rect{{left, l.rect.origin.y}, {right - left, l.rect.size.height}};
  }
  return Rect{};
}

Size Layout::usedSize() const {
  Size s;
  for (const LineFragment& l : lines) {
    s.width = std::max(s.width, l.used.size.width);
    // The last line's bottom edge is the height, so spacing after that line is not counted.
    s.height = l.rect.origin.y + l.rect.size.height;
  }
  return s;
}

Layout layOut(const std::u16string& text, const std::vector<StyledRun>& runs, double width, int64_t maxLines,
              int64_t breakMode) {
  Layout out;
  const int64_t n = int64_t(text.size());
  out.advance = shape(text, runs);
  out.x.assign(size_t(n) + 1, 0);
  if (n == 0) return out;
  std::vector<int> br = breaks(text);
  // Zero, negative, NaN and infinite widths all mean no limit. The negated test is what catches
  // NaN.
  if (!(width > 0) || !std::isfinite(width)) width = 1e7;
  bool wrapChars = breakMode == kBreakByChar;
  double y = 0;
  int64_t start = 0;
  while (start < n) {
    // A maxLines of 0 or less sets no limit.
    bool last = maxLines > 0 && int64_t(out.lines.size()) == maxLines - 1;
    // The end of this line: the furthest break that keeps the ink inside.
    // Widths run on as the line grows; blanks at its end hang past the edge.
    int64_t end = -1;
    // full counts all units, ink only up to the last non-blank one. With 10 points per unit and a
    // width of 25, "ab cd" reaches full 30 but ink 20 at the space, so the line is "ab "; the "c"
    // takes ink to 40 and stops the search.
    double full = 0, ink = 0;
    for (int64_t i = start + 1; i <= n; i++) {
      full += out.advance[size_t(i - 1)];
      if (!isBlank(text[size_t(i - 1)])) ink = full;
      bool opportunity = wrapChars || br[size_t(i)] > 0 || i == n;
      // Tested before the break is accepted, so end never moves to a break whose ink does not fit.
      // The small tolerance absorbs rounding in the summed advances.
      if (ink > width + 1e-6) break;
      if (opportunity) end = i;
      if (br[size_t(i)] == 2 || (i > start && isNewline(text[size_t(i - 1)]))) break;
    }
    // Taking one unit even when it is too wide moves start forward, so the outer loop ends at any
    // width.
    if (end < 0) {
      // A word wider than the line breaks between characters; at least one goes.
      end = start + 1;
      double w = out.advance[size_t(start)];
      while (end < n && !isNewline(text[size_t(end)]) && w + out.advance[size_t(end)] <= width + 1e-6)
        w += out.advance[size_t(end++)];
      // A newline right after the cut joins this line; otherwise it would make an empty line of
      // its own.
      if (end < n && isNewline(text[size_t(end)])) end++;
    }
    bool truncated = false;
    // With word or character wrapping end stays where it is, and the remaining text belongs to no
    // line.
    if (last && end < n) {
      if (breakMode == kBreakTruncateTail) {
        // The rest of the text stays on this line, cut to fit with an ellipsis.
        const StyledRun* r = runAt(runs, end - 1);
        double dots = ellipsisWidth(r);
        int64_t cut = start;
        double w = 0;
        // Fills again from the line's start, now leaving room for the ellipsis: at 10 points each
        // and a width of 45, three units and the dots make 40, and a fourth would make 50.
        while (cut < n && !isNewline(text[size_t(cut)]) && w + out.advance[size_t(cut)] + dots <= width + 1e-6)
          w += out.advance[size_t(cut++)];
        while (cut > start && isBlank(text[size_t(cut - 1)])) cut--;
        for (int64_t i = cut; i < n; i++) out.advance[size_t(i)] = 0;
        // The first hidden unit carries the ellipsis width, so the pen below counts it like any
        // other advance.
        if (cut < n) out.advance[size_t(cut)] = dots;
        end = n;
        truncated = true;
      } else if (breakMode != kBreakByWord && breakMode != kBreakByChar) {
        end = n;  // clipping and the other truncations keep the rest on the line
      }
    }
    double height = 0, spacing = 0;
    double pen = 0, used = 0;
    for (int64_t i = start; i < end; i++) {
      const StyledRun* r = runAt(runs, i);
      if (r) {
        double h = r->face ? r->face->lineHeight(r->size) : r->size * 1.2;
        // The maximum is applied after the minimum, so it wins when the two conflict. The tallest
        // run sets the line's height.
        if (r->minLineHeight > 0) h = std::max(h, r->minLineHeight);
        if (r->maxLineHeight > 0) h = std::min(h, r->maxLineHeight);
        height = std::max(height, h);
        spacing = std::max(spacing, r->lineSpacing);
      }
      out.x[size_t(i)] = pen;
      pen += out.advance[size_t(i)];
      if (!isNewline(text[size_t(i)])) used = pen;
    }
    (void)truncated;
    // Blanks that hang past the edge count as used only up to the width.
    used = std::min(used, width);
    LineFragment line{start, end - start, Rect{{0, y}, {width, height}}, Rect{{0, y}, {used, height}}};
    out.lines.push_back(line);
    y += height + spacing;
    start = end;
    if (maxLines > 0 && int64_t(out.lines.size()) >= maxLines) break;
  }
  // Units past the last line run on from its end, so x has a value for each of them. When all text
  // was placed, this sets just x[n], the right edge of the last unit.
  for (int64_t i = start; i <= n; i++) out.x[size_t(i)] = i > 0 ? out.x[size_t(i - 1)] + out.advance[size_t(i - 1)] : 0;
  return out;
}

}  // namespace sim::text
