/*
 * Turns one finger state into a touch event posted to the application. The first use looks up the
 * private functions and methods once and keeps the pointers and findings in a single table.
 * QBTouchLookup answers the findings, and QBEnqueueFinger posts only when all of them are true.
 * One call makes one event, so a tap takes at least two: one touching, then one not touching.
 */
#include "platform/touch_seam.h"

#include <mutex>

#include "platform/sim_glue.h"
#include "platform/ui_seam.h"
#include "sim/app.h"
#include "sim/loop.h"

namespace {

using Digitizer = void* (*)(const void*, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, double, double,
                            double, double, double, uint8_t, uint8_t, uint32_t);
using Finger = void* (*)(const void*, uint64_t, uint32_t, uint32_t, uint32_t, double, double, double, double, double,
                         double, double, double, double, double, uint8_t, uint8_t, uint32_t);
using Append = void (*)(void*, void*, uint32_t);
using SetInt = void (*)(void*, uint32_t, int64_t);
using SetSender = void (*)(void*, uint64_t);
using DigitizerInfo = void (*)(void*, uint32_t, uint8_t, uint8_t, const void*, double, float);
using Release = void (*)(const void*);

constexpr uint32_t kHand = 3;
constexpr uint32_t kDisplayIntegrated = 0xB0019;
constexpr uint64_t kSender = 0x000000010000027FULL;

struct Slots {
  Digitizer digitizer = nullptr;
  Finger finger = nullptr;
  Append append = nullptr;
  SetInt setInt = nullptr;
  SetSender setSender = nullptr;
  DigitizerInfo digitizerInfo = nullptr;
  Release release = nullptr;
  QBTouchSupport support;
};

template <class T>
T look(const char* name) {
  return reinterpret_cast<T>(QBLookupSymbol(name));
}

const Slots& slots() {
  static Slots s;
  static std::once_flag once;
  // Concurrent first callers wait here until the table is filled, so none reads it half done; what
  // is found now stands for the rest of the process.
  std::call_once(once, [] {
    s.digitizer = look<Digitizer>("IOHIDEventCreateDigitizerEvent");
    s.finger = look<Finger>("IOHIDEventCreateDigitizerFingerEventWithQuality");
    s.append = look<Append>("IOHIDEventAppendEvent");
    s.setInt = look<SetInt>("IOHIDEventSetIntegerValue");
    s.setSender = look<SetSender>("IOHIDEventSetSenderID");
    s.digitizerInfo = look<DigitizerInfo>("BKSHIDEventSetDigitizerInfo");
    s.release = look<Release>("CFRelease");
    // CFRelease is not counted here, so its absence does not stop posting; the release calls test
    // the pointer themselves.
    s.support.eventFunctions = s.digitizer && s.finger && s.append && s.setInt && s.setSender;
    s.support.digitizerInfo = s.digitizerInfo != nullptr;
    s.support.enqueue = sim::respondsTo(sim::application(), "_enqueueHIDEvent:");
    sim::Class* window = sim::classNamed("UIWindow");
    s.support.contextId = window && window->lookup(sim::sel("_contextId"));
  });
  return s;
}

// The host's tick count, in the media clock's nanoseconds.
uint64_t hostTicks() { return uint64_t(sim::mediaTime() * 1e9); }

}  // namespace

QBTouchSupport QBTouchLookup() { return slots().support; }

void QBEnqueueFinger(const QBObj& window, bool touching, uint32_t mask, double x, double y) {
  const Slots& s = slots();
  const QBTouchSupport& ok = s.support;
  // This check must come before the calls below, which use the looked-up pointers without testing
  // them.
  if (!ok.eventFunctions || !ok.digitizerInfo || !ok.enqueue || !ok.contextId || !window) return;
  uint64_t now = hostTicks();
  uint8_t t = touching ? 1 : 0;
  void* hand = s.digitizer(nullptr, now, kHand, 0, 0, mask, 0, 0, 0, 0, 0, 0, t, t, 0);
  if (!hand) return;
  s.setInt(hand, kDisplayIntegrated, 1);
  void* finger = s.finger(nullptr, now, 1, 2, mask, x, y, 0, touching ? 0.5 : 0, 0, 5.0, 5.0, 1.0, 1.0, 1.0, t, t, 0);
  if (finger) {
    s.setInt(finger, kDisplayIntegrated, 1);
    // The finger joins the hand before the hand is posted, and this function's own reference to it
    // is then dropped.
    s.append(hand, finger, 0);
    if (s.release) s.release(finger);
  }
  s.setSender(hand, kSender);
  auto context = uint32_t(qbsim::ask(window, "_contextId").asUInt());
  // The context id ties the event to this window, so it is set before the event enters the queue.
  s.digitizerInfo(hand, context, 0, 0, nullptr, 0.0, 0.0f);
  sim::send(sim::application(), "_enqueueHIDEvent:", {uint64_t(reinterpret_cast<uintptr_t>(hand))});
  if (s.release) s.release(hand);
}
