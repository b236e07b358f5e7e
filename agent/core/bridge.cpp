#include "core/bridge.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>

#include "core/env.h"
#include "core/reply.h"
#include "platform/core_seam.h"

namespace {

// The most recent exception that escaped from the app's code while the
// agent called it. Held strongly, one slot.
struct AppRaised {
  std::mutex lock;
  std::exception_ptr raised;
  QBObj object;
};

AppRaised& gAppRaised() {
  static auto* slot = new AppRaised();  // lives for the process
  return *slot;
}

// Shared by the waiting worker and the queued task, which may outlive the
// wait (a timeout): one allocation holds the block, the result and the claim.
enum Claim : int { kPending, kRunning, kFinished, kAbandoned };
struct Pending {
  explicit Pending(QBMainBlock&& b) : block(std::move(b)) {}
  QBMainBlock block;
  std::optional<QBJson> result;
  std::atomic<int> state{kPending};
  std::mutex lock;
  std::condition_variable done;
};

// Most main-thread blocks take microseconds, far less than putting the worker
// to sleep and waking it again; the worker looks for the answer this long
// before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(200);

bool spinUntilFinished(const Pending& p) {
  auto until = std::chrono::steady_clock::now() + kSpin;
  for (int i = 0;; ++i) {
    if (p.state.load(std::memory_order_acquire) == kFinished) return true;
    if ((i & 63) == 63) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();
    }
  }
}

thread_local double tWaitFromMs = 0;  // 0: waits count from their start
thread_local bool tInCommand = false;  // inside a QBMainCommand
thread_local bool tMainLost = false;   // this command's main thread did not answer

std::string limitText(const char* form, double seconds) {
  char text[192];
  std::snprintf(text, sizeof text, form, seconds);
  return text;
}

QBJson notAnswered(double seconds) {
  return QBReply(false, limitText("the main thread did not answer in %.0f s", seconds));
}

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string s = (status == 0 && out) ? out : name;
  std::free(out);
  return s;
}

}  // namespace

void QBNoteAppRaised(const std::exception_ptr& e) {
  QBObj object = QBExceptionObject(e);
  AppRaised& slot = gAppRaised();
  std::lock_guard g(slot.lock);
  slot.raised = e;
  slot.object = std::move(object);
}

bool QBAppRaised(const std::exception_ptr& e) {
  if (!e) return false;
  QBObj object = QBExceptionObject(e);
  AppRaised& slot = gAppRaised();
  std::lock_guard g(slot.lock);
  if (slot.raised && slot.raised == e) return true;
  return object && slot.object && object == slot.object;
}

QBExceptionText QBDescribeException(const std::exception_ptr& e) {
  if (QBObj object = QBExceptionObject(e)) return {QBExceptionName(object), QBExceptionReason(object)};
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return {demangle(typeid(x).name()), x.what()};
  } catch (...) {
  }
  return {"unknown", ""};
}

namespace {

std::optional<QBJson> onMain(QBMainBlock block, double seconds, bool marks) {
  if (QBIsMainThread()) return block();
  marks = marks && tInCommand;  // a thread of no command (a watcher) is never marked
  if (marks && tMainLost) return notAnswered(seconds);

  // Moved, not copied: what the block captured (an 8 MiB id) exists once.
  auto pending = std::make_shared<Pending>(std::move(block));
  QBPostToMain([pending] {
    int expected = pending->state.load(std::memory_order_relaxed);
    if (expected != kPending || !pending->state.compare_exchange_strong(expected, kRunning)) {
      QBMainBlock().swap(pending->block);  // the waiter gave up: nothing runs
      return;
    }
    std::optional<QBJson> result;
    try {
      result = pending->block();
    } catch (...) {
      std::exception_ptr e = std::current_exception();
      if (QBAppRaised(e)) throw;  // the app fails as it would have for a person
      QBExceptionText t = QBDescribeException(e);
      result = QBReply(false, "exception " + t.name + ": " + t.reason);
    }
    // What the block holds is freed here, before the worker is told and
    // the server trims after its reply.
    QBMainBlock().swap(pending->block);
    {
      std::lock_guard g(pending->lock);
      pending->result = std::move(result);
      pending->state.store(kFinished, std::memory_order_release);
    }
    pending->done.notify_all();  // no system call when the worker is still spinning
  });

  double left = seconds;
  if (tWaitFromMs > 0) left = std::max(0.0, seconds - (QBUptimeMs() - tWaitFromMs) / 1000);
  if (!spinUntilFinished(*pending)) {
    std::unique_lock g(pending->lock);
    auto limit = std::chrono::nanoseconds(int64_t(left * 1e9));
    if (!pending->done.wait_for(g, limit, [&] { return pending->state.load(std::memory_order_relaxed) == kFinished; })) {
      int expected = kPending;
      bool gaveUp = pending->state.compare_exchange_strong(expected, kAbandoned);
      if (gaveUp || expected == kRunning) {
        if (marks) tMainLost = true;
        if (gaveUp) return notAnswered(seconds);
        QBJson r = QBReply(false, limitText("the main thread did not finish in %.0f s: the work given to it had begun "
                                            "and may still take effect; read the screen before sending the command "
                                            "again",
                                            seconds));
        r["running"] = true;
        return r;
      }
      // It finished just now.
    }
  }
  std::lock_guard g(pending->lock);
  return std::move(pending->result);
}

}  // namespace

std::optional<QBJson> QBOnMainWithin(QBMainBlock block, double seconds) { return onMain(std::move(block), seconds, true); }

std::optional<QBJson> QBAskMainWithin(QBMainBlock block, double seconds) {
  return onMain(std::move(block), seconds, false);
}

QBMainCommand::QBMainCommand() : saved_(std::exchange(tMainLost, false)), savedIn_(std::exchange(tInCommand, true)) {}
QBMainCommand::~QBMainCommand() {
  tMainLost = saved_;
  tInCommand = savedIn_;
}
bool QBMainCommand::lost() { return tMainLost; }

std::optional<QBJson> QBOnMain(QBMainBlock block) { return QBOnMainWithin(std::move(block), 10.0); }

QBMainWaitFrom::QBMainWaitFrom(double sinceMs) : saved_(tWaitFromMs) { tWaitFromMs = sinceMs; }
QBMainWaitFrom::~QBMainWaitFrom() { tWaitFromMs = saved_; }

namespace {
std::atomic<int> gAgentBusy{0};
}  // namespace

std::optional<QBJson> QBOnMainBusy(QBMainBlock block, double seconds) {
  return QBOnMainWithin(
      [block = std::move(block)]() -> std::optional<QBJson> {
        struct Mark {
          Mark() { gAgentBusy++; }
          ~Mark() { gAgentBusy--; }
        } mark;
        return block();
      },
      seconds);
}

int QBAgentBusyDepth() { return gAgentBusy.load(); }
