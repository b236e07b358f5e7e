// The faces a measure picture draws its texts in: fontconfig picks a face for
// a measured family, weight and slant, HarfBuzz shapes a line in it and
// FreeType renders the glyphs. One per picture; not shared between threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

struct FT_LibraryRec_;

// A typeface as the measure names it.
struct QBPictureTypeface {
  std::string family;  // a design family ("SF Pro", "New York", "Avenir Next"), "" for the default
  int weight = 400;    // 100 to 900
  bool italic = false;
};

// Pixels [x0, x1) x [y0, y1).
struct QBPictureClip {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class QBPictureFonts {
 public:
  QBPictureFonts();
  ~QBPictureFonts();
  QBPictureFonts(const QBPictureFonts&) = delete;
  QBPictureFonts& operator=(const QBPictureFonts&) = delete;

  // A line of UTF-8 text set at size pixels with its pen starting at x and
  // its top at top, each glyph's advance widened by spacing pixels. Glyphs are
  // set until one would end past right: that one and the rest are not drawn.
  // ink receives each inked pixel inside clip with its coverage (0 to 1).
  // Nothing happens when no face could be had or the numbers are out of range.
  void drawLine(const QBPictureTypeface& typeface, const std::string& text, double x, double top, double size,
                double spacing, double right, const QBPictureClip& clip,
                const std::function<void(int, int, double)>& ink);

  // The face a typeface is drawn in, as "family style" ("DejaVu Sans Bold"),
  // "" when none.
  std::string faceName(const QBPictureTypeface& typeface);

 private:
  struct File;
  struct Face;
  const Face* face(const QBPictureTypeface& typeface);
  File* open(const std::string& path, int index);

  FT_LibraryRec_* library_ = nullptr;
  std::map<std::pair<std::string, int>, std::unique_ptr<File>> files_;
  std::map<std::tuple<std::string, int, bool>, std::unique_ptr<Face>> faces_;
};
