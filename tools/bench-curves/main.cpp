// quobel-bench-curves CURVES.tsv OUT.png: the benchmarks' cost curves (lines
// of "command, unit, size, milliseconds") drawn as one log-log picture, one
// line per command, with a dotted line of slope 1 for comparison. On log-log
// axes a cost that grows linearly climbs at that slope whatever its unit, so
// the legend gives each command's exponent (the slope from its smallest size
// to its largest): 1 is linear, 2 quadratic, 0 flat.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads tab-separated points into one entry per command, fits whole-decade log axes around them,
// paints into an in-memory RGB buffer and writes that out as a PNG. All ink goes through
// Canvas::blend: disc calls it per pixel, line stamps overlapping discs, and text blends glyph
// coverage. Later ink covers earlier, so main paints the grid first, then the axes, the reference
// line, the curves and the legend. Data values become pixels through the X and Y lambdas, which
// need the axis exponents settled first.
constexpr int kWidth = 1200, kHeight = 760;
constexpr int kLeft = 90, kRight = 430, kTop = 50, kBottom = 80;  // the plot's margins; the legend on the right

struct Rgb {
  double r, g, b;
};

const Rgb kPalette[] = {{0.12, 0.47, 0.71}, {0.89, 0.10, 0.11}, {0.17, 0.63, 0.17}, {1.00, 0.50, 0.05},
                        {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50},
                        {0.74, 0.74, 0.13}, {0.09, 0.75, 0.81}};

struct Canvas {
  std::vector<uint8_t> px = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3, 255);
  // Mixes the colour over the pixel by coverage a. Points off the canvas are dropped here, so
  // callers need no clipping of their own. The test !(a > 0) also turns away NaN.
  void blend(int x, int y, const Rgb& c, double a) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || !(a > 0)) return;
    a = std::min(a, 1.0);
    uint8_t* p = &px[(size_t(y) * kWidth + size_t(x)) * 3];
    const double ink[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; i++) p[i] = uint8_t(std::lround(p[i] * (1 - a) + ink[i] * 255 * a));
  }
  void disc(double cx, double cy, double radius, const Rgb& c) {
    for (int y = int(cy - radius - 1); y <= int(cy + radius + 1); y++)
      for (int x = int(cx - radius - 1); x <= int(cx + radius + 1); x++) {
        // Distance is taken from the pixel's centre, hence the 0.5. Coverage fades over one pixel
        // at the rim: with radius 5 it is full up to 4.5 and gone at 5.5.
        double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        blend(x, y, c, std::clamp(radius + 0.5 - d, 0.0, 1.0));
      }
  }
  // A line of the given width; dotted leaves gaps.
  void line(double x0, double y0, double x1, double y1, double width, const Rgb& c, bool dotted = false) {
    double len = std::hypot(x1 - x0, y1 - y0);
    // Two stamps per pixel of length leave no gaps. At least one step keeps t from dividing by
    // zero when both ends coincide.
    int steps = std::max(1, int(len * 2));
    for (int i = 0; i <= steps; i++) {
      double t = double(i) / steps;
      // Odd stretches of 6 pixels are skipped: 0 to 6 is drawn, 6 to 12 left out, 12 to 18 drawn.
      if (dotted && int(t * len / 6) % 2) continue;
      disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, c);
    }
  }
};

void text(Canvas& c, FT_Face face, const std::string& s, double x, double baseline, int size, const Rgb& colour,
          bool right = false) {
  // Without a font the picture is still made, only without its lettering.
  if (!face) return;
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
  // x is then the right end of the string, so a first pass adds up the advances and moves the
  // start left by that width. Advances come in 64ths of a pixel.
  if (right) {
    double w = 0;
    for (unsigned char ch : s)
      if (FT_Load_Char(face, ch, FT_LOAD_DEFAULT) == 0) w += face->glyph->advance.x / 64.0;
    x -= w;
  }
  double pen = x;
  for (unsigned char ch : s) {
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot g = face->glyph;
    // bitmap_top counts upwards from the baseline while canvas rows count downwards, so it is
    // subtracted.
    for (unsigned row = 0; row < g->bitmap.rows; row++)
      for (unsigned col = 0; col < g->bitmap.width; col++)
        c.blend(int(pen) + g->bitmap_left + int(col), int(baseline) - g->bitmap_top + int(row), colour,
                g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col] / 255.0);
    pen += g->advance.x / 64.0;
  }
}

