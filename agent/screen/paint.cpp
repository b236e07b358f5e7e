/*
 * Works out how opaque the text of elements is drawn. For UIKit it finds the view that carries the
 * text and multiplies its colour's alpha by the opacity of the layers around it. For SwiftUI it
 * matches the element against texts and drawing layers that QBPaintSwiftUIRead collected
 * beforehand from one window and its JSON. NaN means unreadable throughout, and one unreadable
 * element makes the whole result null.
 */
#include "screen/paint.h"

#include <algorithm>
#include <limits>

#include "loc/unicode_text.h"
#include "platform/front_seam.h"
#include "platform/measure_seam.h"
#include "platform/paint_seam.h"
#include "platform/target_seam.h"
#include "screen/traversal.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string trimmed(const std::string& s) { return QBTrimWhitespaceAndNewlines(s); }

// The text carrier's alpha from its own colours; NaN when unreadable.
double ownAlpha(const QBObj& v) {
  if (QBIsKindOf(v, "UITextField"))
    return runsAlpha(QBTextFieldAttributedText(v), QBTextFieldTextColor(v), QBTraitCollection(v));
  if (QBIsKindOf(v, "UITextView"))
    return runsAlpha(QBTextViewAttributedText(v), QBTextViewTextColor(v), QBTraitCollection(v));
  return runsAlpha(QBLabelAttributedText(v), QBLabelTextColor(v), QBTraitCollection(v));
}

// The alpha of one element's text ink, NaN when it cannot be read.
double elementAlpha(const QBElement& e, const QBPaintSwiftUI* swiftUI) {
  // The accessibility object need not be a view; if it is not, the search below starts from the
  // element's view instead.
  QBObj v = QBIsKindOf(e.ax(), "UIView") ? e.ax() : nullptr;
  if (QBIsKindOf(v, "UIButton")) v = QBButtonTitleLabel(v);
  QBObj carrier;
  if (QBIsKindOf(v, "UITextField")) {
    if (!QBTextFieldText(v).empty()) {
      carrier = v;
    } else {
      // An empty field shows its placeholder.
      carrier = labelShowing(v, trimmed(QBTextFieldPlaceholder(v).value_or("")), 0);
    }
  } else if (QBIsKindOf(v, "UITextView") || QBIsKindOf(v, "UILabel")) {
    carrier = v;
  } else {
    QBObj w = v ? v : e.view();
    if (w && e.kind() != "swiftui") carrier = labelShowing(w, e.label(), 0);
  }
  if (!carrier) {
    if (swiftUI && e.kind() == "swiftui") return swiftUI->alphaOf(e, nullptr);
    return kNaN;
  }
  double a = ownAlpha(carrier);
  if (std::isnan(a)) return kNaN;
  // A colour alpha of 0.8 in a view at opacity 0.5 gives 0.4.
  return a * layerOpacity(QBViewLayer(carrier));
}

QBRect grown(const QBRect& r, double by) { return QBRectInset(r, -by, -by); }

}  // namespace

QBPaintCanvasRef QBPaintCanvasOf(const QBObj&) { return std::make_shared<const QBPaintCanvas>(); }

double colourAlpha(const QBObj& c, const QBObj& traits) {
  if (!c) return kNaN;
  // A dynamic colour can have another alpha in dark mode, so it is resolved for the carrier's
  // traits before its alpha is read.
  QBObj resolved = traits ? QBResolvedColor(c, traits) : c;
  std::optional<double> a = QBCGColorAlpha(QBUIColorCGColor(resolved));
  return a ? *a : kNaN;
}

// Returns the alpha of the most opaque run: runs at 0.3 and 1 give 1. A run without a colour of
// its own uses the general one, and a single unreadable run makes the result NaN. Without any
// styled text the general colour decides alone.
double runsAlpha(const QBObj& attributed, const QBObj& colour, const QBObj& traits) {
  std::optional<QBStyledText> styled = QBReadStyledText(attributed);
  if (!styled || styled->text.empty()) return colourAlpha(colour, traits);
  double best = -1;
  // Runs of equal attributes split the foreground's runs further; the
  // highest alpha is the same either way.
  for (const QBTextRun& run : styled->runs) {
    QBObj c = QBIsUIColor(run.foreground) ? run.foreground : colour;
    double x = colourAlpha(c, traits);
    if (std::isnan(x)) return kNaN;
    best = std::max(best, x);
  }
  return best < 0 ? kNaN : best;
}

// Searches depth first and returns the first match, down to seven levels below v. An empty text
// finds nothing, as it would otherwise match any blank label.
QBObj labelShowing(const QBObj& v, const std::string& s, int depth) {
  if (!v || depth == 7 || s.empty()) return nullptr;
  for (const QBObj& u : QBSubviews(v)) {
    if (QBIsKindOf(u, "UILabel") && trimmed(QBLabelText(u)) == s) return u;
    if (QBObj r = labelShowing(u, s, depth + 1)) return r;
  }
  return nullptr;
}

// Opacities multiply up the layer chain, so 0.5 inside 0.5 gives 0.25, and a hidden layer anywhere
// above gives 0. The climb ends after 200 layers.
double layerOpacity(const QBObj& layer) {
  double p = 1;
  QBObj l = layer;
  for (int n = 0; l && n < 200; n++, l = QBSuperlayer(l)) {
    if (QBLayerHidden(l)) return 0;
    p *= QBLayerOpacity(l);
  }
  return p;
}

