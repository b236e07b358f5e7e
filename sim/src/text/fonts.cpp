/*
 * Turns a font name, or a weight and a design, into a Resolved record around a loaded face.
 * systemFont and fontNamed let fontconfig pick a file, which loadFace reads once through FreeType
 * before building a HarfBuzz font over the same bytes. Faces, family matches and named results are
 * cached, and one lock covers those caches and the FreeType library. The internal helpers expect
 * their caller to hold it already. Face's own methods read nothing but the face and take no lock.
 */
#include "fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "sim/fonts.h"

namespace sim::text {

namespace {

std::mutex gFontLock;
FT_Library gFreeType = nullptr;
// The index is part of the key because one collection file can hold several faces.
std::map<std::pair<std::string, int>, std::shared_ptr<Face>> gFaces;
// Names that led to no face are kept here as well, with an empty result.
std::map<std::string, Resolved> gNamed;  // fontNamed results by name

// Checks no bounds: the caller makes sure that four bytes follow. Each byte goes through uint8_t
// first, since a signed char of 0x80 or more would otherwise spread its sign over the higher bits.
uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}
uint16_t be16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }

// Under gFontLock.
std::shared_ptr<Face> loadFace(const std::string& path, int index) {
  auto key = std::make_pair(path, index);
  // Only loaded faces are cached, so a path that failed is tried again on the next call.
  if (auto it = gFaces.find(key); it != gFaces.end()) return it->second;
  if (!gFreeType && FT_Init_FreeType(&gFreeType) != 0) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto face = std::make_shared<Face>();
  // FreeType and HarfBuzz both read straight from this buffer without copying it, so it must not
  // change or move once they have it.
  face->bytes.assign(std::istreambuf_iterator<char>(in), {});
  FT_Face ft = nullptr;
  if (FT_New_Memory_Face(gFreeType, reinterpret_cast<const FT_Byte*>(face->bytes.data()), FT_Long(face->bytes.size()),
                         index, &ft) != 0)
    return nullptr;
  face->path = path;
  face->index = index;
  if (const char* ps = FT_Get_Postscript_Name(ft)) face->postscriptName = ps;
  if (ft->family_name) face->familyName = ft->family_name;
  if (ft->style_name) face->styleName = ft->style_name;
  face->unitsPerEm = ft->units_per_EM;
  // The tables belong to the FreeType face, so their values are copied out before FT_Done_Face.
  // Metrics come from hhea where there is one, else from FreeType's own figures with no line gap.
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
  face->ascender = hhea ? hhea->Ascender : ft->ascender;
  face->descender = hhea ? hhea->Descender : ft->descender;
  face->lineGap = hhea ? hhea->Line_Gap : 0;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  // Without an OS/2 table the bold flag decides: 700 or 400.
  face->weightClass = os2 ? os2->usWeightClass : (ft->style_flags & FT_STYLE_FLAG_BOLD ? 700 : 400);
  face->bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  face->italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  FT_Done_Face(ft);
  hb_blob_t* blob = hb_blob_create(face->bytes.data(), unsigned(face->bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* hbFace = hb_face_create(blob, unsigned(index));
  face->shaper = hb_font_create(hbFace);
  // At this scale HarfBuzz reports advances in font units, and the layout turns them into points
  // by size / unitsPerEm.
  hb_font_set_scale(face->shaper, face->unitsPerEm, face->unitsPerEm);
  hb_ot_font_set_funcs(face->shaper);
  // The font keeps a reference to the face and the face one to the blob, so releasing the local
  // references leaves both alive until the shaper is destroyed.
  hb_face_destroy(hbFace);
  hb_blob_destroy(blob);
  gFaces[key] = face;
  return face;
}

// The best face fontconfig has for the pattern; none without any face.
std::shared_ptr<Face> match(FcPattern* pattern) {
  // Both substitutions have to run before FcFontMatch, which expects a completed pattern. This
  // function takes over the pattern and destroys it, so callers must not use it afterwards.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!found) return nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  std::shared_ptr<Face> face;
  // The file name points into the found pattern, so the face is loaded before that pattern is
  // destroyed.
  if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(found, FC_INDEX, 0, &index);
    face = loadFace(reinterpret_cast<const char*>(file), index);
  }
  FcPatternDestroy(found);
  return face;
}

std::shared_ptr<Face> familyFace(const char* family, bool bold) {
  // Matching is costly; a family at a weight always gives the same face.
  static std::map<std::pair<std::string, bool>, std::shared_ptr<Face>> cache;
  auto key = std::make_pair(std::string(family), bold);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
  // A null result is cached as well, so a family without a face is not matched again.
  return cache[key] = match(p);
}

// Runs FcInit once; a failure stays for the life of the process.
bool initFontconfig() {
  static bool ok = FcInit() == FcTrue;
  return ok;
}

// Entry i is the trait of weight class (i + 1) * 100, so 400 is 0 and 700 is 0.4. The names in
// systemFont follow the same order, and the word list in fontNamed repeats these values, so the
// three must change together.
constexpr double kWeights[9] = {-0.8, -0.6, -0.4, 0, 0.23, 0.3, 0.4, 0.56, 0.62};

}  // namespace

