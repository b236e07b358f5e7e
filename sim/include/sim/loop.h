// The stand-in's main thread and run loop, the shared concurrent worker pool
// and the media clock.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/runtime.h"

namespace sim {

// The process's main thread: its initial thread, which loads the stand-in.
bool isMainThread();

// Main run loop. Tasks run in FIFO order on the main thread; posting is
// allowed from any thread, also before the loop runs.
void post(std::function<void()> task);
// A delay that is not a finite number never comes: the task never runs.
void postAfter(double seconds, std::function<void()> task);

using Token = uint64_t;
// A timer fires on the main thread every interval seconds (once when not
// repeating). Cancelling from any thread is allowed; a cancelled timer never
// fires again.
Token addTimer(double interval, bool repeats, std::function<void()> fire);
void cancelTimer(Token token);
// Called each time the loop is about to wait for more work.
Token addBeforeWaitingObserver(std::function<void()> observer);
void removeBeforeWaitingObserver(Token token);
// Display links tick at 60 Hz while registered, with the media time of the frame.
Token addDisplayLink(std::function<void(double timestamp)> tick);
void removeDisplayLink(Token token);
uint64_t displayFrameCount();  // frames ticked since load

// Runs the loop on the main thread until terminate() is called.
void runLoop();
// Runs the loop on the main thread until done() is true or seconds passed;
// returns done(). For tests and nested waits. done() is looked at after each
// task, timer and frame, and when the loop is woken: a thread that makes it
// true otherwise calls wakeMainLoop() (as a waiter is woken on the platform
// when its expectation is fulfilled); else it is seen within 5 ms.
bool runLoopUntil(const std::function<bool()>& done, double seconds);
// Wakes the main loop from any thread (CFRunLoopWakeUp of the main loop):
// a runLoopUntil in progress looks at its condition again at once.
void wakeMainLoop();
// Asks the loop to stop; runLoop() then returns. Callable from any thread.
void terminate();
bool terminating();

// An exception that escapes a main-thread task, or that no one catches on
// any other thread, goes to this handler and then ends the process with
// SIGABRT, as on the target platform. A C++ exception that is no exception
// object ends it as the C++ runtime does, without the handler.
using UncaughtExceptionHandler = void (*)(const Id& exception);
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);
UncaughtExceptionHandler uncaughtExceptionHandler();

// Called once at load: the runtime's terminate handler, which gives an
// exception object no one caught on any thread to the handler above.
void catchUncaughtOnEveryThread();

// Seconds on the monotonic media clock.
double mediaTime();

// The shared concurrent worker pool. It grows a thread whenever every thread
// it has is busy, up to 64, so a task that blocks does not hold up the next.
enum class QoS { background = 9, utility = 17, defaultQoS = 21, userInitiated = 25, userInteractive = 33 };
void dispatchAsync(QoS qos, std::function<void()> task);
int workerThreadCount();

}  // namespace sim
