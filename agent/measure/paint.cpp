/*
 * Works out how nodes lie over each other and joins those that are parts of one shape. paintPass
 * numbers the layers in drawing order with the opacity left by their ancestors, and putPaint
 * copies both onto a node. The other passes work on the finished list: two merge fills with
 * borders and redirect parents to the surviving node, one breaks parent loops, and the last finds
 * what a node is drawn on. They identify nodes by "n" and compare "unclippedBounds" in pixels, so
 * both must be set beforehand.
 */
#include "measure/paint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/measure_seam.h"
#include "platform/ui_seam.h"

namespace {

bool has(const QBJson& n, const char* key) { return n.contains(key); }
bool hasFill(const QBJson& n) { return has(n, "fillColor"); }
bool hasBorder(const QBJson& n) { return has(n, "borderColor"); }
// Text and scrolling nodes are kept out of both merges.
bool shapeCandidate(const QBJson& n) { return n.value("kind", "") == "swiftui" && !has(n, "text") && !has(n, "scroll"); }
// A node that draws nothing itself, such as a wrapper around a shape; a tag does not change that.
bool plain(const QBJson& n) { return !hasFill(n) && !hasBorder(n) && !has(n, "text") && !has(n, "scroll"); }

std::optional<int64_t> parentOf(const QBJson& n) {
  auto it = n.find("parent");
  if (it == n.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
};
// A node without a box reads as all zeros and so has no area.
Box boxOf(const QBJson& n) {
  Box b;
  auto it = n.find("unclippedBounds");
  if (it == n.end() || !it->is_object()) return b;
  b.left = it->value("left", 0.0);
  b.top = it->value("top", 0.0);
  b.right = it->value("right", 0.0);
  b.bottom = it->value("bottom", 0.0);
  return b;
}
bool near(const Box& a, const Box& b, double tol) {
  return std::fabs(a.left - b.left) <= tol && std::fabs(a.top - b.top) <= tol && std::fabs(a.right - b.right) <= tol &&
         std::fabs(a.bottom - b.bottom) <= tol;
}

void copyMissing(QBJson& to, const QBJson& from, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (from.contains(k) && !to.contains(k)) to[k] = from[k];
}

// Of two known opacities the more faded one wins; a missing one changes nothing.
void smallerOpacity(QBJson& to, const QBJson& from) {
  if (!from.contains("opacity")) return;
  if (!to.contains("opacity") || from["opacity"].get<double>() < to["opacity"].get<double>())
    to["opacity"] = from["opacity"];
}

// One step is enough, because both callers redirect only to nodes that stay in the list.
void redirectParents(std::vector<QBJson>& nodes, const std::map<int64_t, int64_t>& redirect) {
  for (QBJson& n : nodes)
    if (auto p = parentOf(n))
      if (auto it = redirect.find(*p); it != redirect.end()) n["parent"] = it->second;
}

// A generated name: empty, or ending in "#" and digits only.
bool generic(const std::string& name) {
  if (name.empty()) return true;
  size_t hash = name.rfind('#');
  if (hash == std::string::npos || hash + 1 == name.size()) return false;
  return std::all_of(name.begin() + long(hash) + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void paintPass(const QBObj& rootLayer, QBLayerOrder& paint, QBLayerOpacities& opacity) {
  if (!rootLayer) return;
  // Each entry carries the product of the opacities above it: a layer of 0.5 inside a layer of 0.5
  // ends at 0.25.
  std::vector<std::pair<QBObj, double>> stack{{rootLayer, 1.0}};
  int64_t counter = 0;
  while (!stack.empty()) {
    auto [layer, inherited] = std::move(stack.back());
    stack.pop_back();
    // The sublayers are not visited either, so nothing below such a layer gets an order or an
    // opacity.
    if (QBLayerHidden(layer) || QBLayerHasCompositingFilter(layer)) continue;
    double own = QBLayerOpacity(layer);
    // NaN is tested first because clamp would let it through; it counts as fully faded.
    own = std::isnan(own) ? 0 : std::clamp(own, 0.0, 1.0);
    double effective = inherited * own;
    // A layer is numbered before its sublayers, since its own background lies beneath them.
    paint.set(layer, counter++);
    opacity.set(layer, effective);
    std::vector<QBObj> subs = QBSublayers(layer);
    bool z = std::any_of(subs.begin(), subs.end(), [](const QBObj& l) { return QBLayerZPosition(l) != 0; });
    // The sort is stable, so sublayers with the same z position keep their list order.
    if (z)
      std::stable_sort(subs.begin(), subs.end(),
                       [](const QBObj& a, const QBObj& b) { return QBLayerZPosition(a) < QBLayerZPosition(b); });
    // Pushed in reverse, so the rearmost sublayer is popped first and its whole subtree is
    // numbered before the next one.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.emplace_back(*it, effective);
  }
}

// Can be called for several layers of one node: the node keeps the highest order and the lowest
// opacity among them.
void putPaint(const QBLayerOrder& paint, const QBLayerOpacities& opacity, QBJson& node, const QBObj& layer) {
  if (!layer) return;
  if (const int64_t* order = paint.find(layer))
    if (!node.contains("paintOrder") || node["paintOrder"].get<int64_t>() < *order) node["paintOrder"] = *order;
  if (const double* faded = opacity.find(layer)) {
    double o = QBRound(*faded, 4);
    if (!node.contains("opacity") || node["opacity"].get<double>() > o) node["opacity"] = o;
  }
}

// Joins a fill and a border that separate SwiftUI nodes draw on the same box under the same
// parent. The earlier node survives, and the later one's children are redirected to it.
void mergeShapes(std::vector<QBJson>& nodes) {
  std::map<int64_t, int64_t> redirect;
  std::map<std::string, size_t> keyed;
  std::set<size_t> removed;
  for (size_t i = 0; i < nodes.size(); i++) {
    QBJson& n = nodes[i];
    if (!shapeCandidate(n)) continue;
    std::optional<int64_t> parent = parentOf(n);
    if (parent)
      if (auto it = redirect.find(*parent); it != redirect.end()) {
        // Applied at once, so that the children of a node merged earlier get the survivor's number
        // in their key and can match its other children.
        parent = it->second;
        n["parent"] = *parent;
      }
    if (!hasFill(n) && !hasBorder(n)) continue;
    Box b = boxOf(n);
    char key[160];
    // Boxes are compared in whole pixels. A missing parent is written as 0, which clashes with no
    // node because numbers start at 1.
    std::snprintf(key, sizeof key, "%lld|%.0f,%.0f,%.0f,%.0f", static_cast<long long>(parent.value_or(0)), b.left,
                  b.top, b.right, b.bottom);
    auto [it, fresh] = keyed.emplace(key, i);
    if (fresh) continue;
    QBJson& e = nodes[it->second];
    // Two fills or two borders cannot share one node, so this one stays, and the key still belongs
    // to the first.
    if ((hasFill(n) && hasFill(e)) || (hasBorder(n) && hasBorder(e))) continue;
    copyMissing(e, n, {"fillColor", "fillAlpha", "borderColor", "borderAlpha", "borderWidth", "testTag"});
    if (n.value("clipsChildren", false)) e["clipsChildren"] = true;
    // The joined node takes the paint order of its fill, whichever node came first; if the fill
    // has no order, neither has the result.
    if (hasFill(n)) {
      if (n.contains("paintOrder")) e["paintOrder"] = n["paintOrder"];
      else e.erase("paintOrder");
    }
    smallerOpacity(e, n);
    redirect[n["n"].get<int64_t>()] = e["n"].get<int64_t>();
    removed.insert(i);
  }
  redirectParents(nodes, redirect);
  std::vector<QBJson> kept;
  kept.reserve(nodes.size());
  // Nodes are removed only now, because keyed refers to them by position.
  for (size_t i = 0; i < nodes.size(); i++)
    if (!removed.count(i)) kept.push_back(std::move(nodes[i]));
  nodes = std::move(kept);
}

// Joins a border to the fill it outlines when the stroke is centred on the edge and so reaches out
// by half its width. At scale 3 a width of 2 reaches out 3 pixels: a fill from 30 to 330 matches a
// stroke from 27 to 333, give or take 0.75.
void mergeOutsetStrokes(std::vector<QBJson>& nodes, double scale) {
  double tol = 0.25 * scale;
  std::map<int64_t, size_t> at;  // number -> position
  for (size_t i = 0; i < nodes.size(); i++) at[nodes[i]["n"].get<int64_t>()] = i;
  std::map<int64_t, int64_t> redirect;  // merged stroke -> its shape
  std::set<int64_t> merged;
  for (size_t si = 0; si < nodes.size(); si++) {
    QBJson& s = nodes[si];
    int64_t sn = s["n"].get<int64_t>();
    if (!shapeCandidate(s) || !hasBorder(s) || hasFill(s) || merged.count(sn)) continue;
    double half = 0.5 * scale * s.value("borderWidth", 0.0);
    if (!(half > 0)) continue;
    Box sb = boxOf(s);
    std::optional<int64_t> sp = parentOf(s);
    std::optional<size_t> match;
    int matches = 0;
    for (size_t fi = 0; fi < nodes.size(); fi++) {
      if (fi == si) continue;
      const QBJson& f = nodes[fi];
      int64_t fn = f["n"].get<int64_t>();
      if (!shapeCandidate(f) || !hasFill(f) || hasBorder(f) || merged.count(fn)) continue;
      Box fb = boxOf(f);
      Box grown{fb.left - half, fb.top - half, fb.right + half, fb.bottom + half};
      if (!near(sb, grown, tol)) continue;
      std::optional<int64_t> fp = parentOf(f);
      // Related means that one is the parent of the other or both have the same parent, which
      // includes both having none.
      bool related = (sp && *sp == fn) || (fp && *fp == sn) || (sp == fp);
      if (!related && sp) {
        // Wrappers of the shape's own box between the stroke and the shape.
        std::optional<int64_t> cur = sp;
        // Climbs through at most four wrappers from the stroke towards the fill. A wrapper that
        // draws something or has another box ends the climb.
        for (int step = 0; step < 4 && cur && !related; step++) {
          auto it = at.find(*cur);
          if (it == at.end()) break;
          const QBJson& w = nodes[it->second];
          if (!plain(w) || !near(boxOf(w), fb, tol)) break;
          std::optional<int64_t> up = parentOf(w);
          if (up && *up == fn) related = true;
          cur = up;
        }
      }
      if (!related) continue;
      matches++;
      match = fi;
    }
    // If several fills fit, it is unclear which one the stroke outlines, so it stays a node of its
    // own.
    if (matches != 1) continue;
    QBJson& f = nodes[*match];
    for (const char* k : {"borderColor", "borderAlpha", "borderWidth"})
      if (s.contains(k)) f[k] = s[k];
    if (s.contains("outsideSrgb")) {
      const QBJson& list = s["outsideSrgb"];
      if (std::find(list.begin(), list.end(), "borderColor") != list.end()) {
        if (!f["outsideSrgb"].is_array()) f["outsideSrgb"] = QBJson::array();
        f["outsideSrgb"].push_back("borderColor");
      }
    }
    copyMissing(f, s, {"testTag"});
    // A generated id gives way to the stroke's real one.
    if (generic(f.value("id", "")) && !generic(s.value("id", ""))) f["id"] = s["id"];
    if (s.value("clipsChildren", false)) f["clipsChildren"] = true;
    smallerOpacity(f, s);
    // A shape that was the stroke's child takes over the stroke's parent; otherwise the redirect
    // below would make it its own parent.
    if (auto fp = parentOf(f); fp && *fp == sn) f["parent"] = s["parent"];
    redirect[sn] = f["n"].get<int64_t>();
    merged.insert(sn);
  }
  if (merged.empty()) return;
  redirectParents(nodes, redirect);
  std::vector<QBJson> out;
  out.reserve(nodes.size());
  std::set<int64_t> movedUp;
  std::vector<int64_t> number(nodes.size());
  // Copied out beforehand, because a node that has been moved from no longer holds its number.
  for (size_t i = 0; i < nodes.size(); i++) number[i] = nodes[i]["n"].get<int64_t>();
  for (size_t i = 0; i < nodes.size(); i++) {
    int64_t n = number[i];
    if (merged.count(n)) {
      size_t shapeAt = at[redirect[n]];
      // If the stroke came first, the shape moves up to the stroke's position and is skipped at
      // its old one; otherwise it stays where it is.
      if (shapeAt > i) {
        movedUp.insert(redirect[n]);
        out.push_back(std::move(nodes[shapeAt]));
      }
      continue;
    }
    if (movedUp.count(n)) continue;
    out.push_back(std::move(nodes[i]));
  }
  nodes = std::move(out);
}

// Follows the parents from each node until the chain ends or returns to a node already met. In a
// loop, the node with the largest box becomes a root.
void breakParentCycles(std::vector<QBJson>& nodes) {
  std::map<int64_t, size_t> at;
  for (size_t i = 0; i < nodes.size(); i++) at[nodes[i]["n"].get<int64_t>()] = i;
  auto area = [&](size_t i) {
    Box b = boxOf(nodes[i]);
    return (b.right - b.left) * (b.bottom - b.top);
  };
  for (size_t start = 0; start < nodes.size(); start++) {
    std::vector<size_t> path;
    std::map<size_t, size_t> seen;  // position -> index in path
    size_t cur = start;
    while (true) {
      if (auto it = seen.find(cur); it != seen.end()) {
        size_t best = cur;
        // Only the part of the path from the first visit on is the loop. If A, B, C leads back to
        // B, then B and C are compared and A keeps its parent.
        for (size_t k = it->second; k < path.size(); k++)
          if (area(path[k]) > area(best)) best = path[k];
        nodes[best]["parent"] = nullptr;
        break;
      }
      seen[cur] = path.size();
      path.push_back(cur);
      auto p = parentOf(nodes[cur]);
      if (!p) break;
      auto next = at.find(*p);
      // A parent number that is not in the list ends the chain like a root.
      if (next == at.end()) break;
      cur = next->second;
    }
  }
}

// Sets "drawnInside" to the latest painter drawn before the node whose box holds the node's box,
// with half a point of slack on each side. Nodes without a paint order are passed over.
void setDrawnInside(std::vector<QBJson>& nodes, double scale) {
  double slack = 0.5 * scale;
  struct Painter {
    size_t at;
    int64_t order;
    Box box;
  };
  std::vector<Painter> painters;
  for (size_t i = 0; i < nodes.size(); i++) {
    const QBJson& k = nodes[i];
    if (!k.contains("paintOrder")) continue;
    bool fill = hasFill(k) && k.value("fillAlpha", 0.0) > 0;
    bool border = hasBorder(k) && k.value("borderAlpha", 0.0) > 0 && k.value("borderWidth", 0.0) > 0;
    if (!fill && !border) continue;
    // A painter must leave a mark: a fill or border with alpha, some area, and an opacity that is
    // either above zero or unknown.
    if (k.contains("opacity") && !(k["opacity"].get<double>() > 0)) continue;
    Box b = boxOf(k);
    if (!(b.right - b.left > 0) || !(b.bottom - b.top > 0)) continue;
    painters.push_back({i, k["paintOrder"].get<int64_t>(), b});
  }
  // Latest painter first; among equal orders the earlier node is found first.
  std::stable_sort(painters.begin(), painters.end(), [](const Painter& a, const Painter& b) { return a.order > b.order; });
  // A painter that holds a box (with the slack) holds the box's middle
  // within its own box grown by the slack: painters are filed under the
  // cells of a grid their grown boxes cover, and a node asks its middle's cell.
  if (painters.empty()) return;
  double minX = painters[0].box.left, minY = painters[0].box.top, maxX = painters[0].box.right,
         maxY = painters[0].box.bottom;
  for (const Painter& p : painters) {
    minX = std::min(minX, p.box.left);
    minY = std::min(minY, p.box.top);
    maxX = std::max(maxX, p.box.right);
    maxY = std::max(maxY, p.box.bottom);
  }
  minX -= slack;
  minY -= slack;
  maxX += slack;
  maxY += slack;
  constexpr int kCells = 32;
  double cw = std::max((maxX - minX) / kCells, 1e-9), ch = std::max((maxY - minY) / kCells, 1e-9);
  // The far edge works out to 32, one past the last cell, so it is clamped to 31.
  auto column = [&](double x) { return std::clamp(int((x - minX) / cw), 0, kCells - 1); };
  auto row = [&](double y) { return std::clamp(int((y - minY) / ch), 0, kCells - 1); };
  std::vector<std::vector<size_t>> grid(size_t(kCells) * kCells);  // indexes into painters, in their order
  // Painters are filed in their sorted order, which leaves each cell sorted from latest to
  // earliest, as the binary search below needs.
  for (size_t i = 0; i < painters.size(); i++) {
    const Box& b = painters[i].box;
    for (int y = row(b.top - slack); y <= row(b.bottom + slack); y++)
      for (int x = column(b.left - slack); x <= column(b.right + slack); x++) grid[size_t(y) * kCells + size_t(x)].push_back(i);
  }
  for (size_t j = 0; j < nodes.size(); j++) {
    QBJson& node = nodes[j];
    if (!node.contains("paintOrder")) continue;
    int64_t order = node["paintOrder"].get<int64_t>();
    Box jb = boxOf(node);
    double cx = (jb.left + jb.right) / 2, cy = (jb.top + jb.bottom) / 2;
    // A middle outside the grown area of all painters cannot lie in any of them.
    if (!(cx >= minX && cx <= maxX && cy >= minY && cy <= maxY)) continue;
    const std::vector<size_t>& here = grid[size_t(row(cy)) * kCells + size_t(column(cx))];
    // Skips painters drawn at the same time or later. With orders 9, 7 and 4 in the cell, a node
    // of order 7 starts at 4.
    auto first = std::lower_bound(here.begin(), here.end(), order,
                                  [&](size_t p, int64_t o) { return painters[p].order >= o; });
    for (auto it = first; it != here.end(); ++it) {
      const Painter& k = painters[*it];
      if (k.at == j) continue;
      if (k.box.left > jb.left + slack || k.box.top > jb.top + slack || k.box.right < jb.right - slack ||
          k.box.bottom < jb.bottom - slack)
        continue;
      // The search runs from latest to earliest, so the first painter that fits is the one nearest
      // beneath the node.
      node["drawnInside"] = nodes[k.at]["n"];
      break;
    }
  }
}
