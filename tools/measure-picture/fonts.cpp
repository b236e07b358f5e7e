// Faces for the measure picture: fontconfig matching, HarfBuzz shaping,
// FreeType rendering.
#include "measure-picture/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxFaces = 64;         // distinct typefaces matched per picture; the rest get the default
constexpr size_t kMaxLineBytes = 16384;  // more than any line the canvas can show
constexpr double kItalicShear = 0.2;     // the slant given to an upright face standing in for an italic

bool fontconfigReady() {
  static const bool ready = FcInit() == FcTrue;
  return ready;
}

// The platform's system designs are not installed here; each asks for the
// generic family fontconfig substitutes for it (DejaVu Sans, Sans Mono and
// Serif on Debian), after its own name, so an installed face of that name
// still wins. Other families are asked for as measured, and fontconfig falls
// back to its default sans-serif when it has none of that name.
const char* genericFamily(const std::string& family) {
  if (family.rfind("SF Mono", 0) == 0) return "monospace";
  if (family.rfind("New York", 0) == 0) return "serif";
  if (family.empty() || family[0] == '.' || family.rfind("SF Pro", 0) == 0) return "sans-serif";
  return nullptr;
}

std::string patternString(FcPattern* p, const char* key) {
  FcChar8* v = nullptr;
  return FcPatternGetString(p, key, 0, &v) == FcResultMatch && v ? reinterpret_cast<const char*>(v) : "";
}

double patternNumber(FcPattern* p, const char* key, double fallback) {
  double d = 0;
  int i = 0;
  if (FcPatternGetDouble(p, key, 0, &d) == FcResultMatch) return d;
  if (FcPatternGetInteger(p, key, 0, &i) == FcResultMatch) return i;
  return fallback;
}

// fontconfig's choice for a typeface, with what it says to synthesise; none
// when it has none. The caller destroys it.
FcPattern* match(const QBPictureTypeface& typeface) {
  if (!fontconfigReady()) return nullptr;
  FcPattern* want = FcPatternCreate();
  if (!typeface.family.empty())
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(typeface.family.c_str()));
  if (const char* generic = genericFamily(typeface.family))
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
  FcPatternAddDouble(want, FC_WEIGHT, FcWeightFromOpenTypeDouble(typeface.weight));
  FcPatternAddInteger(want, FC_SLANT, typeface.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, want, FcMatchPattern);
  FcDefaultSubstitute(want);
  FcResult result = FcResultNoMatch;
  FcPattern* got = FcFontMatch(nullptr, want, &result);
  FcPatternDestroy(want);
  return got;
}

}  // namespace

struct QBPictureFonts::File {
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  ~File() {
    if (hb) hb_font_destroy(hb);
    if (ft) FT_Done_Face(ft);
  }
};

struct QBPictureFonts::Face {
  File* file = nullptr;
  bool embolden = false;
  bool transform = false;
  FT_Matrix matrix{};
  std::string name;
};

QBPictureFonts::QBPictureFonts() {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) == 0) library_ = lib;
}

QBPictureFonts::~QBPictureFonts() {
  faces_.clear();
  files_.clear();  // the faces before their library
  if (library_) FT_Done_FreeType(library_);
}

QBPictureFonts::File* QBPictureFonts::open(const std::string& path, int index) {
  auto& file = files_[{path, index}];
  if (!file && !path.empty() && library_) {
    auto f = std::make_unique<File>();
    if (FT_New_Face(library_, path.c_str(), index, &f->ft) == 0) {
      f->hb = hb_ft_font_create_referenced(f->ft);
      file = std::move(f);
    }
  }
  return file && file->hb ? file.get() : nullptr;
}

