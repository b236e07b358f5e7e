// The drawing behind quobel-measure-png and the WebDriver screenshots.
#include "measure-picture/picture.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "measure-picture/fonts.h"

namespace {

using Json = nlohmann::json;

constexpr int kMaxSide = 4096;     // a hostile canvas is cut to this
constexpr double kReach = 16384;   // geometry is cut to this far around the canvas, where nothing shows

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

struct Box {
  double l = 0, t = 0, r = 0, b = 0;
  bool ok = false;
};

// A box with finite, ordered edges no farther out than kReach; not ok when
// it has no such edges.
Box tame(Box b) {
  if (!b.ok || !std::isfinite(b.l) || !std::isfinite(b.t) || !std::isfinite(b.r) || !std::isfinite(b.b)) return {};
  b.l = std::clamp(b.l, -kReach, kReach);
  b.r = std::clamp(b.r, -kReach, kReach);
  b.t = std::clamp(b.t, -kReach, kReach);
  b.b = std::clamp(b.b, -kReach, kReach);
  b.ok = b.l < b.r && b.t < b.b;
  return b;
}

// How much of pixel (x, y) a box with rounded corners covers: 1 for the
// pixels the box touches, less along a rounded corner, 0 outside.
double cover(const Box& g, double radius, int x, int y) {
  if (x < std::floor(g.l) || x >= std::ceil(g.r) || y < std::floor(g.t) || y >= std::ceil(g.b)) return 0;
  if (!(radius > 0)) return 1;
  double px = x + 0.5, py = y + 0.5;
  double cx = std::clamp(px, g.l + radius, g.r - radius), cy = std::clamp(py, g.t + radius, g.b - radius);
  return std::clamp(radius - std::hypot(px - cx, py - cy) + 0.5, 0.0, 1.0);
}

// A radius that fits the box: at most half its shorter side.
double fitRadius(const Box& g, double radius) {
  if (!std::isfinite(radius) || radius <= 0) return 0;
  return std::min({radius, (g.r - g.l) / 2, (g.b - g.t) / 2});
}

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
  // The pixels both boxes touch, on the canvas.
  QBPictureClip pixels(const Box& a, const Box& b) const {
    if (!a.ok || !b.ok) return {};
    QBPictureClip p;
    p.x0 = std::clamp(int(std::floor(std::max(a.l, b.l))), 0, width);
    p.y0 = std::clamp(int(std::floor(std::max(a.t, b.t))), 0, height);
    p.x1 = std::clamp(int(std::ceil(std::min(a.r, b.r))), 0, width);
    p.y1 = std::clamp(int(std::ceil(std::min(a.b, b.b))), 0, height);
    return p;
  }
  // The box g, seen through clip, filled (stroke 0) or framed by a stroke of
  // that width inside its edge, its corners rounded by radius.
  void paint(const Box& g, const Box& clip, double radius, double stroke, const Rgba& c) {
    QBPictureClip p = pixels(g, clip);
    radius = fitRadius(g, radius);
    Box inner{g.l + stroke, g.t + stroke, g.r - stroke, g.b - stroke, true};
    bool hollow = stroke > 0 && inner.l < inner.r && inner.t < inner.b;
    double innerRadius = fitRadius(inner, radius - stroke);
    for (int y = p.y0; y < p.y1; y++)
      for (int x = p.x0; x < p.x1; x++) {
        double cov = cover(g, radius, x, y) - (hollow ? cover(inner, innerRadius, x, y) : 0);
        if (cov > 0) blend(x, y, c, cov);
      }
  }
  // An image's place: a light fill crossed corner to corner.
  void markImage(const Box& g, const Box& clip, double radius, double density) {
    paint(g, clip, radius, 0, Rgba{0.55, 0.6, 0.7, 0.25});
    QBPictureClip p = pixels(g, clip);
    radius = fitRadius(g, radius);
    double half = std::clamp(density, 1.0, 4.0) / 2;
    double w = g.r - g.l, h = g.b - g.t, length = std::hypot(w, h);
    const Rgba line{0.4, 0.45, 0.55, 0.9};
    for (int y = p.y0; y < p.y1; y++)
      for (int x = p.x0; x < p.x1; x++) {
        double dx = x + 0.5 - g.l, dy = y + 0.5 - g.t;
        double down = std::fabs(h * dx - w * dy) / length, up = std::fabs(h * (w - dx) - w * dy) / length;
        double cov = std::clamp(half - std::min(down, up) + 0.5, 0.0, 1.0) * cover(g, radius, x, y);
        if (cov > 0) blend(x, y, line, cov);
      }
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

const Json& object(const Json& j, const char* key) {
  static const Json kNone = Json::object();
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : kNone;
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

Box boxOf(const Json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return {};
  return Box{num(*it, "left"), num(*it, "top"), num(*it, "right"), num(*it, "bottom"), true};
}

// Whether a node stands for an image. A view of the toolkit says so by its
// class; a SwiftUI layer is kept for a fill, a border, a clip or an image, so
// one that has none of the first three (and no text) shows an image.
bool isImage(const Json& node) {
  std::string view = text(node, "view");
  if (view.size() >= 9 && view.compare(view.size() - 9, 9, "ImageView") == 0) return true;
  auto clips = node.find("clipsChildren");
  return text(node, "kind") == "swiftui" && !node.contains("view") && !node.contains("text") &&
         !node.contains("fillColor") && !node.contains("borderColor") &&
         !(clips != node.end() && *clips == true);
}

// A name as the summary prints it: control characters as "?".
std::string printable(std::string s) {
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return s;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The measured typeface; the slant is in the font's own name.
QBPictureTypeface typefaceOf(const Json& node) {
  const Json& face = object(node, "resolvedTypeface");
  std::string font = lower(text(face, "font"));
  return QBPictureTypeface{text(face, "family"), int(std::clamp(num(face, "weight", 400), 1.0, 1000.0)),
                           font.find("italic") != std::string::npos || font.find("oblique") != std::string::npos};
}

// A node's texts, line by line, each drawn only inside its own box (its
// measured left and right, its band of the text box) and the node's visible
// bounds.
void drawTexts(Canvas& c, QBPictureFonts& fonts, const Json& node, const Box& bounds, double density,
               double opacity) {
  Box tb = boxOf(node, "textBounds");
  if (!tb.ok) tb = boxOf(node, "bounds");
  c.paint(tame(tb), tame(tb), 0, 1, Rgba{0.2, 0.5, 1.0, 0.6});
  Rgba ink{0, 0, 0, opacity};
  colour(node, "textColor", "textAlpha", opacity, ink);
  const Json& metrics = object(node, "typeMetrics");
  double size = num(metrics, "fontSize", 17) * density;
  double spacing = num(metrics, "letterSpacing", 0) * density;
  double pitch = num(metrics, "lineHeight", 0) * density;
  if (!(pitch > 0)) pitch = size * 1.2;
  QBPictureTypeface face = typefaceOf(node);
  auto put = [&](const std::string& s, double left, double right, double top, double bottom) {
    QBPictureClip clip = c.pixels(tame(Box{left, top, right, bottom, true}), tame(bounds));
    fonts.drawLine(face, s, left, top, size, spacing, right, clip,
                   [&](int x, int y, double cov) { c.blend(x, y, ink, cov); });
  };
  auto lines = node.find("textLines");
  if (lines != node.end() && lines->is_array()) {
    double last = 0;
    for (const Json& l : *lines)
      if (l.is_object()) last = std::max(last, num(l, "line"));
    for (const Json& l : *lines) {
      if (!l.is_object()) continue;
      double top = tb.t + num(l, "line") * pitch;
      double bottom = num(l, "line") == last ? std::max(top + pitch, tb.b) : top + pitch;
      put(text(l, "text"), num(l, "left", tb.l), num(l, "right", tb.r), top, bottom);
    }
  } else if (auto whole = node.find("text"); whole != node.end() && whole->is_string()) {
    put(whole->get<std::string>(), tb.l, tb.r, tb.t, tb.b);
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
  QBPictureFonts fonts;

  // Nodes in drawing order; those without one last, as they were read.
  std::vector<const Json*> nodes;
  for (const Json& n : reply["nodes"])
    if (n.is_object()) nodes.push_back(&n);
  std::stable_sort(nodes.begin(), nodes.end(), [](const Json* a, const Json* b) {
    return num(*a, "paintOrder", 1e18) < num(*b, "paintOrder", 1e18);
  });
  size_t fills = 0, borders = 0, texts = 0, images = 0, wide = 0;
  std::map<std::string, int> faces;
  for (const Json* n : nodes) {
    double opacity = num(*n, "opacity", 1);
    Box b = boxOf(*n, "bounds");
    if (!b.ok) continue;
    // Shapes keep their whole frame's corners where the visible part is cut.
    Box whole = boxOf(*n, "unclippedBounds");
    Box shape = tame(whole.ok ? whole : b), seen = tame(b);
    double radius = num(*n, "cornerRadius");
    Rgba col;
    if (colour(*n, "fillColor", "fillAlpha", opacity, col)) {
      c.paint(shape, seen, radius, 0, col);
      fills++;
    }
    if (isImage(*n) && opacity > 0) {
      c.markImage(shape, seen, radius, density);
      images++;
    }
    if (colour(*n, "borderColor", "borderAlpha", opacity, col)) {
      double w = num(*n, "borderWidth", 1) * density;
      c.paint(shape, seen, radius, std::isfinite(w) ? std::clamp(w, 1.0, 64.0) : 1.0, col);
      borders++;
    }
    if (n->contains("outsideSrgb")) wide++;
    if (!n->contains("text")) continue;
    texts++;
    drawTexts(c, fonts, *n, b, density, opacity);
    if (n->contains("resolvedTypeface")) {
      QBPictureTypeface face = typefaceOf(*n);
      std::string drawn = fonts.faceName(face);
      faces[printable(face.family) + " " + std::to_string(face.weight) + (face.italic ? " italic" : "") +
            (drawn.empty() ? "" : " (drawn in " + drawn + ")")]++;
    }
  }
  if (summary) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%zu nodes: %zu fills, %zu borders, %zu texts, %zu images, %zu with colours outside sRGB\n",
                  nodes.size(), fills, borders, texts, images, wide);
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
