/*
 * Reads and drives the app's UI objects by sending messages named by selector and turning the
 * answers into the seam's own plain types. Many functions go through ask, whose blank answer for a
 * missing object or operation becomes zero, false or none. Where that blank could pass for a real
 * answer, the function tests respondsTo first and sends directly. Nothing is cached, so a call
 * reads the object's present state. Custom actions and rotors run the app's own blocks and
 * methods, while the rectangle functions convert, delegate to the shared geometry functions and
 * convert back.
 */
#include "platform/ui_seam.h"

#include "platform/sim_glue.h"
#include "sim/app.h"
#include "sim/ui/geometry.h"

namespace {

using qbsim::ask;
using qbsim::id;
using qbsim::obj;
using qbsim::objs;

// The two overloads are opposite directions of one conversion, and the argument's type picks which
// one runs.
QBPoint point(const sim::Point& p) { return {p.x, p.y}; }
sim::Point point(const QBPoint& p) { return {p.x, p.y}; }
QBSize size(const sim::Size& s) { return {s.width, s.height}; }

// The plain text of a string or styled-text answer; none for anything else.
std::optional<std::string> text(const sim::Value& v) {
  if (v.isString()) return v.asString();
  sim::Id o = v.asObject();
  // The class is checked before the message is sent, because an app's override may return an
  // object that has no such method.
  if (o && sim::isKindOf(o, "NSAttributedString")) {
    sim::Value s = sim::send(o, "string");
    if (s.isString()) return s.asString();
  }
  return std::nullopt;
}

// Tests which kind of value is held, not its contents, so an empty list still counts as a list.
bool isList(const sim::Value& v) { return std::holds_alternative<std::shared_ptr<const sim::List>>(v.v); }

}  // namespace

// --- scenes and screens ---

std::vector<QBObj> QBConnectedScenes() { return objs(ask(sim::application(), "connectedScenes")); }
bool QBIsWindowScene(const QBObj& scene) { return scene && sim::isKindOf(id(scene), "UIWindowScene"); }
std::vector<QBObj> QBWindowSceneWindows(const QBObj& scene) {
  // A scene of another kind gives an empty list without being asked for its windows.
  return QBIsWindowScene(scene) ? objs(ask(scene, "windows")) : std::vector<QBObj>();
}
QBObj QBWindowSceneScreen(const QBObj& scene) { return obj(ask(scene, "screen")); }
QBObj QBWindowScreen(const QBObj& window) { return obj(ask(window, "screen")); }
QBObj QBWindowWindowScene(const QBObj& window) { return obj(ask(window, "windowScene")); }
// This is a class method, so the receiver is the class object and not an instance.
QBObj QBMainScreen() { return obj(ask(qbsim::classObject("UIScreen"), "mainScreen")); }
double QBScreenScale(const QBObj& screen) { return ask(screen, "scale").asDouble(); }
QBRect QBScreenBounds(const QBObj& screen) { return qbsim::rect(ask(screen, "bounds").asRect()); }
QBObj QBStatusBarManager(const QBObj& scene) { return obj(ask(scene, "statusBarManager")); }
bool QBStatusBarHidden(const QBObj& manager) { return ask(manager, "isStatusBarHidden").asBool(); }
QBRect QBStatusBarFrame(const QBObj& manager) { return qbsim::rect(ask(manager, "statusBarFrame").asRect()); }

// --- controllers ---

QBObj QBTopViewController(const QBObj& n) { return obj(ask(n, "topViewController")); }
QBObj QBSelectedViewController(const QBObj& t) { return obj(ask(t, "selectedViewController")); }
QBObj QBParentViewController(const QBObj& c) { return obj(ask(c, "parentViewController")); }
bool QBIsMovingToParentViewController(const QBObj& c) { return ask(c, "isMovingToParentViewController").asBool(); }
bool QBIsMovingFromParentViewController(const QBObj& c) { return ask(c, "isMovingFromParentViewController").asBool(); }

// --- views and layers ---

