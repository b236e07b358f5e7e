#include "target/coverage.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "core/reply.h"
#include "loc/unicode_text.h"
#include "platform/front_seam.h"
#include "platform/target_seam.h"
#include "platform/ui_seam.h"
#include "screen/debug_export.h"
#include "screen/traversal.h"
#include "target/reach.h"

namespace {

constexpr uint64_t kTraitButton = 1ull << 0;
constexpr uint64_t kTraitLink = 1ull << 1;
constexpr int kClimbMax = 200;
constexpr int kLayersMax = 64;
constexpr int kLayerDepthMax = 9;
constexpr int kProbeColumns = 7, kProbeRows = 5;

QBPoint middle(const QBRect& r) { return {QBRectGetMidX(r), QBRectGetMidY(r)}; }
QBRect grown(const QBRect& r) { return QBRectInset(r, -1, -1); }
// Points and rectangles of a judgement are in the key window's coordinates
// (the screen's, as accessibility frames are); views and layers of other
// windows convert through it.
QBRect inKey(const QBObj& view) { return QBConvertRectToView(view, QBViewBounds(view), QBBatchKeyWindow()); }
QBPoint fromKey(const QBObj& view, const QBPoint& p, const QBObj& key) {
  return view == key ? p : QBConvertPointFromView(view, p, key);
}
QBPoint fromKey(const QBObj& view, const QBPoint& p) { return fromKey(view, p, QBBatchKeyWindow()); }
QBObj keyLayer(const QBObj& view) {
  QBObj key = QBBatchKeyWindow();
  return QBViewLayer(key ? key : QBViewWindow(view));
}
bool isView(const QBObj& o) { return QBIsKindOf(o, "UIView"); }
bool inside(const QBObj& view, const QBObj& ancestor) { return view && ancestor && QBIsDescendantOfView(view, ancestor); }
bool shown(const QBObj& view) { return !QBIsHidden(view) && !(QBAlpha(view) < 0.01); }

QBObj nearestHosting(const QBObj& view) {
  QBObj v = view;
  for (int i = 0; v && i < kClimbMax; i++, v = QBSuperview(v))
    if (QBIsHostingView(v)) return v;
  return nullptr;
}

QBObj nearestAbove(const QBObj& view, const char* className) {
  QBObj v = QBSuperview(view);
  for (int i = 0; v && i < kClimbMax; i++, v = QBSuperview(v))
    if (QBIsKindOf(v, className)) return v;
  return nullptr;
}

// Whether the gesture-aware hit test can be used: decided once per process.
bool gestureHitUsable() {
  static const bool usable = [] {
    if (!QBClassExists("_UIHitTestContext") || !QBClassRespondsTo("_UIHitTestContext", "contextWithPoint:radius:"))
      return false;
    std::optional<std::string> types = QBInstanceMethodTypes("UIView", "_hitTestWithContext:");
    return types && !types->empty() && (*types)[0] == '@' && types->find(":8@16") != std::string::npos;
  }();
  return usable;
}

// The layer hit at the point inside the view's layer tree, or none when the
// view is not in a window; windowLayer receives the layer points and
// rectangles are measured in.
QBObj layerHitIn(const QBObj& view, const QBPoint& p, QBObj* windowLayer) {
  if (!QBViewWindow(view)) return nullptr;
  QBObj wl = keyLayer(view), l = QBViewLayer(view);
  if (windowLayer) *windowLayer = wl;
  return QBLayerHitTest(l, QBLayerConvertPointToLayer(wl, p, QBSuperlayer(l)));
}

// The chain of superlayers from just below `top` down to the layer itself,
// outermost first; empty when the layer is not below top.
std::vector<QBObj> chainBelow(const QBObj& layer, const QBObj& top) {
  std::vector<QBObj> chain;
  for (QBObj l = layer; l; l = QBSuperlayer(l)) {
    if (l == top) {
      std::reverse(chain.begin(), chain.end());
      return chain;
    }
    if (chain.size() > size_t(kClimbMax)) break;
    chain.push_back(l);
  }
  return {};
}

// Whether layer a is painted above layer b, both below top.
bool paintedAbove(const QBObj& a, const QBObj& b, const QBObj& top) {
  std::vector<QBObj> ca = chainBelow(a, top), cb = chainBelow(b, top);
  size_t i = 0;
  while (i < ca.size() && i < cb.size() && ca[i] == cb[i]) i++;
  if (i >= ca.size() || i >= cb.size()) return false;
  double za = QBLayerZPosition(ca[i]), zb = QBLayerZPosition(cb[i]);
  if (za != zb) return za > zb;
  std::vector<QBObj> siblings = QBSublayers(i == 0 ? top : ca[i - 1]);
  auto pa = std::find(siblings.begin(), siblings.end(), ca[i]), pb = std::find(siblings.begin(), siblings.end(), cb[i]);
  return pa > pb;
}

}  // namespace

