// The seam for reading what a SwiftUI hosting view draws with its layers:
// masks, shape fills and image contents. Main thread; nothing here raises;
// none, false or the zero rectangle when the layer does not answer.
#pragma once

#include "platform/object.h"

// -[CALayer mask]; none when the layer has no mask.
QBObj QBLayerMask(const QBObj& layer);
// -[CALayer frame], in its superlayer's space (a mask's: its owner's space).
QBRect QBLayerFrame(const QBObj& layer);
// -[CAShapeLayer fillColor] (a graphics colour); none for other layers.
QBObj QBShapeLayerFillColor(const QBObj& layer);
// The layer's contents are a bitmap image (CGImage), not a drawing's backing store.
bool QBLayerContentsIsImage(const QBObj& layer);