QBRect QBViewFrame(const QBObj& v) { return qbsim::rect(ask(v, "frame").asRect()); }
QBRect QBConvertRectToView(const QBObj& v, const QBRect& r, const QBObj& to) {
  return qbsim::rect(ask(v, "convertRect:toView:", {qbsim::rect(r), id(to)}).asRect());
}
QBPoint QBConvertPointToView(const QBObj& v, const QBPoint& p, const QBObj& to) {
  return point(ask(v, "convertPoint:toView:", {point(p), id(to)}).asPoint());
}
// The point is given in the coordinates of the last argument and answered in those of the first.
// For example, if v sits at (10, 20) in from, unscaled and unscrolled, (15, 25) becomes (5, 5).
QBPoint QBConvertPointFromView(const QBObj& v, const QBPoint& p, const QBObj& from) {
  return point(ask(v, "convertPoint:fromView:", {point(p), id(from)}).asPoint());
}
bool QBIsDescendantOfView(const QBObj& v, const QBObj& ancestor) {
  // Without an ancestor the answer is false, and the view is not asked at all.
  return ancestor && ask(v, "isDescendantOfView:", {id(ancestor)}).asBool();
}
QBObj QBViewLayer(const QBObj& v) { return obj(ask(v, "layer")); }
std::vector<QBObj> QBSublayers(const QBObj& l) { return objs(ask(l, "sublayers")); }
QBObj QBSuperlayer(const QBObj& l) { return obj(ask(l, "superlayer")); }
QBObj QBLayerDelegate(const QBObj& l) {
  QBObj d = obj(ask(l, "delegate"));
  // A layer's delegate may be any object, so one that is not a view is answered as none.
  return d && sim::isKindOf(id(d), "UIView") ? d : nullptr;
}
bool QBLayerHidden(const QBObj& l) { return ask(l, "isHidden").asBool(); }
double QBLayerOpacity(const QBObj& l) { return ask(l, "opacity").asDouble(); }
double QBLayerZPosition(const QBObj& l) { return ask(l, "zPosition").asDouble(); }
QBRect QBLayerBounds(const QBObj& l) { return qbsim::rect(ask(l, "bounds").asRect()); }
QBRect QBLayerConvertRectToLayer(const QBObj& l, const QBRect& r, const QBObj& to) {
  return qbsim::rect(ask(l, "convertRect:toLayer:", {qbsim::rect(r), id(to)}).asRect());
}
QBPoint QBLayerConvertPointToLayer(const QBObj& l, const QBPoint& p, const QBObj& to) {
  return point(ask(l, "convertPoint:toLayer:", {point(p), id(to)}).asPoint());
}
QBObj QBLayerHitTest(const QBObj& l, const QBPoint& p) { return obj(ask(l, "hitTest:", {point(p)})); }
std::vector<QBObj> QBGestureRecognizers(const QBObj& v) { return objs(ask(v, "gestureRecognizers")); }
std::vector<QBObj> QBViewInteractions(const QBObj& v) { return objs(ask(v, "interactions")); }
bool QBGestureRecognizerEnabled(const QBObj& g) { return ask(g, "isEnabled").asBool(); }
bool QBInteractionEnabled(const QBObj& i) {
  if (!i) return false;
  // Asking straight away would give false both for an interaction switched off and for one without
  // a switch; testing first keeps the second case enabled.
  if (!sim::respondsTo(id(i), "isEnabled")) return true;
  return sim::send(id(i), "isEnabled").asBool();
}
int64_t QBUserInterfaceStyle(const QBObj& v) {
  // A view without a trait collection passes none to the outer ask, which ends as 0, the
  // unspecified style.
  return ask(obj(ask(v, "traitCollection")), "userInterfaceStyle").asInt();
}

// --- scroll views ---

