// Drawing order and effective opacity of every layer, and the four passes
// that tidy the finished node list: shapes drawn as a separate fill and
// stroke merged, strokes drawn outside their shape merged, cycles of parents
// broken, and what each node is drawn inside.
#pragma once

#include <unordered_map>
#include <utility>
#include <memory>
#include <vector>

#include "core/json.h"
#include "platform/object.h"

// Layers by identity: found by address, and held weakly so that an address
// reused by another layer never answers for one that is gone.
template <class V>
class QBLayerMap {
 public:
  void set(const QBObj& layer, V value) { map_[layer.get()] = {layer, value}; }
  const V* find(const QBObj& layer) const {
    auto it = map_.find(layer.get());
    return it == map_.end() || it->second.first.lock() != layer ? nullptr : &it->second.second;
  }
  size_t count(const QBObj& layer) const { return find(layer) ? 1 : 0; }
  V operator[](const QBObj& layer) const {
    const V* v = find(layer);
    return v ? *v : V{};
  }

 private:
  std::unordered_map<const void*, std::pair<QBWeakObj, V>> map_;
};
using QBLayerOrder = QBLayerMap<int64_t>;
using QBLayerOpacities = QBLayerMap<double>;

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
