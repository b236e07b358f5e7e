/*
 * Turns uncaught exceptions, fatal signals and main-thread freezes into JSON lines in one file.
 * QBHealthInstall publishes gHealth first, because appends and the watchdog take the path, the
 * thread and its stack bounds from it; then it hooks the handlers and starts the watchdog thread.
 * The watchdog pings the main thread and takes a ping left unanswered for kFreezeMs as a freeze:
 * it suspends that thread, walks its frame pointers, resumes it and only then symbolizes and
 * writes. While gHealth is null, appends do nothing.
 */
#include "health/health.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <typeinfo>

#include "core/env.h"
#include "core/hooks.h"
#include "health/activity.h"
#include "health/fatal.h"
#include "health/health_file.h"
#include "platform/core_seam.h"
#include "platform/health_seam.h"
#include "screen/traversal.h"

namespace {

constexpr double kPeriodMs = 250;
constexpr double kFreezeMs = 5000;
constexpr size_t kMaxFrames = 128;

// Written once by QBHealthInstall before the watchdog starts; read-only after.
struct Health {
  std::string path;
  QBThread mainThread = 0;
  QBStack mainStack;
};
Health* gHealth = nullptr;

// True from the watchdog's post until the main thread runs the posted block, so a value that stays
// true means the main thread is stuck.
std::atomic<bool> gPending{false};
std::atomic<bool> gBackground{false};

// The record is written before the previous handler is called, since that handler may not return.
void onException(const QBObj& exception) {
  QBHealthAppend({{"kind", "exception"},
                  {"pid", QBProcessId()},
                  {"name", QBExceptionName(exception)},
                  {"reason", QBExceptionReason(exception)},
                  {"at_ms", QBEpochMs()},
                  {"stack", QBExceptionStack(exception)}});
  QBCallPreviousUncaughtHandler(exception);
}

// The main thread's frames while it is stopped: its program counter, the
// link register where the machine has one, then the frame-pointer chain
// within the main stack. Nothing here allocates or locks (the stopped thread
// may hold the allocator's lock); it reads another thread's stack, so the
// sanitizers are kept out of it.
__attribute__((no_sanitize("address", "thread", "undefined"))) size_t framesOf(const QBRegisters& r,
                                                                              const QBStack& stack, uintptr_t* out) {
  size_t n = 0;
  out[n++] = r.pc;
  // A frame record is two 8-byte words, the caller's frame pointer and the return address, so all
  // 16 bytes must lie in the stack before either is read.
  auto inStack = [&](uintptr_t fp) { return fp >= stack.lo && fp + 16 <= stack.hi && fp % 8 == 0; };
  uintptr_t fp = r.fp;
  // A function that has not saved a frame has its return address only in the link register. When
  // the record at fp already holds the same address, the loop below adds it, and adding it here
  // too would list the caller twice.
  if (r.lr && !(inStack(fp) && reinterpret_cast<const uintptr_t*>(fp)[1] == r.lr)) out[n++] = r.lr;
  while (n < kMaxFrames && inStack(fp)) {
    const auto* record = reinterpret_cast<const uintptr_t*>(fp);
    uintptr_t ret = record[1];
    if (!ret) break;
    out[n++] = ret;
    uintptr_t next = record[0];
    // Callers lie at higher addresses, so a link that does not climb is the end of the chain or
    // damage; stopping also rules out a loop.
    if (next <= fp) break;
    fp = next;
  }
  return n;
}

std::vector<uintptr_t> mainThreadFrames() {
  uintptr_t frames[kMaxFrames];
  QBRegisters regs;
  if (!QBSuspendThread(gHealth->mainThread, &regs)) return {};
  size_t n = framesOf(regs, gHealth->mainStack, frames);
  QBResumeThread(gHealth->mainThread);
  // The vector allocates, so it is built only after the resume: the stopped thread could have held
  // the allocator's lock.
  return std::vector<uintptr_t>(frames, frames + n);
}

std::string symbolName(const std::string& raw) {
  std::string name = QBDemangle(raw);
  // An unchanged name means QBDemangle did not translate it; names with the C++ prefix then get a
  // second try.
  if (name == raw && raw.rfind("_Z", 0) == 0) {
    int status = 0;
    char* out = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
    if (status == 0 && out) name = out;
    std::free(out);
  }
  return name;
}

std::string typeName(const std::type_info& type) {
  int status = 0;
  char* out = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && out ? out : type.name();
  std::free(out);
  return name;
}

std::terminate_handler gPreviousTerminate = nullptr;  // set once at load

// A C++ exception no one caught, on any thread: recorded with the stack it
// was thrown from (nothing was unwound), then the runtime ends the process.
// An exception object of the platform's reaches onException instead.
void onTerminate() {
  std::exception_ptr e = std::current_exception();
  if (e && !QBExceptionObject(e)) {
    std::string reason;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reason = x.what();
    } catch (...) {
    }
    // The exception is still the current one in a terminate handler, so its type can be read after
    // the inner catch has ended.
    const std::type_info* type = abi::__cxa_current_exception_type();
    QBHealthAppend({{"kind", "exception"},
                    {"pid", QBProcessId()},
                    {"name", type ? typeName(*type) : ""},
                    {"reason", reason},
                    {"at_ms", QBEpochMs()},
                    {"stack", QBStackLines(QBCallerFrames(kMaxFrames))}});
  }
  if (gPreviousTerminate) gPreviousTerminate();
  // Reached when the previous handler returns or there is none. The abort raises SIGABRT, so with
  // the fatal handler installed a "fatal" line follows the "exception" line.
  std::abort();
}

