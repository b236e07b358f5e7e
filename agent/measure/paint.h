// Drawing order and effective opacity of every layer, and the four passes
// that tidy the finished node list: shapes drawn as a separate fill and
// stroke merged, strokes drawn outside their shape merged, cycles of parents
// broken, and what each node is drawn inside.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "core/json.h"
#include "platform/object.h"

// Layers by identity, held weakly.
using QBLayerOrder = std::map<QBWeakObj, int64_t, std::owner_less<QBWeakObj>>;
using QBLayerOpacities = std::map<QBWeakObj, double, std::owner_less<QBWeakObj>>;

// Depth first from the root layer: a layer before its sublayers, sublayers
// in drawing order (by z position when any has one); hidden layers and those
// composited by a filter are left out with their subtrees. Main thread.
void paintPass(const QBObj& rootLayer, QBLayerOrder& paint, QBLayerOpacities& opacity);
// A node keeps the largest order and the smallest opacity of its layers.
void putPaint(const QBLayerOrder& paint, const QBLayerOpacities& opacity, QBJson& node, const QBObj& layer);

// The passes work in place on the list of nodes; scale is pixels per point.
void mergeShapes(std::vector<QBJson>& nodes);
void mergeOutsetStrokes(std::vector<QBJson>& nodes, double scale);
void breakParentCycles(std::vector<QBJson>& nodes);
void setDrawnInside(std::vector<QBJson>& nodes, double scale);