const QBPictureFonts::Face* QBPictureFonts::face(const QBPictureTypeface& asked) {
  QBPictureTypeface typeface = asked;
  typeface.weight = std::clamp(typeface.weight, 1, 1000);
  auto key = std::make_tuple(typeface.family, typeface.weight, typeface.italic);
  if (auto it = faces_.find(key); it != faces_.end()) return it->second.get();
  if (faces_.size() >= kMaxFaces && key != std::make_tuple(std::string(), 400, false)) return face(QBPictureTypeface{});
  auto& slot = faces_[key];
  FcPattern* got = match(typeface);
  if (!got) return nullptr;
  if (File* file = open(patternString(got, FC_FILE), int(patternNumber(got, FC_INDEX, 0)))) {
    auto made = std::make_unique<Face>();
    made->file = file;
    made->name = patternString(got, FC_FAMILY);
    std::string style = patternString(got, FC_STYLE);
    if (!style.empty()) made->name += " " + style;
    // What fontconfig says to synthesise, and where its configuration says
    // nothing, the bold or the slant the face lacks.
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(got, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
      made->embolden = embolden == FcTrue;
    else
      made->embolden = typeface.weight >= 600 && patternNumber(got, FC_WEIGHT, FC_WEIGHT_REGULAR) < FC_WEIGHT_DEMIBOLD;
    FcMatrix* m = nullptr;
    if (FcPatternGetMatrix(got, FC_MATRIX, 0, &m) == FcResultMatch && m) {
      made->matrix = FT_Matrix{FT_Fixed(m->xx * 65536), FT_Fixed(m->xy * 65536), FT_Fixed(m->yx * 65536),
                               FT_Fixed(m->yy * 65536)};
      made->transform = true;
    } else if (typeface.italic && patternNumber(got, FC_SLANT, FC_SLANT_ROMAN) == FC_SLANT_ROMAN) {
      made->matrix = FT_Matrix{0x10000, FT_Fixed(kItalicShear * 65536), 0, 0x10000};
      made->transform = true;
    }
    if (made->embolden) made->name += ", emboldened";
    if (made->transform && !(file->ft->style_flags & FT_STYLE_FLAG_ITALIC)) made->name += ", slanted";
    slot = std::move(made);
  }
  FcPatternDestroy(got);
  return slot.get();
}

std::string QBPictureFonts::faceName(const QBPictureTypeface& typeface) {
  const Face* f = face(typeface);
  return f ? f->name : "";
}

void QBPictureFonts::drawLine(const QBPictureTypeface& typeface, const std::string& text, double x, double top,
                              double size, double spacing, double right, const QBPictureClip& clip,
                              const std::function<void(int, int, double)>& ink) {
  if (!(size >= 1 && size <= 2000) || !std::isfinite(spacing) || !std::isfinite(right)) return;
  if (!std::isfinite(x) || !std::isfinite(top) || std::fabs(x) > 1e6 || std::fabs(top) > 1e6) return;
  if (clip.x1 <= clip.x0 || clip.y1 <= clip.y0 || text.empty()) return;
  const Face* f = face(typeface);
  if (!f) return;
  FT_Face ft = f->file->ft;
  if (FT_Set_Char_Size(ft, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) != 0) return;
  hb_ft_font_changed(f->file->hb);
  spacing = std::clamp(spacing, -size, size);

  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), int(std::min(text.size(), kMaxLineBytes)), 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(f->file->hb, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);

  // A line wider than its box is drawn as the platform draws a label that does not fit: the characters
  // that fit with an ellipsis after them.
  // Trailing blanks do not count, as the measured right edge leaves them out.
  size_t inked = std::min(text.size(), kMaxLineBytes);
  while (inked > 0 && (text[inked - 1] == ' ' || text[inked - 1] == '\t' || text[inked - 1] == '\n')) --inked;
  double whole = 0;
  for (unsigned i = 0; i < count; i++)
    if (info[i].cluster < inked) whole += pos[i].x_advance / 64.0 + spacing;
  unsigned shown = count;
  hb_codepoint_t ellipsis = 0;
  double ellipsisAdvance = 0;
  if (x + whole - spacing > right + 0.5 && hb_font_get_nominal_glyph(f->file->hb, 0x2026, &ellipsis)) {
    ellipsisAdvance = hb_font_get_glyph_h_advance(f->file->hb, ellipsis) / 64.0;
    double pen = x;
    for (shown = 0; shown < count; shown++) {
      double advance = pos[shown].x_advance / 64.0;
      if (pen + advance + spacing + ellipsisAdvance > right + 0.5) break;
      pen += advance + spacing;
    }
  }

  FT_Matrix matrix = f->matrix;
  FT_Set_Transform(ft, f->transform ? &matrix : nullptr, nullptr);
  double baseline = top + double(ft->size->metrics.ascender) / 64;
  auto draw = [&](hb_codepoint_t glyph, double at, double dx, double dy) {
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_BITMAP) != 0) return;
    FT_GlyphSlot g = ft->glyph;
    if (f->embolden) FT_GlyphSlot_Embolden(g);
    if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0 || !g->bitmap.buffer) return;
    int left = int(std::lround(at + dx)) + g->bitmap_left;
    int rowTop = int(std::lround(baseline - dy)) - g->bitmap_top;
    int pitch = std::abs(g->bitmap.pitch);
    int c0 = std::max(0, clip.x0 - left), c1 = std::min(int(g->bitmap.width), clip.x1 - left);
    int r0 = std::max(0, clip.y0 - rowTop), r1 = std::min(int(g->bitmap.rows), clip.y1 - rowTop);
    for (int row = r0; row < r1; row++)
      for (int col = c0; col < c1; col++) {
        unsigned char v = g->bitmap.buffer[size_t(row) * size_t(pitch) + size_t(col)];
        if (v) ink(left + col, rowTop + row, v / 255.0);
      }
  };
  double pen = x;
  for (unsigned i = 0; i < shown && pen < clip.x1; i++) {
    double advance = pos[i].x_advance / 64.0;
    if (pen + advance > right + 0.5) break;  // this character runs past the box
    draw(info[i].codepoint, pen, pos[i].x_offset / 64.0, pos[i].y_offset / 64.0);
    pen += advance + spacing;
  }
  if (shown < count && pen + ellipsisAdvance <= right + 0.5) draw(ellipsis, pen, 0, 0);
  FT_Set_Transform(ft, nullptr, nullptr);
  hb_buffer_destroy(buffer);
}
