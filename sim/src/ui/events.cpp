// Touch input: the digitizer event functions found by name, the
// application's event queue (an event is delivered in a later turn of the
// main loop, never inside the call that queued it), delivery to the window
// of the event's context id, hit testing at touch-down, the responder
// chain's touch methods, control tracking and cell selection.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "internal.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "sim/ui/events.h"

namespace sim::ui {

// Turns digitizer events, built through C-style functions, into touch messages on views. An event
// handed to _enqueueHIDEvent: is retained and posted; deliver then logs it and passes a hand's
// fingers to deliverFinger. That keeps one Sequence per finger identity in gDown, from contact to
// lift, and feeds recognizers ahead of the view so that toView can see whether one has claimed the
// touch. Controls and cells answer the resulting messages, with gTracking holding the controls
// that follow a touch. The maps belong to the main thread, while the log has its own lock and the
// finger count is atomic.
struct TouchObj : Object {
  using Object::Object;
  Id view;  // held for the touch's duration, as the platform's touches hold theirs
  // Weak, so a touch does not keep its window alive. Once the window is gone, locationInView:
  // returns the stored point unconverted.
  WeakId window;
  Point location, previous;  // window coordinates
  int64_t phase = 0;         // began 0, moved 1, stationary 2, ended 3, cancelled 4
  double timestamp = 0;
  // Once this is set, toView sends the view nothing more for this touch, though recognizers are
  // still fed until the finger lifts.
  bool cancelled = false;  // the view was told the touch is cancelled
};

struct EventObj : Object {
  using Object::Object;
  std::vector<Id> touches;
  double timestamp = 0;
};

// Gesture recognizers (gestures.cpp): fed each touch before its view.
void gestureTouch(const Id& recognizer, const Id& touch, int64_t phase);
bool gestureCancelsView(const Id& recognizer);

namespace {

// --- digitizer events ---------------------------------------------------------

struct HIDEvent {
  // Starts at one, the reference owned by whoever called the create function.
  std::atomic<int> refs{1};
  HIDFields fields;
  // Each entry owns one reference, taken in simAppendEvent and dropped when the parent is deleted.
  std::vector<HIDEvent*> children;
  uint64_t sender = 0;
  bool hasInfo = false;
  uint32_t contextId = 0;
  bool sysPossible = false, sysChange = false, displaySet = false;
  double initialTs = 0, maxForce = 0;
};

void retain(HIDEvent* e) {
  if (e) e->refs++;
}
// The atomic decrement lets just one caller see zero and delete. A finger goes from 1 to 2 when
// appended, back to 1 when its creator releases it, and to 0 when its hand is deleted.
void release(HIDEvent* e) {
  if (!e || --e->refs > 0) return;
  for (HIDEvent* c : e->children) release(c);
  delete e;
}

extern "C" {
void* simCreateDigitizerEvent(const void*, uint64_t timestamp, uint32_t transducer, uint32_t index, uint32_t identity,
                              uint32_t eventMask, uint32_t buttonMask, double x, double y, double z, double tip,
                              double barrel, uint8_t range, uint8_t touch, uint32_t options) {
  auto* e = new HIDEvent;
  HIDFields& f = e->fields;
  f.timestamp = timestamp;
  f.transducer = transducer;
  f.index = index;
  f.identity = identity;
  f.eventMask = eventMask;
  f.buttonMask = buttonMask;
  f.x = x, f.y = y, f.z = z;
  f.tipPressure = tip;
  f.barrelPressure = barrel;
  f.range = range, f.touch = touch;
  f.options = options;
  return e;
}
void* simCreateFingerEvent(const void*, uint64_t timestamp, uint32_t index, uint32_t identity, uint32_t eventMask,
                           double x, double y, double z, double tip, double twist, double minorRadius,
                           double majorRadius, double quality, double density, double irregularity, uint8_t range,
                           uint8_t touch, uint32_t options) {
  auto* e = new HIDEvent;
  HIDFields& f = e->fields;
  // deliver skips children without this flag, so a child made by simCreateDigitizerEvent never
  // becomes a touch.
  f.finger = true;
  f.timestamp = timestamp;
  f.transducer = 2;  // finger
  f.index = index;
  f.identity = identity;
  f.eventMask = eventMask;
  f.x = x, f.y = y, f.z = z;
  f.tipPressure = tip;
  f.twist = twist;
  f.minorRadius = minorRadius;
  f.majorRadius = majorRadius;
  f.quality = quality, f.density = density, f.irregularity = irregularity;
  f.range = range, f.touch = touch;
  f.options = options;
  return e;
}
void simAppendEvent(void* parent, void* child, uint32_t) {
  if (!parent || !child) return;
  // The parent takes its own reference, so the caller may release the child straight after
  // appending it.
  retain(static_cast<HIDEvent*>(child));
  static_cast<HIDEvent*>(parent)->children.push_back(static_cast<HIDEvent*>(child));
}
// Only field 0xB0019 is stored, with a flag that tells a value set to zero from one that was never
// set. Other fields are ignored without an error.
void simSetIntegerValue(void* event, uint32_t field, int64_t value) {
  if (!event || field != 0xB0019) return;
  static_cast<HIDEvent*>(event)->fields.displayIntegratedSet = true;
  static_cast<HIDEvent*>(event)->fields.displayIntegrated = value;
}
void simSetSenderID(void* event, uint64_t sender) {
  if (event) static_cast<HIDEvent*>(event)->sender = sender;
}
// Needed for delivery: without hasInfo, deliverFinger finds no window and ignores a new finger. Of
// the display identifier only its presence is kept, not the pointer.
void simSetDigitizerInfo(void* event, uint32_t contextId, uint8_t systemGesturePossible, uint8_t stateChange,
                         const void* displayUUID, double initialTouchTimestamp, float maximumForce) {
  if (!event) return;
  auto* e = static_cast<HIDEvent*>(event);
  e->hasInfo = true;
  e->contextId = contextId;
  e->sysPossible = systemGesturePossible;
  e->sysChange = stateChange;
  e->displaySet = displayUUID != nullptr;
  e->initialTs = initialTouchTimestamp;
  e->maxForce = maximumForce;
}
// Returns its argument, as CFRetain does, and accepts null. The pointer must come from one of the
// create functions above, because it is cast without a check.
const void* simRetain(const void* cf) {
  retain(static_cast<HIDEvent*>(const_cast<void*>(cf)));
  return cf;
}
void simRelease(const void* cf) { release(static_cast<HIDEvent*>(const_cast<void*>(cf))); }
}

// --- the log ------------------------------------------------------------------

std::mutex gLogLock;
std::vector<EventRecord> gLog;
constexpr size_t kLogMax = 10000;

void logRecord(EventRecord r) {
  std::lock_guard g(gLogLock);
  // When the log is full, new records are dropped and the oldest 10000 stay, until clearEventLog
  // makes room.
  if (gLog.size() < kLogMax) gLog.push_back(std::move(r));
}

// --- windows by context id ------------------------------------------------------

std::map<uint32_t, WeakId> gContexts;  // main thread
// Starts above zero because _contextId reads a stored zero as "no id given yet".
uint32_t gNextContext = 0x1000;
// Only the address serves as the key for the associated value; the number itself is not used.
const int kContextKey = 0;

// Gives null both for an unknown id and for a window that has since gone, so deliverFinger treats
// the two alike.
Id windowForContext(uint32_t contextId) {
  auto it = gContexts.find(contextId);
  return it == gContexts.end() ? nullptr : it->second.lock();
}

// --- touches in progress ----------------------------------------------------------

struct Sequence {
  Id touch;
  std::vector<Id> recognizers;  // of the hit view and its ancestors, innermost first
};
// An entry exists from an accepted touch-down until the lift or the loss of the window. Its
// presence is what makes the next report of that finger a move or an end instead of a beginning.
std::map<uint32_t, Sequence> gDown;  // by finger identity; main thread
// Mirrors the size of gDown so that touchesDown can read it without touching the map. Every
// insertion or removal there must be matched here.
std::atomic<int> gDownCount{0};

Id makeEvent(const Id& touch) {
  Id ev = cls("UIEvent")->alloc();
  as<EventObj>(ev).touches = {touch};
  as<EventObj>(ev).timestamp = mediaTime();
  return ev;
}

// Sends a touch method to the view; a recognizer that has begun and cancels
// touches in the view turns the rest of the sequence into one cancel.
void toView(Sequence& s, int64_t phase) {
  auto& t = as<TouchObj>(s.touch);
  Id view = t.view;
  // A touch that hit no view still runs its sequence for the bookkeeping, but has nobody to tell.
  if (!view || t.cancelled) return;
  bool cancel = false;
  for (const Id& g : s.recognizers) cancel = cancel || gestureCancelsView(g);
  Id ev = makeEvent(s.touch);
  Value touches = listOf({s.touch});
  if (cancel) {
    // Set before the send, so that code run by the view's handler already sees the touch as
    // cancelled.
    t.cancelled = true;
    // At phase 0 the view has not been told of the touch, so there is nothing to cancel.
    if (phase != 0) send(view, "touchesCancelled:withEvent:", {touches, ev});
    return;
  }
  // Indexed by phase. Slot 2, stationary, is empty because callers pass only 0, 1 or 3; a window
  // lost under the finger is handled in deliverFinger itself.
  static const char* kMethods[] = {"touchesBegan:withEvent:", "touchesMoved:withEvent:", "", "touchesEnded:withEvent:",
                                   "touchesCancelled:withEvent:"};
  send(view, kMethods[phase], {touches, ev});
}

// The meaning of a report follows from gDown and the two flags. For an identity with no entry,
// touch and range both set begin a sequence and anything else is ignored. With an entry, both set
// mean a move and anything else means the end.
void deliverFinger(const HIDEvent& hand, const HIDEvent& finger) {
  const HIDFields& f = finger.fields;
  Id window = hand.hasInfo ? windowForContext(hand.contextId) : nullptr;
  auto it = gDown.find(f.identity);
  // Both flags are needed: a finger in range but not touching counts as lifted.
  bool down = f.touch && f.range;
  if (!window) {
    // The window went away under the finger: the sequence ends as cancelled.
    if (it == gDown.end()) return;
    // Recognizers hear of the cancellation first, as in normal delivery. The view is told only if
    // toView has not already cancelled the touch for it.
    for (const Id& g : it->second.recognizers) gestureTouch(g, it->second.touch, 4);
    if (Id view = as<TouchObj>(it->second.touch).view; view && !as<TouchObj>(it->second.touch).cancelled)
      send(view, "touchesCancelled:withEvent:", {listOf({it->second.touch}), makeEvent(it->second.touch)});
    gDown.erase(it);
    gDownCount--;
    return;
  }
  // The digitizer's point is on the screen; the window's space may differ.
  Point p = layerFromGlobal(layerOf(window).get(), Point{f.x, f.y});
  if (it == gDown.end()) {
    if (!down) return;
    Sequence s;
    s.touch = cls("UITouch")->alloc();
    auto& t = as<TouchObj>(s.touch);
    t.window = window;
    t.location = t.previous = p;
    t.timestamp = mediaTime();
    // Hit testing happens once. The view found here receives the whole sequence, even when the
    // finger later moves outside it.
    Id hit = send(window, "hitTest:withEvent:", {p, Value()}).asObject();
    t.view = hit;
    // The recognizers are fixed here as well: one disabled at touch-down stays out until the next
    // touch, even if it is enabled meanwhile.
    for (Id v = hit; v; v = superviewOf(v))
      for (const Id& g : viewObj(v)->gestures)
        if (send(g, "isEnabled").asBool()) s.recognizers.push_back(g);
    // Stored before anyone is told, so touchesDown already counts this finger in the handlers.
    // References to a std::map element stay valid when other fingers are added or removed.
    auto [pos, _] = gDown.emplace(f.identity, std::move(s));
    gDownCount++;
    for (const Id& g : pos->second.recognizers) gestureTouch(g, pos->second.touch, 0);
    toView(pos->second, 0);
    return;
  }
  Sequence& s = it->second;
  auto& t = as<TouchObj>(s.touch);
  // Must come before the new location is stored, or previousLocationInView: would return the
  // current point.
  t.previous = t.location;
  t.location = p;
  t.timestamp = mediaTime();
  int64_t phase = down ? 1 : 3;
  t.phase = phase;
  // Recognizers go first because toView asks for their state. When a tap that cancels touches is
  // recognized at the lift, the view gets touchesCancelled instead of touchesEnded.
  for (const Id& g : s.recognizers) gestureTouch(g, s.touch, phase);
  toView(s, phase);
  // Removed only after the view has been told, so the finger still counts as down while
  // touchesEnded runs.
  if (!down) {
    gDown.erase(it);
    gDownCount--;
  }
}

// Logs each event before acting on it, so its record precedes the control, gesture and delegate
// records it causes. Events that are not hands are logged too, with no further effect.
void deliver(HIDEvent* e) {
  EventRecord r;
  r.kind = EventRecord::Kind::hid;
  r.at = mediaTime();
  r.hand = e->fields;
  for (HIDEvent* c : e->children) r.fingers.push_back(c->fields);
  r.sender = e->sender;
  r.hasInfo = e->hasInfo;
  r.contextId = e->contextId;
  r.systemGesturePossible = e->sysPossible;
  r.systemGestureStateChange = e->sysChange;
  r.displaySet = e->displaySet;
  r.initialTouchTimestamp = e->initialTs;
  r.maximumForce = e->maxForce;
  logRecord(std::move(r));
  // A hand event carries its fingers; only hands reach the application.
  if (e->fields.transducer == 3)
    for (HIDEvent* c : e->children)
      if (c->fields.finger) deliverFinger(*e, *c);
}

// --- controls ---------------------------------------------------------------

constexpr double kTrackingMargin = 70;
constexpr uint64_t kDragInside = 1 << 2, kDragOutside = 1 << 3, kDragEnter = 1 << 4, kDragExit = 1 << 5,
                   kTouchCancel = 1 << 8;

struct Tracking {
  bool inside = true;
};
// Being in the map is what makes a control tracked. The pointer serves only as a key: it is not
// dereferenced and does not keep the control alive.
std::map<const Object*, Tracking> gTracking;  // main thread

Point touchIn(const Args& a, const Id& view) {
  Id touch = arg(a, 0).asList().empty() ? nullptr : arg(a, 0).asList().front().asObject();
  if (!touch) return {};
  return send(touch, "locationInView:", {view}).asPoint();
}

// Does nothing for controls that are not sliders, so the touch methods call it for any control.
// With a range of 0 to 10 and a width of 200, x = 50 gives 0.25 and so 2.5; x = -30 is clamped to
// the minimum, which a zero width gives too.
void followSlider(const Id& self, const Point& p) {
  auto s = asPtr<SliderObj>(self);
  if (!s) return;
  double w = boundsOf(self).size.width;
  double f = w > 0 ? std::clamp(p.x / w, 0.0, 1.0) : 0;
  double v = s->minimum + f * (s->maximum - s->minimum);
  // Dragging on past an end leaves the value as it is, so no repeated change events are sent.
  if (v == s->value) return;
  s->value = v;
  sendControlEvents(self, kEventValueChanged);
}

// Goes up one step only. If the next responder has no handling of its own, the method registered
// on UIResponder calls this again and the touch climbs further.
void forward(const Id& self, const char* method, const Args& a) {
  Id next = maybeSend(self, "nextResponder").asObject();
  if (next && respondsTo(next, method)) send(next, method, a);
}

// The list a cell is shown in: its nearest ancestor that is a list.
Id listOfCell(const Id& cell) {
  for (Id v = superviewOf(cell); v; v = superviewOf(v))
    if (asPtr<ListObj>(v)) return v;
  return nullptr;
}

void selectByTouch(const Id& cell) {
  Id list = listOfCell(cell);
  if (!list || !as<ListObj>(list).allowsSelection) return;
  bool table = isKindOf(list, "UITableView");
  Id path = send(list, "indexPathForCell:", {cell}).asObject();
  // Without an index path for the cell there is no row to select or report.
  if (!path) return;
  send(list, table ? "selectRowAtIndexPath:animated:scrollPosition:" : "selectItemAtIndexPath:animated:scrollPosition:",
       {path, false, int64_t(0)});
  // As on the platform, selecting by message does not call the delegate, so a selection by touch
  // must send the callback itself. It comes after the selection, so the delegate finds the row
  // already selected.
  const char* callback = table ? "tableView:didSelectRowAtIndexPath:" : "collectionView:didSelectItemAtIndexPath:";
  Id delegate = send(list, "delegate").asObject();
  if (delegate && respondsTo(delegate, callback)) {
    EventRecord r;
    r.kind = EventRecord::Kind::delegate;
    r.at = mediaTime();
    r.className = delegate->isa()->name();
    r.selector = callback;
    // Logged before the call, so whatever the delegate sets off is recorded after it.
    logRecord(std::move(r));
    send(delegate, callback, {list, path});
  }
}

}  // namespace

void logControlEvents(const Id& control, uint64_t events) {
  EventRecord r;
  r.kind = EventRecord::Kind::control;
  r.at = mediaTime();
  r.className = control->isa()->name();
  r.events = events;
  logRecord(std::move(r));
}

void logGestureAction(const Id& recognizer, int64_t state) {
  EventRecord r;
  r.kind = EventRecord::Kind::gesture;
  r.at = mediaTime();
  r.className = recognizer->isa()->name();
  r.state = state;
  logRecord(std::move(r));
}

// Returns a copy made under the lock, so the caller can go through it while new events are being
// logged.
std::vector<EventRecord> eventLog() {
  std::lock_guard g(gLogLock);
  return gLog;
}
void clearEventLog() {
  std::lock_guard g(gLogLock);
  gLog.clear();
}
int touchesDown() { return gDownCount.load(); }

// Lists the event functions only; CFRetain and CFRelease are defined below but not named here. A
// function added to or renamed in registerEventClasses needs the same change here.
std::vector<std::string> digitizerSymbols() {
  return {"IOHIDEventCreateDigitizerEvent", "IOHIDEventCreateDigitizerFingerEventWithQuality", "IOHIDEventAppendEvent",
          "IOHIDEventSetIntegerValue",      "IOHIDEventSetSenderID",
          "BKSHIDEventSetDigitizerInfo"};
}

void registerEventClasses() {
  defineSymbol("IOHIDEventCreateDigitizerEvent", reinterpret_cast<void*>(&simCreateDigitizerEvent));
  defineSymbol("IOHIDEventCreateDigitizerFingerEventWithQuality", reinterpret_cast<void*>(&simCreateFingerEvent));
  defineSymbol("IOHIDEventAppendEvent", reinterpret_cast<void*>(&simAppendEvent));
  defineSymbol("IOHIDEventSetIntegerValue", reinterpret_cast<void*>(&simSetIntegerValue));
  defineSymbol("IOHIDEventSetSenderID", reinterpret_cast<void*>(&simSetSenderID));
  defineSymbol("BKSHIDEventSetDigitizerInfo", reinterpret_cast<void*>(&simSetDigitizerInfo));
  defineSymbol("CFRetain", reinterpret_cast<void*>(&simRetain));
  defineSymbol("CFRelease", reinterpret_cast<void*>(&simRelease));

  // The application's event queue: the event is kept and delivered later.
  def(cls("UIApplication"), "_enqueueHIDEvent:", "v@:^{__IOHIDEvent=}", [](const Id&, const Args& a) -> Value {
    auto* e = reinterpret_cast<HIDEvent*>(uintptr_t(arg(a, 0).asUInt()));
    if (!e) return {};
    // Keeps the event alive until its turn in the loop, so the caller may release it as soon as
    // this returns. The posted block gives the reference back after delivery.
    retain(e);
    post([e] {
      deliver(e);
      release(e);
    });
    return {};
  });
  // The id is assigned on the first request and stays the same afterwards. Only that request
  // enters the window in gContexts, so a window has to be asked for its id before touches can
  // reach it.
  def(cls("UIWindow"), "_contextId", "I@:", [](const Id& self, const Args&) -> Value {
    Value v = self->associated(&kContextKey);
    if (v.asUInt()) return v;
    uint32_t id = gNextContext++;
    gContexts[id] = self;
    self->setAssociated(&kContextKey, uint64_t(id));
    return uint64_t(id);
  });

  Class* touch = registerClass("UITouch", "NSObject");
  touch->setFactory([](Class* c) { return std::make_shared<TouchObj>(c); });
  auto located = [](bool previous) {
    return [previous](const Id& self, const Args& a) -> Value {
      auto& t = as<TouchObj>(self);
      Point p = previous ? t.previous : t.location;
      Id window = t.window.lock();
      Id view = arg(a, 0).asObject();
      // A nil view means window coordinates; the recognizers in gestures.cpp rely on this to
      // record their points.
      if (!window || !view || view == window) return p;
      return convertPoint(window, p, view);
    };
  };
  def(touch, "locationInView:", "{CGPoint=dd}@:@", located(false));
  def(touch, "previousLocationInView:", "{CGPoint=dd}@:@", located(true));
  def(touch, "view", "@@:", [](const Id& self, const Args&) -> Value { return as<TouchObj>(self).view; });
  def(touch, "window", "@@:", [](const Id& self, const Args&) -> Value { return as<TouchObj>(self).window.lock(); });
  def(touch, "phase", "q@:", [](const Id& self, const Args&) -> Value { return as<TouchObj>(self).phase; });
  def(touch, "timestamp", "d@:", [](const Id& self, const Args&) -> Value { return as<TouchObj>(self).timestamp; });
  def(touch, "tapCount", "Q@:", [](const Id&, const Args&) -> Value { return int64_t(1); });

  Class* event = registerClass("UIEvent", "NSObject");
  event->setFactory([](Class* c) { return std::make_shared<EventObj>(c); });
  def(event, "type", "q@:", [](const Id&, const Args&) -> Value { return int64_t(0); });
  def(event, "allTouches", "@@:", [](const Id& self, const Args&) -> Value { return listOf(as<EventObj>(self).touches); });
  def(event, "timestamp", "d@:", [](const Id& self, const Args&) -> Value { return as<EventObj>(self).timestamp; });

  // Responders pass touches they do not handle up the chain.
  Class* responder = cls("UIResponder");
  for (const char* m :
       {"touchesBegan:withEvent:", "touchesMoved:withEvent:", "touchesEnded:withEvent:", "touchesCancelled:withEvent:"})
    def(responder, m, "v@:@@", [m](const Id& self, const Args& a) -> Value {
      forward(self, m, a);
      return {};
    });

  // Controls track the touch: down, drags in and out with the usual margin,
  // up inside or outside, cancel. A disabled control takes the touch and
  // sends nothing.
  Class* control = cls("UIControl");
  def(control, "beginTrackingWithTouch:withEvent:", "B@:@@", [](const Id&, const Args&) -> Value { return true; });
  def(control, "isTracking", "B@:", [](const Id& self, const Args&) -> Value { return gTracking.count(self.get()) > 0; });
  def(control, "isTouchInside", "B@:", [](const Id& self, const Args&) -> Value {
    auto it = gTracking.find(self.get());
    return it != gTracking.end() && it->second.inside;
  });
  def(control, "touchesBegan:withEvent:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    auto& c = as<ControlObj>(self);
    if (!c.enabled) return {};
    Id touch = arg(a, 0).asList().empty() ? nullptr : arg(a, 0).asList().front().asObject();
    // A subclass can refuse here. No tracking entry is then made, and the later touch methods
    // return at once.
    if (!send(self, "beginTrackingWithTouch:withEvent:", {touch, arg(a, 1)}).asBool()) return {};
    // Entered before the messages below, so isTracking and isTouchInside are already true in a
    // touch-down handler.
    gTracking[self.get()] = Tracking{};
    send(self, "setHighlighted:", {true});
    sendControlEvents(self, kEventTouchDown);
    followSlider(self, touchIn(a, self));
    return {};
  });
  def(control, "touchesMoved:withEvent:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    auto it = gTracking.find(self.get());
    if (it == gTracking.end()) return {};
    Point p = touchIn(a, self);
    bool inside = rectContainsPoint(rectInset(boundsOf(self), -kTrackingMargin, -kTrackingMargin), p);
    // Compares the last state with the new one. For a control 100 wide, moving from x = 160 to 180
    // sends an exit, going on to 190 a drag outside, and returning to 150 an enter.
    uint64_t ev = inside ? (it->second.inside ? kDragInside : kDragEnter) : (it->second.inside ? kDragExit : kDragOutside);
    // Stored before any message goes out. The iterator is not used after this, because a handler
    // may end the tracking.
    it->second.inside = inside;
    send(self, "setHighlighted:", {inside});
    sendControlEvents(self, ev);
    followSlider(self, p);
    return {};
  });
  def(control, "touchesEnded:withEvent:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    auto it = gTracking.find(self.get());
    if (it == gTracking.end()) return {};
    // Removed first, so handlers of the touch-up already see the control as no longer tracking.
    gTracking.erase(it);
    Point p = touchIn(a, self);
    bool inside = rectContainsPoint(rectInset(boundsOf(self), -kTrackingMargin, -kTrackingMargin), p);
    send(self, "setHighlighted:", {false});
    if (inside) {
      if (auto sw = asPtr<SwitchObj>(self)) {
        // Flipped before the event, so a value-changed handler reads the new setting. That event
        // comes ahead of the touch-up.
        sw->on = !sw->on;
        sendControlEvents(self, kEventValueChanged);
      }
      sendControlEvents(self, kEventTouchUpInside | kEventPrimaryActionTriggered);
    } else {
      sendControlEvents(self, kEventTouchUpOutside);
    }
    return {};
  });
  def(control, "touchesCancelled:withEvent:", "v@:@@", [](const Id& self, const Args&) -> Value {
    auto it = gTracking.find(self.get());
    if (it == gTracking.end()) return {};
    // Ends tracking without a touch-up event. A switch does not flip, and a slider keeps the value
    // it had reached.
    gTracking.erase(it);
    send(self, "setHighlighted:", {false});
    sendControlEvents(self, kTouchCancel);
    return {};
  });

  // Cells highlight under the finger and select their row when it lifts.
  for (const char* name : {"UITableViewCell", "UICollectionViewCell"}) {
    Class* cell = cls(name);
    def(cell, "touchesBegan:withEvent:", "v@:@@", [](const Id& self, const Args&) -> Value {
      maybeSend(self, "setHighlighted:", {true});
      return {};
    });
    // Deliberately empty: it replaces the inherited method, so moves are not passed up the chain
    // and the highlight stays.
    def(cell, "touchesMoved:withEvent:", "v@:@@", [](const Id&, const Args&) -> Value { return {}; });
    def(cell, "touchesEnded:withEvent:", "v@:@@", [](const Id& self, const Args&) -> Value {
      maybeSend(self, "setHighlighted:", {false});
      // The finger's position is not consulted. A scroll does not select because a pan that has
      // begun and cancels touches turns the lift into touchesCancelled.
      selectByTouch(self);
      return {};
    });
    def(cell, "touchesCancelled:withEvent:", "v@:@@", [](const Id& self, const Args&) -> Value {
      maybeSend(self, "setHighlighted:", {false});
      return {};
    });
  }
}

}  // namespace sim::ui
