// The stand-in's Swift runtime image ("/usr/lib/swift/libswiftCore.dylib"):
// its crash-annotation record lives in the image's "__DATA,__crash_info"
// section, where the runtime leaves its message before it traps. The image
// is loaded at start unless SIM_SWIFT_RUNTIME=0.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// The record's layout: version, then the message pointer, then the rest.
struct CrashInfo {
  uint64_t version;
  const char* message;
  const char* signature;
  const char* backtrace;
  const char* message2;
  void* reserved;
  void* reserved2;
  uint64_t abortCause;
};

// Leaves the message in the record (kept for the life of the process), as
// the runtime does before it stops the process.
void swiftSetCrashMessage(const std::string& message);
// A runtime fatal error: the message, then a trap instruction (SIGILL here).
[[noreturn]] void swiftFatalError(const std::string& message);

}  // namespace sim
