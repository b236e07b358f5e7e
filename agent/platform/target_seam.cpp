/*
 * Answers questions about views, classes and the system version by sending selectors to the
 * runtime's objects. Most calls go through ask, which gives an empty value when the receiver is
 * none or lacks the selector, so chained steps need no checks between them.
 */
#include "platform/target_seam.h"

#include <cstdlib>

#include "platform/sim_glue.h"
#include "sim/process.h"

using qbsim::ask;
using qbsim::id;
using qbsim::obj;

std::optional<std::string> QBInstanceMethodTypes(const std::string& className, const std::string& selector) {
  sim::Class* c = sim::classNamed(className);
  if (!c) return std::nullopt;
  auto m = c->lookup(sim::sel(selector));
  if (!m) return std::nullopt;
  return m->types;
}

// Compares the methods found from the view's class with UIView's own. An override of either one,
// at any level between, gives a different method and so false.
bool QBUsesViewHitTest(const QBObj& view) {
  sim::Id o = id(view);
  static const sim::Sel hit = sim::sel("hitTest:withEvent:"), inside = sim::sel("pointInside:withEvent:");
  // Looked up once and kept, null included, so UIView must exist by the first call.
  static sim::Class* const base = sim::classNamed("UIView");
  if (!o || !base) return false;
  const sim::Method* h = base->find(hit);
  return h && o->isa()->find(hit) == h && o->isa()->find(inside) == base->find(inside);
}

QBObj QBHitTestContextMake(const QBPoint& point, double radius) {
  return obj(ask(qbsim::classObject("_UIHitTestContext"), "contextWithPoint:radius:",
                 {sim::Point{point.x, point.y}, radius}));
}

QBObj QBHitTestWithContext(const QBObj& view, const QBObj& context) {
  if (!context) return nullptr;
  return obj(ask(view, "_hitTestWithContext:", {id(context)}));
}

std::optional<std::string> QBClassBundleIdentifier(const QBObj& o) {
  if (!o) return std::nullopt;
  sim::Id cls = sim::classObject(sim::classOf(id(o)));
  sim::Value bundle = ask(qbsim::classObject("NSBundle"), "bundleForClass:", {cls});
  // Without a bundle this asks none, and the empty answer fails the string test.
  sim::Value ident = ask(bundle.asObject(), "bundleIdentifier");
  if (!ident.isString()) return std::nullopt;
  return ident.asString();
}

bool QBSystemAtLeast(int major, int minor) {
  std::string v = sim::osVersion();
  // An empty or unreadable version counts as new enough.
  if (v.empty()) return true;
  char* end = nullptr;
  long have = std::strtol(v.c_str(), &end, 10);
  if (end == v.c_str()) return true;
  long haveMinor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
  // The minor matters only when the majors are equal: "16.4" meets 16.2, "17.0" meets 16.4, and
  // "15.6" fails 16.0. A version without a dot has minor 0.
  return have != major ? have > major : haveMinor >= minor;
}

QBObj QBScreenCoordinateSpace(const QBObj& screen) { return obj(ask(screen, "coordinateSpace")); }

QBRect QBConvertRectToCoordinateSpace(const QBObj& view, const QBRect& rect, const QBObj& space) {
  // Without a space the answer is the zero rectangle, not the one passed in.
  if (!space) return {};
  return qbsim::rect(ask(view, "convertRect:toCoordinateSpace:", {qbsim::rect(rect), id(space)}).asRect());
}

bool QBClipsToBounds(const QBObj& view) { return ask(view, "clipsToBounds").asBool(); }

std::optional<std::string> QBTextFieldPlaceholder(const QBObj& field) {
  // The kind is checked first, so another class that happens to answer placeholder gives none.
  if (!field || !sim::isKindOf(id(field), "UITextField")) return std::nullopt;
  sim::Value p = ask(field, "placeholder");
  if (!p.isString()) return std::nullopt;
  return p.asString();
}

QBObj QBScrollViewOf(const QBObj& view) { return obj(ask(view, "scrollView")); }
