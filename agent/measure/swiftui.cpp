/*
 * Measures one SwiftUI hosting view into nodes for its shapes and texts. readSwiftUI takes shapes
 * and drawings from the layer and view trees and the styled texts from the debug export, then
 * pairs texts with drawings by size and place. The layer tree gives the parents, and nodes under
 * the host are emitted parent first. Nodes inside a platform view are handed over to wait for that
 * view's own node; QBSwiftUIHeld keeps such lists by view and sets the parent of each list's first
 * node on release. Texts that match no drawing end as counts and reasons in the notes.
 */
#include "measure/swiftui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "core/env.h"
#include "measure/box.h"
#include "measure/colour.h"
#include "measure/swift_text.h"
#include "measure/text.h"
#include "platform/compose_seam.h"
#include "platform/front_seam.h"
#include "platform/measure_seam.h"
#include "platform/paint_seam.h"
#include "platform/swift_text_seam.h"
#include "platform/swiftui_seam.h"
#include "platform/ui_seam.h"
#include "screen/traversal.h"
#include "target/state.h"

namespace {

// Bounds both the collected layers and the drawing rectangles. It is tested before adding, so a
// list can end one above it.
constexpr size_t kMostLayers = 3000;
// Bounds only the detailed list in the notes; the counters go on past it.
constexpr size_t kMostUnplaced = 300;
// Nodes nested deeper than this are not lost: the last sweep of readSwiftUI attaches them to the
// host.
constexpr int kEmitDepth = 64;
constexpr int kClimb = 200;
// Layer and view trees are followed this deep at most: an app's tree
// nested past it is no layout a person sees, and the walk must not exhaust
// the stack.
constexpr int kDeepest = 400;
// Two levels per exported view (its map, its children) for 400 views, and
// room for a text value's attributes below the deepest.
constexpr int kExportDepth = 2 * 400 + 48;

bool sameRect(const QBRect& a, const QBRect& b) { return QBRectsWithin(a, b, 0); }

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A layer to read, and whether anything it draws can be seen: the drawings
// of a transparent subtree still place their texts (as invisible ones), but
// its fills, borders, clips and images make no node.
struct Collected {
  QBObj layer;
  bool shown;
};

// The root's own layer is not collected, only what lies under it. A layer comes before its
// sublayers, and shown, passed by value, can turn false on the way down but not back to true.
void collectLayers(const QBObj& layer, std::vector<Collected>& out, bool root, bool shown, int depth = 0) {
  if (!layer || QBLayerHidden(layer) || out.size() > kMostLayers || depth > kDeepest) return;
  // Written as a negated comparison so that an opacity that is not a number also counts as
  // transparent.
  if (!(QBLayerOpacity(layer) >= 0.01)) shown = false;
  if (!root) {
    QBObj d = QBLayerDelegate(layer);
    // Layers that belong to a view are not collected. The walk passes through them when the class
    // name contains SwiftUI, and stops at other views and at nested hosting views.
    if (d && QBIsKindOf(d, "UIView")) {
      if (QBIsHostingView(d)) return;
      if (!contains(QBClassName(d), "SwiftUI")) return;  // a toolkit view: the view walk measures it
    } else {
      out.push_back({layer, shown});
    }
  }
  for (const QBObj& s : QBSublayers(layer)) collectLayers(s, out, false, shown, depth + 1);
}

QBRect intersect(const QBRect& a, const QBRect& b) { return QBRectIntersection(a, b); }

// Cuts the clip, given in window space, by the layer's own mask and by the bounds and masks of its
// ancestors below stop. The layer's own bounds are not applied, since the caller intersects with
// them. A clip 0 to 100 wide under a masking ancestor at 20 to 80 gives 20 to 80. A null result
// ends the climb early, as nothing can widen it again.
QBRect layerCut(const QBObj& layer, const QBObj& stop, const QBObj& windowLayer, const QBRect& clip) {
  QBRect r = clip;
  if (QBObj mask = QBLayerMask(layer))
    r = intersect(r, QBLayerConvertRectToLayer(layer, QBLayerFrame(mask), windowLayer));
  int climbed = 0;
  for (QBObj a = QBSuperlayer(layer); a && a != stop && !QBRectIsNull(r) && climbed < kClimb;
       a = QBSuperlayer(a), climbed++) {
    if (QBLayerMasksToBounds(a)) r = intersect(r, QBLayerConvertRectToLayer(a, QBLayerBounds(a), windowLayer));
    // A mask's frame is in the space of the layer it masks, so the conversion starts from that
    // layer and not from the mask.
    if (QBObj mask = QBLayerMask(a)) r = intersect(r, QBLayerConvertRectToLayer(a, QBLayerFrame(mask), windowLayer));
  }
  return r;
}

// Drawing views are collected while hidden ones are not; like drawing
// layers, a transparent one still places its texts.
void collectDrawingViews(const QBObj& view, const QBObj& host, std::vector<QBRect>& rects,
                         std::vector<QBObj>& layers, int depth = 0) {
  // The rectangles may already hold drawings found in the layer tree, so the limit covers both
  // kinds together.
  if (!view || QBIsHidden(view) || rects.size() > kMostLayers || depth > kDeepest) return;
  if (!QBViewWindow(view) && !QBIsKindOf(view, "UIWindow")) return;
  if (view != host && QBIsHostingView(view)) return;
  if (contains(QBClassName(view), "CGDrawingView")) {
    QBRect r = QBConvertRectToWindow(view, QBViewBounds(view));
    if (QBRectFinite(r)) {
      // Both lists grow together, because a drawing's index is later used to look up its layer.
      rects.push_back(r);
      layers.push_back(QBViewLayer(view));
    }
    return;
  }
  for (const QBObj& s : QBSubviews(view)) collectDrawingViews(s, host, rects, layers, depth + 1);
}

void scrollViewsUnder(const QBObj& view, const QBObj& host, std::vector<QBObj>& out, int depth = 0) {
  if (!view || (view != host && QBIsHostingView(view)) || depth > kDeepest) return;
  // The walk goes on below a match, so nested scroll views are listed too, outer before inner.
  // UITextView is a kind of UIScrollView and has to be ruled out by name.
  if (view != host && QBIsKindOf(view, "UIScrollView") && !QBIsKindOf(view, "UITextView")) out.push_back(view);
  for (const QBObj& s : QBSubviews(view)) scrollViewsUnder(s, host, out, depth + 1);
}

// A frame of 100 by 200 at the origin with insets of 20 at the top and 10 at the bottom becomes
// 100 by 170 at y 20.
QBRect inset(const QBRect& f, const QBInsets& i) {
  return {{f.origin.x + i.left, f.origin.y + i.top},
          {f.size.width - i.left - i.right, f.size.height - i.top - i.bottom}};
}

// The exported box is accepted as the full frame, the frame less the safe area, or the frame less
// the adjusted content inset, each within one point.
bool scrollBoxIs(const QBRect& frame, const QBRect& target, const QBObj& scroll) {
  return QBRectsWithin(frame, target, 1) || QBRectsWithin(inset(frame, QBSafeAreaInsets(scroll)), target, 1) ||
         QBRectsWithin(inset(frame, QBAdjustedContentInset(scroll)), target, 1);
}

QBRect frameIn(const QBObj& view, const QBObj& space) {
  // A view's frame is in its superview's space, so the superview does the converting.
  return QBConvertRectToView(QBSuperview(view), QBViewFrame(view), space);
}

QBObj scrollAt(const QBObj& host, const QBRect& rect) {
  std::vector<QBObj> all;
  scrollViewsUnder(host, host, all);
  // A single scroll view is taken without comparing boxes. With several, the first whose box fits
  // wins, and none fitting gives null.
  if (all.size() == 1) return all[0];
  for (const QBObj& s : all)
    if (scrollBoxIs(frameIn(s, host), rect, s)) return s;
  return nullptr;
}

// Follows the chain from the outermost scroll view inward. Each inner box is compared in the space
// of the scroll view around it, and a step counts only when exactly one candidate fits. When the
// chain breaks, the innermost box alone is looked up from the host.
QBObj resolveScroll(const QBObj& host, const QBSwiftText& t) {
  if (QBRectIsNull(t.scrollFrame)) return nullptr;
  if (t.scrollChain.size() < 2) return scrollAt(host, t.scrollFrame);
  QBObj cur = scrollAt(host, t.scrollChain[0]);
  for (size_t i = 1; i < t.scrollChain.size() && cur; i++) {
    std::vector<QBObj> under, kept;
    // The search starts at the subviews, so the current scroll view is not a candidate for its own
    // inside.
    for (const QBObj& s : QBSubviews(cur)) scrollViewsUnder(s, host, under);
    for (const QBObj& s : under)
      if (scrollBoxIs(frameIn(s, cur), t.scrollChain[i], s)) kept.push_back(s);
    cur = kept.size() == 1 ? kept[0] : nullptr;
  }
  return cur ? cur : scrollAt(host, t.scrollFrame);
}

int64_t numberOf(const QBJson& node) { return node["n"].get<int64_t>(); }

// Node indices by parent number (none: a null parent), in list order.
using Children = std::map<std::optional<int64_t>, std::vector<size_t>>;

std::optional<int64_t> parentOf(const QBJson& node) {
  const QBJson& p = node["parent"];
  return p.is_number_integer() ? std::optional<int64_t>(p.get<int64_t>()) : std::nullopt;
}

// Copies nodes out in depth-first order, each before its children, and leaves the source list
// whole for later lookups. Marking a node as seen before going down keeps a cycle of parents from
// looping and a node from being written twice.
void emitUnder(std::vector<QBJson>& nodes, const Children& children, std::optional<int64_t> parent,
               std::vector<QBJson>& out, std::vector<bool>& seen, int depth) {
  if (depth > kEmitDepth) return;
  auto it = children.find(parent);
  if (it == children.end()) return;
  for (size_t i : it->second) {
    if (seen[i]) continue;
    seen[i] = true;
    int64_t n = numberOf(nodes[i]);
    out.push_back(nodes[i]);
    emitUnder(nodes, children, n, out, seen, depth + 1);
  }
}

void addCount(QBJson& notes, const char* key, int64_t by) {
  // A counter that is missing or not an integer starts from 0.
  int64_t now = notes.contains(key) && notes[key].is_number_integer() ? notes[key].get<int64_t>() : 0;
  notes[key] = now + by;
}

}  // namespace