Face::~Face() {
  // The shaper is null when loading stopped early. It goes before the bytes member, which it reads
  // from.
  if (shaper) hb_font_destroy(shaper);
}

std::optional<std::string> Face::table(const std::string& tag) const {
  // The sfnt table directory: 12-byte header, then 16-byte records.
  const std::string& b = bytes;
  size_t base = 0;
  if (b.size() >= 12 && b.compare(0, 4, "ttcf") == 0) {
    uint32_t count = be32(b, 8);
    // A collection lists one 4-byte offset per face from byte 12, so face 1 has its offset at byte
    // 16. A negative index turns into a huge unsigned one and fails this check.
    if (uint32_t(index) >= count || b.size() < 12 + 4 * size_t(count)) return std::nullopt;
    base = be32(b, 12 + 4 * size_t(index));
  }
  if (tag.size() != 4 || b.size() < base + 12) return std::nullopt;
  uint16_t tables = be16(b, base + 4);
  for (size_t i = 0; i < tables; i++) {
    size_t rec = base + 12 + 16 * i;
    if (rec + 16 > b.size()) return std::nullopt;
    if (b.compare(rec, 4, tag) != 0) continue;
    // Offsets count from the start of the file, in collections too, so base is not added.
    uint32_t offset = be32(b, rec + 8), length = be32(b, rec + 12);
    // Added in 64 bits, because two large 32-bit values could wrap round and pass the check.
    if (uint64_t(offset) + length > b.size()) return std::nullopt;
    return b.substr(offset, length);
  }
  return std::nullopt;
}

double Face::lineHeight(double size) const {
  // The descender is negative, so subtracting it adds to the height: 1900, -500 and no gap at 2000
  // units per em give 12 points at size 10. Without units per em the factor 1.2 is the sum of the
  // 0.95 and 0.25 used below.
  return unitsPerEm ? (ascender - descender + lineGap) * size / unitsPerEm : size * 1.2;
}
double Face::ascent(double size) const { return unitsPerEm ? ascender * size / unitsPerEm : size * 0.95; }
double Face::descent(double size) const { return unitsPerEm ? descender * size / unitsPerEm : size * -0.25; }

double weightTrait(int weightClass) {
  // Rounds to the nearest hundred and clamps: 349 gives class 3 and -0.4, 350 gives class 4 and 0,
  // and 1000 ends at 0.62.
  int i = std::clamp((weightClass + 50) / 100, 1, 9);
  return kWeights[i - 1];
}