// The platform's hit test, taken faster for a batch of judgements made in
// one turn. A view whose class keeps UIView's own hitTest:withEvent: and
// pointInside:withEvent: answers by its bounds and then asks its subviews,
// front-most first; a subview that keeps them too answers none wherever its
// frame does not reach. So each such view's subviews are placed once, by
// their frames, in a grid, and a point asks only those whose frames hold
// it, the same way as the platform would; every other view is asked through
// its own method. On a screen of n sibling views this makes a point cost a
// few views rather than n.
class HitIndex {
 public:
  // The key window, asked once a batch.
  const QBObj& key() {
    if (!keyKnown_) {
      key_ = QBKeyWindow();
      keyKnown_ = true;
    }
    return key_;
  }
  // What compute gives for a window and whether the keyboard is passed, asked once a batch.
  template <class F>
  const std::vector<QBObj>& windowsAbove(const QBObj& own, bool pastKeyboard, F&& compute) {
    auto [it, fresh] = above_.try_emplace({own.get(), pastKeyboard});
    if (fresh) {
      held_.push_back(own);
      it->second = compute();
    }
    return it->second;
  }

  QBObj hit(const QBObj& view, const QBPoint& p) {
    const Facts& f = factsOf(view);
    if (!f.plain) return QBHitTest(view, p);
    if (!f.takes || !QBRectContainsPoint(f.bounds, p)) return nullptr;  // UIView's own pointInside: its bounds
    const Children& c = childrenOf(view);
    std::vector<uint32_t> asked = c.candidates(p);
    for (uint32_t i : asked) {
      const QBObj& sub = c.subs[i];
      if (QBObj h = hit(sub, QBConvertPointFromView(sub, p, view))) return h;
    }
    return view;
  }

  // What the hit test answers at every point inside the rectangle (the view's coordinates, its edges
  // left out): nothing (pass), a view apart from the element's view ev, neither it nor inside it nor
  // around it (over), or not known: a view with a hit test of its own may be asked, or what is apart
  // from ev takes touches at some of the points only.
  enum class Throughout { pass, over, unknown };
  Throughout hitThroughout(const QBObj& view, const QBRect& r, const QBObj& ev, int depth = 0) {
    const Facts& f = factsOf(view);
    if (!f.plain || depth > kClimbMax) return Throughout::unknown;
    if (!f.takes || !QBRectIntersectsRect(f.bounds, r)) return Throughout::pass;
    if (!QBRectContainsRect(f.bounds, r)) return Throughout::unknown;
    // A view apart from ev answers itself or a view of its own at every point, all of them apart too.
    if (view != ev && !inside(view, ev) && !inside(ev, view))
      return ownThroughout(view, r, depth) ? Throughout::over : Throughout::unknown;
    const Children& c = childrenOf(view);
    for (uint32_t i : c.meeting(r)) {
      const QBObj& sub = c.subs[i];
      // A subview's rectangle is the bounding box of r's points in its coordinates.
      Throughout t = hitThroughout(sub, QBConvertRectToView(view, r, sub), ev, depth + 1);
      if (t != Throughout::pass) return t;  // over: it answers every point before the subviews behind it
    }
    return Throughout::unknown;  // the view itself, around ev, where nothing is over it
  }

 private:
  struct Children {
    std::vector<QBObj> subs;
    std::vector<QBRect> frames;  // in the view's coordinates, a little grown
    std::vector<uint32_t> always;  // asked at every point: their own hit tests, or frames not finite
    double x0 = 0, y0 = 0, cw = 1, ch = 1;
    int cols = 0, rows = 0;
    std::vector<std::vector<uint32_t>> cells;  // indexes in subview order

