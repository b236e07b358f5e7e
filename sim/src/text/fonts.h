// Real font faces for the stand-in's fonts: fontconfig finds them, FreeType
// reads their names, metrics and raw tables, HarfBuzz shapes text with them.
// The platform's system font names map onto real faces here. Private to the
// stand-in; any thread (the face cache has its own lock).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct hb_font_t;

namespace sim::text {

// One face of a font file, loaded once and kept for the process.
struct Face {
  std::string path;
  int index = 0;
  std::string postscriptName, familyName, styleName;
  int unitsPerEm = 0;
  int ascender = 0, descender = 0, lineGap = 0;  // font units; descender is negative
  int weightClass = 400;                          // OS/2 usWeightClass
  bool bold = false, italic = false;
  std::string bytes;        // the whole file, for raw tables and shaping
  hb_font_t* shaper = nullptr;  // scaled to units per em

  ~Face();
  // The raw bytes of a table ("trak", "head", ...); none when absent.
  std::optional<std::string> table(const std::string& tag) const;
  // Line height, ascender and descender at a size, in points.
  double lineHeight(double size) const;
  double ascent(double size) const;
  double descent(double size) const;  // negative
};

// What a font object stands for: the face, the names the platform reports,
// the weight trait and the bold trait.
struct Resolved {
  std::shared_ptr<const Face> face;
  std::string name, family;
  double weight = 0;
  bool bold = false;
};

// The system font at a weight trait (-1 to 1): the platform's names over a
// real face.
Resolved systemFont(double weight, const std::string& design = "default");
// A font by name: a system name (".SFUI-...", ".SFUIRounded-...",
// ".SFMono-...", ".NewYork-..."), else a PostScript or family name that
// fontconfig knows; a name it does not know resolves to another face,
// which reports its own names.
Resolved fontNamed(const std::string& name);
// The weight trait of an OS/2 weight class.
double weightTrait(int weightClass);

// Adds a font file for fontNamed (the platform's font registration);
// false when the file holds no face.
bool registerFontFile(const std::string& path);

}  // namespace sim::text