// The rectangle is rounded to whole points, so tiny differences give the same key: "Hi" at 10.2,
// 20.4 sized 100 by 18 gives "10,20,100,18|Hi".
std::string QBTextFingerprint(const QBRect& r, const std::string& text) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.0f,%.0f,%.0f,%.0f|", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return buf + text;
}

// Finds the drawing for a text expected at r with size s, where h is the height of a line. First
// comes the nearest unused drawing of the same size, then a taller one that holds the text. used
// must have an entry for each drawing.
std::optional<QBDrawingMatch> QBMatchDrawing(const std::vector<QBRect>& drawings, const std::vector<bool>& used,
                                             const QBRect& r, const QBSize& s, double h) {
  std::optional<size_t> best;
  double bestDistance = 0;
  for (size_t i = 0; i < drawings.size(); i++) {
    const QBRect& d = drawings[i];
    if (used[i] || std::fabs(d.size.width - s.width) > 1.5 || std::fabs(d.size.height - s.height) > 1.5) continue;
    double distance = std::fabs(d.origin.x - r.origin.x) + std::fabs(d.origin.y - r.origin.y);
    if (!best || distance < bestDistance) best = i, bestDistance = distance;
  }
  // The distance is the sum of the x and y offsets: 2 and 3 make 5 and are accepted, 3 and 3 make
  // 6 and are not. On a tie the earlier drawing stays.
  if (best && bestDistance < 6) return QBDrawingMatch{drawings[*best], *best};
  // The second try allows a drawing up to one line taller that covers the text from top to bottom.
  // For a text 20 high at y 50 with h 20, a drawing from 40 to 80 fits, as 40 is within 40.5. It
  // must be the only one, and the result keeps the text's own rectangle instead of the drawing's.
  std::optional<size_t> holder;
  size_t holders = 0;
  for (size_t i = 0; i < drawings.size(); i++) {
    const QBRect& d = drawings[i];
    if (used[i] || std::fabs(d.size.width - s.width) > 1.5 || std::fabs(d.origin.x - r.origin.x) > 1.5) continue;
    if (d.origin.y <= r.origin.y + 1.5 && QBRectGetMaxY(d) >= r.origin.y + s.height - 1.5 &&
        d.size.height <= s.height + h + 0.5)
      holder = i, holders++;
  }
  if (holders == 1) return QBDrawingMatch{{r.origin, s}, *holder};
  return std::nullopt;
}

