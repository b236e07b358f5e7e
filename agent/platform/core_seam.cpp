/*
 * Forwards thread, process and application questions to the runtime and reduces the answers to
 * standard C++ types. Exceptions travel as exception_ptr: QBExceptionObject unpacks the runtime's
 * object, QBExceptionName and QBExceptionReason read it, and QBDieOfUncaught shows it to the
 * installed handler before aborting.
 */
#include "platform/core_seam.h"

#include <cstdlib>

#include "sim/app.h"
#include "sim/loop.h"
#include "sim/process.h"
#include "sim/runtime.h"

#include "platform/sim_glue.h"

using qbsim::ask;
using qbsim::classObject;

bool QBIsMainThread() { return sim::isMainThread(); }
void QBPostToMain(std::function<void()> task) { sim::post(std::move(task)); }
void QBDispatchUserInitiated(std::function<void()> task) {
  sim::dispatchAsync(sim::QoS::userInitiated, std::move(task));
}

QBObj QBExceptionObject(const std::exception_ptr& e) {
  if (!e) return nullptr;
  // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by catch clause; a
  // plain C++ exception lands in the catch-all and ends as null.
  try {
    std::rethrow_exception(e);
  } catch (const sim::Raised& r) {
    return r.exception;
  } catch (...) {
  }
  return nullptr;
}

static std::shared_ptr<sim::ExceptionObject> asException(const QBObj& o) {
  // The cast is checked at run time: an object of another kind gives null, which the two readers
  // below turn into an empty string.
  return std::dynamic_pointer_cast<sim::ExceptionObject>(qbsim::id(o));
}

std::string QBExceptionName(const QBObj& exception) {
  auto e = asException(exception);
  return e ? e->name : std::string();
}

std::string QBExceptionReason(const QBObj& exception) {
  auto e = asException(exception);
  return e ? e->reason : std::string();
}

int QBProcessId() { return sim::processId(); }
std::string QBBundleIdentifier() { return sim::bundleIdentifier(); }
std::string QBOSVersion() { return sim::osVersion(); }
std::string QBHomeDir() { return sim::homeDirectory(); }

void QBObserveWillResignActive(std::function<void()> observer) {
  sim::observe(sim::kWillResignActive, [observer](const std::string&, const sim::Id&, const sim::Dict&) { observer(); });
}

void QBObserveDidBecomeActive(std::function<void()> observer) {
  sim::observe(sim::kDidBecomeActive, [observer](const std::string&, const sim::Id&, const sim::Dict&) { observer(); });
}

std::optional<std::string> QBPreferredContentSizeCategory() {
  sim::Value v = ask(sim::application(), "preferredContentSizeCategory");
  if (!v.isString()) return std::nullopt;
  return v.asString();
}

bool QBViewAnimationsEnabled() {
  sim::Id view = classObject("UIView");
  if (!view || !sim::respondsTo(view, "areAnimationsEnabled")) return true;
  return ask(view, "areAnimationsEnabled").asBool();
}

void QBDieOfUncaught(const std::exception_ptr& e) {
  // A C++ exception carries no runtime object, so the handler is skipped for it and only the abort
  // happens.
  if (QBObj object = QBExceptionObject(e))
    if (auto handler = sim::uncaughtExceptionHandler())
      handler(qbsim::id(object));
  std::abort();
}
