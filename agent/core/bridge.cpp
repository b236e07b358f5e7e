#include "core/bridge.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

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

// Shared by the waiting worker and the queued task, which may outlive the wait.
struct Pending {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::optional<QBJson> result;
};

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

std::optional<QBJson> QBOnMainWithin(const QBMainBlock& block, double seconds) {
  if (QBIsMainThread()) return block();

  auto pending = std::make_shared<Pending>();
  QBPostToMain([pending, block] {
    std::optional<QBJson> result;
    try {
      result = block();
    } catch (...) {
      std::exception_ptr e = std::current_exception();
      if (QBAppRaised(e)) throw;  // the app fails as it would have for a person
      QBExceptionText t = QBDescribeException(e);
      result = QBReply(false, "exception " + t.name + ": " + t.reason);
    }
    {
      std::lock_guard g(pending->lock);
      pending->result = std::move(result);
      pending->finished = true;
    }
    pending->done.notify_all();
  });

  std::unique_lock g(pending->lock);
  auto limit = std::chrono::nanoseconds(int64_t(seconds * 1e9));
  if (!pending->done.wait_for(g, limit, [&] { return pending->finished; })) {
    char text[96];
    std::snprintf(text, sizeof text, "the main thread did not answer in %.0f s", seconds);
    return QBReply(false, std::string(text));
  }
  return std::move(pending->result);
}

std::optional<QBJson> QBOnMain(const QBMainBlock& block) { return QBOnMainWithin(block, 10.0); }

namespace {
std::atomic<int> gAgentBusy{0};
}  // namespace

std::optional<QBJson> QBOnMainBusy(const QBMainBlock& block, double seconds) {
  return QBOnMainWithin(
      [block]() -> std::optional<QBJson> {
        struct Mark {
          Mark() { gAgentBusy++; }
          ~Mark() { gAgentBusy--; }
        } mark;
        return block();
      },
      seconds);
}

int QBAgentBusyDepth() { return gAgentBusy.load(); }