    int cell(double v, double origin, double size, int count) const {
      double c = std::floor((v - origin) / size);
      return c < 0 ? 0 : c >= count ? count - 1 : int(c);
    }
    // The subviews whose frames meet the rectangle, and those asked at every point, front-most first.
    std::vector<uint32_t> meeting(const QBRect& r) const {
      std::vector<uint32_t> out = always;
      if (cols > 0 && QBRectGetMaxX(r) >= x0 && QBRectGetMaxY(r) >= y0 && QBRectGetMinX(r) <= x0 + cw * cols &&
          QBRectGetMinY(r) <= y0 + ch * rows) {
        int cx0 = cell(QBRectGetMinX(r), x0, cw, cols), cx1 = cell(QBRectGetMaxX(r), x0, cw, cols);
        int cy0 = cell(QBRectGetMinY(r), y0, ch, rows), cy1 = cell(QBRectGetMaxY(r), y0, ch, rows);
        for (int y = cy0; y <= cy1; y++)
          for (int x = cx0; x <= cx1; x++)
            for (uint32_t i : cells[size_t(y * cols + x)])
              if (QBRectIntersectsRect(frames[i], r)) out.push_back(i);
      }
      std::sort(out.begin(), out.end(), std::greater<>());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return out;
    }
    // The subviews to ask at the point, front-most first.
    std::vector<uint32_t> candidates(const QBPoint& p) const {
      std::vector<uint32_t> out = always;
      if (cols > 0 && p.x >= x0 && p.y >= y0 && p.x <= x0 + cw * cols && p.y <= y0 + ch * rows) {
        for (uint32_t i : cells[size_t(cell(p.y, y0, ch, rows) * cols + cell(p.x, x0, cw, cols))])
          if (QBRectContainsPoint(frames[i], p)) out.push_back(i);
      }
      std::sort(out.begin(), out.end(), std::greater<>());
      return out;
    }
  };

  // Whether the hit test of a plain view that takes touches at the rectangle's points answers there only
  // views of its own: every subview it may ask there has UIView's own hit test too (one with a hit test
  // of its own may answer any view).
  bool ownThroughout(const QBObj& view, const QBRect& r, int depth) {
    if (depth > kClimbMax) return false;
    const Children& c = childrenOf(view);
    for (uint32_t i : c.meeting(r)) {
      const QBObj& sub = c.subs[i];
      const Facts& f = factsOf(sub);
      if (!f.plain) return false;
      if (f.takes && !ownThroughout(sub, QBConvertRectToView(view, r, sub), depth + 1)) return false;
    }
    return true;
  }

  // What a view's own hit test looks at besides its subviews, read once a batch.
  struct Facts {
    bool plain = false;  // UIView's own hitTest:withEvent: and pointInside:withEvent:
    bool takes = false;  // shown and taking touches
    QBRect bounds;
  };

  const Facts& factsOf(const QBObj& view) {
    auto [it, fresh] = facts_.try_emplace(view.get());
    Facts& f = it->second;
    if (!fresh) return f;
    held_.push_back(view);
    f.plain = QBUsesViewHitTest(view);
    if (!f.plain) return f;
    f.takes = !QBIsHidden(view) && QBIsUserInteractionEnabled(view) && !(QBAlpha(view) < 0.01);
    if (f.takes) f.bounds = QBViewBounds(view);
    return f;
  }