// Samples every 250 ms. A ping posted at uptime 1000 and still pending at 6000 is 5000 ms old and
// gives one "freeze" record; `open` then holds back further ones until the ping is answered, which
// writes "freeze_end" with the same seq.
void watchdog() {
  double pingAt = 0;
  bool open = false;
  int64_t seq = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kPeriodMs));
    double now = QBUptimeMs();
    if (!gPending) {
      if (open) {
        QBHealthAppend({{"kind", "freeze_end"}, {"pid", QBProcessId()}, {"seq", seq}, {"ended_ms", QBEpochMs()}});
        open = false;
      }
      pingAt = now;
      // Set before the post: the other way round, the main thread could clear the flag first and
      // it would then stay true with no ping under way.
      gPending = true;
      QBPostToMain([] { gPending = false; });
      continue;
    }
    if (QBAgentIsBusy()) {
      // The agent's own work is not a freeze of the app, so the clock starts again at each busy
      // sample.
      pingAt = now;
      continue;
    }
    if (open || now - pingAt < kFreezeMs) continue;
    if (gBackground) continue;
    std::vector<uintptr_t> frames = mainThreadFrames();
    QBHook("freeze");
    seq++;
    int64_t detected = QBEpochMs();
    QBHealthAppend({{"kind", "freeze"},
                    {"pid", QBProcessId()},
                    {"seq", seq},
                    {"began_ms", detected - int64_t(now - pingAt)},
                    {"detected_ms", detected},
                    {"stack", QBStackLines(frames)}});
    open = true;
  }
}

}  // namespace

void QBHealthAppend(const QBJson& record) {
  if (!gHealth) return;
  // Text the platform gave with broken UTF-8 is replaced, not a lost record.
  std::string line = record.dump(-1, ' ', false, QBJson::error_handler_t::replace) + "\n";
  int fd = QBHealthFileOpen(gHealth->path.c_str());
  if (fd < 0) return;
  ssize_t w = write(fd, line.data(), line.size());
  (void)w;
  close(fd);
}

std::vector<std::string> QBStackLines(const std::vector<uintptr_t>& addresses) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < addresses.size(); i++) {
    uintptr_t addr = addresses[i];
    QBSymbolInfo info = QBSymbolAt(i == 0 ? addr : addr - 1);
    std::string image = "???";
    if (!info.image.empty()) {
      size_t slash = info.image.rfind('/');
      image = slash == std::string::npos ? info.image : info.image.substr(slash + 1);
    }
    char where[64];
    std::string location;
    if (!info.symbol.empty()) {
      // The offset counts from the unshifted address: a return address 0x1010 in a symbol at
      // 0x1000 prints " + 16", although 0x100f was looked up.
      std::snprintf(where, sizeof where, " + %lu", (unsigned long)(addr - info.symbolAddr));
      location = symbolName(info.symbol) + where;
    } else if (info.imageBase) {
      std::snprintf(where, sizeof where, "0x%lx + %lu", (unsigned long)info.imageBase,
                    (unsigned long)(addr - info.imageBase));
      location = where;
    } else {
      std::snprintf(where, sizeof where, "0x%lx", (unsigned long)addr);
      location = where;
    }
    char head[48];
    std::snprintf(head, sizeof head, "%-3zu ", i);
    if (image.size() < 32) image.resize(32, ' ');
    lines.push_back(head + image + " " + location);
  }
  return lines;
}

void QBHealthInstall() {
  if (gHealth) return;
  std::optional<std::string> path = QBEnv("QUOBEL_HEALTH_FILE");
  if (!path) return;
  auto* health = new Health();  // lives for the process
  health->path = *path;
  health->mainThread = QBKernelThread();
  health->mainStack = QBKernelThreadStack();
  gHealth = health;

  QBSetUncaughtHandler(onException);
  QBHook("exception_handler");

  gPreviousTerminate = std::set_terminate(onTerminate);

  // Every fatal signal is recorded; the runtime's message only where its
  // crash-annotation record is found.
  std::optional<QBSectionBytes> info = QBImageSection("/libswiftCore.dylib", "__DATA", "__crash_info");
  if (!info) info = QBImageSection("/libswiftCore.dylib", "__DATA_DIRTY", "__crash_info");
  // The signal handler later reads a pointer at offset 8 of this record, so a section under 64
  // bytes counts as none and the message stays empty.
  const void* crashInfo = info && info->data && info->size >= 64 ? info->data : nullptr;
  // A path too long for the fixed buffer leaves out only the fatal-signal lines; the watchdog
  // still starts.
  if (QBFatalArm(path->c_str(), crashInfo)) {
    QBFatalInstall();
    QBHook("fatal_handler");
  }

  QBObserveDidEnterBackground([] { gBackground = true; });
  QBObserveWillEnterForeground([] { gBackground = false; });

  QBStartInteractiveThread("quobel.watchdog", watchdog);
  QBHook("watchdog");
}
