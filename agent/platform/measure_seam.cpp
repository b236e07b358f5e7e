/*
 * Answers what views, colours, fonts and styled text look like by sending selectors through ask
 * and turning the loosely typed results into plain structs, numbers and handles. Most functions
 * are a single send; the longer ones split attributed text into runs, collect font facts or lay
 * text out. Text ranges count UTF-16 units, which is why strings are converted before a range is
 * built from their size. QBLayOutText returns the text storage it built, and QBGlyphBounds goes
 * through that storage to reach the same layout again.
 */
#include "platform/measure_seam.h"

#include "platform/sim_glue.h"
#include "sim/runtime.h"

namespace {

using qbsim::ask;
using qbsim::id;
using qbsim::obj;

// Converts UTF-8 to UTF-16 so that sizes and indices match those of NSString. The lead byte gives
// the sequence length, and each following byte adds six bits.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The mask keeps only the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask
    // 0x0F, so cp starts at 2, becomes 0x82 and ends as 0x20AC.
    if (len > 1) cp = c & (0x7F >> len);
    // A sequence cut off by the end of the string is shortened here, so the loop below does not
    // read past the last byte.
    if (i + len > s.size()) len = s.size() - i;
    for (size_t k = 1; k < len; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // A stray continuation byte, or a lead byte with nothing after it, becomes the replacement
    // character.
    if (len == 1 && c >= 0x80) cp = 0xFFFD;
    // Code points above 0xFFFF take two units. 0x1F600 leaves 0xF600 after the subtraction, which
    // gives the pair D83D DE00 and so counts as 2 in every range.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

QBRect rectOf(const sim::Value& v) { return qbsim::rect(v.asRect()); }
QBInsets insetsOf(const sim::Value& v) {
  sim::Insets i = v.asInsets();
  return {i.top, i.left, i.bottom, i.right};
}
// An NSRange travels as a two-element list, location then length; the blocks below unpack ranges
// in the same order.
sim::Value range(int64_t loc, int64_t len) { return sim::List{loc, len}; }
bool kind(const QBObj& o, const char* cls) { return o && sim::isKindOf(id(o), cls); }

// The pointer refers into the dictionary, so it is valid only while that dictionary lives and is
// not changed.
const sim::Value* attr(const sim::Dict& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

}  // namespace

// --- views and layers ---

std::string QBClassBundlePath(const QBObj& o) {
  sim::Class* c = o ? sim::classOf(id(o)) : nullptr;
  return c ? c->bundlePath() : std::string();
}
bool QBLayerMasksToBounds(const QBObj& l) { return ask(l, "masksToBounds").asBool(); }
QBObj QBViewBackgroundColor(const QBObj& v) { return obj(ask(v, "backgroundColor")); }
QBObj QBTraitCollection(const QBObj& v) { return obj(ask(v, "traitCollection")); }
QBObj QBLayerBackgroundColor(const QBObj& l) { return obj(ask(l, "backgroundColor")); }
QBObj QBLayerBorderColor(const QBObj& l) { return obj(ask(l, "borderColor")); }
double QBLayerBorderWidth(const QBObj& l) { return ask(l, "borderWidth").asDouble(); }
bool QBLayerHasCompositingFilter(const QBObj& l) { return !ask(l, "compositingFilter").isNil(); }
QBInsets QBSafeAreaInsets(const QBObj& v) { return insetsOf(ask(v, "safeAreaInsets")); }
QBObj QBInputAccessoryView(const QBObj& r) { return obj(ask(r, "inputAccessoryView")); }
std::string QBLocaleIdentifier() {
  sim::Value locale = ask(qbsim::classObject("NSLocale"), "currentLocale");
  sim::Value ident = ask(locale.asObject(), "localeIdentifier");
  return ident.isString() ? ident.asString() : std::string();
}

// --- labels, text fields, text views ---

QBObj QBLabelAttributedText(const QBObj& l) { return obj(ask(l, "attributedText")); }
QBObj QBLabelTextColor(const QBObj& l) { return obj(ask(l, "textColor")); }
QBObj QBLabelFont(const QBObj& l) { return obj(ask(l, "font")); }
int64_t QBLabelNumberOfLines(const QBObj& l) { return ask(l, "numberOfLines").asInt(); }
int64_t QBLabelLineBreakMode(const QBObj& l) { return ask(l, "lineBreakMode").asInt(); }
QBRect QBLabelTextRect(const QBObj& l, const QBRect& bounds, int64_t lines) {
  return rectOf(ask(l, "textRectForBounds:limitedToNumberOfLines:", {qbsim::rect(bounds), lines}));
}
std::string QBTextFieldText(const QBObj& f) {
  sim::Value t = ask(f, "text");
  return t.isString() ? t.asString() : std::string();
}
QBObj QBTextFieldAttributedText(const QBObj& f) { return obj(ask(f, "attributedText")); }
QBObj QBTextFieldFont(const QBObj& f) { return obj(ask(f, "font")); }
QBObj QBTextFieldTextColor(const QBObj& f) { return obj(ask(f, "textColor")); }
QBRect QBTextFieldTextRect(const QBObj& f, const QBRect& bounds) {
  return rectOf(ask(f, "textRectForBounds:", {qbsim::rect(bounds)}));
}
QBObj QBTextFieldLeftView(const QBObj& f) { return obj(ask(f, "leftView")); }
QBObj QBTextFieldRightView(const QBObj& f) { return obj(ask(f, "rightView")); }
std::string QBTextViewText(const QBObj& t) {
  sim::Value v = ask(t, "text");
  return v.isString() ? v.asString() : std::string();
}
QBObj QBTextViewAttributedText(const QBObj& t) { return obj(ask(t, "attributedText")); }
QBObj QBTextViewFont(const QBObj& t) { return obj(ask(t, "font")); }
QBObj QBTextViewTextColor(const QBObj& t) { return obj(ask(t, "textColor")); }
QBInsets QBTextContainerInset(const QBObj& t) { return insetsOf(ask(t, "textContainerInset")); }
// The padding belongs to the text view's container and not to the view, hence the two steps.
double QBLineFragmentPadding(const QBObj& t) { return ask(ask(t, "textContainer").asObject(), "lineFragmentPadding").asDouble(); }

// --- colours ---

bool QBIsUIColor(const QBObj& o) { return kind(o, "UIColor"); }
// Without traits, or when resolving gives nothing, the colour comes back as it was; only an object
// that is not a UIColor gives none.
QBObj QBResolvedColor(const QBObj& c, const QBObj& traits) {
  if (!QBIsUIColor(c)) return nullptr;
  QBObj r = traits ? obj(ask(c, "resolvedColorWithTraitCollection:", {id(traits)})) : nullptr;
  return r ? r : c;
}
QBObj QBUIColorCGColor(const QBObj& c) { return QBIsUIColor(c) ? obj(ask(c, "CGColor")) : nullptr; }
std::optional<std::array<double, 4>> QBColorInExtendedSRGB(const QBObj& cg) {
  if (!kind(cg, "CGColor")) return std::nullopt;
  // Matching comes before the components are read, because a colour in another space can have a
  // different number of them (grey has two) or give them another meaning.
  QBObj matched = obj(ask(cg, "copyByMatchingToColorSpace:", {"kCGColorSpaceExtendedSRGB"}));
  if (!matched) return std::nullopt;
  sim::List comps = ask(matched, "components").asList();
  if (comps.size() < 4) return std::nullopt;
  return std::array<double, 4>{comps[0].asDouble(), comps[1].asDouble(), comps[2].asDouble(), comps[3].asDouble()};
}
QBObj QBColorExtendedSRGB(double r, double g, double b, double a) {
  return obj(ask(qbsim::classObject("UIColor"), "colorWithRed:green:blue:alpha:", {r, g, b, a}));
}
QBObj QBColorDisplayP3(double r, double g, double b, double a) {
  return obj(ask(qbsim::classObject("UIColor"), "colorWithDisplayP3Red:green:blue:alpha:", {r, g, b, a}));
}
QBObj QBColorExtendedGray(double w, double a) {
  return obj(ask(qbsim::classObject("UIColor"), "colorWithWhite:alpha:", {w, a}));
}

// --- styled text ---

std::optional<QBStyledText> QBReadStyledText(const QBObj& a) {
  if (!kind(a, "NSAttributedString")) return std::nullopt;
  QBStyledText out;
  out.text = utf16(ask(a, "string").asString());
  // Called once per run of equal attributes. It writes to out by reference, which works because
  // the enumeration below finishes before this function returns.
  sim::Block visit = [&out](const sim::Args& args) -> sim::Value {
    const sim::Dict& d = args.size() > 0 ? args[0].asDict() : sim::Dict();
    const sim::List& r = args.size() > 1 ? args[1].asList() : sim::List();
    QBTextRun run;
    run.location = r.size() > 0 ? r[0].asInt() : 0;
    run.length = r.size() > 1 ? r[1].asInt() : 0;
    if (auto v = attr(d, "NSColor")) {
      run.foreground = v->asObject();
      // This tests the value and not the object, so a colour attribute of any kind counts as set.
      run.foregroundSet = !v->isNil();
    }
    if (auto v = attr(d, "NSBackgroundColor")) run.background = v->asObject();
    if (auto v = attr(d, "NSFont")) run.font = v->asObject();
    if (auto v = attr(d, "NSKern")) run.kern = v->asDouble();
    // Either key may be present; with 0.5 under one and 1 under the other, tracking is 1.5.
    for (const char* t : {"NSTracking", "CTTracking"})
      if (auto v = attr(d, t)) run.tracking += v->asDouble();
    // Without a paragraph style the field stays empty, which callers can tell apart from a style
    // whose values are all 0.
    if (auto v = attr(d, "NSParagraphStyle"); v && v->asObject()) {
      sim::Id p = v->asObject();
      run.paragraph = QBParagraph{ask(p, "minimumLineHeight").asDouble(), ask(p, "maximumLineHeight").asDouble(),
                                  ask(p, "lineSpacing").asDouble()};
    }
    out.runs.push_back(std::move(run));
    return false;
  };
  ask(a, "enumerateAttributesInRange:options:usingBlock:", {range(0, int64_t(out.text.size())), int64_t(0), visit});
  return out;
}

QBObj QBMakeStyledText(const std::string& text, const QBObj& font) {
  sim::Dict attrs;
  if (font) attrs["NSFont"] = id(font);
  sim::Id s = sim::makeObject("NSAttributedString");
  return obj(ask(s, "initWithString:attributes:", {text, attrs}));
}

// --- fonts ---

QBObj QBSystemFont(double size) { return obj(ask(qbsim::classObject("UIFont"), "systemFontOfSize:", {size})); }

std::optional<QBFontFacts> QBReadFont(const QBObj& f) {
  if (!kind(f, "UIFont")) return std::nullopt;
  QBFontFacts out;
  sim::Value name = ask(f, "fontName"), family = ask(f, "familyName");
  if (name.isString()) out.name = name.asString();
  if (family.isString()) out.family = family.asString();
  out.size = ask(f, "pointSize").asDouble();
  out.lineHeight = ask(f, "lineHeight").asDouble();
  out.unitsPerEm = ask(f, "unitsPerEm").asInt();
  sim::Id descriptor = ask(f, "fontDescriptor").asObject();
  sim::Value attrs = ask(descriptor, "fontAttributes");
  // The weight sits two dictionaries deep, in the traits inside the descriptor's attributes. If
  // either key is missing, weight keeps its default of 0.
  if (auto traits = attr(attrs.asDict(), "NSCTFontTraitsAttribute"))
    if (auto w = attr(traits->asDict(), "NSCTFontWeightTrait")) out.weight = w->asDouble();
  // Bold is the bit with value 2 in the symbolic traits and italic the one with value 1, so 3
  // reads as bold and 1 does not.
  out.bold = (ask(descriptor, "symbolicTraits").asUInt() & 2u) != 0;
  return out;
}

std::optional<std::string> QBFontTable(const QBObj& f, const std::string& tag) {
  sim::Value t = ask(f, "copyTable:", {tag});
  if (!t.isString()) return std::nullopt;
  return t.asString();
}

// --- layout ---

QBTextLayout QBLayOutText(const QBObj& attributed, const QBObj& defaultFont, double width, int64_t maxLines,
                          int64_t lineBreakMode) {
  QBTextLayout out;
  if (!kind(attributed, "NSAttributedString")) return out;
  // The layout works on a storage of its own, so the default font added below does not touch the
  // caller's text.
  sim::Id storage = ask(sim::makeObject("NSTextStorage"), "initWithAttributedString:", {id(attributed)}).asObject();
  if (!storage) return out;
  if (defaultFont) {
    int64_t length = ask(storage, "length").asInt();
    // Stretches without a font are collected first and changed afterwards, because adding
    // attributes during the enumeration would alter the runs being walked.
    std::vector<std::pair<int64_t, int64_t>> bare;
    sim::Block visit = [&bare](const sim::Args& args) -> sim::Value {
      const sim::Dict& d = args.size() > 0 ? args[0].asDict() : sim::Dict();
      const sim::List& r = args.size() > 1 ? args[1].asList() : sim::List();
      auto f = attr(d, "NSFont");
      if ((!f || !f->asObject()) && r.size() > 1) bare.emplace_back(r[0].asInt(), r[1].asInt());
      return false;
    };
    ask(storage, "enumerateAttributesInRange:options:usingBlock:", {range(0, length), int64_t(0), visit});
    for (auto [loc, len] : bare) ask(storage, "addAttribute:value:range:", {"NSFont", id(defaultFont), range(loc, len)});
  }
  // The width makes lines wrap, while the height is so large that it does not limit the number of
  // lines.
  sim::Id container = ask(sim::makeObject("NSTextContainer"), "initWithSize:", {sim::Size{width, 1e7}}).asObject();
  // A text container pads each side of a line by 5 points by default; left in place, a width of
  // 100 would wrap at 90.
  ask(container, "setLineFragmentPadding:", {0.0});
  // A limit of 0 means any number of lines.
  ask(container, "setMaximumNumberOfLines:", {maxLines});
  ask(container, "setLineBreakMode:", {lineBreakMode});
  sim::Id manager = sim::makeObject("NSLayoutManager");
  ask(manager, "addTextContainer:", {container});
  // Container, manager and storage must be joined before the next call, since asking for the glyph
  // range is what makes the manager lay the text out.
  ask(storage, "addLayoutManager:", {manager});
  sim::Value glyphs = ask(manager, "glyphRangeForTextContainer:", {container});
  sim::Block line = [&out, &manager](const sim::Args& args) -> sim::Value {
    if (args.size() < 4) return false;
    // The fragment arrives with a glyph range, but lines are recorded in characters. The two can
    // differ, for example when a ligature draws two characters as one glyph.
    sim::Value chars = ask(manager, "characterRangeForGlyphRange:actualGlyphRange:", {args[3], sim::Value()});
    const sim::List& r = chars.asList();
    QBLineFragment f;
    f.location = r.size() > 0 ? r[0].asInt() : 0;
    f.length = r.size() > 1 ? r[1].asInt() : 0;
    f.rect = rectOf(args[0]);
    f.used = rectOf(args[1]);
    out.lines.push_back(f);
    return false;
  };
  ask(manager, "enumerateLineFragmentsForGlyphRange:usingBlock:", {glyphs, line});
  // Returning the storage keeps the layout manager reachable for later glyph boxes.
  out.storage = storage;
  return out;
}

QBRect QBGlyphBounds(const QBTextLayout& layout, int64_t location, int64_t length) {
  sim::Value managers = ask(layout.storage, "layoutManagers");
  // A layout without a manager, such as the empty one QBLayOutText returns for an object that is
  // not styled text, gives a zero rect.
  if (managers.asObjects().empty()) return {};
  sim::Id manager = managers.asObjects()[0];
  sim::Value containers = ask(manager, "textContainers");
  sim::Id container = containers.asObjects().empty() ? nullptr : containers.asObjects()[0];
  return rectOf(ask(manager, "boundingRectForGlyphRange:inTextContainer:", {range(location, length), container}));
}