void readSwiftUI(QBSwiftUIMeasure& m, const QBObj& host, std::optional<int64_t> hostNumber, const QBRect& clip) {
  const double scale = m.scale();
  QBObj window = m.window();
  // Layer rectangles are converted to the window's layer, so that shapes, drawings and the clip
  // can be compared directly.
  QBObj W = QBViewLayer(window);
  QBObj hostLayer = QBViewLayer(host);
  QBJson& notes = m.notes();

  // 1. Layers that show a fill, a border, a clip or an image; drawings.
  std::vector<QBJson> shapes;
  std::vector<QBRect> shapeRects, drawings;
  std::vector<QBObj> drawingLayers;
  // Several layers can lead to one index, since layers with the same box share a node.
  std::unordered_map<const void*, size_t> layerNode;  // layer -> index in shapes
  std::map<int64_t, QBObj> numberLayer;
  std::vector<Collected> layers;
  collectLayers(hostLayer, layers, true, true);
  for (const Collected& c : layers) {
    const QBObj& L = c.layer;
    QBRect R = QBLayerConvertRectToLayer(L, QBLayerBounds(L), W);
    // The negated comparisons also drop sizes that are not numbers.
    if (!QBRectFinite(R) || !(R.size.width > 0) || !(R.size.height > 0)) continue;
    bool hasContents = QBLayerHasContents(L);
    std::string cls = QBClassName(L);
    // Tested before shown, so that a transparent drawing still offers its place to a text.
    // Drawings take no part in the shapes.
    if (hasContents && contains(cls, "Drawing")) {
      drawings.push_back(R);
      drawingLayers.push_back(L);
      continue;
    }
    if (!c.shown) continue;
    bool image = hasContents && (endsWith(cls, "ImageLayer") || QBLayerContentsIsImage(L));
    std::optional<QBColour> fill;
    if (QBObj bg = QBLayerBackgroundColor(L)) fill = colourOf(bg);
    // A shape layer's fill replaces the background colour read just before it.
    if (QBObj shapeFill = QBShapeLayerFillColor(L)) fill = colourOf(shapeFill);
    std::optional<QBColour> border;
    double borderWidth = QBLayerBorderWidth(L);
    if (borderWidth > 0) border = colourOf(QBLayerBorderColor(L));
    bool clips = QBLayerMasksToBounds(L) || QBLayerMask(L);
    bool filled = fill && fill->alpha > 0;
    if (!filled && !border && !clips && !image) continue;

    size_t at = shapes.size();
    // A layer within half a point of an earlier shape's rectangle joins that node, so a fill, a
    // border and a clip over one box become one node.
    for (size_t i = 0; i < shapeRects.size(); i++)
      if (QBRectsWithin(shapeRects[i], R, 0.5)) {
        at = i;
        break;
      }
    if (at == shapes.size()) {
      QBJson node = m.newNode(hostNumber);
      node["unclippedBounds"] = pxBox(R, scale);
      QBRect shown = intersect(R, layerCut(L, hostLayer, W, clip));
      // A shape that is cut away entirely keeps its corner with zero size, so that it still has a
      // box.
      node["bounds"] = pxBox(QBRectIsNull(shown) ? QBRect{R.origin, {0, 0}} : shown, scale);
      node["clipsChildren"] = false;
      shapes.push_back(std::move(node));
      shapeRects.push_back(R);
    }
    QBJson& node = shapes[at];
    // For merged layers the first visible fill and the first border stay; later ones do not
    // replace them.
    if (filled && !node.contains("fillColor")) putColour(node, "fill", *fill);
    if (border && !node.contains("borderColor")) {
      putColour(node, "border", *border);
      node["borderWidth"] = std::isfinite(borderWidth) ? QBRound(borderWidth, 2) : 0.0;
    }
    if (clips) node["clipsChildren"] = true;
    if (image) node["image"] = true;
    // Called for each merged layer, not just the first, because a node's order and opacity are
    // gathered from all of its layers.
    m.putPaint(node, L);
    layerNode[L.get()] = at;
    // emplace keeps the first layer of a node, and the climb to its parent later starts there.
    numberLayer.emplace(numberOf(node), L);
  }

  // 2. Drawing views.
  collectDrawingViews(host, host, drawings, drawingLayers);

  // 3. The debug export.
  std::vector<QBSwiftText> texts;
  bool read = false;
  // The export is read only when the host offers the method and the environment variable is set;
  // otherwise texts stays empty and only shapes come out.
  if (QBRespondsTo(host, "makeViewDebugData") && QBEnv("SWIFTUI_VIEW_DEBUG")) {
    double start = QBUptimeMs();
    std::optional<std::string> data = QBViewDebugData(host);
    double elapsed = QBUptimeMs() - start;
    // The depth is checked before parsing, because the walk over the records recurses as deep as
    // they nest. Malformed text raises nothing here: it parses to a value that is not an array.
    if (data && !data->empty() && QBJsonWithinDepth(*data, kExportDepth)) {
      QBJson parsed = QBJson::parse(*data, nullptr, false);
      if (parsed.is_array()) {
        read = true;
        for (const QBJson& record : parsed) exportTexts(record, std::nullopt, nullptr, texts);
      }
    }
    // Time, bytes and number of exports add up over calls that share the notes, and an export that
    // gave no data is counted too.
    double ms = notes.contains("export_ms") && notes["export_ms"].is_number() ? notes["export_ms"].get<double>() : 0;
    notes["export_ms"] = QBRound(ms + elapsed, 2);
    addCount(notes, "export_bytes", data ? int64_t(data->size()) : 0);
    addCount(notes, "exports", 1);
  }
  // The order matters beyond the output: texts claim drawings one after another, and a claimed
  // drawing is gone for those that follow.
  std::stable_sort(texts.begin(), texts.end(), QBSwiftTextBefore);

  // 4. Scroll views.
  std::vector<QBObj> scrolls;
  scrollViewsUnder(host, host, scrolls);

  // 5, 6. Placement.
  struct Placed {
    // A null frame marks a text that has no place yet; the second pass and the text nodes both
    // test for it.
    QBRect frame = QBRectNull();
    QBObj layer, scroll;
    bool ambiguous = false;
  };
  std::vector<Placed> placed(texts.size());
  std::vector<bool> used(drawings.size(), false);
  auto match = [&](size_t i, const QBRect& rect) {
    // used is captured by reference, so each match sees the drawings taken so far.
    return QBMatchDrawing(drawings, used, rect, texts[i].box.size, lineOf(texts[i].string));
  };
  // A drawing taken by a text takes its rectangle out of play: drawings
  // are told apart by their rectangles.
  auto place = [&](size_t i, const QBDrawingMatch& found) {
    placed[i].frame = found.rect;
    placed[i].layer = drawingLayers[found.drawing];
    for (size_t d = 0; d < drawings.size(); d++)
      if (sameRect(drawings[d], drawings[found.drawing])) used[d] = true;
  };
  for (size_t i = 0; i < texts.size(); i++) {
    placed[i].scroll = resolveScroll(host, texts[i]);
    // A text outside scroll views is placed from the host. One whose scroll view was not found has
    // no base and is left to the second pass.
    QBObj base = placed[i].scroll ? placed[i].scroll : QBRectIsNull(texts[i].scrollFrame) ? host : nullptr;
    if (!base) continue;
    if (auto found = match(i, QBConvertRectToWindow(base, texts[i].box))) place(i, *found);
  }
  // Texts still without a place are tried against the other scroll views. A place is taken only
  // when the hits agree on one rectangle; two different ones leave the text unplaced and marked
  // ambiguous.
  if (!scrolls.empty()) {
    for (size_t i = 0; i < texts.size(); i++) {
      if (!QBRectIsNull(placed[i].frame)) continue;
      std::optional<QBDrawingMatch> counted;
      size_t count = 0;
      for (const QBObj& s : scrolls) {
        if (s == placed[i].scroll) continue;
        auto found = match(i, QBConvertRectToWindow(s, texts[i].box));
        // Two scroll views that lead to the same rectangle are one answer and count once.
        if (!found || (count > 0 && sameRect(counted->rect, found->rect))) continue;
        count++;
        counted = found;
      }
      if (count == 1) place(i, *counted);
      else if (count >= 2) placed[i].ambiguous = true;
    }
  }

  // 7. Text nodes, and the texts that found no place.
  std::vector<QBJson> textNodes;
  int64_t unplaced = 0;
  QBObj traits = QBTraitCollection(host);
  for (size_t i = 0; i < texts.size(); i++) {
    const QBSwiftText& t = texts[i];
    const Placed& p = placed[i];
    if (!QBRectIsNull(p.frame)) {
      const QBRect& F = p.frame;
      // A text whose fingerprint is refused is left out altogether: it makes no node and is not
      // counted as unplaced.
      if (!m.addText(QBTextFingerprint(F, QBStyledString(t.string)))) continue;
      QBJson node = m.newNode(hostNumber);
      m.putPaint(node, p.layer);
      if (p.layer) numberLayer.emplace(numberOf(node), p.layer);
      // The clip is used as it is when the drawing has no layer to climb from.
      QBRect cut = p.layer ? layerCut(p.layer, hostLayer, W, clip) : clip;
      QBRect shown = intersect(F, cut);
      node["bounds"] = pxBox(QBRectIsNull(shown) ? QBRect{F.origin, {0, 0}} : shown, scale);
      node["unclippedBounds"] = pxBox(F, scale);
      node["textBounds"] = pxBox(F, scale);
      node["clipsChildren"] = false;
      QBJson unmeasured = QBJson::object();
      putText(node, unmeasured, t.string, nullptr, nullptr, traits, true, 0,
              {F.origin.x, F.origin.y, F.size.width, F.size.height}, 0, scale);
      // Set after putText, so the font problem replaces whatever was noted under these two keys.
      if (t.fontProblem) {
        unmeasured["typeface"] = *t.fontProblem;
        unmeasured["typeMetrics"] = *t.fontProblem;
      }
      if (!unmeasured.empty()) node["unmeasured"] = unmeasured;
      textNodes.push_back(std::move(node));
      continue;
    }
    QBRect rect = QBConvertRectToWindow(p.scroll ? p.scroll : host, t.box);
    double h = lineOf(t.string);
    bool drawn = false;
    // Looks for an unused drawing of a fitting size at whatever place. If one is left, the text
    // counts as lost; if not, as never drawn.
    for (size_t d = 0; d < drawings.size() && !drawn; d++)
      drawn = !used[d] && std::fabs(drawings[d].size.width - t.box.size.width) <= 1.5 &&
              drawings[d].size.height >= t.box.size.height - 1.5 &&
              drawings[d].size.height <= t.box.size.height + h + 0.5;
    // The first reason that holds is given, so a text without a drawing reads never_drawn even
    // when its scroll view was not found either.
    const char* reason = !drawn                                              ? "never_drawn"
                         : p.ambiguous                                       ? "two_scroll_views"
                         : !p.scroll && !QBRectIsNull(t.scrollFrame)         ? "scroll_view_not_found"
                                                                             : "not_at_its_place";
    addCount(notes, drawn ? "lost_texts" : "never_drawn_texts", 1);
    if (!notes.contains("unplaced") || !notes["unplaced"].is_array()) notes["unplaced"] = QBJson::array();
    if (notes["unplaced"].size() < kMostUnplaced)
      notes["unplaced"].push_back({{"box", pxBox(rect, scale)},
                                   {"host", hostNumber ? QBJson(*hostNumber) : QBJson(nullptr)},
                                   {"scrollDepth", t.scrollChain.size()},
                                   {"reason", reason}});
    unplaced++;
  }
  if (read) {
    m.countExported();
    // Zeros are written after an export that was read, which tells "none" apart from "no export".
    if (!notes.contains("never_drawn_texts")) notes["never_drawn_texts"] = 0;
    if (!notes.contains("lost_texts")) notes["lost_texts"] = 0;
  }
  if (unplaced > 0) addCount(notes, "unplaced_texts", unplaced);

  // 9, 10. All nodes, and their parents from the layer tree.
  std::vector<QBJson> all = std::move(shapes);
  for (QBJson& n : textNodes) all.push_back(std::move(n));
  std::map<int64_t, QBObj> nodeView;
  for (QBJson& N : all) {
    int64_t n = numberOf(N);
    auto at = numberLayer.find(n);
    if (at == numberLayer.end()) continue;
    int climbed = 0;
    // The nearest ancestor layer that has a node becomes the parent. Reaching the host or the
    // climbing limit leaves the parent as newNode set it.
    for (QBObj l = QBSuperlayer(at->second); l && l != hostLayer && climbed < kClimb; l = QBSuperlayer(l), climbed++) {
      // An ancestor with the same box may have been merged into this very node, which must not
      // become its own parent.
      if (auto owner = layerNode.find(l.get()); owner != layerNode.end() && numberOf(all[owner->second]) != n) {
        N["parent"] = numberOf(all[owner->second]);
        break;
      }
      QBObj d = QBLayerDelegate(l);
      if (d && QBIsKindOf(d, "UIView")) {
        // A view's layer ends the climb. The parent stays null until that view's number is known,
        // and the view is remembered for hold.
        N["parent"] = nullptr;
        nodeView[n] = d;
        break;
      }
    }
  }

  // 11. Names, test tags and states from the screen's elements.
  for (QBJson& N : all) {
    // Pixels are turned back into points, from the unclipped box: at scale 3, left 30 and right
    // 330 give x 10 and width 100.
    const QBJson& b = N["unclippedBounds"];
    double left = b["left"].get<double>() / scale, top = b["top"].get<double>() / scale;
    QBRect rect{{left, top}, {b["right"].get<double>() / scale - left, b["bottom"].get<double>() / scale - top}};
    QBElementRef element = m.elementAt(rect);
    std::string identifier = element ? element->ident() : "";
    bool image = N.value("image", false);
    // Text comes first, and an image that also has a fill or a border counts as a Shape.
    const char* cls = N.contains("text")                                                   ? "Text"
                      : image && !N.contains("fillColor") && !N.contains("borderColor") ? "Image"
                                                                                          : "Shape";
    N["id"] = m.nameOf(element, identifier, cls);
    m.putTag(N, identifier);
    if (element)
      if (auto state = QBElementState(element)) N["state"] = *state;
    // The flag served only to choose the class and is not part of the emitted node.
    N.erase("image");
    if (!N.contains("text")) m.addShape(numberOf(N), rect);
  }

  // 12. Emission in tree order; nodes inside a platform view wait for it.
  std::vector<QBJson> emitted;
  std::vector<bool> seen(all.size(), false);
  Children children;
  for (size_t i = 0; i < all.size(); i++) children[parentOf(all[i])].push_back(i);
  // Without a host number nothing is emitted here. Null is also the parent of nodes that wait for
  // a platform view, and searching for it would emit those too early.
  if (hostNumber) emitUnder(all, children, hostNumber, emitted, seen, 0);
  for (size_t i = 0; i < all.size(); i++) {
    auto v = nodeView.find(numberOf(all[i]));
    if (v == nodeView.end() || seen[i]) continue;
    seen[i] = true;
    // The waiting node leads its list and its descendants follow, because release sets the parent
    // of the first entry only.
    std::vector<QBJson> list{all[i]};
    emitUnder(all, children, numberOf(all[i]), list, seen, 1);
    m.hold(v->second, std::move(list));
  }
  // Picks up what neither step reached, such as nodes below the depth limit, and hangs them on the
  // host so that none is dropped.
  for (size_t i = 0; i < all.size(); i++) {
    if (seen[i]) continue;
    all[i]["parent"] = hostNumber ? QBJson(*hostNumber) : QBJson(nullptr);
    emitted.push_back(std::move(all[i]));
  }
  m.emit(std::move(emitted));
}

