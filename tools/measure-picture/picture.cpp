// The drawing behind quobel-measure-png and the WebDriver screenshots.
#include "measure-picture/picture.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

constexpr int kMaxSide = 4096;  // a hostile canvas is cut to this

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

struct Canvas {
  int width = 0, height = 0;
  std::vector<uint8_t> px;  // r, g, b per pixel

  void blend(int x, int y, const Rgba& c, double coverage = 1) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    double a = std::isfinite(c.a * coverage) ? std::clamp(c.a * coverage, 0.0, 1.0) : 0;
    uint8_t* p = &px[(size_t(y) * size_t(width) + size_t(x)) * 3];
    const double ink[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; i++) p[i] = uint8_t(std::lround(p[i] * (1 - a) + std::clamp(ink[i], 0.0, 1.0) * 255 * a));
  }
  void fill(double l, double t, double r, double b, const Rgba& c) {
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b)) return;
    l = std::clamp(l, -1.0, double(width) + 1);
    r = std::clamp(r, -1.0, double(width) + 1);
    t = std::clamp(t, -1.0, double(height) + 1);
    b = std::clamp(b, -1.0, double(height) + 1);
    int x0 = std::max(0, int(std::floor(l))), y0 = std::max(0, int(std::floor(t)));
    int x1 = std::min(width, int(std::ceil(r))), y1 = std::min(height, int(std::ceil(b)));
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) blend(x, y, c);
  }
  void frame(double l, double t, double r, double b, double w, const Rgba& c) {
    w = std::isfinite(w) ? std::clamp(w, 1.0, 64.0) : 1.0;
    fill(l, t, r, t + w, c);
    fill(l, b - w, r, b, c);
    fill(l, t + w, l + w, b - w, c);
    fill(r - w, t + w, r, b - w, c);
  }
};

double num(const Json& j, const char* key, double fallback = 0) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}

std::string text(const Json& j, const char* key, const char* fallback = "") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// "#rrggbb" with an alpha; none for anything else.
bool colour(const Json& node, const char* hexKey, const char* alphaKey, double opacity, Rgba& out) {
  auto it = node.find(hexKey);
  if (it == node.end() || !it->is_string()) return false;
  std::string hex = it->get<std::string>();
  unsigned r = 0, g = 0, b = 0;
  if (hex.size() != 7 || std::sscanf(hex.c_str(), "#%02x%02x%02x", &r, &g, &b) != 3) return false;
  out = Rgba{r / 255.0, g / 255.0, b / 255.0, num(node, alphaKey, 1) * opacity};
  return true;
}

struct Box {
  double l = 0, t = 0, r = 0, b = 0;
  bool ok = false;
};
Box boxOf(const Json& node, const char* key) {
  Box b;
  auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return b;
  b = Box{num(*it, "left"), num(*it, "top"), num(*it, "right"), num(*it, "bottom"), true};
  return b;
}

// Draws UTF-8 text with its baseline near the bottom of the line's box.
void drawText(Canvas& c, FT_Face face, const std::string& text, double x, double top, double size, const Rgba& colour) {
  if (!face || !(size > 0) || size > 2000) return;
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(std::lround(size)));
  if (!std::isfinite(x) || !std::isfinite(top) || std::fabs(x) > 1e6 || std::fabs(top) > 1e6) return;
  double baseline = top + face->size->metrics.ascender / 64.0;
  double pen = x;
  for (size_t i = 0; i < text.size();) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    uint32_t cp = ch;
    size_t len = ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : ch >= 0xC0 ? 2 : 1;
    if (len > 1) cp = ch & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < text.size(); k++) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += len;
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot g = face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; row++)
      for (unsigned col = 0; col < g->bitmap.width; col++) {
        double cov = g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col] / 255.0;
        if (cov > 0) c.blend(int(pen) + g->bitmap_left + int(col), int(baseline) - g->bitmap_top + int(row), colour, cov);
      }
    pen += g->advance.x / 64.0;
    if (pen > c.width) break;
  }
}

struct PngSink {
  std::string bytes;
  bool failed = false;
};

