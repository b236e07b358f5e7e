// The seam for the health monitor: the uncaught-exception handler, the
// runtime's crash-annotation record, threads and their stacks, symbols, and
// the app's background notifications. Nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/object.h"

// --- uncaught exceptions ---
using QBUncaughtHandler = void (*)(const QBObj& exception);
// Installs handler as the process's uncaught-exception handler and remembers
// the one it replaces.
void QBSetUncaughtHandler(QBUncaughtHandler handler);
// Calls the handler that was installed before QBSetUncaughtHandler; false
// when there was none.
bool QBCallPreviousUncaughtHandler(const QBObj& exception);
// The exception's call-stack symbol lines as the runtime gives them; empty
// when it has none.
std::vector<std::string> QBExceptionStack(const QBObj& exception);

// --- loaded images ---
struct QBSectionBytes {
  const void* data = nullptr;
  size_t size = 0;
};
// The named section of the first loaded image whose path contains
// pathPart; none when no such image or section is loaded.
std::optional<QBSectionBytes> QBImageSection(const std::string& pathPart, const char* segment, const char* section);

// --- threads ---
using QBThread = int64_t;
QBThread QBKernelThread();  // the calling thread
struct QBStack {
  uintptr_t lo = 0, hi = 0;  // lowest address, one past the top
};
QBStack QBKernelThreadStack();
struct QBRegisters {
  uintptr_t pc = 0, fp = 0, sp = 0, lr = 0;  // lr is 0 where the machine has none
};
// Stops the thread, reads its registers into regs and leaves it stopped;
// false when it could not be stopped (then there is nothing to resume).
bool QBSuspendThread(QBThread thread, QBRegisters* regs);
void QBResumeThread(QBThread thread);
// The calling thread's return addresses, its caller's first; at most max,
// empty when the platform cannot walk the stack.
std::vector<uintptr_t> QBCallerFrames(size_t max);
// A detached thread with a name, at the user-interactive quality of service.
void QBStartInteractiveThread(const std::string& name, std::function<void()> body);

// --- symbols ---
struct QBSymbolInfo {
  std::string image;     // the image's file path; empty when unknown
  uintptr_t imageBase = 0;
  std::string symbol;    // empty when unknown
  uintptr_t symbolAddr = 0;
};
QBSymbolInfo QBSymbolAt(uintptr_t address);

// --- the app's background state: observers run on the posting thread ---
void QBObserveDidEnterBackground(std::function<void()> observer);
void QBObserveWillEnterForeground(std::function<void()> observer);