  const Children& childrenOf(const QBObj& view) {
    auto [it, fresh] = children_.try_emplace(view.get());
    Children& c = it->second;
    if (!fresh) return c;
    held_.push_back(view);  // so that the address stays this view's while the batch lives
    c.subs = QBSubviews(view);
    QBRect all = QBRectNull();
    std::vector<uint32_t> plain;
    for (uint32_t i = 0; i < c.subs.size(); i++) {
      QBRect f = QBRectInset(QBConvertRectToView(c.subs[i], QBViewBounds(c.subs[i]), view), -0.01, -0.01);
      c.frames.push_back(f);
      bool finite = std::isfinite(f.origin.x) && std::isfinite(f.origin.y) && std::isfinite(f.size.width) &&
                    std::isfinite(f.size.height);
      if (finite && QBUsesViewHitTest(c.subs[i])) {
        plain.push_back(i);
        all = QBRectUnion(all, f);
      } else {
        c.always.push_back(i);
      }
    }
    if (plain.empty()) return c;
    int n = int(std::ceil(std::sqrt(double(plain.size()))));
    c.cols = c.rows = std::clamp(n, 1, 64);
    c.x0 = QBRectGetMinX(all);
    c.y0 = QBRectGetMinY(all);
    c.cw = std::max(all.size.width / c.cols, 1e-6);
    c.ch = std::max(all.size.height / c.rows, 1e-6);
    c.cells.resize(size_t(c.cols * c.rows));
    for (uint32_t i : plain) {
      const QBRect& f = c.frames[i];
      int cx0 = c.cell(QBRectGetMinX(f), c.x0, c.cw, c.cols), cx1 = c.cell(QBRectGetMaxX(f), c.x0, c.cw, c.cols);
      int cy0 = c.cell(QBRectGetMinY(f), c.y0, c.ch, c.rows), cy1 = c.cell(QBRectGetMaxY(f), c.y0, c.ch, c.rows);
      for (int y = cy0; y <= cy1; y++)
        for (int x = cx0; x <= cx1; x++) c.cells[size_t(y * c.cols + x)].push_back(i);
    }
    return c;
  }

  std::unordered_map<const void*, Children> children_;  // its elements stay in place as it grows
  std::unordered_map<const void*, Facts> facts_;
  std::map<std::pair<const void*, bool>, std::vector<QBObj>> above_;
  std::vector<QBObj> held_;
  QBObj key_;
  bool keyKnown_ = false;
};

