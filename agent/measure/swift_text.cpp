/*
 * Turns the JSON tree of a SwiftUI debug export into a sorted list of styled texts. QBSwiftTexts
 * starts the walk, and exportTexts recurses through the children, handing down the nearest known
 * box and the scroll views passed so far. A text record is rebuilt from one of two forms: an
 * object with characters and attribute runs, or a printed description whose attribute blocks are
 * parsed by hand. The small readers give none or 0 for missing or malformed values, so a bad field
 * costs that field and the walk goes on. A font that cannot be rebuilt leaves a message on its
 * text, which is still kept.
 */
#include "measure/swift_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/regex.h"
#include "measure/colour.h"
#include "platform/swift_text_seam.h"

const char* const QBSwiftFontProblem = "the font SwiftUI drew the text with could not be read";

namespace {

// Tested with > on entry to a record that adds at most one text, so the list can reach 2001.
constexpr size_t kMostTexts = 2000;

// None for a missing key, another type, or an infinite or NaN value, so callers pick their own
// default and no such number reaches a font or paragraph style.
std::optional<double> numberOf(const QBJson& m, const char* key) {
  if (!m.is_object() || !m.contains(key) || !m[key].is_number()) return std::nullopt;
  double v = m[key].get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::string> textOf(const QBJson& m, const char* key) {
  if (!m.is_object() || !m.contains(key) || !m[key].is_string()) return std::nullopt;
  return m[key].get<std::string>();
}

// UTF-16 length of UTF-8 text, and the byte offset of a UTF-16 index.
int64_t utf16Length(const std::string& s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Continuation bytes (10xxxxxx) belong to a character already counted. A lead byte of 0xF0 or
    // more starts a character beyond the basic plane, which takes a surrogate pair: "a" and one
    // emoji are 5 bytes here and give 1 + 2 = 3.
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

int64_t alignmentOf(const QBJson& v) {
  // Anything but an integer, such as the null passed for an absent alignment, becomes 0 and so
  // ends as left.
  int64_t a = v.is_number_integer() ? QBJsonInteger(v).value_or(0) : 0;
  // The export counts 1 right, 2 centre, 3 justified, 4 natural; the
  // platform 0 left, 1 centre, 2 right, 3 justified, 4 natural.
  switch (a) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 3;
    case 4: return 4;
    default: return 0;
  }
}

// The structured form: characters and runs of attributes.
QBObj structuredText(const QBJson& inner, std::optional<std::string>& problem) {
  std::optional<std::string> chars = textOf(inner, "string");
  if (!chars) return nullptr;
  QBObj text = QBStyledFromString(*chars);
  // Run positions are checked against UTF-16 units, not bytes; with s.size() a run could reach
  // past the end of any text that is not ASCII.
  int64_t length = utf16Length(*chars);
  if (!inner.contains("attributes") || !inner["attributes"].is_array()) return text;
  for (const QBJson& run : inner["attributes"]) {
    if (!run.is_object()) continue;
    // A number beyond 64 bits names no place in the text: the run is skipped.
    std::optional<int64_t> at = 0, c;
    bool counted = run.contains("count") && run["count"].is_number();
    if (run.contains("start") && run["start"].is_number()) at = QBJsonInteger(run["start"]);
    if (counted) c = QBJsonInteger(run["count"]);
    if (!at || (counted && !c)) continue;
    int64_t start = std::max<int64_t>(*at, 0);
    if (start >= length) continue;
    int64_t count = c ? *c : length - start;
    // Keeps the run inside the text: with length 10, start 7 and count 9 the run covers 3 units,
    // and a negative count covers none. Subtracting start from length cannot go negative, since
    // start is below length here.
    count = std::clamp<int64_t>(count, 0, length - start);
    QBRunAttributes attrs;
    const QBJson* font = run.contains("font") && run["font"].is_object() ? &run["font"] : nullptr;
    double size = font ? numberOf(*font, "size").value_or(0) : 0;
    std::string name = font ? textOf(*font, "name").value_or("") : "";
    // The text style counts only when the font has no name; a named font is looked up by its name.
    std::string style = font && name.empty() ? textOf(*font, "textStyle").value_or("") : "";
    if (size > 0 && (!name.empty() || !style.empty())) {
      attrs.font = QBFontForDescriptor(name, style, size);
      // A descriptor that resolves to another face is not the font SwiftUI drew with.
      if (attrs.font && !name.empty() && QBFontName(attrs.font) != name) attrs.font = nullptr;
    }
    // Also reached when the run names no font or a size that is not positive. The message is never
    // cleared by later runs, so one such run marks the whole text.
    if (!attrs.font) problem = QBSwiftFontProblem;
    if (run.contains("foregroundColor")) attrs.foreground = colourFromComponents(run["foregroundColor"]);
    if (run.contains("backgroundColor")) attrs.background = colourFromComponents(run["backgroundColor"]);
    // Kerning and tracking stay empty when absent, which keeps "not given" apart from an explicit
    // 0.
    attrs.kern = numberOf(run, "kerning");
    attrs.tracking = numberOf(run, "tracking");
    if (run.contains("paragraphStyle") && run["paragraphStyle"].is_object()) {
      const QBJson& p = run["paragraphStyle"];
      QBParagraphAttributes ps;
      ps.lineSpacing = numberOf(p, "lineSpacing").value_or(0);
      ps.lineHeightMultiple = numberOf(p, "lineHeightMultiple").value_or(0);
      ps.minLineHeight = numberOf(p, "minimumLineHeight").value_or(0);
      ps.maxLineHeight = numberOf(p, "maximumLineHeight").value_or(0);
      ps.alignment = alignmentOf(p.contains("alignment") ? p["alignment"] : QBJson());
      attrs.paragraph = QBMakeParagraphStyle(ps);
    }
    QBStyledSet(text, start, count, attrs);
  }
  return text;
}

// One "{ key = value; ... }" block of the description form, from just after
// its opening; the position ends past the block.
std::vector<std::pair<std::string, std::string>> readBlock(const std::string& s, size_t& pos) {
  std::vector<std::pair<std::string, std::string>> out;
  while (pos < s.size()) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) pos++;
    if (pos >= s.size()) break;
    if (s[pos] == '}') {
      pos++;
      break;
    }
    // The key is all that stands before " = ". Without that separator the rest of the input is
    // given up, and moving the position to the end also stops the loop in describedText.
    size_t eq = s.find(" = ", pos);
    if (eq == std::string::npos) {
      pos = s.size();
      break;
    }
    std::string key = s.substr(pos, eq - pos);
    pos = eq + 3;
    std::string value;
    // A quoted value may itself hold semicolons and escaped quotes, so it is read up to the first
    // unescaped quote, dropping each escaping backslash: "a\"b;c" gives a"b;c. The search for the
    // closing semicolon starts after that.
    if (pos < s.size() && s[pos] == '"') {
      pos++;
      while (pos < s.size() && s[pos] != '"') {
        if (s[pos] == '\\' && pos + 1 < s.size()) pos++;
        value.push_back(s[pos++]);
      }
      size_t semi = s.find(';', pos);
      pos = semi == std::string::npos ? s.size() : semi + 1;
    } else {
      size_t semi = s.find(';', pos);
      value = s.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
      pos = semi == std::string::npos ? s.size() : semi + 1;
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

// Reads text such as "Alignment Center, LineSpacing 4, LineHeight 10/20", which gives alignment 1,
// spacing 4, and line heights from 10 to 20. Fields that are not found keep 0 or their default.
QBObj paragraphFromDescription(const std::string& v) {
  QBParagraphAttributes ps;
  if (size_t a = v.find("Alignment "); a != std::string::npos) {
    std::string rest = v.substr(a + 10);
    auto starts = [&rest](const char* w) { return rest.rfind(w, 0) == 0; };
    ps.alignment = starts("Center") ? 1 : starts("Right") ? 2 : starts("Justified") ? 3 : starts("Natural") ? 4 : 0;
  }
  ps.lineSpacing = numberAfter(v, "LineSpacing");
  ps.lineHeightMultiple = numberAfter(v, "LineHeightMultiple");
  // The space in the key keeps "LineHeightMultiple" from matching. The part up to the next comma
  // must hold exactly one slash, else both limits stay unset.
  if (size_t h = v.find("LineHeight "); h != std::string::npos) {
    std::string part = v.substr(h + 11);
    part = part.substr(0, part.find(','));
    size_t slash = part.find('/');
    if (slash != std::string::npos && part.find('/', slash + 1) == std::string::npos) {
      ps.minLineHeight = std::strtod(part.substr(0, slash).c_str(), nullptr);
      ps.maxLineHeight = std::strtod(part.substr(slash + 1).c_str(), nullptr);
    }
  }
  return QBMakeParagraphStyle(ps);
}

// The input alternates between characters and their attribute block: "Hi{\n...}Yo{\n...}" appends
// "Hi" and then "Yo", each with the attributes that follow it. Characters with no block after them
// are not appended.
QBObj describedText(const std::string& s, std::optional<std::string>& problem) {
  QBObj text = QBNewStyledText();
  size_t pos = 0;
  while (pos < s.size()) {
    size_t open = s.find("{\n", pos);
    if (open == std::string::npos) break;
    std::string chars = s.substr(pos, open - pos);
    pos = open + 2;
    QBRunAttributes attrs;
    for (const auto& [key, value] : readBlock(s, pos)) {
      if (key == "NSFont") {
        attrs.font = fontFromDescription(value);
        if (!attrs.font) problem = QBSwiftFontProblem;
      } else if (key == "NSColor") {
        attrs.foreground = colourFromDescription(value);
      } else if (key == "NSBackgroundColor") {
        attrs.background = colourFromDescription(value);
      } else if (key == "NSKern") {
        attrs.kern = std::strtod(value.c_str(), nullptr);
      } else if (key == "CTTracking") {
        attrs.tracking = std::strtod(value.c_str(), nullptr);
      } else if (key == "NSParagraphStyle") {
        attrs.paragraph = paragraphFromDescription(value);
      }
    }
    QBStyledAppend(text, chars, attrs);
  }
  return text;
}

}  // namespace

QBObj fontFromDescription(const std::string& value) {
  // The description may carry the font object's address ("<UICTFont: 0x...>").
  // It is never followed: nothing here can tell a live font from a freed or
  // reused block at that address. The family and size are read instead.
  static const QBRegex family(".*?font-family: \"([^\"]+)\".*font-size: ([0-9.]+)pt.*");
  std::vector<std::string> m;
  if (!family.matches(value, &m) || m.size() < 2) return nullptr;
  std::string name = m[0];
  // A name with this prefix stands for a text style, not a family that could be looked up by name.
  if (name.rfind("UICTFontTextStyle", 0) == 0) return nullptr;
  double size = std::strtod(m[1].c_str(), nullptr);
  // Written as a negation so that NaN is refused along with 0; the pattern also accepts a lone
  // ".", which reads as 0.
  if (!(size > 0)) return nullptr;
  return QBFontNamed(name, size);
}

// The first property with the id decides, even if it has no attribute. The result points into the
// record, so it must not outlive or survive a change to it.
const QBJson* prop(const QBJson& record, int64_t id) {
  if (!record.is_object() || !record.contains("properties") || !record["properties"].is_array()) return nullptr;
  for (const QBJson& p : record["properties"]) {
    if (!p.is_object() || !p.contains("id") || !p["id"].is_number()) continue;
    if (QBJsonInteger(p["id"]) != id) continue;
    return p.contains("attribute") ? &p["attribute"] : nullptr;
  }
  return nullptr;
}

std::optional<std::pair<double, double>> pairOf(const QBJson& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  double a = v[0].get<double>(), b = v[1].get<double>();
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  return std::pair{a, b};
}

const QBJson* findAttr(const QBJson& a, const std::string& name, int depth) {
  // Started at depth 0, the search covers 13 levels, which bounds the recursion. It goes depth
  // first, so a match deep in an earlier branch wins over a shallower one in a later branch.
  if (depth >= 13 || !a.is_object()) return nullptr;
  if (a.contains("name") && a["name"] == name) return &a;
  if (a.contains("subattributes") && a["subattributes"].is_array())
    for (const QBJson& s : a["subattributes"])
      if (const QBJson* hit = findAttr(s, name, depth + 1)) return hit;
  return nullptr;
}

double numberAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key + " ");
  if (at == std::string::npos) return 0;
  const char* p = text.c_str() + at + key.size() + 1;
  while (*p == ' ') p++;
  char* end = nullptr;
  double v = std::strtod(p, &end);
  // When no digits follow the key, strtod leaves end at p; that case and a non-finite number give
  // 0, the same as a missing key.
  return end == p || !std::isfinite(v) ? 0 : v;
}