QBPoint QBContentOffset(const QBObj& s) { return point(ask(s, "contentOffset").asPoint()); }
QBSize QBContentSize(const QBObj& s) { return size(ask(s, "contentSize").asSize()); }
QBInsets QBAdjustedContentInset(const QBObj& s) {
  sim::Insets i = ask(s, "adjustedContentInset").asInsets();
  // The result is filled by position, so this order must match the fields of QBInsets: top, left,
  // bottom, right.
  return {i.top, i.left, i.bottom, i.right};
}
void QBSetContentOffset(const QBObj& s, const QBPoint& p, bool animated) {
  // With animated true the view moves over time, so an offset read straight afterwards may not be
  // the final one.
  ask(s, "setContentOffset:animated:", {point(p), animated});
}
bool QBIsScrollEnabled(const QBObj& s) { return ask(s, "isScrollEnabled").asBool(); }
bool QBIsPagingEnabled(const QBObj& s) { return ask(s, "isPagingEnabled").asBool(); }
bool QBIsDragging(const QBObj& s) { return ask(s, "isDragging").asBool(); }
bool QBIsDecelerating(const QBObj& s) { return ask(s, "isDecelerating").asBool(); }
QBSize QBVisibleSize(const QBObj& s) { return size(ask(s, "visibleSize").asSize()); }

// --- text input and controls ---

bool QBIsSecureTextEntry(const QBObj& o) {
  // Conformance is tested first, so an object that merely has a method of this name is not taken
  // for a secure field.
  return o && sim::conformsTo(id(o), "UITextInputTraits") && ask(o, "isSecureTextEntry").asBool();
}
bool QBIsEditable(const QBObj& t) { return ask(t, "isEditable").asBool(); }
bool QBControlIsEnabled(const QBObj& c) { return ask(c, "isEnabled").asBool(); }
bool QBSwitchIsOn(const QBObj& c) { return ask(c, "isOn").asBool(); }
bool QBActivityIndicatorIsAnimating(const QBObj& i) { return ask(i, "isAnimating").asBool(); }

// --- lists ---

std::optional<std::pair<int64_t, int64_t>> QBIndexPathForCell(const QBObj& list, const QBObj& cell) {
  if (!cell) return std::nullopt;
  sim::Id path = ask(list, "indexPathForCell:", {id(cell)}).asObject();
  if (!path) return std::nullopt;
  // Tables name the second index row and collection views name it item, so the list's class picks
  // the selector. The fourth cell of the second section gives (1, 3) either way, as both indexes
  // count from zero.
  bool table = sim::isKindOf(id(list), "UITableView");
  return std::make_pair(ask(path, "section").asInt(), ask(path, table ? "row" : "item").asInt());
}

// --- accessibility ---

bool QBIsAccessibilityElement(const QBObj& o) { return ask(o, "isAccessibilityElement").asBool(); }
bool QBAccessibilityElementsHidden(const QBObj& o) { return ask(o, "accessibilityElementsHidden").asBool(); }
int64_t QBAccessibilityElementCount(const QBObj& o) { return ask(o, "accessibilityElementCount").asInt(); }
QBObj QBAccessibilityElementAtIndex(const QBObj& o, int64_t i) {
  return obj(ask(o, "accessibilityElementAtIndex:", {i}));
}
std::optional<std::vector<QBObj>> QBAccessibilityElements(const QBObj& o) {
  sim::Value v = ask(o, "accessibilityElements");
  // An empty list comes back as an empty vector, while an answer of nil gives none, so a caller
  // can tell no children from no list.
  if (!isList(v)) return std::nullopt;
  return objs(v);
}
int64_t QBIndexOfAccessibilityElement(const QBObj& c, const QBObj& e) {
  // Without this test a container lacking the method would seem to answer 0, which is the index of
  // its first element.
  if (!c || !sim::respondsTo(id(c), "indexOfAccessibilityElement:")) return INT64_MAX;
  return sim::send(id(c), "indexOfAccessibilityElement:", {id(e)}).asInt();
}
std::optional<std::string> QBAccessibilityLabel(const QBObj& o) { return text(ask(o, "accessibilityLabel")); }
std::optional<std::string> QBAccessibilityValue(const QBObj& o) { return text(ask(o, "accessibilityValue")); }
std::optional<std::string> QBAccessibilityHint(const QBObj& o) { return text(ask(o, "accessibilityHint")); }
std::optional<std::string> QBAccessibilityIdentifier(const QBObj& o) {
  sim::Value v = ask(o, "accessibilityIdentifier");
  // Unlike the label, value and hint, styled text is not unwrapped here; it gives none.
  if (!v.isString()) return std::nullopt;
  return v.asString();
}
uint64_t QBAccessibilityTraits(const QBObj& o) { return ask(o, "accessibilityTraits").asUInt(); }
QBRect QBAccessibilityFrame(const QBObj& o) { return qbsim::rect(ask(o, "accessibilityFrame").asRect()); }
std::optional<QBPoint> QBAccessibilityActivationPoint(const QBObj& o) {
  // None is kept apart from a zero point because (0, 0) is a real place on the screen.
  if (!o || !sim::respondsTo(id(o), "accessibilityActivationPoint")) return std::nullopt;
  return point(sim::send(id(o), "accessibilityActivationPoint").asPoint());
}
QBObj QBAccessibilityContainer(const QBObj& o) { return obj(ask(o, "accessibilityContainer")); }
bool QBAccessibilityRespondsToUserInteraction(const QBObj& o) {
  return ask(o, "accessibilityRespondsToUserInteraction").asBool();
}
bool QBAccessibilityActivate(const QBObj& o) { return ask(o, "accessibilityActivate").asBool(); }
bool QBAccessibilityScroll(const QBObj& o, int64_t direction) {
  return ask(o, "accessibilityScroll:", {direction}).asBool();
}
std::vector<QBObj> QBAccessibilityDragSourceDescriptors(const QBObj& o) {
  return objs(ask(o, "accessibilityDragSourceDescriptors"));
}