Resolved systemFont(double weight, const std::string& design) {
  std::lock_guard<std::mutex> hold(gFontLock);
  // The real face is either regular or bold, with bold starting at semibold. The exact weight
  // survives only in the record and its name.
  bool bold = weight >= 0.3;
  Resolved r;
  r.weight = weight;
  r.bold = bold;
  const char* realFamily = "DejaVu Sans";
  // The platform's names for its system designs at this weight.
  static const char* kWeightNames[9] = {"Ultralight", "Thin", "Light", "Regular", "Medium",
                                        "Semibold",   "Bold", "Heavy", "Black"};
  // Takes the closest weight, so 0.25 is named Medium. The strict comparison lets the lighter name
  // win a tie.
  int nearest = 0;
  for (int i = 1; i < 9; i++)
    if (std::fabs(kWeights[i] - weight) < std::fabs(kWeights[nearest] - weight)) nearest = i;
  std::string w = kWeightNames[nearest];
  if (design == "rounded") {
    r.name = ".SFUIRounded-" + w;
    r.family = ".SF UI Rounded";
  } else if (design == "monospaced") {
    r.name = ".SFMono-" + w;
    r.family = ".SF Mono";
    realFamily = "DejaVu Sans Mono";
  } else if (design == "serif") {
    r.name = ".NewYork-" + w;
    r.family = ".New York";
    realFamily = "DejaVu Serif";
  } else {
    r.name = ".SFUI-" + w;
    r.family = ".SF UI Text";
  }
  // Without fontconfig the face stays null, but the names and weight are still filled in.
  if (initFontconfig()) r.face = familyFace(realFamily, bold);
  return r;
}

Resolved fontNamed(const std::string& name) {
  auto design = [](const std::string& n) -> std::optional<std::pair<std::string, double>> {
    static const std::pair<const char*, const char*> kPrefixes[] = {
        {".SFUIRounded-", "rounded"}, {".SFMono-", "monospaced"}, {".NewYork-", "serif"}, {".SFUI-", "default"}};
    static const std::pair<const char*, double> kWeightWords[] = {
        {"Ultralight", -0.8}, {"Thin", -0.6}, {"Light", -0.4}, {"Medium", 0.23}, {"Semibold", 0.3},
        {"Bold", 0.4},        {"Heavy", 0.56}, {"Black", 0.62}};
    for (auto [prefix, d] : kPrefixes)
      if (n.rfind(prefix, 0) == 0) {
        std::string rest = n.substr(std::string(prefix).size());
        // "Regular" and unknown endings keep this 0, while ".SFMono-Bold" gives the monospaced
        // design at 0.4.
        double w = 0;
        for (auto [word, value] : kWeightWords)
          if (rest == word) w = value;
        return std::make_pair(std::string(d), w);
      }
    return std::nullopt;
  };
  // Must come before the lock is taken: systemFont takes it itself, and std::mutex cannot be
  // locked twice by one thread.
  if (auto d = design(name)) return systemFont(d->second, d->first);
  std::lock_guard<std::mutex> hold(gFontLock);
  if (auto it = gNamed.find(name); it != gNamed.end()) return it->second;
  Resolved r;
  if (initFontconfig()) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
    r.face = match(p);
    // fontconfig answers with its closest face even when none has the name, so the name is
    // compared before the result counts as found. If the family lookup does not match exactly
    // either, that first closest face stays.
    if (!r.face || r.face->postscriptName != name) {
      // A family name, as fontconfig spells families.
      FcPattern* q = FcPatternCreate();
      FcPatternAddString(q, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
      auto byFamily = match(q);
      if (byFamily && byFamily->familyName == name) r.face = byFamily;
    }
  }
  if (r.face) {
    r.name = r.face->postscriptName;
    r.family = r.face->familyName;
    r.weight = weightTrait(r.face->weightClass);
    r.bold = r.face->bold;
  }
  gNamed[name] = r;
  return r;
}

bool registerFontFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(gFontLock);
  if (!initFontconfig()) return false;
  bool ok = FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())) == FcTrue;
  // Names resolved earlier may now belong to the new file, so they are looked up afresh. Loaded
  // faces stay cached.
  if (ok) gNamed.clear();
  return ok;
}

}  // namespace sim::text

namespace sim {
bool registerFontFile(const std::string& path) { return text::registerFontFile(path); }
}  // namespace sim
