// Kernel threads as the platform exposes them to diagnostics: handles,
// stack bounds, and stopping a thread to read its registers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/loop.h"

namespace sim {

// The kernel's handle of a thread (its thread id).
using ThreadHandle = int64_t;
ThreadHandle currentThread();

// The calling thread's stack: lo is the lowest address, hi one past the top.
struct StackBounds {
  uintptr_t lo = 0, hi = 0;
};
StackBounds currentThreadStack();

// Registers of a stopped thread. This machine has no link register: lr is 0.
struct ThreadState {
  uintptr_t pc = 0, fp = 0, sp = 0, lr = 0;
};

// Stops another thread of the process where it is and reads its registers;
// the thread stays stopped until resumeThread, called by the same thread.
// A system call the thread is blocked in is not disturbed: after the resume
// it goes on to its own end (a sleep to its deadline). One thread is stopped
// at a time. False (and nothing to resume) when the thread could not be
// stopped within a short bound, for instance because a debugger traces it
// or the system forbids tracing.
bool suspendThread(ThreadHandle thread, ThreadState* state);
void resumeThread(ThreadHandle thread);

// Starts a detached thread with a name (at most 15 bytes are kept) at a
// quality of service.
void startThread(const std::string& name, QoS qos, std::function<void()> body);

// Test knob: queues a task that blocks the main thread for ms milliseconds
// (a real block: the loop runs nothing else meanwhile).
void blockMainThread(double ms);

}  // namespace sim
