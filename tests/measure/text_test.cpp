// Text keys over real fonts and real layout: typeface family and weight
// names, the font's own tracking from its "trak" table, line counts for
// widths, trailing blanks, spans, line pitch and scroll keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "measure/text.h"
#include "measure_support.h"
#include "support/agent_process.h"
#include "sim/fonts.h"

namespace {

using namespace qbmeasure;
using qbstage::cls;
using sim::Id;
using sim::rectMake;
using sim::send;

// --- "trak" tables built byte by byte ---

void put16(std::string& b, uint16_t v) {
  // High byte first, since every multi-byte number in a font file is big-endian. The value 0x0102
  // is appended as 01 02 whatever the byte order of the host.
  b.push_back(char(v >> 8));
  b.push_back(char(v & 0xFF));
}
void put32(std::string& b, uint32_t v) {
  put16(b, uint16_t(v >> 16));
  put16(b, uint16_t(v & 0xFFFF));
}

// A horizontal track table: one track of -1 first (never used), then the
// normal track (0) with a value per size.
std::string trakTable(const std::vector<double>& sizes, const std::vector<int16_t>& values) {
  // The offsets written below count from the start of the whole table, not from the track data.
  // The caller passes one value per size, because the values are appended without checking their
  // number against n.
  std::string t;
  put32(t, 0x00010000);
  put16(t, 0);   // format
  put16(t, 12);  // horizontal data
  put16(t, 0);   // no vertical data
  put16(t, 0);
  uint16_t tracks = 2, n = uint16_t(sizes.size());
  // 12 header bytes, 8 for the track data's own header and 8 per track entry give 36. With two
  // sizes, the sizes take bytes 36 to 43, the -1 track's values start at 44, the normal track's at
  // 48, and the table ends at 52.
  size_t sizeTable = 12 + 8 + 8 * tracks;
  put16(t, tracks);
  put16(t, n);
  put32(t, uint32_t(sizeTable));
  size_t loose = sizeTable + 4 * n, normal = loose + 2 * n;
  put32(t, uint32_t(int32_t(-65536)));
  put16(t, 256);
  put16(t, uint16_t(loose));
  put32(t, 0);
  put16(t, 257);
  put16(t, uint16_t(normal));
  // Sizes are stored as 16.16 fixed point, so 10 becomes 655360. The cast through int32_t keeps
  // the bit pattern of a signed value.
  for (double s : sizes) put32(t, uint32_t(int32_t(s * 65536)));
  // The -1 track gets 999 for each size, a value far from those the tests expect, so reading the
  // wrong track shows up at once.
  for (size_t i = 0; i < n; i++) put16(t, uint16_t(int16_t(999)));
  for (int16_t v : values) put16(t, uint16_t(v));
  return t;
}

TEST(MeasureTrak, BelowBetweenAndAboveItsSizes) {
  std::string t = trakTable({10, 20}, {100, -50});
  struct Case {
    double size, points;
  };
  // Values are in font units and scale by size over units per em. Below the first size and above
  // the last one the end value holds, so 8 still uses 100 and 30 still uses -50. Size 15 lies
  // halfway between 10 and 20, which gives (100 - 50) / 2 = 25 units, about 0.183 points.
  const Case cases[] = {{8, 100 * 8 / 2048.0}, {10, 100 * 10 / 2048.0}, {15, 25 * 15 / 2048.0}, {20, -50 * 20 / 2048.0},
                        {30, -50 * 30 / 2048.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_DOUBLE_EQ(trakTracking(t, 2048, c.size), c.points);
  }
}

TEST(MeasureTrak, MalformedTablesGiveNoTracking) {
  std::string good = trakTable({10, 20}, {100, -50});
  std::string zeroOffset = good;
  // Bytes 6 and 7 hold the offset of the horizontal data.
  zeroOffset[6] = zeroOffset[7] = 0;
  std::string farOffset = good;
  // Changing only the high byte turns offset 12 into 0x7F0C, far past the 52 bytes of the table.
  farOffset[6] = char(0x7F);
  std::string noSizes = good;
  // The size count is the second 16-bit field of the track data, which starts at byte 12.
  noSizes[12 + 2] = noSizes[12 + 3] = 0;
  std::string sizesOutside = good;
  sizesOutside[12 + 4] = char(0x7F);
  std::string valuesOutside = good;
  // This skips the header, the track data's header and the first track entry, then the 6 bytes of
  // the second entry that precede its value offset. Offset 48 becomes 0x7F30.
  valuesOutside[12 + 8 + 8 + 6] = char(0x7F);  // the normal track's values
  // Each entry breaks one thing in a table that otherwise gives 25 units at size 15, so a result
  // of 0 can only come from rejecting the table. Eleven bytes is one short of the header, and the
  // last case loses just the low byte of the final value.
  const std::map<std::string, std::optional<std::string>> cases = {
      {"absent", std::nullopt},
      {"too short", good.substr(0, 11)},
      {"zero horizontal offset", zeroOffset},
      {"horizontal data out of range", farOffset},
      {"no sizes", noSizes},
      {"size table out of range", sizesOutside},
      {"values out of range", valuesOutside},
      {"cut inside the values", good.substr(0, good.size() - 1)},
  };
  for (const auto& [name, table] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(trakTracking(table, 2048, 15), 0);
  }
  EXPECT_EQ(trakTracking(good, 0, 15), 0) << "units per em of 0";
}

// DejaVu Sans renamed and given a "trak" table, written as a font file and
// registered with the platform, as an app brings its own font.
std::string trackedFontFile() {
  // The lambda runs once per process, on the first call, and later calls get the same path. If the
  // source font can't be read, the path is empty.
  static std::string path = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::string src((std::istreambuf_iterator<char>(in)), {});
    if (src.size() < 12) return std::string();
    // The bytes go through uint8_t first, because a plain char of 0x80 or more may be negative and
    // would spread its sign bits over the high byte.
    auto be16 = [&](size_t at) { return uint16_t(uint8_t(src[at]) << 8 | uint8_t(src[at + 1])); };
    auto be32 = [&](size_t at) { return uint32_t(be16(at)) << 16 | be16(at + 2); };
    std::map<std::string, std::string> tables;
    // The table count is at byte 4 and the 16-byte records start at byte 12, each holding tag,
    // checksum, offset and length. Keeping the bodies in a std::map also gives the ascending tag
    // order that the font directory needs when it is written back.
    for (size_t i = 0, n = be16(4); i < n; i++) {
      size_t rec = 12 + 16 * i;
      tables[src.substr(rec, 4)] = src.substr(be32(rec + 8), be32(rec + 12));
    }
    // Names in the Windows Unicode records only.
    auto utf16be = [](const std::string& s) {
      std::string o;
      // A zero high byte before each character is correct UTF-16 for ASCII text only, which is all
      // the names below contain.
      for (char c : s) {
        o.push_back(0);
        o.push_back(c);
      }
      return o;
    };
    const std::pair<uint16_t, std::string> names[] = {
        {1, "Quobel Track"}, {2, "Regular"}, {4, "Quobel Track Regular"}, {6, "QuobelTrack-Regular"}};
    std::string name, strings;
    put16(name, 0);
    put16(name, 4);
    // The strings start after the 6-byte header and four 12-byte records, at byte 54.
    put16(name, uint16_t(6 + 12 * 4));
    for (const auto& [id, text] : names) {
      std::string s = utf16be(text);
      // The fields are platform, encoding, language, name id, length in bytes and offset into the
      // strings. The offset is the size of the strings so far, so the text must be appended only
      // after its record is written.
      for (uint16_t v : {uint16_t(3), uint16_t(1), uint16_t(0x409), id, uint16_t(s.size()), uint16_t(strings.size())})
        put16(name, v);
      strings += s;
    }
    tables["name"] = name + strings;
    tables["trak"] = trakTable({10, 20}, {100, -50});
    std::string out;
    put32(out, 0x00010000);
    put16(out, uint16_t(tables.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // Table data starts right after the directory, so both replaced tables must be in the map
    // before this is computed.
    size_t offset = 12 + 16 * tables.size();
    std::string data;
    for (const auto& [tag, body] : tables) {
      out += tag;
      put32(out, 0);
      put32(out, uint32_t(offset + data.size()));
      put32(out, uint32_t(body.size()));
      data += body;
      // Each body is padded to a multiple of 4, so 5 bytes take up 8. The directory already holds
      // the unpadded length, and since the directory's own size is a multiple of 4, every table
      // starts aligned.
      data.resize((data.size() + 3) & ~size_t(3), '\0');
    }
    static qbtest::TempDir dir;  // its own: another run's file of the same name is never read
    std::string file = dir.path + "/quobel-track.ttf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anyone gets the path.
    std::ofstream(file, std::ios::binary) << out << data;
    return file;
  }();
  return path;
}

// Puts one label on the stage, measures the whole stage and picks the node by its text. The text
// must therefore be unique among the views present, or the caller must clear the stage between
// calls. A null font or attributed string leaves that setter out, and 0 lines means no limit.
// Callers check for a null node before reading it.
QBJson labelNode(qbstage::Stage& st, const Id& attributedOrNil, const std::string& text, const Id& fontObj,
                 const sim::Rect& frame, int64_t lines = 1) {
  Id l = st.label(st.root, text, frame);
  if (fontObj) send(l, "setFont:", {fontObj});
  if (attributedOrNil) send(l, "setAttributedText:", {attributedOrNil});
  send(l, "setNumberOfLines:", {lines});
  QBJson reply = measure();
  return nodeWith(reply, "text", text);
}

TEST(MeasureText, TypefacesOverRealFonts) {
  qbstage::Stage st;
  ASSERT_TRUE(sim::registerFontFile(trackedFontFile()));
  struct Case {
    const char* name;
    Id font;
    const char* family;
    int weight;
    double letterSpacing;
  };
  // The trait 0.3 is semibold, hence 600. The font with a "trak" table is asked for at 15, between
  // its two sizes, so its spacing is the interpolated 25 units, while the others expect 0.
  const Case cases[] = {
      {"system", systemFont(17), "SF Pro", 400, 0},
      {"system semibold", systemFont(17, 0.3), "SF Pro", 600, 0},
      {"bold system", send(cls("UIFont"), "boldSystemFontOfSize:", {17.0}).asObject(), "SF Pro", 700, 0},
      {"rounded", font(".SFUIRounded-Semibold", 17), "SF Pro Rounded", 600, 0},
      {"monospaced", font(".SFMono-Regular", 17), "SF Mono", 400, 0},
      {"serif design", font(".NewYork-Regular", 17), "New York", 400, 0},
      {"custom", font("DejaVuSerif-Bold", 17), "DejaVu Serif", 700, 0},
      {"custom with trak", font("QuobelTrack-Regular", 15), "Quobel Track", 400, 25 * 15 / 2048.0},
      {"unknown name: another face", font("NoSuchFont-Regular", 17), "DejaVu Sans", 400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.font);
    std::string text = std::string("Text in ") + c.name;
    QBJson n = labelNode(st, nullptr, text, c.font, rectMake(10, 100, 370, 40));
    ASSERT_FALSE(n.is_null());
    EXPECT_EQ(n["resolvedTypeface"]["family"], c.family);
    EXPECT_EQ(n["resolvedTypeface"]["weight"], c.weight);
    // The reported name is the one the font object gives itself, which for the unknown name is not
    // the one asked for.
    EXPECT_EQ(n["resolvedTypeface"]["font"], send(c.font, "fontName").asString());
    // Spacing is reported to four decimals, so 0.18310546875 has to be rounded to 0.1831 before
    // comparing.
    EXPECT_DOUBLE_EQ(n["typeMetrics"]["letterSpacing"].get<double>(), QBRound(c.letterSpacing, 4));
    EXPECT_EQ(n["typeMetrics"]["fontSize"], send(c.font, "pointSize").asDouble());
    for (const Id& v : send(st.root, "subviews").asObjects()) send(v, "removeFromSuperview");
  }
  EXPECT_NE(send(font("NoSuchFont-Regular", 17), "fontName").asString(), "NoSuchFont-Regular");
}

TEST(MeasureText, NamesAndWeightRules) {
  struct Family {
    const char *name, *family, *expected;
  };
  // Private system names, which start with a dot, map to the public family. The family can decide
  // too: the same font name gives SF Pro or SF Pro Rounded depending on it. Ordinary fonts keep
  // their family as it is.
  const Family families[] = {
      {".SFUI-Regular", ".SF UI Text", "SF Pro"},  {".SFUI-Regular", ".SF UI Rounded", "SF Pro Rounded"},
      {".SFMono-Bold", "", "SF Mono"},             {".AppleSystemUIFontSerif", "", "New York"},
      {".NewYork-Regular", "", "New York"},        {"Avenir-Heavy", "Avenir", "Avenir"},
      {"Avenir-Heavy", "", "Avenir-Heavy"},        {"", ".AppleSystemUIFont", "SF Pro"},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(std::string(f.name) + " / " + f.family);
    EXPECT_EQ(typefaceFamily(f.name, f.family), f.expected);
  }
  struct Weight {
    double trait;
    bool bold;
    int expected;
  };
  // The trait goes to the nearest standard weight: 0.26 is closer to medium (0.23) than to
  // semibold (0.3), so it gives 500. The bold flag counts when the trait is 0, giving 700, but a
  // trait of 0.3 stays 600 even with the flag set.
  const Weight weights[] = {{0, false, 400},  {0.4, false, 700}, {0.32, false, 600}, {0, true, 700},
                            {0.3, true, 600}, {-0.8, false, 100}, {0.62, true, 900},  {0.26, false, 500}};
  for (const Weight& w : weights) {
    SCOPED_TRACE(w.trait);
    EXPECT_EQ(typefaceWeight(w.trait, w.bold), w.expected);
  }
}

TEST(MeasureText, LinesForWidths) {
  qbstage::Stage st;
  const std::string text = "The quick brown fox jumps over the lazy dog";
  size_t previous = 0;
  // The widths must go from wide to narrow, because each pass compares its line count with the one
  // before.
  for (double width : {380.0, 200.0, 120.0, 70.0}) {
    SCOPED_TRACE(width);
    QBJson n = labelNode(st, nullptr, text, systemFont(17), rectMake(5, 100, width, 300), 0);
    ASSERT_FALSE(n.is_null());
    const QBJson& lines = n["textLines"];
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(lines.size(), previous) << "a narrower box never needs fewer lines";
    previous = lines.size();
    // Line ranges are half open, so each start must equal the previous end. Together with the
    // check after the loop, this proves that the lines cover the text with no gap or overlap.
    int64_t next = 0;
    for (const QBJson& l : lines) {
      EXPECT_EQ(l["start"], next) << "lines follow on without gaps";
      next = l["end"].get<int64_t>();
      // Bounds are in pixels at three per point, so this allows half a point of overhang plus 0.01
      // for rounding.
      EXPECT_LE(l["right"].get<double>(), n["textBounds"]["right"].get<double>() + 0.5 * 3 + 0.01);
      EXPECT_GE(l["left"].get<double>(), n["textBounds"]["left"].get<double>());
    }
    EXPECT_EQ(next, int64_t(text.size()));
    // Line height is the distance between lines, so it takes at least two of them to measure. With
    // one line the key moves to the unmeasured list with its reason.
    if (lines.size() >= 2) {
      EXPECT_GT(n["typeMetrics"]["lineHeight"].get<double>(), 17 * 0.8);
    } else {
      EXPECT_EQ(n["unmeasured"]["lineHeight"], "one line: no line pitch");
    }
    // Every pass uses the same text, so a label left behind could be found in place of the next
    // one.
    for (const Id& v : send(st.root, "subviews").asObjects()) send(v, "removeFromSuperview");
  }
  EXPECT_EQ(previous > 3, true) << "at 70 points the text takes several lines";
  // A line limit with tail truncation: two lines, the second runs to the end.
  QBJson n = labelNode(st, nullptr, text, systemFont(17), rectMake(5, 100, 120, 300), 2);
  ASSERT_EQ(n["textLines"].size(), 2u);
  EXPECT_EQ(n["textLines"][1]["end"], int64_t(text.size()));
}

TEST(MeasureText, TrailingBlanksDoNotCount) {
  qbstage::Stage st;
  // Both labels have the same left edge and width, which makes their right edges directly
  // comparable.
  QBJson word = labelNode(st, nullptr, "Hello", systemFont(17), rectMake(10, 100, 60, 200), 0);
  QBJson wrapped = labelNode(st, nullptr, "Hello      there", systemFont(17), rectMake(10, 300, 60, 200), 0);
  ASSERT_FALSE(word.is_null());
  ASSERT_FALSE(wrapped.is_null());
  ASSERT_GE(wrapped["textLines"].size(), 2u);
  const QBJson& first = wrapped["textLines"][0];
  // The blanks stay in the line's text and range, and only its right edge ignores them.
  EXPECT_EQ(first["text"], "Hello      ");
  EXPECT_DOUBLE_EQ(first["right"].get<double>(), word["textLines"][0]["right"].get<double>());
}

TEST(MeasureText, SpansAndColours) {
  qbstage::Stage st;
  Id text = send(sim::makeObject("NSMutableAttributedString"), "initWithString:", {"Pay now or later"}).asObject();
  // Ranges are start and length. Black covers all 16 characters first, and the later colours
  // replace it where they overlap, so this call must come before them.
  send(text, "addAttribute:value:range:", {"NSColor", rgb(0, 0, 0), sim::List{0, 16}});
  send(text, "addAttribute:value:range:", {"NSColor", rgb(1, 0, 0), sim::List{4, 3}});
  send(text, "addAttribute:value:range:", {"NSBackgroundColor", rgb(1, 1, 0), sim::List{0, 3}});
  send(text, "addAttribute:value:range:", {"NSColor", rgb(0, 0, 1), sim::List{11, 2}});
  // This blue run touches the previous one and has the same colour, yet the two are expected as
  // separate spans, 11 to 13 and 13 to 16.
  send(text, "addAttribute:value:range:", {"NSColor", rgb(0, 0, 1), sim::List{13, 3}});
  send(text, "addAttribute:value:range:", {"NSFont", systemFont(17), sim::List{0, 16}});
  send(text, "addAttribute:value:range:", {"NSKern", 1.5, sim::List{0, 16}});
  QBJson n = labelNode(st, text, "Pay now or later", nullptr, rectMake(10, 100, 370, 40));
  ASSERT_FALSE(n.is_null());
  EXPECT_EQ(n["textColor"], "#000000");
  EXPECT_EQ(n["typeMetrics"]["letterSpacing"], 1.5);
  // Ends are exclusive, so start 4 with length 3 becomes 4 to 7. Runs that have just the label's
  // main colour and no background are not listed.
  const QBJson expected = QBJson::parse(R"([
    {"start": 0, "end": 3, "text": "Pay", "background": "#ffff00"},
    {"start": 4, "end": 7, "text": "now", "color": "#ff0000"},
    {"start": 11, "end": 13, "text": "la", "color": "#0000ff"},
    {"start": 13, "end": 16, "text": "ter", "color": "#0000ff"}])");
  EXPECT_EQ(n["textSpans"], expected) << n["textSpans"].dump();
}

TEST(MeasureText, ExplicitLineHeightAndMissingFont) {
  qbstage::Stage st;
  Id para = sim::makeObject("NSMutableParagraphStyle");
  // An equal minimum and maximum pin the line height at 24, and the line spacing of 2 adds to it,
  // which gives the 26 expected below.
  send(para, "setMinimumLineHeight:", {24.0});
  send(para, "setMaximumLineHeight:", {24.0});
  send(para, "setLineSpacing:", {2.0});
  Id text = send(sim::makeObject("NSAttributedString"), "initWithString:attributes:",
                 {"Fixed", sim::Dict{{"NSParagraphStyle", para}, {"NSFont", systemFont(15)}, {"NSColor", rgb(0, 0, 0)}}})
                .asObject();
  QBJson n = labelNode(st, text, "Fixed", nullptr, rectMake(10, 100, 370, 40));
  EXPECT_EQ(n["typeMetrics"]["lineHeight"], 26);
  EXPECT_FALSE(n["unmeasured"].contains("lineHeight")) << "a fixed line height needs no second line";
}

TEST(MeasureText, ScrollKeys) {
  qbstage::Stage st;
  Id scroll = st.view(st.root, rectMake(0, 100, 390, 400), "UIScrollView");
  send(scroll, "setContentSize:", {sim::Size{390, 1000}});
  send(scroll, "setContentOffset:", {sim::Point{0, 100}});
  send(scroll, "setAccessibilityIdentifier:", {"feed"});
  QBJson n = nodeWith(measure(), "testTag", "feed");
  ASSERT_FALSE(n.is_null());
  // Values are in pixels at three per point. The offset 100 becomes 300, and the range is content
  // minus frame, (1000 - 400) * 3 = 1800.
  EXPECT_EQ(n["scroll"], QBJson::parse(R"({"axis": "y", "value": 300.0, "max": 1800.0})"));
  // The content is exactly as wide as the frame, so there is no horizontal range to report.
  EXPECT_FALSE(n.contains("scrollX"));
  // Now the height matches the frame and only the width overflows, so the same key switches to the
  // x axis: 30 * 3 = 90 of (1200 - 390) * 3 = 2430.
  send(scroll, "setContentSize:", {sim::Size{1200, 400}});
  send(scroll, "setContentOffset:", {sim::Point{30, 0}});
  n = nodeWith(measure(), "testTag", "feed");
  EXPECT_EQ(n["scroll"], QBJson::parse(R"({"axis": "x", "value": 90.0, "max": 2430.0})"));
}

TEST(MeasureText, TextFieldsAndPlaceholders) {
  qbstage::Stage st;
  Id filled = st.view(st.root, rectMake(20, 100, 300, 40), "UITextField");
  send(filled, "setText:", {"hello"});
  Id secret = st.view(st.root, rectMake(20, 200, 300, 40), "UITextField");
  send(secret, "setText:", {"hunter2"});
  send(secret, "setSecureTextEntry:", {true});
  // The secure field is looked up by this identifier, since its node carries no text to search
  // for.
  send(secret, "setAccessibilityIdentifier:", {"secret"});
  QBJson reply = measure();
  QBJson n = nodeWith(reply, "text", "hello");
  ASSERT_FALSE(n.is_null());
  EXPECT_EQ(n["textLines"].size(), 1u);
  EXPECT_EQ(n["resolvedTypeface"]["family"], "SF Pro");
  QBJson s = nodeWith(reply, "testTag", "secret");
  ASSERT_FALSE(s.is_null());
  // Neither the characters nor the bounds of the text may appear for a secure field, though the
  // node itself is still reported.
  EXPECT_FALSE(s.contains("text"));
  EXPECT_FALSE(s.contains("textBounds"));
}

}  // namespace