namespace {

// The batch in progress on the main thread, if any.
HitIndex* gHitBatch = nullptr;

QBObj hitTest(const QBObj& view, const QBPoint& p) { return gHitBatch ? gHitBatch->hit(view, p) : QBHitTest(view, p); }

// The SwiftUI debug nodes of a hosting view, read once per reading:
// [{"box": [x, y, width, height], "inScroll": b, "control": b}].
QBJson exportedFor(QBScreen& s, const QBObj& host) { return exportedNodes(s, host).value_or(QBJson::array()); }

bool boxMatches(const QBJson& box, const QBRect& r) {
  if (!box.is_array() || box.size() != 4) return false;
  for (const QBJson& v : box)
    if (!v.is_number()) return false;
  double want[4] = {r.origin.x, r.origin.y, r.size.width, r.size.height};
  for (size_t i = 0; i < 4; i++)
    if (std::fabs(box[i].get<double>() - want[i]) > 1) return false;
  return true;
}

// Whether something other than the element is drawn somewhere over its
// visible part: asked once per element, remembered as long as the element
// lives (one reading).
bool drawnPastAnywhere(QBScreen& s, const QBElementRef& e, const QBObj& ev) {
  using Memo = std::map<std::weak_ptr<QBElement>, bool, std::owner_less<std::weak_ptr<QBElement>>>;
  static Memo* memo = new Memo();  // main thread; entries die with their elements
  static size_t sweepAt = 64;
  auto it = memo->find(e);
  if (it != memo->end()) return it->second;
  bool past = false;
  QBRect r = visibleRect(s, e);
  if (!QBRectIsNull(r)) {
    for (int i = 0; i < kProbeColumns && !past; i++)
      for (int j = 0; j < kProbeRows && !past; j++)
        past = drawnPastAt(ev, e->frame(),
                           {QBRectGetMinX(r) + r.size.width * (i + 0.5) / kProbeColumns,
                            QBRectGetMinY(r) + r.size.height * (j + 0.5) / kProbeRows});
  }
  if (memo->size() >= sweepAt) {
    std::erase_if(*memo, [](const auto& kv) { return kv.first.expired(); });
    sweepAt = std::max<size_t>(64, memo->size() * 2);
  }
  (*memo)[e] = past;
  return past;
}

// One judgement of a point. A sentence that names the hit view directly is
// made at once; the others are named from the reading, only when asked.
struct Verdict {
  bool covered = false;
  std::optional<std::string> sentence;
  QBElementRef blocker;
};

// The software keyboard's own windows: its keys, input views and accessory
// bar live there, never in the app's windows.
bool keyboardWindow(const QBObj& w) {
  return w && (QBIsKindOf(w, "UIRemoteKeyboardWindow") || QBIsKindOf(w, "UITextEffectsWindow"));
}
bool keyboardView(const QBObj& v) { return v && keyboardWindow(QBIsKindOf(v, "UIWindow") ? v : QBViewWindow(v)); }

std::string underSentence(const QBElement& e, const QBObj& hit) {
  if (keyboardView(hit))
    return QBFormat("covered: '%@' is under the software keyboard; nothing was done; put it away with `keyboard hide`, "
                    "as a person would tap Done, then read the screen again",
                    {e.eid()});
  std::optional<std::string> label = QBAccessibilityLabel(hit);
  std::string n = label ? QBTrimWhitespaceAndNewlines(*label) : "";
  if (n.empty()) n = QBClassName(hit);
  return QBFormat("covered: '%@' is under '%@'; nothing was done; close or dismiss it first, as a person would, then "
                  "read the screen again",
                  {e.eid(), n});
}

// What a touch at the point meets first in the windows above the one the
// element is hit-tested in: windows in front take the touch before it. Past
// the keyboard, the keyboard's windows are left out.
// The shown windows that take touches before own, front-most first: the
// highest level, then the later in the scene's list.
std::vector<QBObj> windowsAbove(const QBObj& own, bool pastKeyboard) {
  std::vector<QBObj> windows = QBSceneWindows();
  auto at = std::find(windows.begin(), windows.end(), own);
  if (at == windows.end()) return {};
  double level = QBWindowLevel(own);
  std::vector<std::pair<size_t, QBObj>> above;
  for (size_t i = 0; i < windows.size(); i++) {
    const QBObj& w = windows[i];
    if (w == own || !shown(w) || !QBIsUserInteractionEnabled(w) || (pastKeyboard && keyboardWindow(w))) continue;
    double l = QBWindowLevel(w);
    if (l > level || (l == level && i > size_t(at - windows.begin()))) above.emplace_back(i, w);
  }
  std::stable_sort(above.begin(), above.end(), [](const auto& a, const auto& b) {
    double la = QBWindowLevel(a.second), lb = QBWindowLevel(b.second);
    return la != lb ? la > lb : a.first > b.first;
  });
  std::vector<QBObj> out;
  for (auto& [i, w] : above) out.push_back(std::move(w));
  return out;
}

// What a touch at the point meets first in the windows above the one the
// element is hit-tested in: windows in front take the touch before it. Past
// the keyboard, the keyboard's windows are left out.
QBObj hitAbove(const QBObj& container, const QBPoint& p, const QBObj& key, bool pastKeyboard) {
  QBObj own = QBIsKindOf(container, "UIWindow") ? container : QBViewWindow(container);
  if (!own) return nullptr;
  std::vector<QBObj> unbatched;
  const std::vector<QBObj>& above =
      gHitBatch ? gHitBatch->windowsAbove(own, pastKeyboard, [&] { return windowsAbove(own, pastKeyboard); })
                : (unbatched = windowsAbove(own, pastKeyboard));
  if (above.empty()) return nullptr;
  QBRect onScreen = QBConvertRectToScreen(key ? key : own, QBRect{p, {0, 0}});
  for (const QBObj& w : above)
    if (QBObj h = hitTest(w, QBConvertPointFromScreen(w, onScreen.origin))) return h;
  return nullptr;
}

// Layer-order check, for systems before 17.0: the hit view is one of
// SwiftUI's drawing views inside the element's view, painted over the
// element's own layers, and the debug export shows a scrolled node there.
bool layerOrderCovers(QBScreen& s, const QBElement& e, const QBObj& h, const QBObj& ev, const QBPoint& p) {
  if (!h || h == ev || !inside(h, ev) || !swiftUIDrawingView(h) || !scrollContentView(ev) || !takesTouch(e))
    return false;
  if (!QBViewWindow(ev)) return false;
  const QBRect& f = e.frame();
  QBRect hr = inKey(h);
  if (QBRectContainsRect(grown(f), hr) || ownLayer(hr, f)) return false;
  QBObj wl;
  QBObj hit = layerHitIn(ev, p, &wl);
  QBObj evLayer = QBViewLayer(ev), hLayer = QBViewLayer(h);
  if (!hit || hit == evLayer) return false;
  bool under = false;
  for (QBObj l = hit; l && l != evLayer; l = QBSuperlayer(l))
    if (l == hLayer) under = true;
  if (!under) return false;
  std::vector<QBObj> own;
  layersInside(evLayer, wl, own, 0, f);
  if (own.empty()) return false;
  for (const QBObj& l : own)
    if (!paintedAbove(hLayer, l, evLayer)) return false;
  QBRect inEv = QBConvertRectToView(h, QBViewBounds(h), ev);
  for (const QBJson& node : exportedFor(s, nearestHosting(QBSuperview(ev)))) {
    if (!node.is_object() || !node.value("inScroll", false) || !node.contains("box") || !boxMatches(node["box"], inEv))
      continue;
    return !node.value("control", false);
  }
  return false;
}

// Drawing-view check, for systems before 17.0: a SwiftUI drawing view beside
// the scroll view, in the same hosting view, drawn over the element.
bool drawingViewCovers(const QBElement& e, const QBObj& h, const QBObj& ev) {
  if (!h || !swiftUIDrawingView(h) || !scrollContentView(ev) || !takesTouch(e)) return false;
  QBObj sv = nearestAbove(ev, "UIScrollView");
  if (!sv || inside(h, sv) || inside(sv, h)) return false;
  QBObj t = nearestHosting(QBSuperview(sv));
  if (!t || !inside(h, t)) return false;
  QBObj v = QBSuperview(h);
  for (int i = 0; v && v != t && i < kClimbMax; i++, v = QBSuperview(v))
    if (QBIsHostingView(v)) return false;
  return !QBRectContainsRect(grown(e.frame()), inKey(h));
}

// With worded, a cover that the hit view names gets its sentence at once;
// without, the judgement is the same, wordless.
Verdict judge(QBScreen& s, const QBElementRef& ep, const QBPoint& p, bool pastKeyboard, bool worded) {
  const QBElement& e = *ep;
  Verdict out;
  QBObj key = QBBatchKeyWindow();
  QBObj container = e.window() ? e.overlay() : s.root();
  if (!container) container = key;
  if (QBObj above = hitAbove(container, p, key, pastKeyboard)) {
    out.covered = true;
    if (worded) out.sentence = underSentence(e, above);
    return out;
  }
  QBObj h = hitTest(container, fromKey(container, p, key));
  QBObj ev = e.view();
  bool sui = e.kind() == "swiftui";
  if (h && ev && h != ev && !inside(h, ev) && !inside(ev, h)) {
    QBObj hh = sui ? nearestHosting(h) : nullptr;
    if (!sui || !hh || hh != nearestHosting(ev)) {
      out.covered = true;
      bool named = !sui;
      if (sui) {
        std::optional<std::string> label = QBAccessibilityLabel(h);
        named = label && !QBTrimWhitespaceAndNewlines(*label).empty();
      }
      if (named) {
        if (worded) out.sentence = underSentence(e, h);
        return out;
      }
    }
  }
  bool nonViewAx = sui && ev && e.ax() && !isView(e.ax());
  if (nonViewAx && !out.covered) out.covered = drawnOver(h, ev);

  // The gesture each hosting view above the element would start at the point.
  std::vector<QBObj> gestures;
  if (nonViewAx) {
    QBObj v = ev;
    for (int i = 0; v && !out.covered && i < kClimbMax; i++, v = QBSuperview(v)) {
      if (!QBIsHostingView(v)) continue;
      QBObj g = gestureHit(v, p);
      gestures.push_back(g);
      if (drawnOver(g, ev)) {
        if (inside(ev, g)) {
          QBObj hit = layerHitIn(ev, p, nullptr);
          out.covered = hit && hit != QBViewLayer(ev) && !QBLayerDelegate(hit);
        } else {
          out.covered = true;
        }
      }
      if (out.covered || !g || !isView(g)) continue;
      QBPoint o = ownPoint(e);
      if (std::hypot(o.x - p.x, o.y - p.y) < 0.5 || gestureHit(v, o) == g) continue;
      // Another SwiftUI element whose own gesture is the one met here. The
      // scan is a rectangle test per element and runs only for points whose
      // gesture differs from the element's own.
      for (const QBElementRef& b : s.all()) {
        if (b == ep || b->scroll() || b->window() != e.window() || !b->ax() || b->kind() != "swiftui") continue;
        if (!QBRectContainsPoint(b->frame(), p)) continue;
        if (axInside(b->ax(), e.ax()) || axInside(e.ax(), b->ax())) continue;
        QBPoint bo = ownPoint(*b);
        if (QBRectContainsPoint(e.frame(), bo) || gestureHit(v, bo) != g) continue;
        out.covered = true;
        out.blocker = b;
        break;
      }
    }
  }
  if (!nonViewAx || out.covered) return out;

  if (h == ev && scrollContentView(ev) && takesTouch(e)) {
    bool any = false, allOwn = true;
    for (const QBObj& g : gestures) {
      if (!g) continue;
      any = true;
      if (g != ev) allOwn = false;
    }
    if (any && allOwn) out.covered = drawnPastAt(ev, e.frame(), p) || drawnPastAnywhere(s, ep, ev);
  }
  if (!out.covered && !QBSystemAtLeast(17, 0))
    out.covered = layerOrderCovers(s, e, h, ev, p) || drawingViewCovers(e, h, ev);
  return out;
}

// Whether judge would find every point inside the area covered, known from
// one region hit test; false when not known. UIKit elements in a batch
// without windows above theirs only.
bool coveredThroughout(QBScreen& s, const QBElementRef& ep, const QBRect& area, bool pastKeyboard) {
  const QBElement& e = *ep;
  QBObj ev = e.view();
  if (!gHitBatch || e.kind() == "swiftui" || !ev || !(area.size.width > 0) || !(area.size.height > 0)) return false;
  QBObj key = QBBatchKeyWindow();
  QBObj container = e.window() ? e.overlay() : s.root();
  if (!container) container = key;
  if (QBObj own = QBIsKindOf(container, "UIWindow") ? container : QBViewWindow(container))
    if (!gHitBatch->windowsAbove(own, pastKeyboard, [&] { return windowsAbove(own, pastKeyboard); }).empty())
      return false;
  QBRect inContainer = container == key ? area : QBConvertRectToView(key, area, container);
  return gHitBatch->hitThroughout(container, inContainer, ev) == HitIndex::Throughout::over;
}

// The sentence for a SwiftUI element covered by something the hit view does
// not name: the blocker, or the smallest element of the reading at the point.
std::string namedSentence(QBScreen& s, const QBElementRef& ep, const QBPoint& p, const Verdict& v) {
  const QBElement& e = *ep;
  std::optional<std::string> name;
  if (v.blocker && !v.blocker->eid().empty()) {
    name = v.blocker->eid();
  } else {
    QBElementRef best;
    double bestArea = 0;
    for (const QBElementRef& x : s.all()) {
      if (x == ep || x->window() != e.window() || !QBRectContainsPoint(x->frame(), p)) continue;
      if (x->ax() && e.ax() && (axInside(x->ax(), e.ax()) || axInside(e.ax(), x->ax()))) continue;
      double area = x->frame().size.width * x->frame().size.height;
      if (!best || area < bestArea) {
        best = x;
        bestArea = area;
      }
    }
    if (best) {
      std::string n = best->eid().empty() ? QBTrimWhitespaceAndNewlines(best->label()) : best->eid();
      if (!n.empty()) name = n;
    }
  }
  QBElementRef list = holderOf(s, ep);
  std::string advice = list ? QBFormat("scroll %@ to bring it out from under it", {listNamed(*list)})
                            : "close or dismiss it first, as a person would";
  if (name)
    return QBFormat("covered: '%@' is under '%@'; nothing was done; %@, then read the screen again",
                    {e.eid(), *name, advice});
  return QBFormat("covered: '%@' is under what is drawn over it; nothing was done; %@, then read the screen again",
                  {e.eid(), advice});
}

}  // namespace

