// quobel-measure-png: a reply drawn to a picture, read back pixel by pixel:
// fills, borders and texts; texts in their measured faces and inside their
// line boxes; rounded corners and image marks; input that is no reply, and a
// hostile canvas.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/agent_process.h"

namespace {

// Runs quobel-measure-png as a process of its own and judges it by exit code and by the pixels it
// wrote. draw() saves the JSON next to the picture's path and starts the tool; readPng() decodes
// the result with libpng into a Picture, three bytes a pixel, row after row. Coordinates given to
// at() must lie inside the picture, since it does not check them.
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<png_byte> rgb;
  std::array<int, 3> at(unsigned x, unsigned y) const {
    size_t i = (size_t(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

bool readPng(const std::string& path, Picture& out) {
  png_image image{};
  // libpng's simplified reader requires the version to be filled in before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  // The size follows from the width, the height and the format, so the format has to be set before
  // this.
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without padding, which is what at() reckons with.
  bool ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

int draw(const std::string& json, const std::string& png) {
  // Tests run side by side: each its own input file, named after its picture.
  std::string in = png + ".json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool starts.
  std::ofstream(in) << json;
  std::string cmd = std::string(QB_BIN_DIR) + "/quobel-measure-png '" + in + "' '" + png + "' >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  // A tool ended by a signal gives -1, so a crash cannot pass for the refusal code 1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A reply of the given nodes on a canvas of w x h pixels at density 1, drawn
// by the tool and read back; empty when it could not be.
Picture render(const std::string& nodes, int w, int h, const std::string& name) {
  static qbtest::TempDir dir;
  std::string json = R"({"ok": true, "density": 1, "canvas": {"left": 0, "top": 0, "right": )" + std::to_string(w) +
                     R"(, "bottom": )" + std::to_string(h) + R"(}, "nodes": [)" + nodes + "]}";
  std::string png = dir.path + "/" + name + ".png";
  Picture p;
  if (draw(json, png) != 0 || !readPng(png, p)) return {};
  return p;
}

// How much black ink lies in [x0, x1) x [y0, y1), each pixel 0 to 1: read
// in the blue channel, which the blue frame of a text box leaves full.
double ink(const Picture& p, unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
  double sum = 0;
  for (unsigned y = y0; y < std::min(y1, p.height); y++)
    for (unsigned x = x0; x < std::min(x1, p.width); x++) sum += (255 - p.at(x, y)[2]) / 255.0;
  return sum;
}

// A black text node: its text box, its visible bounds and one line per
// entry of lines (a JSON array), in a typeface.
std::string textNode(const std::string& textBounds, const std::string& bounds, const std::string& lines,
                     const std::string& typeface, int size = 20) {
  return R"({"n": 1, "paintOrder": 1, "text": "x", "textColor": "#000000", "bounds": )" + bounds +
         R"(, "textBounds": )" + textBounds + R"(, "typeMetrics": {"fontSize": )" + std::to_string(size) +
         R"(}, "resolvedTypeface": )" + typeface + R"(, "textLines": )" + lines + "}";
}

const char* kRegular = R"({"family": "SF Pro", "weight": 400, "font": ".SFUI-Regular"})";

TEST(MeasurePicture, DrawsFillsBordersAndTexts) {
  // At density 1 with a canvas from 0, one unit is one pixel, so the bounds below can be read as
  // pixel positions.
  QBJson reply = QBJson::parse(R"({"ok": true, "density": 1, "canvas": {"left": 0, "top": 0, "right": 60, "bottom": 40},
    "nodes": [
      {"n": 1, "paintOrder": 1, "bounds": {"left": 0, "top": 0, "right": 20, "bottom": 20}, "fillColor": "#ff0000", "fillAlpha": 1},
      {"n": 2, "paintOrder": 2, "opacity": 0.5, "bounds": {"left": 30, "top": 0, "right": 50, "bottom": 20},
       "fillColor": "#0000ff", "fillAlpha": 1, "borderColor": "#00ff00", "borderAlpha": 1, "borderWidth": 2},
      {"n": 3, "paintOrder": 3, "bounds": {"left": 0, "top": 22, "right": 60, "bottom": 40}, "text": "Hi",
       "textColor": "#000000", "textAlpha": 1, "typeMetrics": {"fontSize": 14},
       "textLines": [{"text": "Hi", "line": 0, "left": 2, "right": 20}]}]})");
  qbtest::TempDir dir;  // its own, so that nothing planted in /tmp is read or overwritten
  std::string png = dir.path + "/measure.png";
  ASSERT_EQ(draw(reply.dump(), png), 0);
  Picture p;
  ASSERT_TRUE(readPng(png, p));
  EXPECT_EQ(p.width, 60u);
  EXPECT_EQ(p.height, 40u);
  EXPECT_EQ(p.at(10, 10), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(p.at(55, 10), (std::array<int, 3>{255, 255, 255}));
  auto faded = p.at(40, 10);
  EXPECT_NEAR(faded[2], 255, 1) << "half-faded blue over white";
  // Blue has no red; at opacity 0.5 half of the white beneath remains, 127.5 of 255.
  EXPECT_NEAR(faded[0], 128, 2);
  EXPECT_GT(p.at(30, 10)[1], p.at(30, 10)[0]) << "the border";
  int dark = 0;
  // Counts dark pixels in the text's area instead of naming positions, because the glyphs' exact
  // pixels depend on the font.
  for (unsigned y = 22; y < 40; y++)
    for (unsigned x = 0; x < 20; x++) dark += p.at(x, y)[0] < 100;
  EXPECT_GT(dark, 10) << "the text's glyphs";
}

TEST(MeasurePicture, RefusesWhatIsNoReplyAndCutsHostileCanvases) {
  qbtest::TempDir dir;
  std::string png = dir.path + "/refused.png";
  for (const char* bad : {"not json", R"({"ok": false, "error": "the app has no window"})", R"([1, 2])"}) {
    SCOPED_TRACE(bad);
    // Text that does not parse, a reply that is not ok and a list in place of an object share one
    // exit code.
    EXPECT_EQ(draw(bad, png), 1);
  }
  std::ifstream none(png);
  EXPECT_FALSE(none.good()) << "nothing is written for a refused input";
  // Values far beyond what an integer holds, and a list entry that is no object: the tool has to
  // limit the numbers and pass over the entry.
  QBJson huge = QBJson::parse(R"({"ok": true, "density": 1e300,
    "canvas": {"left": 0, "top": 0, "right": 1e12, "bottom": 1e12},
    "nodes": [{"n": 1, "bounds": {"left": -1e300, "top": 0, "right": 1e300, "bottom": 5}, "fillColor": "#123456",
               "borderColor": "#000000", "borderWidth": 1e308, "text": "x", "typeMetrics": {"fontSize": 1e9},
               "textLines": [{"text": "x", "left": 1e300, "line": 1e300}]}, "not a node"]})");
  ASSERT_EQ(draw(huge.dump(), png), 0);
  Picture p;
  ASSERT_TRUE(readPng(png, p));
  EXPECT_EQ(p.width, 4096u);
  // The fill's edges at -1e300 and 1e300 are cut to the canvas, so this pixel still has its
  // colour.
  EXPECT_EQ(p.at(100, 2), (std::array<int, 3>{0x12, 0x34, 0x56}));
}

TEST(MeasurePicture, DrawsEachLineOnlyInsideItsBox) {
  struct Case {
    const char* name;
    std::string node;
    unsigned inkX0, inkY0, inkX1, inkY1;  // some ink here
    unsigned noX0, noY0, noX1, noY1;      // none here
  };
  const std::string wide = R"({"left": 0, "top": 0, "right": 200, "bottom": 30})";
  const Case cases[] = {
      {"past the line's measured right", textNode(wide, wide, R"([{"text": "WWWWWWWWWW", "line": 0, "left": 2, "right": 61}])", kRegular),
       0, 0, 61, 30, 61, 0, 200, 30},
      {"past the visible bounds", textNode(wide, R"({"left": 0, "top": 0, "right": 200, "bottom": 9})",
                                           R"([{"text": "Hgjy", "line": 0, "left": 2, "right": 150}])", kRegular),
       0, 0, 200, 9, 0, 9, 200, 30},
      {"a second line past its own right",
       textNode(R"({"left": 0, "top": 0, "right": 200, "bottom": 60})", R"({"left": 0, "top": 0, "right": 200, "bottom": 60})",
                R"([{"text": "WWWWWWWW", "line": 0, "left": 2, "right": 190}, {"text": "WWWWWWWW", "line": 1, "left": 2, "right": 30}])",
                kRegular),
       30, 0, 190, 28, 30, 30, 200, 60},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = render(c.node, 200, 60, "clip" + std::to_string(i++));
    ASSERT_EQ(p.width, 200u);
    EXPECT_GT(ink(p, c.inkX0, c.inkY0, c.inkX1, c.inkY1), 20) << "the part that fits is drawn";
    EXPECT_EQ(ink(p, c.noX0, c.noY0, c.noX1, c.noY1), 0) << "nothing past the box";
  }
}

// A line wider than its box ends in an ellipsis, as a label that does not fit is drawn: at the box's end
// only the ellipsis' dots, low on the line, where a clipped capital would reach up.
TEST(MeasurePicture, ALineThatDoesNotFitEndsInAnEllipsis) {
  const std::string wide = R"({"left": 0, "top": 0, "right": 200, "bottom": 30})";
  Picture p = render(textNode(wide, wide, R"([{"text": "WWWWWWWWWW", "line": 0, "left": 2, "right": 80}])", kRegular),
                     200, 30, "ellipsis");
  ASSERT_EQ(p.width, 200u);
  unsigned end = 0;  // one past the rightmost column with ink
  for (unsigned x = 0; x < p.width; x++)
    if (ink(p, x, 0, x + 1, 30) > 0.2) end = x + 1;
  EXPECT_LE(end, 81u) << "nothing past the box";
  ASSERT_GT(end, 12u);
  EXPECT_GT(ink(p, 2, 0, 20, 12), 10) << "the capitals that fit reach up";
  EXPECT_LT(ink(p, end - 12, 0, end, 12), 0.5) << "no capital cut at the end";
  EXPECT_GT(ink(p, end - 12, 12, end, 24), 3) << "the dots, low on the line";

  // A wrapped line's trailing blank is no part of its measured width: the line fits and is drawn whole.
  Picture fits = render(textNode(wide, wide, R"([{"text": "WW ", "line": 0, "left": 2, "right": 42}])", kRegular),
                        200, 30, "ellipsis-blank");
  ASSERT_EQ(fits.width, 200u);
  EXPECT_GT(ink(fits, 30, 0, 42, 12), 3) << "the second capital, not an ellipsis";
}

TEST(MeasurePicture, DrawsTextsInTheMeasuredFace) {
  const std::string box = R"({"left": 0, "top": 0, "right": 400, "bottom": 50})";
  auto line = [&](const std::string& text, const std::string& typeface, const std::string& name) {
    return render(textNode(box, box, R"([{"text": ")" + text + R"(", "line": 0, "left": 0, "right": 400}])", typeface, 36),
                  400, 50, name);
  };
  Picture regular = line("Hamburgefonstiv", kRegular, "regular");
  Picture bold = line("Hamburgefonstiv", R"({"family": "SF Pro", "weight": 700, "font": ".SFUI-Bold"})", "bold");
  ASSERT_EQ(regular.width, 400u);
  ASSERT_EQ(bold.width, 400u);
  EXPECT_GT(ink(bold, 0, 0, 400, 50), 1.25 * ink(regular, 0, 0, 400, 50)) << "a bold face inks more";

  // The slant: how far right the ink of the top rows lies from that of the
  // bottom rows of a row of upright strokes.
  auto lean = [](const Picture& p) {
    auto meanX = [&](unsigned y0, unsigned y1) {
      double sum = 0, weight = 0;
      for (unsigned y = y0; y < y1; y++)
        for (unsigned x = 0; x < p.width; x++) {
          double d = ink(p, x, y, x + 1, y + 1);
          sum += d * x;
          weight += d;
        }
      return weight > 0 ? sum / weight : 0;
    };
    return meanX(6, 14) - meanX(26, 33);
  };
  Picture upright = line("lllll", kRegular, "upright");
  Picture italic = line("lllll", R"({"family": "SF Pro", "weight": 400, "font": ".SFUI-RegularItalic"})", "italic");
  EXPECT_LT(std::abs(lean(upright)), 1);
  EXPECT_GT(lean(italic), 2) << "an italic leans right";

  // A monospaced family is drawn monospaced: narrow and wide letters end at
  // the same place; in the default family they do not.
  auto inkRight = [](const Picture& p) {
    for (unsigned x = p.width; x-- > 0;)
      if (ink(p, x, 0, x + 1, p.height) > 0) return double(x);
    return 0.0;
  };
  const std::string mono = R"({"family": "SF Mono", "weight": 400, "font": ".SFMono-Regular"})";
  double monoGap = inkRight(line("MMMMMMMM", mono, "mono-wide")) - inkRight(line("iiiiiiii", mono, "mono-narrow"));
  double sansGap = inkRight(line("MMMMMMMM", kRegular, "sans-wide")) - inkRight(line("iiiiiiii", kRegular, "sans-narrow"));
  EXPECT_LT(monoGap, 20);
  EXPECT_GT(sansGap, 100);

  Picture unknown = line("Hamburgefonstiv", R"({"family": "Acme Grotesk", "weight": 400, "font": "AcmeGrotesk"})", "unknown");
  EXPECT_NEAR(ink(unknown, 0, 0, 400, 50), ink(regular, 0, 0, 400, 50), 1) << "a family not installed: the default face";
}

TEST(MeasurePicture, RoundsCornersAndMarksImages) {
  enum Want { kWhite, kFilled, kDark, kLight };
  struct Pixel {
    unsigned x, y;
    Want want;
  };
  struct Case {
    const char* name;
    const char* node;
    std::vector<Pixel> pixels;
  };
  const Case cases[] = {
      {"a square fill", R"({"n": 1, "bounds": {"left": 0, "top": 0, "right": 40, "bottom": 40}, "fillColor": "#ff0000"})",
       {{0, 0, kFilled}, {20, 20, kFilled}}},
      {"a rounded fill",
       R"({"n": 1, "bounds": {"left": 0, "top": 0, "right": 40, "bottom": 40}, "fillColor": "#ff0000", "cornerRadius": 10})",
       {{0, 0, kWhite}, {39, 39, kWhite}, {20, 0, kFilled}, {0, 20, kFilled}, {20, 20, kFilled}}},
      {"a rounded border",
       R"({"n": 1, "bounds": {"left": 0, "top": 0, "right": 40, "bottom": 40}, "borderColor": "#ff0000", "borderWidth": 2,
          "cornerRadius": 10})",
       {{0, 0, kWhite}, {3, 3, kFilled}, {20, 0, kFilled}, {20, 20, kWhite}}},
      {"a rounded fill cut by its clip keeps its whole frame's corners",
       R"({"n": 1, "bounds": {"left": 0, "top": 0, "right": 40, "bottom": 20},
          "unclippedBounds": {"left": 0, "top": 0, "right": 40, "bottom": 40}, "fillColor": "#ff0000", "cornerRadius": 10})",
       {{0, 0, kWhite}, {0, 19, kFilled}, {20, 25, kWhite}}},
      {"an image view", R"({"n": 1, "view": "UIImageView", "bounds": {"left": 0, "top": 0, "right": 40, "bottom": 40}})",
       {{20, 20, kDark}, {5, 5, kDark}, {34, 5, kDark}, {20, 5, kLight}}},
      {"a SwiftUI image layer", R"({"n": 1, "kind": "swiftui", "bounds": {"left": 0, "top": 0, "right": 40, "bottom": 40}})",
       {{20, 20, kDark}, {20, 5, kLight}}},
      {"a rounded image",
       R"({"n": 1, "view": "UIImageView", "bounds": {"left": 0, "top": 0, "right": 40, "bottom": 40}, "cornerRadius": 20})",
       {{1, 1, kWhite}, {20, 20, kDark}}},
      {"a SwiftUI shape is no image",
       R"({"n": 1, "kind": "swiftui", "bounds": {"left": 0, "top": 0, "right": 40, "bottom": 40}, "fillColor": "#ff0000"})",
       {{20, 20, kFilled}, {5, 5, kFilled}}},
      {"a plain view is no image", R"({"n": 1, "view": "UIView", "bounds": {"left": 0, "top": 0, "right": 40, "bottom": 40}})",
       {{20, 20, kWhite}}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = render(c.node, 40, 40, "shape" + std::to_string(i++));
    ASSERT_EQ(p.width, 40u);
    for (const Pixel& px : c.pixels) {
      SCOPED_TRACE(testing::Message() << "pixel " << px.x << "," << px.y);
      auto rgb = p.at(px.x, px.y);
      int darkest = std::min({rgb[0], rgb[1], rgb[2]});
      switch (px.want) {
        case kWhite: EXPECT_EQ(rgb, (std::array<int, 3>{255, 255, 255})); break;
        case kFilled: EXPECT_EQ(rgb, (std::array<int, 3>{255, 0, 0})); break;
        case kDark: EXPECT_LT(darkest, 170) << "the cross"; break;
        case kLight:
          EXPECT_LT(darkest, 250) << "the image's fill";
          EXPECT_GT(darkest, 200) << "off the cross";
          break;
      }
    }
  }
}

}  // namespace
