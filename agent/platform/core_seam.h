// The seam for the agent core: main thread and worker pool, exceptions of the
// runtime, process facts, the application's activity and the few toolkit
// settings "ping" reports. Nothing here raises; absent answers are none.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/object.h"

// --- threads: the main queue runs tasks in order; the pool grows on demand ---
bool QBIsMainThread();
void QBPostToMain(std::function<void()> task);
// The shared concurrent pool at the user-initiated quality of service.
void QBDispatchUserInitiated(std::function<void()> task);

// --- exceptions: app and platform code raise exception objects whose
// identity survives a re-raise ---
// The exception object carried by a caught exception, or none when it is not
// one of the runtime's (a C++ exception of the agent's own).
QBObj QBExceptionObject(const std::exception_ptr& e);
// The runtime's name and reason of an exception object; empty when absent.
std::string QBExceptionName(const QBObj& exception);
std::string QBExceptionReason(const QBObj& exception);

// --- process facts ---
int QBProcessId();
std::string QBBundleIdentifier();  // "" when unknown
std::string QBOSVersion();         // "" when unknown
std::string QBHomeDir();           // the app's home directory

// --- application activity: observers are called on the posting thread ---
void QBObserveWillResignActive(std::function<void()> observer);
void QBObserveDidBecomeActive(std::function<void()> observer);
// UIApplication preferredContentSizeCategory; none when there is none.
std::optional<std::string> QBPreferredContentSizeCategory();
// +[UIView areAnimationsEnabled]; true when the toolkit does not answer.
bool QBViewAnimationsEnabled();


// Ends the process as an uncaught exception does: the app's uncaught-exception
// handler sees the exception object, then the process aborts.
[[noreturn]] void QBDieOfUncaught(const std::exception_ptr& e);