QBPoint ownPoint(const QBElement& e) {
  QBPoint o = QBAccessibilityActivationPoint(e.ax()).value_or(QBPoint{});
  if (!QBRectContainsPoint(e.frame(), o)) o = middle(e.frame());
  return o;
}

QBObj gestureHit(const QBObj& v, const QBPoint& p) {
  if (!v || !gestureHitUsable()) return nullptr;
  return QBHitTestWithContext(v, QBHitTestContextMake(fromKey(v, p), 0));
}

bool drawnOver(const QBObj& h, const QBObj& ev) {
  if (!ev || !h || !isView(h)) return false;
  if (h == ev || inside(h, ev)) return false;
  if (inside(ev, h)) return QBIsHostingView(h);
  QBObj p = QBSuperview(h);
  for (int i = 0; p && i < kClimbMax; i++, p = QBSuperview(p))
    if (inside(ev, p)) return QBInsideHosting(p);
  return false;
}

bool scrollContentView(const QBObj& v) {
  if (!v || QBIsHostingView(v) || !QBInsideHosting(v)) return false;
  QBObj p = QBSuperview(v);
  for (int i = 0; p && i < kClimbMax; i++, p = QBSuperview(p)) {
    if (QBIsKindOf(p, "UIScrollView")) return true;
    if (QBIsKindOf(p, "UITableViewCell") || QBIsKindOf(p, "UICollectionViewCell") || QBIsHostingView(p)) return false;
  }
  return false;
}