// The pixels of [x0, x1) x [y0, y1) as a PNG into sink. libpng's errors
// unwind by longjmp to the setjmp here, so no object with a destructor lives
// in this frame, and the write callback lets no exception into libpng.
bool encodeRows(const Canvas& c, int x0, int y0, int x1, int y1, PngSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(
      png, sink,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* s = static_cast<PngSink*>(png_get_io_ptr(p));
        try {
          if (!s->failed) s->bytes.append(reinterpret_cast<const char*>(data), size);
        } catch (...) {
          s->failed = true;
        }
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(x1 - x0), png_uint_32(y1 - y0), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = y0; y < y1; y++) {
    // libpng only reads the row; the cast is its API's.
    png_write_row(png, const_cast<png_bytep>(&c.px[(size_t(y) * size_t(c.width) + size_t(x0)) * 3]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::string encodePng(const Canvas& c, int x0, int y0, int x1, int y1) {
  PngSink sink;
  if (!encodeRows(c, x0, y0, x1, y1, &sink) || sink.failed) return {};
  return std::move(sink.bytes);
}

bool isMeasureReply(const Json& reply) {
  if (!reply.is_object()) return false;
  auto ok = reply.find("ok");
  auto nodes = reply.find("nodes");
  return ok != reply.end() && *ok == true && nodes != reply.end() && nodes->is_array();
}

Canvas draw(const Json& reply, std::string* summary) {
  Box canvas = boxOf(reply, "canvas");
  auto side = [](double v) { return std::isfinite(v) ? int(std::clamp(std::ceil(v), 1.0, double(kMaxSide))) : 1; };
  Canvas c;
  c.width = side(canvas.r - canvas.l);
  c.height = side(canvas.b - canvas.t);
  c.px.assign(size_t(c.width) * size_t(c.height) * 3, 255);
  double density = num(reply, "density", 3);

  FT_Library ft = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&ft) == 0) FT_New_Face(ft, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face);

  // Nodes in drawing order; those without one last, as they were read.
  std::vector<const Json*> nodes;
  for (const Json& n : reply["nodes"])
    if (n.is_object()) nodes.push_back(&n);
  std::stable_sort(nodes.begin(), nodes.end(), [](const Json* a, const Json* b) {
    return num(*a, "paintOrder", 1e18) < num(*b, "paintOrder", 1e18);
  });
  size_t fills = 0, borders = 0, texts = 0, wide = 0;
  std::map<std::string, int> faces;
  for (const Json* n : nodes) {
    double opacity = num(*n, "opacity", 1);
    Box b = boxOf(*n, "bounds");
    if (!b.ok) continue;
    Rgba col;
    if (colour(*n, "fillColor", "fillAlpha", opacity, col)) {
      c.fill(b.l, b.t, b.r, b.b, col);
      fills++;
    }
    if (colour(*n, "borderColor", "borderAlpha", opacity, col)) {
      c.frame(b.l, b.t, b.r, b.b, num(*n, "borderWidth", 1) * density, col);
      borders++;
    }
    if (n->contains("outsideSrgb")) wide++;
    if (!n->contains("text")) continue;
    texts++;
    Box tb = boxOf(*n, "textBounds");
    if (!tb.ok) tb = b;
    c.frame(tb.l, tb.t, tb.r, tb.b, 1, Rgba{0.2, 0.5, 1.0, 0.6});
    Rgba ink{0, 0, 0, opacity};
    colour(*n, "textColor", "textAlpha", opacity, ink);
    double size = n->contains("typeMetrics") ? num((*n)["typeMetrics"], "fontSize", 17) * density : 17 * density;
    double pitch = n->contains("typeMetrics") ? num((*n)["typeMetrics"], "lineHeight", 0) * density : 0;
    if (!(pitch > 0)) pitch = size * 1.2;
    if (n->contains("resolvedTypeface") && (*n)["resolvedTypeface"].is_object())
      faces[text((*n)["resolvedTypeface"], "family", "?") + " " +
            std::to_string(int(std::clamp(num((*n)["resolvedTypeface"], "weight"), -1e9, 1e9)))]++;
    auto lines = n->find("textLines");
    if (lines != n->end() && lines->is_array()) {
      for (const Json& l : *lines)
        if (l.is_object())
          drawText(c, face, text(l, "text"), num(l, "left"), tb.t + num(l, "line") * pitch, size, ink);
    } else if ((*n)["text"].is_string()) {
      drawText(c, face, (*n)["text"].get<std::string>(), tb.l, tb.t, size, ink);
    }
  }
  if (face) FT_Done_Face(face);
  if (ft) FT_Done_FreeType(ft);
  if (summary) {
    char line[160];
    std::snprintf(line, sizeof line, "%zu nodes: %zu fills, %zu borders, %zu texts, %zu with colours outside sRGB\n",
                  nodes.size(), fills, borders, texts, wide);
    *summary = line;
    for (const auto& [name, count] : faces)
      *summary += "  " + std::to_string(count) + (count == 1 ? " text in " : " texts in ") + name + "\n";
  }
  return c;
}

}  // namespace

std::string QBMeasurePicturePng(const Json& measureReply, std::string* summary) {
  if (!isMeasureReply(measureReply)) return {};
  Canvas c = draw(measureReply, summary);
  return encodePng(c, 0, 0, c.width, c.height);
}

std::string QBMeasurePicturePngCrop(const Json& measureReply, double left, double top, double right, double bottom,
                                    std::string* summary) {
  if (!isMeasureReply(measureReply)) return {};
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return {};
  Canvas c = draw(measureReply, summary);
  // Pixels the rectangle touches, cut to the canvas.
  int x0 = int(std::clamp(std::floor(left), 0.0, double(c.width)));
  int y0 = int(std::clamp(std::floor(top), 0.0, double(c.height)));
  int x1 = int(std::clamp(std::ceil(right), 0.0, double(c.width)));
  int y1 = int(std::clamp(std::ceil(bottom), 0.0, double(c.height)));
  if (x1 <= x0 || y1 <= y0) return {};
  return encodePng(c, x0, y0, x1, y1);
}
