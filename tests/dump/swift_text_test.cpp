// SwiftUI's debug export read into text records: both forms of the text
// value, fonts that can and cannot be rebuilt, scroll views around texts,
// texts without boxes, and reading order.
#include <gtest/gtest.h>

#include "measure/swift_text.h"
#include "platform/measure_seam.h"
#include "platform/swift_text_seam.h"
#include "target/stage.h"

namespace {

// Builds one entry of a record's "properties" list. The id tells what the attribute holds: in
// these tests 0 is the type, 1 the text value, 3 the position and 4 the size. The reader looks
// entries up by that id, not by their place in the list.
QBJson property(int id, QBJson attribute) { return {{"id", id}, {"attribute", std::move(attribute)}}; }

// A view record of a type, with a box when given, a value and children.
QBJson record(const std::string& type, std::optional<QBRect> box, QBJson value = nullptr,
              QBJson children = QBJson::array()) {
  // The type is the one property that each record here has. Whether a record counts as a text or
  // as a scroll view follows from this string, as in "StyledTextContentView" or
  // "ScrollView<Inner>".
  QBJson props = QBJson::array({property(0, {{"readableType", type}})});
  if (!value.is_null()) props.push_back(property(1, std::move(value)));
  // A box is split over two properties, [x, y] under 3 and [width, height] under 4. Without a box
  // neither is added, which is how the tests below make a record that must inherit a box or be
  // left out.
  if (box) {
    props.push_back(property(3, {{"value", {box->origin.x, box->origin.y}}}));
    props.push_back(property(4, {{"value", {box->size.width, box->size.height}}}));
  }
  return {{"properties", std::move(props)}, {"children", std::move(children)}};
}

// The structured value: the "text" attribute one level down.
QBJson structured(const std::string& chars, QBJson runs) {
  // The characters and their runs lie side by side in an object under the value's "string" key:
  // "string" holds the characters, "attributes" the runs. The reader has to go through
  // "subattributes" to reach them.
  return {{"name", "value"},
          {"subattributes",
           {{{"name", "text"}, {"value", {{"string", {{"string", chars}, {"attributes", std::move(runs)}}}}}}}}};
}
QBJson described(const std::string& text) {
  // The description form is one plain string in which each stretch of characters is followed by
  // its attributes in braces, so the reader has to parse text instead of walking JSON.
  return {{"name", "value"}, {"subattributes", {{{"name", "string"}, {"value", text}}}}};
}

QBRect at(double x, double y, double w = 100, double h = 20) { return {{x, y}, {w, h}}; }

TEST(SwiftExport, StructuredRuns) {
  qbstage::Stage st;
  // The text has ten characters. The first run covers 0 to 2 and the second 3 to 9; the third
  // starts at 10, where no character is left, and the fourth is not an object.
  QBJson runs = {
      {{"start", 0}, {"count", 3}, {"font", {{"size", 17}, {"name", ".SFUI-Regular"}}}, {"kerning", 1.5}},
      {{"start", 3}, {"font", {{"size", 12}, {"name", "No Such Font"}}}, {"tracking", 2},
       {"paragraphStyle", {{"minimumLineHeight", 20}, {"maximumLineHeight", 24}, {"alignment", 2}}}},
      {{"start", 10}, {"font", {{"size", 30}, {"name", ".SFUI-Bold"}}}},
      "not a run",
  };
  std::vector<QBSwiftText> texts = QBSwiftTexts(record("StyledTextContentView", at(10, 20), structured("0123456789", runs)));
  ASSERT_EQ(texts.size(), 1u);
  const QBSwiftText& t = texts[0];
  // One run whose font cannot be rebuilt marks the whole text, although the first run's font is
  // found.
  EXPECT_EQ(t.fontProblem, std::optional<std::string>(QBSwiftFontProblem)) << "the name does not match";
  EXPECT_TRUE(QBRectIsNull(t.scrollFrame));
  EXPECT_TRUE(t.scrollChain.empty());
  std::optional<QBStyledText> styled = QBReadStyledText(t.string);
  ASSERT_TRUE(styled);
  ASSERT_EQ(styled->text.size(), 10u);
  // Four entries leave two runs; the last two add none and do not spoil the ones before them.
  ASSERT_EQ(styled->runs.size(), 2u);
  EXPECT_EQ(styled->runs[0].length, 3);
  ASSERT_TRUE(styled->runs[0].font);
  EXPECT_EQ(QBFontName(styled->runs[0].font), ".SFUI-Regular");
  EXPECT_EQ(styled->runs[0].kern, 1.5);
  // "start" 3 without "count" runs to the end; "start" 10 is past it.
  EXPECT_EQ(styled->runs[1].location, 3);
  EXPECT_EQ(styled->runs[1].length, 7);
  EXPECT_FALSE(styled->runs[1].font);
  EXPECT_EQ(styled->runs[1].tracking, 2);
  // The paragraph style is read even though this run has no font.
  ASSERT_TRUE(styled->runs[1].paragraph);
  EXPECT_EQ(styled->runs[1].paragraph->minLineHeight, 20);
  EXPECT_EQ(styled->runs[1].paragraph->maxLineHeight, 24);
}

// Run places beyond 64 bits name no place in the text: such a run is
// skipped, as one past the end is; places within range are taken.
TEST(SwiftExport, RunPlacesOutOfRange) {
  qbstage::Stage st;
  // A start or count outside the 64-bit range must not reach an integer conversion, which C++
  // leaves undefined for such doubles. A negative start within range is moved to 0 with its count
  // kept, so -5 with 4 gives characters 0 to 3. Start 6 with a huge count is cut to the 4
  // characters left of ten.
  const struct {
    const char* name;
    QBJson start, count;  // null: absent
    int64_t location, length;  // -1: the run is skipped
  } cases[] = {
      {"start 1e300", 1e300, nullptr, -1, 0},
      {"start -1e300", -1e300, nullptr, -1, 0},
      {"start the largest unsigned", QBJson(UINT64_MAX), nullptr, -1, 0},
      {"count 1e300", 2, 1e300, -1, 0},
      {"count -9.3e18", 2, -9.3e18, -1, 0},
      {"start 2.9 cut toward zero", 2.9, 3, 2, 3},
      {"start -5 from the first character", -5, 4, 0, 4},
      {"count past the end cut to it", 6, 9e18, 6, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBJson run{{"font", {{"size", 17}, {"name", ".SFUI-Regular"}}}, {"kerning", 1.5}};
    // A null in the table leaves the key out altogether, so the reader sees a missing start or
    // count and not a null one.
    if (!c.start.is_null()) run["start"] = c.start;
    if (!c.count.is_null()) run["count"] = c.count;
    std::vector<QBSwiftText> texts =
        QBSwiftTexts(record("StyledTextContentView", at(10, 20), structured("0123456789", QBJson::array({run}))));
    // A skipped run costs only its attributes: the text itself must still be listed and readable.
    ASSERT_EQ(texts.size(), 1u);
    std::optional<QBStyledText> styled = QBReadStyledText(texts[0].string);
    ASSERT_TRUE(styled);
    // Kerning marks the run under test, since the text may also have runs without attributes.
    // Finding no kerned run therefore means that it was skipped.
    std::optional<QBTextRun> kerned;
    for (const QBTextRun& r : styled->runs)
      if (r.kern != 0) kerned = r;
    if (c.location < 0) {
      EXPECT_FALSE(kerned) << "the run was applied from " << kerned->location;
      continue;
    }
    ASSERT_TRUE(kerned);
    EXPECT_EQ(kerned->location, c.location);
    EXPECT_EQ(kerned->length, c.length);
  }
  // A property id beyond 64 bits is no id.
  QBJson r = {{"properties", {{{"id", 1e300}, {"attribute", {{"value", 1}}}}, {{"id", 3}, {"attribute", {{"value", 2}}}}}}};
  // The entry with the unusable id comes first, so finding 3 shows that the search goes on past
  // it.
  ASSERT_NE(prop(r, 3), nullptr);
  EXPECT_EQ((*prop(r, 3))["value"], 2);
  // A plain cast of 1e300 gives INT64_MIN on x86, so a reader that converted the id unchecked
  // would find the first entry here.
  EXPECT_EQ(prop(r, INT64_MIN), nullptr);
}

TEST(SwiftExport, DescriptionForm) {
  qbstage::Stage st;
  // A minLine of 0 means that no line height is expected. fontProblem is about a font that is
  // named but not rebuilt; a run that names no font is no problem.
  struct Case {
    const char* name;
    std::string text;
    std::string chars;
    bool fontProblem;
    double minLine, maxLine;
  };
  const Case cases[] = {
      {"family and size", "Hello{\n    NSFont = \"<UICTFont: 0x7f00deadbeef> font-family: \\\".SFUI-Semibold\\\"; "
                          "font-weight: bold; font-style: normal; font-size: 20.00pt\";\n}",
       "Hello", false, 0, 0},
      {"a text style family with an address that is never followed",
       "Title{\n    NSFont = \"<UICTFont: 0x600000c01230> font-family: \\\"UICTFontTextStyleBody\\\"; font-size: "
       "17.00pt\";\n}",
       "Title", true, 0, 0},
      {"an escaped quote in a value and a run without a font",
       "Say \"hi\"{\n    NSKern = 2;\n    NSColor = \"UIExtendedSRGBColorSpace 1 0 0 \\\"0.5\\\"\";\n}", "Say \"hi\"",
       false, 0, 0},
      {"line heights read as two parts", "Tall{\n    NSParagraphStyle = Alignment 1, LineSpacing 3, LineHeight 20/24, "
                                         "LineHeightMultiple 0;\n}",
       "Tall", false, 20, 24},
      {"three parts set neither", "Flat{\n    NSParagraphStyle = Alignment Center, LineHeight 0/0/0, Tabs ();\n}", "Flat",
       false, 0, 0},
      {"characters after the last block are dropped", "One{\n    NSKern = 1;\n}Two", "One", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QBSwiftText> texts = QBSwiftTexts(record("StyledTextContentView", at(0, 0), described(c.text)));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].fontProblem.has_value(), c.fontProblem);
    std::optional<QBStyledText> styled = QBReadStyledText(texts[0].string);
    ASSERT_TRUE(styled);
    EXPECT_EQ(QBStyledString(texts[0].string), c.chars);
    // The checks below index the first run, so an empty list has to stop the test here.
    ASSERT_FALSE(styled->runs.empty());
    if (c.minLine > 0) {
      ASSERT_TRUE(styled->runs[0].paragraph);
      EXPECT_EQ(styled->runs[0].paragraph->minLineHeight, c.minLine);
      EXPECT_EQ(styled->runs[0].paragraph->maxLineHeight, c.maxLine);
    } else if (styled->runs[0].paragraph) {
      // Both outcomes are accepted when no line height is expected: no paragraph style at all, or
      // one whose minimum is 0.
      EXPECT_EQ(styled->runs[0].paragraph->minLineHeight, 0);
    }
  }
  // The family's font, at its size.
  QBObj f = fontFromDescription("<UICTFont: 0x1> font-family: \".SFUI-Semibold\"; font-size: 20.00pt");
  // The quotes around the family are plain here. In the exported texts above they carry a
  // backslash, because there the font description is itself a quoted value.
  ASSERT_TRUE(f);
  EXPECT_EQ(QBReadFont(f)->size, 20);
}

TEST(SwiftExport, ScrollViewsBoxesAndOrder) {
  qbstage::Stage st;
  auto text = [](const std::string& chars, std::optional<QBRect> box) {
    return record("StyledTextContentView", box, structured(chars, QBJson::array()));
  };
  // "Inherited" and the "Text" record around it have no box, so the text's box has to come from
  // the scroll view two levels up.
  QBJson inner = record("ScrollView<Inner>", at(0, 50, 390, 300), nullptr,
                        {text("Inner row", at(10, 5)), record("Text", std::nullopt, nullptr, {text("Inherited", std::nullopt)})});
  QBJson outer = record("SystemScrollView<Outer>", at(0, 100, 390, 600), nullptr, {inner, text("Outer row", at(10, 0))});
  QBJson boxless = record("ScrollView<NoBox>", std::nullopt, nullptr, {text("In a boxless scroll", at(5, 5))});
  QBJson root = record("HostingRoot", std::nullopt, nullptr,
                       {outer, boxless, text("No box", std::nullopt), text("", at(1, 1)),
                        text("Right", at(200, 400.4)), text("Left", at(20, 400.0)), text("Lower", at(0, 401.0))});
  // Rows are ordered by y, then x, and less than a point can still be one row: Left at 400.0 and
  // Right at 400.4 go by x, while Lower at 401.0 follows despite its x of 0. Boxes are compared as
  // exported, without adding the scroll view's origin, so Inner row sorts at y 5.
  std::vector<QBSwiftText> texts = QBSwiftTexts(root);
  std::vector<std::string> order;
  for (const QBSwiftText& t : texts) order.push_back(QBStyledString(t.string));
  EXPECT_EQ(order, (std::vector<std::string>{"Outer row", "In a boxless scroll", "Inner row", "Inherited", "Left",
                                             "Right", "Lower"}))
      << "no record without a box or without characters";
  // Falls back to the first text so that a reference can be returned; a missing text then shows up
  // as failed expectations.
  auto find = [&](const std::string& s) -> const QBSwiftText& {
    for (const QBSwiftText& t : texts)
      if (QBStyledString(t.string) == s) return t;
    return texts.front();
  };
  const QBSwiftText& nested = find("Inner row");
  ASSERT_EQ(nested.scrollChain.size(), 2u);
  EXPECT_EQ(nested.scrollChain[0].origin.y, 100) << "outermost first";
  // scrollFrame is the innermost scroll view's box, the last of the chain.
  EXPECT_EQ(nested.scrollFrame.origin.y, 50);
  EXPECT_EQ(find("Inherited").box.origin.y, 50) << "a text without its own box takes its parent's";
  EXPECT_EQ(find("Outer row").scrollChain.size(), 1u);
  const QBSwiftText& zero = find("In a boxless scroll");
  ASSERT_EQ(zero.scrollChain.size(), 1u);
  EXPECT_EQ(zero.scrollChain[0].size.width, 0) << "a scroll view without a box adds the zero rectangle";
  // Outside any scroll view the frame is the null rectangle, which differs from the zero one that
  // a scroll view without a box adds.
  EXPECT_TRUE(QBRectIsNull(find("Left").scrollFrame));
}

TEST(SwiftExport, Helpers) {
  EXPECT_TRUE(pairOf(QBJson{1, 2}));
  EXPECT_FALSE(pairOf(QBJson{1, 2, 3}));
  EXPECT_FALSE(pairOf(QBJson{1, "2"}));
  EXPECT_FALSE(pairOf(QBJson::object()));
  EXPECT_EQ(numberAfter("LineSpacing 3.5, x", "LineSpacing"), 3.5);
  // The name has to match as a whole word. 0 stands both for a name that is not found and for one
  // without a number after it.
  EXPECT_EQ(numberAfter("LineSpacingX 3", "LineSpacing"), 0);
  EXPECT_EQ(numberAfter("LineSpacing  abc", "LineSpacing"), 0);
  QBJson deep = {{"name", "leaf"}};
  // Fourteen wraps put the leaf at depth 14, counting the outermost attribute as 0.
  for (int i = 0; i < 14; i++) deep = {{"name", "level"}, {"subattributes", {deep}}};
  EXPECT_EQ(findAttr(deep, "leaf", 0), nullptr) << "at most 13 levels";
  QBJson shallow = {{"name", "a"}, {"subattributes", {{{"name", "b"}}, {{"name", "leaf"}, {"value", 1}}}}};
  ASSERT_NE(findAttr(shallow, "leaf", 0), nullptr);
  // An id that is not a number is passed over and does not end the search.
  QBJson r = {{"properties", {{{"id", "x"}}, {{"id", 3}, {"attribute", {{"value", 1}}}}}}};
  ASSERT_NE(prop(r, 3), nullptr);
  EXPECT_EQ(prop(r, 4), nullptr);
}

}  // namespace
