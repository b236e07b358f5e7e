// One-finger digitizer events built with the functions found by name, as a
// touch screen would post them, queued on the app's event queue.
#pragma once

#include <cstdint>

#include "sim/runtime.h"

namespace qbtest {

// Into the window of that context id; at (x, y) in screen points.
void fingerIn(uint32_t context, bool touching, double x, double y);
void finger(const sim::Id& window, bool touching, double x, double y);

}  // namespace qbtest