std::vector<QBObj> QBAccessibilityCustomActions(const QBObj& o) { return objs(ask(o, "accessibilityCustomActions")); }
std::optional<std::string> QBCustomActionName(const QBObj& a) {
  std::optional<std::string> n = text(ask(a, "name"));
  // The styled name is read only when the plain one gives no text at all; an empty plain name is
  // still kept as the name.
  if (!n) n = text(ask(a, "attributedName"));
  return n;
}
std::optional<bool> QBPerformCustomAction(const QBObj& a) {
  sim::Value handler = ask(a, "actionHandler");
  // A handler block wins over target and selector, and receives the action as its only argument. A
  // result of false means that it ran and said no, whereas none means that nothing was run.
  if (const sim::Block* b = handler.asBlock(); b && *b) return (*b)({id(a)}).asBool();
  sim::Id target = ask(a, "target").asObject();
  std::string selector = ask(a, "selector").asString();
  // The target is asked whether it answers the selector, since the message below is sent directly.
  // A target that is gone, an empty selector or a missing method all end as none.
  if (!target || selector.empty() || !sim::respondsTo(target, selector)) return std::nullopt;
  // A colon in the selector means that the method takes an argument: "archive:" is sent with the
  // action, "archive" with nothing.
  bool takesAction = selector.find(':') != std::string::npos;
  return sim::send(target, selector, takesAction ? sim::Args{id(a)} : sim::Args{}).asBool();
}