bool QBSwiftTextBefore(const QBSwiftText& a, const QBSwiftText& b) {
  if (std::abs(a.box.origin.y - b.box.origin.y) > 0.5) return a.box.origin.y < b.box.origin.y;
  return a.box.origin.x < b.box.origin.x;
}

void exportTexts(const QBJson& record, const std::optional<QBRect>& inherited, const std::vector<QBRect>* chain,
                 std::vector<QBSwiftText>& out) {
  if (!record.is_object() || out.size() > kMostTexts) return;
  std::optional<QBRect> box = inherited;
  const QBJson* position = prop(record, 3);
  const QBJson* size = prop(record, 4);
  if (position && size && position->is_object() && size->is_object()) {
    auto xy = pairOf(position->value("value", QBJson()));
    auto wh = pairOf(size->value("value", QBJson()));
    // The record's own box replaces the inherited one whole, with no parent offset added; if
    // either pair is unusable, the inherited box stays.
    if (xy && wh) box = QBRect{{xy->first, xy->second}, {wh->first, wh->second}};
  }
  std::string type;
  if (const QBJson* t = prop(record, 0); t && t->is_object() && t->contains("readableType") &&
                                         (*t)["readableType"].is_string())
    type = (*t)["readableType"].get<std::string>();
  std::vector<QBRect> given = chain ? *chain : std::vector<QBRect>();
  std::vector<QBRect> childChain = given;
  // Matches the start of the type, so a wrapper that merely mentions a scroll view inside its type
  // does not count. The box goes into the children's chain, not the record's own, and a scroll
  // view without a box adds an empty one to keep its level in the chain.
  if (type.rfind("ScrollView<", 0) == 0 || type.rfind("SystemScrollView<", 0) == 0)
    childChain.push_back(box ? *box : QBRect{});
  if (type == "StyledTextContentView" && box) {
    const QBJson* value = prop(record, 1);
    const QBJson* structured = value ? findAttr(*value, "text", 0) : nullptr;
    const QBJson* described = value ? findAttr(*value, "string", 0) : nullptr;
    QBSwiftText t;
    // The structured form wins when it has the nested object; the description is read only when
    // that shape is absent.
    if (structured && structured->contains("value") && (*structured)["value"].is_object() &&
        (*structured)["value"].contains("string") && (*structured)["value"]["string"].is_object())
      t.string = structuredText((*structured)["value"]["string"], t.fontProblem);
    else if (described && described->contains("value") && (*described)["value"].is_string())
      t.string = describedText((*described)["value"].get<std::string>(), t.fontProblem);
    if (t.string && QBStyledLength(t.string) > 0) {
      t.box = *box;
      // The chain runs from outermost to innermost, so its last entry is the nearest scroll view.
      t.scrollFrame = given.empty() ? QBRectNull() : given.back();
      t.scrollChain = given;
      out.push_back(std::move(t));
    }
  }
  if (record.contains("children") && record["children"].is_array())
    for (const QBJson& c : record["children"]) exportTexts(c, box, &childChain, out);
}

std::vector<QBSwiftText> QBSwiftTexts(const QBJson& root) {
  std::vector<QBSwiftText> out;
  // An export may be a list of records or a single one; either way the walk starts with no box and
  // no scroll views.
  if (root.is_array()) {
    for (const QBJson& r : root) exportTexts(r, std::nullopt, nullptr, out);
  } else {
    exportTexts(root, std::nullopt, nullptr, out);
  }
  std::stable_sort(out.begin(), out.end(), QBSwiftTextBefore);
  return out;
}
