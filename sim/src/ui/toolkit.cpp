// Registration of the toolkit's classes, in superclass order.
#include "sim/runtime.h"

namespace sim {

void registerApplicationClasses();

void registerToolkitClasses() { registerApplicationClasses(); }

}  // namespace sim