void drawingLayers(const QBObj& l, std::vector<QBObj>& out, int depth) {
  // The size is tested before a layer is added, so the list can reach 4001 entries and no more.
  if (!l || depth > 80 || out.size() > 4000) return;
  bool drawing = QBLayerHasContents(l) && QBClassName(l).find("Drawing") != std::string::npos;
  QBObj d = QBLayerDelegate(l);
  // A layer without contents still counts when the view it draws for has such a class name.
  if (!drawing && d && QBIsKindOf(d, "UIView") && QBClassName(d).find("CGDrawingView") != std::string::npos)
    drawing = true;
  if (drawing) out.push_back(l);
  for (const QBObj& s : QBSublayers(l)) drawingLayers(s, out, depth + 1);
}

QBPaintSwiftUI QBPaintSwiftUIRead(const QBObj& window, const QBJson& m) {
  QBPaintSwiftUI r;
  r.window = window;
  double scale = 0;
  if (m.is_object() && m.contains("density") && m["density"].is_number()) scale = m["density"].get<double>();
  // Written as a negation so that NaN also falls back to the screen's scale; the divisions below
  // need a positive, finite value.
  if (!(scale > 0) || !std::isfinite(scale)) scale = QBScale();
  if (m.is_object() && m.contains("nodes") && m["nodes"].is_array()) {
    for (const QBJson& n : m["nodes"]) {
      if (!n.is_object() || n.value("kind", QBJson()) != "swiftui") continue;
      if (!n.contains("text") || !n["text"].is_string() || !n.contains("textAlpha") || !n["textAlpha"].is_number())
        continue;
      // The text's own bounds are preferred, since the node's bounds can be larger than its text.
      const QBJson* box = n.contains("textBounds") ? &n["textBounds"]
                          : n.contains("unclippedBounds") ? &n["unclippedBounds"] : nullptr;
      if (!box || !box->is_object()) continue;
      auto edge = [box](const char* k) {
        return box->contains(k) && (*box)[k].is_number() ? (*box)[k].get<double>() : 0.0;
      };
      double left = edge("left"), top = edge("top");
      // Turns edges into origin and size and divides by the scale: left 30 and right 330 at scale
      // 3 give x 10 and width 100.
      QBRect rect{{left / scale, top / scale}, {(edge("right") - left) / scale, (edge("bottom") - top) / scale}};
      r.texts.push_back({n["text"].get<std::string>(), rect, n["textAlpha"].get<double>()});
    }
  }
  QBObj root = QBViewLayer(window);
  drawingLayers(root, r.layers, 0);
  // layerRects runs parallel to layers, index by index, in the coordinates of the window's root
  // layer.
  for (const QBObj& l : r.layers) r.layerRects.push_back(QBLayerConvertRectToLayer(l, QBLayerBounds(l), root));
  return r;
}

// First picks the text with the same trimmed wording whose centre is nearest to the element, then
// the smallest drawing layer that encloses it. The frame is written as soon as a text is found,
// even if no layer is and the result is NaN; without a text it is left as it was.
double QBPaintSwiftUI::alphaOf(const QBElement& e, QBRect* frame) const {
  QBRect f = QBConvertRectFromSpace(window, e.frame(), screenOf(window));
  std::string t = trimmed(e.label());
  QBRect near = grown(f, 4);
  const Text* found = nullptr;
  double bestDistance = 0;
  for (const Text& x : texts) {
    // The 4 points of slack let slightly differing frames still meet, while the same wording
    // elsewhere in the window is left out.
    if (trimmed(x.text) != t || !QBRectIntersectsRect(x.rect, near)) continue;
    double d = std::abs(QBRectGetMidX(x.rect) - QBRectGetMidX(f)) + std::abs(QBRectGetMidY(x.rect) - QBRectGetMidY(f));
    if (!found || d < bestDistance) found = &x, bestDistance = d;
  }
  if (!found) return kNaN;
  if (frame) *frame = found->rect;
  const QBObj* layer = nullptr;
  double bestArea = 0;
  for (size_t i = 0; i < layers.size() && i < layerRects.size(); i++) {
    // Enclosing layers can be nested; the smallest is the closest to the text, and its opacity
    // already takes in those of the layers above it.
    if (!QBRectContainsRect(grown(layerRects[i], 2), found->rect)) continue;
    double area = layerRects[i].size.width * layerRects[i].size.height;
    if (!layer || area < bestArea) layer = &layers[i], bestArea = area;
  }
  if (!layer) return kNaN;
  return found->alpha * layerOpacity(*layer);
}

// The highest alpha among the elements is the result, rounded to 4 places. An empty list or a null
// element gives null, whereas fully transparent text is readable and gives 0.
QBJson QBPaintOf(const QBPaintCanvasRef&, const std::vector<QBElementRef>& elements, const QBPaintSwiftUI* swiftUI) {
  double best = -1;
  bool unreadable = elements.empty();
  for (const QBElementRef& e : elements) {
    double a = e ? elementAlpha(*e, swiftUI) : kNaN;
    if (std::isnan(a)) unreadable = true;
    else best = std::max(best, a);
  }
  if (unreadable || best < 0) return {{"alpha", nullptr}};
  return {{"alpha", QBRound(best, 4)}};
}

// A missing window, or one without a screen, falls back to the main screen.
QBObj screenOf(const QBObj& window) {
  QBObj s = window ? QBWindowScreen(window) : nullptr;
  return s ? s : QBMainScreen();
}
