/*
 * Answers questions about classes, windows, views and controllers by sending selectors to runtime
 * objects and converting what comes back. An instance accessor usually runs in two steps: ask
 * sends the message if the receiver answers it, then obj, objs, qbRect or a scalar conversion
 * unpacks the Value. Class-level calls first turn a name into a receiver with classObj and test
 * the selector themselves before using sim::send. Display links and run-loop observers come back
 * as tokens, which the caller must keep to be able to remove them.
 */
#include "platform/front_seam.h"

#include "platform/sim_glue.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "sim/process.h"
#include "sim/runtime.h"

namespace {

// The cast is unchecked, so the handle must really hold a sim::Object. The result shares ownership
// with the handle, unlike the raw pointer below.
sim::Id idOf(const QBObj& o) { return std::static_pointer_cast<sim::Object>(o); }
// The object itself, for the runtime's questions that take no share of it.
const sim::Object* rawOf(const QBObj& o) { return static_cast<const sim::Object*>(o.get()); }

// Sends only when the receiver answers; none otherwise. Exceptions raised by
// the app's implementations go through to the command layer.
sim::Value ask(const QBObj& receiver, const char* selector, const sim::Args& args = {}) {
  return qbsim::ask(receiver, selector, args);
}

QBObj obj(const sim::Value& v) { return v.asObject(); }
std::vector<QBObj> objs(const sim::Value& v) {
  std::vector<QBObj> out;
  // Entries that hold no object are dropped, so positions can shift: a list of object, nil, object
  // gives two entries, and the last one moves from index 2 to 1.
  for (const sim::Value& e : v.asList())
    if (auto o = e.asObject()) out.push_back(std::move(o));
  return out;
}

sim::Rect simRect(const QBRect& r) { return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}}; }
QBRect qbRect(const sim::Rect& r) { return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}}; }

// A class object is itself a receiver, so class methods are sent to it just as instance methods
// are sent to an instance. An unknown name gives null.
sim::Id classObj(const std::string& name) {
  sim::Class* c = sim::classNamed(name);
  return c ? sim::classObject(c) : nullptr;
}

}  // namespace

QBLoopToken QBDisplayLinkStart(std::function<void()> frame) {
  // The link hands its callback a double that the frame function does not take, so the closure
  // drops it. The function is moved into the closure and whatever it captures lives as long as the
  // closure does.
  return sim::addDisplayLink([frame = std::move(frame)](double) { frame(); });
}

void QBDisplayLinkInvalidate(QBLoopToken link) { sim::removeDisplayLink(link); }

QBLoopToken QBRunLoopAddBeforeWaitingObserver(std::function<void()> observer) {
  return sim::addBeforeWaitingObserver(std::move(observer));
}

void QBRunLoopRemoveObserver(QBLoopToken observer) { sim::removeBeforeWaitingObserver(observer); }

// --- classes ---

std::string QBClassName(const QBObj& o) {
  // The name is read from isa and not asked for with a message, so no method of the object runs.
  return o ? rawOf(o)->isa()->name() : std::string();
}

std::vector<std::string> QBClassChain(const QBObj& o) {
  std::vector<std::string> chain;
  // Climbs from the object's own class until superclass gives null. If B derives from the root A,
  // an instance of B gives B, then A; a null object starts the walk at null and gives an empty
  // chain.
  for (sim::Class* c = o ? rawOf(o)->isa() : nullptr; c; c = c->superclass()) chain.push_back(c->name());
  return chain;
}

bool QBIsKindOf(const QBObj& o, std::string_view className) { return sim::isKindOf(rawOf(o), className); }
bool QBRespondsTo(const QBObj& o, std::string_view selector) { return sim::respondsTo(rawOf(o), selector); }
bool QBConformsTo(const QBObj& o, const std::string& protocol) { return o && sim::conformsTo(idOf(o), protocol); }
bool QBClassExists(const std::string& className) { return sim::classNamed(className) != nullptr; }

std::vector<std::string> QBClassListNames() {
  std::vector<std::string> names;
  for (sim::Class* c : sim::classList()) names.push_back(c->name());
  return names;
}

bool QBClassRespondsTo(const std::string& className, const std::string& selector) {
  sim::Id c = classObj(className);
  return c && sim::respondsTo(c, selector);
}

std::optional<std::string> QBClassStringCall(const std::string& className, const std::string& selector) {
  sim::Id c = classObj(className);
  if (!c || !sim::respondsTo(c, selector)) return std::nullopt;
  // Only exceptions raised through the runtime are swallowed; another C++ exception would still
  // leave this function. A raise and an answer that is no string both fall through to the nullopt
  // at the end.
  try {
    sim::Value v = sim::send(c, selector);
    if (v.isString()) return v.asString();
  } catch (const sim::Raised&) {
  }
  return std::nullopt;
}

std::optional<std::string> QBAssociatedString(const QBObj& o, const void* key) {
  if (!o) return std::nullopt;
  sim::Value v = idOf(o)->associated(key);
  // A missing association and one holding another type both fail this test, so the caller cannot
  // tell them apart.
  if (!v.isString()) return std::nullopt;
  return v.asString();
}

void QBSetAssociatedString(const QBObj& o, const void* key, const std::string& value) {
  if (o) idOf(o)->setAssociated(key, value);
}

// --- application ---

int64_t QBApplicationState() { return static_cast<int64_t>(sim::applicationState()); }

