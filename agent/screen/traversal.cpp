/*
 * Locates the app's active windows and the controller in front, walks the visible views, and turns
 * points into pixel bounds and mangled Swift names into readable ones. Controller searches start
 * from the key window or a given controller and descend through frontFrom until no rule leads
 * further. Bounds pass from QBBounds through QBPixels to QBScale, which looks up the key window
 * again on each call. Only the demangler's address is kept between calls.
 */
#include "screen/traversal.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/json.h"
#include "core/reply.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"

namespace {

// Chains of controllers and superviews are finite in any sane app; the
// bounds keep a broken one from hanging the main thread.
constexpr int kMaxDescent = 256;
constexpr int kMaxClimb = 10000;

// Null matches nothing, not even null, so frontFrom can take a null stop as no limit.
bool same(const QBObj& a, const QBObj& b) { return a && a == b; }

// A scaled coordinate as a pixel: non-finite values read as 0 and values
// beyond the 64-bit range are held at its limits.
int64_t pixel(double points, double scale) {
  // The zero for non-finite input has to come from QBRound: both comparisons below are false for
  // NaN and would let it reach the cast.
  double v = QBRound(points * scale, 0);
  // Slightly under 2^63 (about 9.223e18), so whatever passes both tests fits the cast; 9.21e18
  // already becomes the maximum.
  constexpr double kLimit = 9.2e18;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

using DemangleFn = char* (*)(const char*, size_t, char*, size_t*, uint32_t);

DemangleFn demangler() {
  // Looked up once; a concurrent first use writes the same address.
  static std::atomic<bool> looked{false};
  static std::atomic<DemangleFn> fn{nullptr};
  if (!looked.load(std::memory_order_acquire)) {
    // The address is stored before the flag is released, so a thread that sees the flag also sees
    // the address. A null result is remembered too and not looked up again.
    fn.store(reinterpret_cast<DemangleFn>(QBLookupSymbol("swift_demangle")), std::memory_order_relaxed);
    looked.store(true, std::memory_order_release);
  }
  return fn.load(std::memory_order_relaxed);
}

}  // namespace

std::vector<QBObj> QBSceneWindows(QBObj* key) {
  std::vector<QBObj> first;
  bool sceneSeen = false;
  for (const QBObj& scene : QBConnectedScenes()) {
    if (!QBIsWindowScene(scene)) continue;
    std::vector<QBObj> windows = QBWindowSceneWindows(scene);
    for (const QBObj& w : windows)
      if (QBIsKeyWindow(w)) {
        if (key) *key = w;
        return windows;
      }
    // Only the first window scene is the fallback, even when its list is empty: with scenes [] and
    // [A] and no key window, the result is empty and key is null.
    if (!sceneSeen) first = std::move(windows);
    sceneSeen = true;
  }
  if (key) *key = first.empty() ? nullptr : first.front();
  return first;
}

QBObj QBKeyWindow() {
  QBObj key;
  QBSceneWindows(&key);
  return key;
}

QBObj frontFrom(const QBObj& controller, const QBObj& stop, std::vector<QBObj>* trail) {
  QBObj c = controller;
  for (int step = 0; c && step < kMaxDescent; step++) {
    if (trail) trail->push_back(c);
    QBObj p = QBPresentedViewController(c);
    // A presentation comes before the controller's own contents; when it is skipped, the descent
    // continues inside c.
    if (p && !same(p, stop) && !QBIsBeingDismissed(p)) {
      c = p;
      continue;
    }
    if (QBIsKindOf(c, "UINavigationController")) {
      if (QBObj top = QBTopViewController(c)) {
        c = top;
        continue;
      }
    }
    if (QBIsKindOf(c, "UITabBarController")) {
      if (QBObj selected = QBSelectedViewController(c)) {
        c = selected;
        continue;
      }
    }
    QBObj container;
    for (const QBObj& child : QBChildViewControllers(c))
      if (QBIsKindOf(child, "UINavigationController") || QBIsKindOf(child, "UITabBarController")) {
        container = child;
        break;
      }
    if (!container) return c;
    c = container;
  }
  // Reached with null for a null start, or when the steps run out, with a controller not yet added
  // to trail.
  return c;
}

QBObj QBFrontVC(std::vector<QBObj>* trail) {
  QBObj key = QBKeyWindow();
  QBObj root = key ? QBRootViewController(key) : nullptr;
  return root ? frontFrom(root, nullptr, trail) : nullptr;
}

QBObj QBFrontVCFrom(const QBObj& controller, std::vector<QBObj>* trail) {
  return controller ? frontFrom(controller, nullptr, trail) : nullptr;
}

QBObj QBFrontVCUnder(const QBObj& controller, std::vector<QBObj>* trail) {
  if (!controller) return nullptr;
  QBObj view = QBViewIfLoaded(controller);
  QBObj window = view ? QBViewWindow(view) : nullptr;
  if (!window) window = QBKeyWindow();
  QBObj start = window ? QBRootViewController(window) : nullptr;
  QBObj last;
  QBObj by = QBPresentingViewController(controller);
  for (int step = 0; by && step < kMaxDescent; step++) {
    last = by;
    by = QBPresentingViewController(by);
  }
  // The bottom of the presenting chain replaces the window's root. If A presents B and B presents
  // C, asking under C starts at A, moves to B and stops before C.
  if (last) start = last;
  return start ? frontFrom(start, controller, trail) : nullptr;
}

double QBScale() {
  QBObj key = QBKeyWindow();
  if (!key) return 3.0;
  double s = QBScreenScale(QBWindowScreen(key));
  if (s > 0 && std::isfinite(s)) return s;
  s = QBScreenScale(QBWindowSceneScreen(QBWindowWindowScene(key)));
  if (s > 0 && std::isfinite(s)) return s;
  return 3.0;
}

std::array<int64_t, 4> QBPixels(const QBRect& r) {
  double s = QBScale();
  // Edges are scaled separately, so views meeting at x = 10.5 both get pixel 32 at scale 3.
  return {pixel(QBRectGetMinX(r), s), pixel(QBRectGetMinY(r), s), pixel(QBRectGetMaxX(r), s), pixel(QBRectGetMaxY(r), s)};
}

std::string QBBounds(const QBRect& r) {
  std::array<int64_t, 4> p = QBPixels(r);
  return QBFormat("[%@,%@][%@,%@]", {std::to_string(p[0]), std::to_string(p[1]), std::to_string(p[2]), std::to_string(p[3])});
}

void QBViewWalk(const QBObj& view, const QBViewVisitor& visit, const QBViewFacts& facts) {
  // Depth first with an explicit stack, so that a deep tree cannot exhaust
  // the main thread's stack.
  std::vector<QBObj> stack;
  if (view) stack.push_back(view);
  while (!stack.empty()) {
    QBObj v = std::move(stack.back());
    stack.pop_back();
    if (!v || !facts.shown(v)) continue;
    visit(v);
    const std::vector<QBObj>& subs = facts.subviews(v);
    // Pushed in reverse so the first subview is popped first, and its whole subtree is visited
    // before the next sibling. The stack holds its own copies, so subs may be overwritten by the
    // next call.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(*it);
  }
}

void QBViewWalk(const QBObj& view, const QBViewVisitor& visit) {
  // Keeps the latest subview list alive for the reference the lambda returns.
  std::vector<QBObj> last;
  QBViewWalk(view, visit,
             {[](const QBObj& v) { return !QBIsHidden(v) && QBAlpha(v) >= 0.01; },
              [&last](const QBObj& v) -> const std::vector<QBObj>& { return last = QBSubviews(v); }});
}

bool QBIsHostingView(const QBObj& view) {
  if (!view) return false;
  return QBRespondsTo(view, "makeViewDebugData") || QBClassName(view).find("HostingView") != std::string::npos;
}

bool QBInsideHosting(const QBObj& view) {
  QBObj v = view;
  for (int step = 0; v && step < kMaxClimb; step++, v = QBSuperview(v))
    if (QBIsHostingView(v)) return true;
  return false;
}

std::string QBDemangle(const std::string& name) {
  if (name.empty()) return name;
  DemangleFn fn = demangler();
  if (!fn) return name;
  // With no output buffer given, swift_demangle allocates the result and the caller must free it;
  // null means the name could not be demangled.
  char* out = fn(name.data(), name.size(), nullptr, nullptr, 0);
  if (!out) return name;
  std::string result(out);
  std::free(out);
  return result;
}