bool takesTouch(const QBElement& e) {
  if (!QBAccessibilityRespondsToUserInteraction(e.ax())) return false;
  return QBAccessibilityCustomActions(e.ax()).empty() || (QBAccessibilityTraits(e.ax()) & (kTraitButton | kTraitLink));
}

bool swiftUIDrawingView(const QBObj& v) {
  return v && !QBIsHostingView(v) && QBClassBundleIdentifier(v) == std::optional<std::string>("com.apple.SwiftUI");
}

bool ownLayer(const QBRect& a, const QBRect& f) {
  return std::fabs(QBRectGetMinX(a) - QBRectGetMinX(f)) <= 1 && std::fabs(QBRectGetMaxX(a) - QBRectGetMaxX(f)) <= 1 &&
         QBRectContainsRect(grown(f), a) && QBRectContainsPoint(a, middle(f));
}

bool drawnPastAt(const QBObj& v, const QBRect& f, const QBPoint& p) {
  QBObj wl;
  QBObj hit = layerHitIn(v, p, &wl);
  if (!hit || hit == QBViewLayer(v)) return false;
  QBRect hr = QBLayerConvertRectToLayer(hit, QBLayerBounds(hit), wl);
  if (QBRectContainsRect(grown(f), hr)) return false;
  return !ownLayer(hr, f);
}

