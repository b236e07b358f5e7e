/*
 * Keeps a per-thread pointer to a connection's closed flag and a process-wide count of waiting
 * commands, each changed through a scoped object that undoes its own change.
 */
#include "core/client.h"

#include <string>
#include <utility>

#include "core/reply.h"

namespace {
thread_local const std::atomic<bool>* tGone = nullptr;
std::atomic<int> gSeated{0};
}  // namespace

bool QBClientGone() { return tGone && tGone->load(std::memory_order_relaxed); }

QBClientWatch::QBClientWatch(const std::atomic<bool>* gone) : saved_(std::exchange(tGone, gone)) {}
QBClientWatch::~QBClientWatch() { tGone = saved_; }

// Adds before it checks, so two threads cannot both take the last seat: with 32 seated, a newcomer
// reads 32, is refused and takes its 1 back.
QBWaitSeat::QBWaitSeat() : taken_(gSeated.fetch_add(1) < QB_WAIT_SEATS) {
  if (!taken_) gSeated.fetch_sub(1);
}
QBWaitSeat::~QBWaitSeat() {
  if (taken_) gSeated.fetch_sub(1);
}

QBJson QBNoWaitSeat() {
  QBJson r = QBReply(false, "busy: " + std::to_string(QB_WAIT_SEATS) +
                                " commands are already waiting (for their turn to act, for the screen to settle or "
                                "for a route); nothing was done; send this command again once one of them has answered");
  r["busy"] = "waiting commands";
  return r;
}
