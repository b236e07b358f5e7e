#include "platform/health_seam.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>

#include "sim/app.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/threads.h"

#include "platform/sim_glue.h"

namespace {

std::atomic<QBUncaughtHandler> gHandler{nullptr};
std::atomic<sim::UncaughtExceptionHandler> gPreviousHandler{nullptr};

void trampoline(const sim::Id& exception) {
  if (QBUncaughtHandler h = gHandler.load()) h(exception);
}

}  // namespace

void QBSetUncaughtHandler(QBUncaughtHandler handler) {
  // Stored before the trampoline is installed, so an exception arriving right afterwards already
  // finds the handler.
  gHandler = handler;
  sim::UncaughtExceptionHandler before = sim::uncaughtExceptionHandler();
  // On a second call the installed handler is the trampoline itself. Saving it as the previous one
  // would make chaining re-enter the agent's handler without end.
  if (before != trampoline) gPreviousHandler = before;
  sim::setUncaughtExceptionHandler(trampoline);
}

bool QBCallPreviousUncaughtHandler(const QBObj& exception) {
  sim::UncaughtExceptionHandler previous = gPreviousHandler.load();
  if (!previous) return false;
  previous(qbsim::id(exception));
  return true;
}

std::vector<std::string> QBExceptionStack(const QBObj& exception) {
  std::vector<std::string> out;
  for (const sim::Value& v : qbsim::ask(exception, "callStackSymbols").asList())
    if (v.isString()) out.push_back(v.asString());
  return out;
}

std::optional<QBSectionBytes> QBImageSection(const std::string& pathPart, const char* segment, const char* section) {
  for (const sim::Image& image : sim::images()) {
    if (image.path.find(pathPart) == std::string::npos) continue;
    for (const sim::ImageSection& s : image.sections)
      if (s.segment == segment && s.section == section) return QBSectionBytes{s.data, s.size};
    // The search stops at the first image whose path matches, even if a later match has the
    // section, so pathPart should be specific enough to pick one image.
    return std::nullopt;
  }
  return std::nullopt;
}

QBThread QBKernelThread() { return sim::currentThread(); }

QBStack QBKernelThreadStack() {
  sim::StackBounds b = sim::currentThreadStack();
  return {b.lo, b.hi};
}

bool QBSuspendThread(QBThread thread, QBRegisters* regs) {
  sim::ThreadState s;
  if (!sim::suspendThread(thread, &s)) return false;
  // The registers are optional for callers that only need the thread stopped, and they stay
  // unwritten when suspension fails.
  if (regs) *regs = {s.pc, s.fp, s.sp, s.lr};
  return true;
}

void QBResumeThread(QBThread thread) { sim::resumeThread(thread); }

std::vector<uintptr_t> QBCallerFrames(size_t max) {
  std::vector<void*> frames(max + 1);
  int n = backtrace(frames.data(), int(frames.size()));
  std::vector<uintptr_t> out;
  for (int i = 1; i < n; i++) out.push_back(reinterpret_cast<uintptr_t>(frames[size_t(i)]));
  return out;
}

void QBStartInteractiveThread(const std::string& name, std::function<void()> body) {
  sim::startThread(name, sim::QoS::userInteractive, std::move(body));
}

QBSymbolInfo QBSymbolAt(uintptr_t address) {
  QBSymbolInfo info;
  Dl_info dl{};
  // An address outside the loaded images leaves info at its defaults. Inside an image but with no
  // matching symbol, dladdr leaves the symbol name null, so only the image's path and base are
  // useful.
  if (!dladdr(reinterpret_cast<void*>(address), &dl)) return info;
  if (dl.dli_fname) info.image = dl.dli_fname;
  info.imageBase = uintptr_t(dl.dli_fbase);
  if (dl.dli_sname) info.symbol = dl.dli_sname;
  info.symbolAddr = uintptr_t(dl.dli_saddr);
  return info;
}

void QBObserveDidEnterBackground(std::function<void()> observer) {
  sim::observe(sim::kDidEnterBackground, [observer](const std::string&, const sim::Id&, const sim::Dict&) { observer(); });
}

void QBObserveWillEnterForeground(std::function<void()> observer) {
  sim::observe(sim::kWillEnterForeground, [observer](const std::string&, const sim::Id&, const sim::Dict&) { observer(); });
}
