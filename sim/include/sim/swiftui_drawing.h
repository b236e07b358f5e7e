// What a stand-in SwiftUI hosting view draws by itself, as SwiftUI renders a
// view tree without a platform view per item: fills, borders and clips are
// plain layers (a stroke centred on a shape's edge a layer of its own, half
// outside the shape), images image layers, and each Text is drawn into a
// drawing layer (before 17.0: a drawing view) whose contents say nothing of
// its characters. A Text is laid out to its lines' height; its drawing is a
// pixel larger on every side, holds the line spacing below its last line and
// the height its baseline offset raises it by, and moves with an offset
// where its layout does not. The texts and buttons are accessibility nodes
// of the hosting view (or of the scroll view they sit in); a button is a
// node that performs its action when activated, with no control behind it,
// its title drawn like any Text; a Link a node that opens its URL when
// activated; a Text's inline links are nodes of their own, holding their
// URLs, reached through the text node's links rotor. The
// debug export ("makeViewDebugData") describes the same tree: types, laid
// out boxes (in the innermost scroll view's content space, else the hosting
// view's) and the texts' styled values. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/runtime.h"

namespace sim::swiftui {

// Extended sRGB components.
struct Colour {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

// How a Text's characters are set: its font (a named font, else a text
// style), colour, spacing and paragraph.
struct TextStyle {
  std::string fontName;                          // a custom font by name; empty: the text style
  std::string textStyle = "UICTFontTextStyleBody";
  double size = 17;
  Colour foreground{0, 0, 0, 1};
  std::optional<double> kerning, tracking;
  std::optional<double> lineSpacing, lineHeight;  // a fixed line height (minimum = maximum)
  std::optional<double> baselineOffset;           // the glyphs raised by this much
};

// A stretch of a Text (UTF-16 units) in another colour, on a background, or
// an inline link to a URL (in the tint colour unless given one).
struct Span {
  int64_t start = 0, count = 0;
  std::optional<Colour> foreground, background;
  std::optional<std::string> link;
};

struct Drawn {
  enum class Kind { stack, shape, text, image, scroll, button };
  Kind kind = Kind::stack;
  std::string type;  // the type the export names; a default for the kind when empty
  // In the parent's space (a scroll view's content space for its children).
  // A Text takes its laid-out size within frame.size.width; a centred one
  // sits in the middle of the frame (a button's title).
  Rect frame;
  bool centred = false;
  Point offset;  // drawn (and found by accessibility) this far from where it is laid out
  std::string text;
  TextStyle style;
  std::vector<Span> spans;
  std::optional<Colour> fill, border;
  double borderWidth = 0, cornerRadius = 0;
  // A border along the inside of the shape's edge shares the fill's layer;
  // a stroke centred on the edge is a layer of its own above the shape.
  enum class Stroke { inside, centred };
  Stroke stroke = Stroke::inside;
  bool clip = false;
  double opacity = 1;
  std::function<void()> action;     // a button's, performed when its node is activated
  std::optional<std::string> link;  // a button that is a Link to this URL
  Size contentSize;                 // a scroll view's
  std::string identifier, label;    // accessibility (an image's label)
  std::vector<Drawn> children;
};

// A Text at frame, with its accessibility identifier when one is given.
inline Drawn drawnText(std::string text, const Rect& frame, std::string identifier = "") {
  Drawn d;
  d.kind = Drawn::Kind::text;
  d.text = std::move(text);
  d.frame = frame;
  d.identifier = std::move(identifier);
  return d;
}

// Which forms the export gives a Text's value in: both the structured runs
// and the styled string's description, or (as older systems) only the latter.
enum class TextForms { both, description };

// Draws the views in the hosting view, replacing what it drew before. Scroll
// views (and, before 17.0, each Text's drawing view) are platform views in
// the nearest hosting or scroll view: the opacity of the stacks around them
// fades them, their clips do not cut them.
void setDrawn(const Id& hostingView, const std::vector<Drawn>& views, TextForms forms = TextForms::both);

}  // namespace sim::swiftui