std::optional<std::string> QBMainBundleExecutable() {
  sim::Id bundle = classObj("NSBundle");
  if (!bundle || !sim::respondsTo(bundle, "mainBundle")) return std::nullopt;
  // The main bundle may be null here: ask then answers none, and the string test below turns that
  // into nullopt.
  sim::Value v = ask(sim::send(bundle, "mainBundle").asObject(), "objectForInfoDictionaryKey:", {"CFBundleExecutable"});
  if (!v.isString()) return std::nullopt;
  return v.asString();
}

// --- windows and views ---

bool QBIsKeyWindow(const QBObj& w) { return ask(w, "isKeyWindow").asBool(); }
double QBWindowLevel(const QBObj& w) { return ask(w, "windowLevel").asDouble(); }
QBObj QBRootViewController(const QBObj& w) { return obj(ask(w, "rootViewController")); }
// For a null view this gives false while QBAlpha gives 0, so such a view looks shown by one reader
// and transparent by the other. Test the handle itself when the difference matters.
bool QBIsHidden(const QBObj& v) { return ask(v, "isHidden").asBool(); }
double QBAlpha(const QBObj& v) { return ask(v, "alpha").asDouble(); }
bool QBIsUserInteractionEnabled(const QBObj& v) { return ask(v, "isUserInteractionEnabled").asBool(); }
QBRect QBViewBounds(const QBObj& v) { return qbRect(ask(v, "bounds").asRect()); }
QBObj QBViewWindow(const QBObj& v) { return obj(ask(v, "window")); }
QBObj QBSuperview(const QBObj& v) { return obj(ask(v, "superview")); }
std::vector<QBObj> QBSubviews(const QBObj& v) { return objs(ask(v, "subviews")); }
QBObj QBNextResponder(const QBObj& r) { return obj(ask(r, "nextResponder")); }

QBRect QBConvertRectToScreen(const QBObj& w, const QBRect& r) {
  return qbRect(ask(w, "convertRect:toWindow:", {simRect(r), sim::Value()}).asRect());
}

QBPoint QBConvertPointFromScreen(const QBObj& w, const QBPoint& p) {
  sim::Point q = ask(w, "convertPoint:fromWindow:", {sim::Point{p.x, p.y}, sim::Value()}).asPoint();
  return {q.x, q.y};
}

QBRect QBConvertRectToWindow(const QBObj& v, const QBRect& r) {
  return qbRect(ask(v, "convertRect:toView:", {simRect(r), sim::Value()}).asRect());
}

bool QBPointInside(const QBObj& v, const QBPoint& p) {
  // This is a real message, so an override in the app's view class decides the answer and receives
  // nil as its event.
  return ask(v, "pointInside:withEvent:", {sim::Point{p.x, p.y}, sim::Value()}).asBool();
}

QBObj QBHitTest(const QBObj& v, const QBPoint& p) {
  return obj(ask(v, "hitTest:withEvent:", {sim::Point{p.x, p.y}, sim::Value()}));
}

QBRect QBMainScreenBounds() {
  sim::Id screen = classObj("UIScreen");
  // A missing class or selector gives the zero rectangle, so callers should check for an empty
  // size before dividing by it or scaling with it.
  if (!screen || !sim::respondsTo(screen, "mainScreen")) return {};
  return qbRect(ask(sim::send(screen, "mainScreen").asObject(), "bounds").asRect());
}

// --- controllers ---

QBObj QBPresentedViewController(const QBObj& c) { return obj(ask(c, "presentedViewController")); }
QBObj QBPresentingViewController(const QBObj& c) { return obj(ask(c, "presentingViewController")); }
bool QBIsBeingPresented(const QBObj& c) { return ask(c, "isBeingPresented").asBool(); }
bool QBIsBeingDismissed(const QBObj& c) { return ask(c, "isBeingDismissed").asBool(); }
bool QBHasTransitionCoordinator(const QBObj& c) { return !ask(c, "transitionCoordinator").isNil(); }
QBObj QBViewIfLoaded(const QBObj& c) { return obj(ask(c, "viewIfLoaded")); }
// Because the first use loads the view, this can run the app's loading code. Use QBViewIfLoaded
// when the controller is only being inspected.
QBObj QBControllerView(const QBObj& c) { return obj(ask(c, "view")); }
QBObj QBPresentationController(const QBObj& c) { return obj(ask(c, "presentationController")); }
bool QBShouldRemovePresentersView(const QBObj& p) { return ask(p, "shouldRemovePresentersView").asBool(); }
int64_t QBModalPresentationStyle(const QBObj& c) { return ask(c, "modalPresentationStyle").asInt(); }

std::optional<int64_t> QBAlertPreferredStyle(const QBObj& c) {
  // The kind is tested first because 0 is a real style, the action sheet; without the test, a
  // controller that does not answer preferredStyle would read as one.
  if (!QBIsKindOf(c, "UIAlertController")) return std::nullopt;
  return ask(c, "preferredStyle").asInt();
}

std::vector<QBObj> QBChildViewControllers(const QBObj& c) { return objs(ask(c, "childViewControllers")); }
QBObj QBNavigationController(const QBObj& c) { return obj(ask(c, "navigationController")); }
std::vector<QBObj> QBNavigationViewControllers(const QBObj& n) { return objs(ask(n, "viewControllers")); }
bool QBIsNavigationBarHidden(const QBObj& n) { return ask(n, "isNavigationBarHidden").asBool(); }
QBObj QBNavigationBar(const QBObj& n) { return obj(ask(n, "navigationBar")); }
QBObj QBTabBar(const QBObj& t) { return obj(ask(t, "tabBar")); }
