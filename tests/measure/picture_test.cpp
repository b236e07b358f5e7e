// quobel-measure-png: a reply drawn to a picture, read back pixel by pixel;
// input that is no reply, and a hostile canvas.
#include <gtest/gtest.h>
#include <png.h>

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

}  // namespace