std::vector<QBObj> QBAccessibilityCustomRotors(const QBObj& o) { return objs(ask(o, "accessibilityCustomRotors")); }
int64_t QBRotorSystemType(const QBObj& r) { return ask(r, "systemRotorType").asInt(); }
bool QBRotorHasItemSearchBlock(const QBObj& r) {
  const sim::Block* b = ask(r, "itemSearchBlock").asBlock();
  return b && *b;
}
QBObj QBRotorSearch(const QBObj& r, const QBObj& predicate) {
  // The block's value stays in a local for as long as the pointer taken from it is in use.
  sim::Value block = ask(r, "itemSearchBlock");
  const sim::Block* b = block.asBlock();
  if (!b || !*b) return nullptr;
  // Runs the app's search code once; to walk through several items, a caller puts each result into
  // the predicate with QBSetCurrentItem and searches again.
  return obj((*b)({id(predicate)}));
}
QBObj QBNewRotorSearchPredicate() {
  sim::Id p = sim::makeObject("UIAccessibilityCustomRotorSearchPredicate");
  // The object that init answers is the one to use, since an initializer may return a different
  // object from its receiver.
  return p ? obj(sim::send(p, "init")) : nullptr;
}
void QBSetSearchDirection(const QBObj& p, int64_t direction) { ask(p, "setSearchDirection:", {direction}); }
void QBSetCurrentItem(const QBObj& p, const QBObj& item) { ask(p, "setCurrentItem:", {id(item)}); }
QBObj QBNewRotorItemResult(const QBObj& target) {
  sim::Id r = sim::makeObject("UIAccessibilityCustomRotorItemResult");
  // The blank value fills the range argument, so the result names an element without a text range.
  return r ? obj(sim::send(r, "initWithTargetElement:targetRange:", {id(target), sim::Value()})) : nullptr;
}
QBObj QBItemResultTarget(const QBObj& item) { return obj(ask(item, "targetElement")); }

// --- rectangles ---

QBRect QBRectNull() { return qbsim::rect(sim::rectNull()); }
bool QBRectIsNull(const QBRect& r) { return sim::rectIsNull(qbsim::rect(r)); }
bool QBRectIsEmpty(const QBRect& r) { return sim::rectIsEmpty(qbsim::rect(r)); }
// Negative sizes are turned positive with the same area covered: origin (10, 10) with size -4 by 6
// becomes origin (6, 10) with size 4 by 6.
QBRect QBRectStandardize(const QBRect& r) { return qbsim::rect(sim::rectStandardize(qbsim::rect(r))); }
double QBRectGetMinX(const QBRect& r) { return sim::rectMinX(qbsim::rect(r)); }
double QBRectGetMinY(const QBRect& r) { return sim::rectMinY(qbsim::rect(r)); }
double QBRectGetMaxX(const QBRect& r) { return sim::rectMaxX(qbsim::rect(r)); }
double QBRectGetMaxY(const QBRect& r) { return sim::rectMaxY(qbsim::rect(r)); }
double QBRectGetMidX(const QBRect& r) { return sim::rectMidX(qbsim::rect(r)); }
double QBRectGetMidY(const QBRect& r) { return sim::rectMidY(qbsim::rect(r)); }
QBRect QBRectIntersection(const QBRect& a, const QBRect& b) {
  // Squares of side 10 at (0, 0) and (6, 6) share the square of side 4 at (6, 6). Moved to (10,
  // 0), the second only touches the first, and the result is the null rectangle, so test with
  // QBRectIsNull before using its origin.
  return qbsim::rect(sim::rectIntersection(qbsim::rect(a), qbsim::rect(b)));
}
bool QBRectIntersectsRect(const QBRect& a, const QBRect& b) { return sim::rectIntersects(qbsim::rect(a), qbsim::rect(b)); }
// The union also covers the gap between its parts: a square of side 10 at (0, 0) and one of side 5
// at (20, 0) give 25 by 10 at (0, 0).
QBRect QBRectUnion(const QBRect& a, const QBRect& b) { return qbsim::rect(sim::rectUnion(qbsim::rect(a), qbsim::rect(b))); }
// In a rectangle from 0 to 10, x = 0 is inside and x = 10 is outside, so a point on the shared
// edge of two neighbours belongs to just one of them.
bool QBRectContainsPoint(const QBRect& r, const QBPoint& p) { return sim::rectContainsPoint(qbsim::rect(r), point(p)); }
bool QBRectContainsRect(const QBRect& o, const QBRect& i) { return sim::rectContainsRect(qbsim::rect(o), qbsim::rect(i)); }
// Each amount is taken from both sides: 20 by 10 at (0, 0), inset by 2 and 3, gives 16 by 4 at (2,
// 3).
QBRect QBRectInset(const QBRect& r, double dx, double dy) { return qbsim::rect(sim::rectInset(qbsim::rect(r), dx, dy)); }

// --- symbols ---

void* QBLookupSymbol(const std::string& name) { return sim::lookupSymbol(name); }
