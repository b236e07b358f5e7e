/*
 * Builds a digitizer event with one finger event inside, marks it with a window's context id and
 * sends it to the application object. finger() reads that id from a window and leaves the rest to
 * fingerIn().
 */
#include "support/fingers.h"

#include <gtest/gtest.h>

#include "sim/app.h"

namespace qbtest {

namespace {

using Digitizer = void* (*)(const void*, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, double, double,
                            double, double, double, uint8_t, uint8_t, uint32_t);
using Finger = void* (*)(const void*, uint64_t, uint32_t, uint32_t, uint32_t, double, double, double, double, double,
                         double, double, double, double, double, uint8_t, uint8_t, uint32_t);
using Append = void (*)(void*, void*, uint32_t);
using Info = void (*)(void*, uint32_t, uint8_t, uint8_t, const void*, double, float);
using Release = void (*)(const void*);

}  // namespace

// One finger event as a touch screen would post it, queued on the app.
void fingerIn(uint32_t context, bool touching, double x, double y) {
  auto digitizer = reinterpret_cast<Digitizer>(sim::lookupSymbol("IOHIDEventCreateDigitizerEvent"));
  auto make = reinterpret_cast<Finger>(sim::lookupSymbol("IOHIDEventCreateDigitizerFingerEventWithQuality"));
  auto append = reinterpret_cast<Append>(sim::lookupSymbol("IOHIDEventAppendEvent"));
  auto info = reinterpret_cast<Info>(sim::lookupSymbol("BKSHIDEventSetDigitizerInfo"));
  auto release = reinterpret_cast<Release>(sim::lookupSymbol("CFRelease"));
  // ASSERT_TRUE returns from this function when a symbol was not found, so no null pointer gets
  // called below.
  ASSERT_TRUE(digitizer && make && append && info && release);
  uint8_t t = touching;
  void* hand = digitizer(nullptr, 1, 3, 0, 0, 3, 0, 0, 0, 0, 0, 0, t, t, 0);
  // For a touching finger the argument after the coordinates is 0.5 and both flags are 1; for a
  // lifted one they are 0.
  void* f = make(nullptr, 1, 1, 2, 3, x, y, 0, t ? 0.5 : 0, 0, 5, 5, 1, 1, 1, t, t, 0);
  append(hand, f, 0);
  release(f);
  info(hand, context, 0, 0, nullptr, 0, 0);
  sim::send(sim::application(), "_enqueueHIDEvent:", {uint64_t(reinterpret_cast<uintptr_t>(hand))});
  // The reference from creation is given up after the send, since the event must live until then.
  release(hand);
}

void finger(const sim::Id& window, bool touching, double x, double y) {
  fingerIn(uint32_t(sim::send(window, "_contextId").asUInt()), touching, x, y);
}

}  // namespace qbtest
