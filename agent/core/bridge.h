// The one way from a worker thread to the app's main thread, with a time
// limit, and the marking of exceptions raised by the app's own code.
#pragma once

#include <functional>
#include <optional>

#include "core/json.h"

using QBMainBlock = std::function<std::optional<QBJson>()>;

// Runs the block on the main thread and returns its result, or a timeout
// reply. On the main thread the block runs at once, without a limit. An
// exception of the agent's own becomes {"ok": false, "error": "exception
// NAME: REASON"}; one the app raised (see QBAppCall) is re-raised on the main
// thread.
//
// The block is claimed once: by the main thread when it comes to it, or by
// the waiter when the limit passes first. A block the waiter gave up on never
// runs, so the reply {"ok": false, "error": "the main thread did not answer
// in N s"} stays true. One already running at the limit is not waited for:
// the reply says so ("the main thread did not finish ...", "running": true).
//
// After a timeout the command's later calls give the same timeout reply at
// once, without posting anything, so that one command on a frozen main
// thread answers within one limit (see QBMainCommand).
std::optional<QBJson> QBOnMainWithin(QBMainBlock block, double seconds);
std::optional<QBJson> QBOnMain(QBMainBlock block);
// A short question with its own small limit (a poll between waits): claimed
// as above, but its timeout does not end the command's use of the main
// thread. None when it did not answer.
std::optional<QBJson> QBAskMainWithin(QBMainBlock block, double seconds);

// One per command run on a worker: while it lives, a timeout of the main
// thread is remembered for this command only. Outside one (a helper thread
// of a command, a watcher) no timeout is remembered.
class QBMainCommand {
 public:
  QBMainCommand();
  ~QBMainCommand();
  QBMainCommand(const QBMainCommand&) = delete;
  QBMainCommand& operator=(const QBMainCommand&) = delete;
  // Whether a wait of this command for the main thread timed out.
  static bool lost();

 private:
  bool saved_, savedIn_;
};

// While it lives, the calling thread's waits for the main thread count from
// sinceMs (QBUptimeMs) rather than from their own start: a request offered
// to the main thread first, which did not take it in time, keeps one limit.
class QBMainWaitFrom {
 public:
  explicit QBMainWaitFrom(double sinceMs);
  ~QBMainWaitFrom();
  QBMainWaitFrom(const QBMainWaitFrom&) = delete;
  QBMainWaitFrom& operator=(const QBMainWaitFrom&) = delete;

 private:
  double saved_;
};

// Runs a call into the app's own code. An exception it raises is remembered
// as the app's (one slot) and re-raised unchanged.
template <class F>
auto QBAppCall(F&& call) -> decltype(call());

// Whether the exception being handled is the very one last raised through
// QBAppCall (identity, not equality).
bool QBAppRaised(const std::exception_ptr& e);

// Name and reason of an exception for the "exception %@: %@" reply.
struct QBExceptionText {
  std::string name;
  std::string reason;
};
QBExceptionText QBDescribeException(const std::exception_ptr& e);

// --- implementation of the template ---
void QBNoteAppRaised(const std::exception_ptr& e);
template <class F>
auto QBAppCall(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    QBNoteAppRaised(std::current_exception());
    throw;
  }
}

// QBOnMainWithin for the agent's own long main-thread work ("measure",
// "dump paint"): the block counts as busy only while it runs on the main
// thread, so a frozen app is still seen while the command waits in the
// queue, and overlapping commands never clear each other's mark.
std::optional<QBJson> QBOnMainBusy(QBMainBlock block, double seconds);
// How many such blocks are running now.
int QBAgentBusyDepth();
