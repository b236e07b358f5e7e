/*
 * Keeps a crash-info record that holds the last fatal message and publishes it as the __crash_info
 * section of a loaded image, so a message stored later is found at the same address.
 */
#include "sim/swift_runtime.h"

#include <cstdlib>
#include <cstring>

#include "sim/process.h"
#include "sim/runtime.h"

namespace sim {

namespace {
CrashInfo gCrashInfo{5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
}  // namespace

void swiftSetCrashMessage(const std::string& message) {
  // Never freed: a signal handler may read it while the process dies.
  char* copy = static_cast<char*>(std::malloc(message.size() + 1));
  // Without memory for the copy, the earlier message stays in place.
  if (!copy) return;
  std::memcpy(copy, message.data(), message.size());
  copy[message.size()] = 0;
  // Release order makes the copied bytes visible before the pointer to them.
  __atomic_store_n(&gCrashInfo.message, copy, __ATOMIC_RELEASE);
}

void swiftFatalError(const std::string& message) {
  swiftSetCrashMessage(message);
  __builtin_trap();
}

void loadSwiftRuntimeImage() {
  if (environment("SIM_SWIFT_RUNTIME").value_or("") == "0") return;
  Image image;
  image.name = "libswiftCore.dylib";
  image.path = "/usr/lib/swift/libswiftCore.dylib";
  image.sections.push_back(ImageSection{"__DATA", "__crash_info", &gCrashInfo, sizeof gCrashInfo});
  loadImage(std::move(image), nullptr);
}

}  // namespace sim
