// Paint reading: with what effective opacity a text element's ink is drawn.
// UIKit text: the highest alpha of its runs' colours times the opacities of
// its layer and every layer above it. SwiftUI text (no view per text): the
// alpha the screen measure found for it times its drawing layer's opacities.
// Main thread.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/object.h"
#include "screen/element.h"

// The presence of a canvas turns "paint" on; the readers consult nothing in it.
struct QBPaintCanvas {};
using QBPaintCanvasRef = std::shared_ptr<const QBPaintCanvas>;
QBPaintCanvasRef QBPaintCanvasOf(const QBObj& view);

// One reading of the key window's SwiftUI texts and drawing layers.
struct QBPaintSwiftUI {
  struct Text {
    std::string text;
    QBRect rect;  // window points
    double alpha = 1;
  };
  std::vector<Text> texts;
  std::vector<QBObj> layers;      // drawing layers under the window's layer, pre-order
  std::vector<QBRect> layerRects; // each layer's bounds in the window's layer
  QBObj window;

  // The element's text alpha, its text's rectangle in `frame`; NaN when no
  // measured text or drawing layer matches it.
  double alphaOf(const QBElement& e, QBRect* frame) const;
};
// The reading of a measure reply of the window (its "nodes" and "density").
QBPaintSwiftUI QBPaintSwiftUIRead(const QBObj& window, const QBJson& measure);

// {"alpha": number rounded to 4 places} or {"alpha": null} when the list is
// empty or any element's text ink cannot be read.
QBJson QBPaintOf(const QBPaintCanvasRef& canvas, const std::vector<QBElementRef>& elements,
                 const QBPaintSwiftUI* swiftUI);

// Parts, open for tests.
double colourAlpha(const QBObj& colour, const QBObj& traits);
double runsAlpha(const QBObj& attributed, const QBObj& defaultColour, const QBObj& traits);
QBObj labelShowing(const QBObj& view, const std::string& text, int depth);
// The layer's opacity times those above it (at most 200); 0 under a hidden one.
double layerOpacity(const QBObj& layer);
void drawingLayers(const QBObj& layer, std::vector<QBObj>& out, int depth);
// The window's screen, else the main screen.
QBObj screenOf(const QBObj& window);
