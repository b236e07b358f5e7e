// The platform's private accessibility library, with the switch that turns
// an app's accessibility tree on.
#include <atomic>

#include "sim/frameworks.h"
#include "sim/process.h"
#include "sim/runtime.h"

namespace sim {

namespace {
std::atomic<bool> gAxEnabled{false};
extern "C" void simAXSApplicationAccessibilitySetEnabled(int enabled) { gAxEnabled = enabled != 0; }
}  // namespace

bool applicationAccessibilityEnabled() { return gAxEnabled; }

bool openLibrary(const std::string& path) {
  for (const Image& i : images())
    if (!i.path.empty() && i.path == path) return true;
  return false;
}

void loadAccessibilityLibrary() {
  if (environment("SIM_ACCESSIBILITY_LIB").value_or("") == "0") return;
  Image image;
  image.name = "libAccessibility.dylib";
  image.path = "/usr/lib/libAccessibility.dylib";
  loadImage(std::move(image), [] {
    defineSymbol("_AXSApplicationAccessibilitySetEnabled", reinterpret_cast<void*>(&simAXSApplicationAccessibilitySetEnabled));
  });
}

}  // namespace sim