bool writePng(const Canvas& c, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error in any later call by jumping back to this setjmp, so this one branch
  // cleans up after both a failed creation and a failed write. The null checks come first because
  // png_jmpbuf needs a valid png.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; y++) png_write_row(png, &c.px[size_t(y) * kWidth * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may only reach the disk on closing, so a failure here counts as a failed write.
  return std::fclose(f) == 0;
}

std::string decade(int e) {
  double v = std::pow(10.0, e);
  // Negative exponents get just enough decimals: -2 gives "0.01", 3 gives "1000".
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", e < 0 ? -e : 0, v);
  return b;
}

struct Curve {
  std::string unit;
  // The map's ascending order is what lets main join neighbours and take the first and last as
  // smallest and largest size.
  std::map<double, double> points;  // size -> ms (the last one read for a size)
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quobel-bench-curves CURVES.tsv OUT.png\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::map<std::string, Curve> curves;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    if (f.size() != 4) continue;
    double x = std::atof(f[2].c_str()), ms = std::atof(f[3].c_str());
    // Logarithms need positive, finite values. atof gives 0 for text that is no number, so a
    // heading row is dropped here too.
    if (!(x > 0) || !(ms > 0) || !std::isfinite(x) || !std::isfinite(ms)) continue;
    // An entry is created only once its point has passed the checks, so no curve is ever empty.
    curves[f[0]].unit = f[1];
    curves[f[0]].points[x] = ms;
  }
  // A file that cannot be opened also ends up here, as no line is read from it.
  if (curves.empty()) {
    std::fprintf(stderr, "quobel-bench-curves: no points in %s\n", argv[1]);
    return 1;
  }
  double lx0 = 1e300, lx1 = -1e300, ly0 = 1e300, ly1 = -1e300;
  for (auto& [name, c] : curves)
    for (auto& [x, ms] : c.points) {
      lx0 = std::min(lx0, std::log10(x)), lx1 = std::max(lx1, std::log10(x));
      ly0 = std::min(ly0, std::log10(ms)), ly1 = std::max(ly1, std::log10(ms));
    }
  // Whole decades around the points.
  int ex0 = int(std::floor(lx0)), ex1 = std::max(int(std::ceil(lx1)), ex0 + 1);
  // Times from 3 to 250 ms give exponents 0 to 3. The forced extra decade keeps the range from
  // being zero when all values equal one power of ten, since X and Y divide by it.
  int ey0 = int(std::floor(ly0)), ey1 = std::max(int(std::ceil(ly1)), ey0 + 1);
  const double pw = kWidth - kLeft - kRight, ph = kHeight - kTop - kBottom;
  auto X = [&](double v) { return kLeft + (std::log10(v) - ex0) / (ex1 - ex0) * pw; };
  // Subtracted from the bottom edge because pixel rows grow downwards: ey0 lands on the bottom
  // axis, ey1 on the top.
  auto Y = [&](double v) { return kTop + ph - (std::log10(v) - ey0) / (ey1 - ey0) * ph; };

  Canvas c;
  FT_Library ft = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&ft) == 0) FT_New_Face(ft, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face);
  const Rgb grid{0.88, 0.88, 0.88}, ink{0.15, 0.15, 0.15}, faint{0.45, 0.45, 0.45};
  for (int e = ex0; e <= ex1; e++) {
    // Fainter lines at 2 to 9 times each power; the last power has none, as they would fall
    // outside the plot.
    for (int k = 2; k < 10 && e < ex1; k++) c.line(X(k * std::pow(10, e)), kTop, X(k * std::pow(10, e)), kTop + ph, 1, {0.95, 0.95, 0.95});
    c.line(X(std::pow(10, e)), kTop, X(std::pow(10, e)), kTop + ph, 1, grid);
    text(c, face, decade(e), X(std::pow(10, e)) - 8, kTop + ph + 22, 14, ink);
  }
  for (int e = ey0; e <= ey1; e++) {
    for (int k = 2; k < 10 && e < ey1; k++) c.line(kLeft, Y(k * std::pow(10, e)), kLeft + pw, Y(k * std::pow(10, e)), 1, {0.95, 0.95, 0.95});
    c.line(kLeft, Y(std::pow(10, e)), kLeft + pw, Y(std::pow(10, e)), 1, grid);
    text(c, face, decade(e), kLeft - 8, Y(std::pow(10, e)) + 5, 14, ink, true);
  }
  c.line(kLeft, kTop, kLeft, kTop + ph, 1.5, ink);
  c.line(kLeft, kTop + ph, kLeft + pw, kTop + ph, 1.5, ink);
  text(c, face, "Cost of each command against its size (log-log): time through the socket", kLeft, 30, 18, ink);
  text(c, face, "size: elements, nodes, rows or bytes in flight (as the legend says)", kLeft + pw / 2 - 230,
       kHeight - 25, 14, ink);
  text(c, face, "ms", 30, kTop + ph / 2, 14, ink);

  // Slope 1 through the lower left of the plot: parallel to it is linear.
  double rx0 = std::pow(10, ex0), ry0 = std::pow(10, ey0);
  // The shorter axis, in decades, limits the line so that it stays inside the plot: 4 decades by 2
  // gives a span of 2.
  double span = std::min(ex1 - ex0, ey1 - ey0);
  c.line(X(rx0), Y(ry0), X(rx0 * std::pow(10, span)), Y(ry0 * std::pow(10, span)), 1.5, faint, true);

  double ly = kTop + 10;
  text(c, face, "command (size unit): exponent", kWidth - kRight + 30, ly, 15, ink);
  ly += 28;
  size_t i = 0;
  for (auto& [name, curve] : curves) {
    // Colours repeat from the eleventh command on.
    const Rgb& colour = kPalette[i++ % (sizeof kPalette / sizeof kPalette[0])];
    const auto& pts = curve.points;
    for (auto it = pts.begin(); std::next(it) != pts.end() && it != pts.end(); ++it) {
      auto n = std::next(it);
      c.line(X(it->first), Y(it->second), X(n->first), Y(n->second), 3, colour);
    }
    for (auto& [x, ms] : pts) c.disc(X(x), Y(ms), 5, colour);
    std::string label = name + " (" + curve.unit + ")";
    if (pts.size() >= 2) {
      // Rise over run in decades: 2 ms at size 10 and 200 ms at size 1000 give 2 / 2 = 1.00. Two
      // map keys always differ, so a lone point is the case to keep out.
      double k = std::log10(pts.rbegin()->second / pts.begin()->second) / std::log10(pts.rbegin()->first / pts.begin()->first);
      char b[32];
      std::snprintf(b, sizeof b, ": %.2f", k);
      label += b;
    }
    c.line(kWidth - kRight + 30, ly - 5, kWidth - kRight + 60, ly - 5, 3, colour);
    text(c, face, label, kWidth - kRight + 68, ly, 13, ink);
    ly += 24;
  }
  // ly has moved past the last command, so this row closes the legend.
  c.line(kWidth - kRight + 30, ly - 5, kWidth - kRight + 60, ly - 5, 1.5, faint, true);
  text(c, face, "slope 1: linear", kWidth - kRight + 68, ly, 13, ink);
  // The face goes before the library that owns it.
  if (face) FT_Done_Face(face);
  if (ft) FT_Done_FreeType(ft);
  if (!writePng(c, argv[2])) {
    std::fprintf(stderr, "quobel-bench-curves: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("cost curves: %s (%zu commands)\n", argv[2], curves.size());
  return 0;
}
