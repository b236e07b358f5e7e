// The coverage test of one point: whether a touch there would reach the
// element or land on something drawn over it, and what that is. UIKit
// elements are judged by the view hit test of their window and of the
// windows above it; SwiftUI elements, whose views are few and shared, also by
// the gesture-aware hit test of their hosting views, their own activation
// point and, on systems before 17.0, the layer drawing order. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/object.h"
#include "screen/element.h"

class HitIndex;

// While one lives, the coverage test's hit tests on the main thread share
// what they learn of the views' places (each view's subviews indexed by
// their frames): for judgements made together in one turn, while nothing moves,
// such as a whole reading's. Nested ones use the outermost.
class QBHitTestBatch {
 public:
  QBHitTestBatch();
  ~QBHitTestBatch();
  QBHitTestBatch(const QBHitTestBatch&) = delete;
  QBHitTestBatch& operator=(const QBHitTestBatch&) = delete;

 private:
  std::unique_ptr<HitIndex> index_;
};

// The key window; inside a batch, the one it found first.
QBObj QBBatchKeyWindow();

// None when not covered; else the "covered:" sentence (one whose cover is
// the software keyboard names it and `keyboard hide`). pastKeyboard leaves
// the keyboard's windows out, as for typing into the field that has the focus.
std::optional<std::string> coveredAt(QBScreen& screen, const QBElementRef& e, const QBPoint& point,
                                     bool pastKeyboard = false);
// The same judgement without building the sentence.
bool isCoveredAt(QBScreen& screen, const QBElementRef& e, const QBPoint& point, bool pastKeyboard = false);

// Whether every point inside the area (key window coordinates) is known to be
// covered, from one hit test of the whole area in the batch in progress: a
// view apart from the element's takes every point, whatever of its own
// answers. False when that is not known (outside a batch, a SwiftUI element,
// windows above the element's, views with hit tests of their own, a cover
// over part of the area only): then ask point by point.
bool QBCoveredThroughout(QBScreen& screen, const QBElementRef& e, const QBRect& area, bool pastKeyboard = false);

// Whether the hit view is drawn over the element's view within a hosting view.
bool drawnOver(const QBObj& hit, const QBObj& elementView);
// The view the platform's gesture-aware hit test gives at the point (window
// coordinates) inside the hosting view; none where the test is unavailable.
QBObj gestureHit(const QBObj& hostingView, const QBPoint& point);
// The element's activation point, or the middle of its frame when that
// point lies outside it.
QBPoint ownPoint(const QBElement& e);
// SwiftUI-hosted content of a scroll view (not inside a cell).
bool scrollContentView(const QBObj& view);
// The element's accessibility object handles touches itself.
bool takesTouch(const QBElement& e);
// A layer not belonging to the element is hit at the point.
bool drawnPastAt(const QBObj& view, const QBRect& frame, const QBPoint& point);
// The layer rectangle is the element's own drawing.
bool ownLayer(const QBRect& layerRect, const QBRect& frame);
// One of SwiftUI's own drawing views.
bool swiftUIDrawingView(const QBObj& view);
// Collects the shown layers under the layer that lie inside the rectangle
// (in the coordinates of windowLayer), at most 9 levels down and about 64 layers.
void layersInside(const QBObj& layer, const QBObj& windowLayer, std::vector<QBObj>& out, int depth,
                  const QBRect& rect);