void layersInside(const QBObj& l, const QBObj& w, std::vector<QBObj>& out, int depth, const QBRect& f) {
  if (depth >= kLayerDepthMax || out.size() > size_t(kLayersMax)) return;
  for (const QBObj& s : QBSublayers(l)) {
    if (QBLayerHidden(s)) continue;
    QBRect r = QBLayerConvertRectToLayer(s, QBLayerBounds(s), w);
    if (!QBRectIsEmpty(r) && r.size.width > 0 && r.size.height > 0 && QBRectContainsRect(grown(f), r))
      out.push_back(s);
    else if (QBRectIntersectsRect(r, f))
      layersInside(s, w, out, depth + 1, f);
  }
}

QBHitTestBatch::QBHitTestBatch() : index_(gHitBatch ? nullptr : std::make_unique<HitIndex>()) {
  if (index_) gHitBatch = index_.get();
}

QBHitTestBatch::~QBHitTestBatch() {
  if (index_) gHitBatch = nullptr;
}

QBObj QBBatchKeyWindow() { return gHitBatch ? gHitBatch->key() : QBKeyWindow(); }

bool QBCoveredThroughout(QBScreen& s, const QBElementRef& e, const QBRect& area, bool pastKeyboard) {
  return coveredThroughout(s, e, area, pastKeyboard);
}

bool isCoveredAt(QBScreen& s, const QBElementRef& e, const QBPoint& p, bool pastKeyboard) {
  return judge(s, e, p, pastKeyboard, false).covered;
}

std::optional<std::string> coveredAt(QBScreen& s, const QBElementRef& e, const QBPoint& p, bool pastKeyboard) {
  Verdict v = judge(s, e, p, pastKeyboard, true);
  if (!v.covered) return std::nullopt;
  if (v.sentence) return v.sentence;
  return namedSentence(s, e, p, v);
}
