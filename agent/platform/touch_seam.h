// The seam for synthesized touches: the platform's private digitizer event
// functions, looked up by name once per process, and the two private methods
// that take an event into the app (the application's event queue, a
// window's context id). Main thread for posting; the checks are any thread.
#pragma once

#include <cstdint>

#include "platform/object.h"

// What the one-time lookup found. Nothing here raises; an absent function or
// method is false.
struct QBTouchSupport {
  bool eventFunctions = false;  // the five event functions (create hand, create finger, append, int, sender)
  bool digitizerInfo = false;   // BKSHIDEventSetDigitizerInfo
  bool enqueue = false;         // -[UIApplication _enqueueHIDEvent:]
  bool contextId = false;       // -[UIWindow _contextId]
};
// Performs the lookup on first use (exactly once, also when two threads
// ask at the same time) and answers what it found.
QBTouchSupport QBTouchLookup();

// Builds one digitizer hand event with one finger appended, exactly as a
// touch screen would (hand: transducer 3, index 0, identity 0, no buttons,
// display-integrated field set, sender 0x000000010000027F, digitizer info with
// the window's context id; finger: index 1, identity 2, the point in the
// window's coordinates, tip pressure 0.5 while touching, radii 5, quality,
// density and irregularity 1), posts it with the application's event queue
// and releases it. Does nothing when QBTouchLookup found anything missing or
// the window is none. Main thread.
void QBEnqueueFinger(const QBObj& window, bool touching, uint32_t eventMask, double x, double y);
