// The stand-in's touch input: the digitizer event functions (reached by name
// through the symbol table, as on the platform), the application's event
// queue, and a log of what touch delivery did, for tests to read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::ui {

// The fields of one digitizer event as it was built.
struct HIDFields {
  uint64_t timestamp = 0;
  uint32_t transducer = 0, index = 0, identity = 0, eventMask = 0, buttonMask = 0;
  double x = 0, y = 0, z = 0, tipPressure = 0, barrelPressure = 0, twist = 0;
  double minorRadius = 0, majorRadius = 0, quality = 0, density = 0, irregularity = 0;
  bool range = false, touch = false, finger = false;
  uint32_t options = 0;
  bool displayIntegratedSet = false;
  int64_t displayIntegrated = 0;  // integer field 0xB0019
};

// One entry of the log.
struct EventRecord {
  enum class Kind { hid, control, gesture, delegate } kind = Kind::hid;
  double at = 0;  // media time at which the main loop delivered or sent it
  // hid: the hand event, its fingers, the sender and the digitizer info.
  HIDFields hand;
  std::vector<HIDFields> fingers;
  uint64_t sender = 0;
  bool hasInfo = false;
  uint32_t contextId = 0;
  bool systemGesturePossible = false, systemGestureStateChange = false, displaySet = false;
  double initialTouchTimestamp = 0, maximumForce = 0;
  // control: the control's class and the events sent; gesture: the
  // recognizer's class and its state; delegate: the callback's selector.
  std::string className;
  uint64_t events = 0;
  int64_t state = 0;
  std::string selector;
  // The view the touch landed on (hid events at touch-down).
  std::string hitClass;
};

std::vector<EventRecord> eventLog();
void clearEventLog();
// Touch sequences in progress (a finger down that has not lifted).
int touchesDown();

// The symbol names of the digitizer functions, in lookup order.
std::vector<std::string> digitizerSymbols();

}  // namespace sim::ui