// Lists for one view are gathered under one entry, in the order they came. The view is held
// weakly, so waiting nodes do not keep it alive.
void QBSwiftUIHeld::hold(const QBObj& view, std::vector<QBJson>&& nodes) {
  for (auto& [v, lists] : held_)
    if (v.lock() == view) {
      lists.push_back(std::move(nodes));
      return;
    }
  held_.push_back({view, {std::move(nodes)}});
}

void QBSwiftUIHeld::release(const QBObj& view, std::optional<int64_t> number, std::vector<QBJson>& out) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->first.lock() != view) continue;
    // The lists are moved out and the entry erased before anything is appended, so releasing the
    // same view again adds nothing.
    std::vector<std::vector<QBJson>> lists = std::move(it->second);
    held_.erase(it);
    for (std::vector<QBJson>& list : lists) {
      if (list.empty()) continue;
      // Only the first node waits for a parent; the others already name one within the list.
      // Without a number the parent is null.
      list[0]["parent"] = number ? QBJson(*number) : QBJson(nullptr);
      for (QBJson& n : list) out.push_back(std::move(n));
    }
    return;
  }
}

void QBSwiftUIHeld::releaseInside(const QBObj& host, std::optional<int64_t> number,
                                  const std::function<std::optional<int64_t>(const QBObj&)>& nodeOf,
                                  std::vector<QBJson>& out) {
  // The views are collected first because release erases from held_, which would upset a loop
  // running over it. Views that are gone, and the host itself, are passed over.
  std::vector<QBObj> inside;
  for (auto& [v, lists] : held_)
    if (QBObj view = v.lock(); view && view != host && QBIsDescendantOfView(view, host)) inside.push_back(view);
  for (const QBObj& view : inside) {
    // The climb starts at the view itself and takes the nearest one with a node; when there is
    // none below the host, the given number is used.
    std::optional<int64_t> under = number;
    for (QBObj a = view; a && a != host; a = QBSuperview(a))
      if (auto n = nodeOf(a)) {
        under = n;
        break;
      }
    release(view, under, out);
  }
}
